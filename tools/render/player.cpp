#include "tools/render/player.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace kestrafon::render {

namespace {

constexpr int32_t kChunk = 65536;  // frames asked of each machine at once
constexpr int32_t kNoMachine = -1;

// A machine of the band as it plays: its channel's state and its samples.
struct Member {
  const BandMachine* machine = nullptr;
  player::ChannelControllers controllers;
  player::SustainPedal pedal;
  player::ChannelExpression expression;
  player::KeyPressures<256> keyPressure;  // by key as the events carry it (moved up at concert pitch)
  std::vector<float> samples;
  double left = 1.0;  // gains into the mix (left alone when mono)
  double right = 1.0;
  const std::vector<songs::ParameterChange>* pending = nullptr;  // a patch for its next tick
  int32_t program = -1;
  int32_t done = 0;  // frames of the window rendered
};

class BandPlayer {
 public:
  BandPlayer(const PlayOptions& options, PlayResult& result) : options_(options), result_(result) {
    members_.resize(options.band.size());
    memberOf_.fill(kNoMachine);
    for (size_t m = 0; m < members_.size(); ++m) {
      Member& member = members_[m];
      member.machine = &options.band[m];
      member.samples.assign(kChunk, 0.0f);
      member.program = member.machine->program;
      member.expression.wheelTo = options.wheelTo;
      member.expression.pressureTo = options.pressureTo;
      for (int c = 0; c < 16; ++c) {
        if (member.machine->channels >> c & 1 && memberOf_[static_cast<size_t>(c)] == kNoMachine) {
          memberOf_[static_cast<size_t>(c)] = static_cast<int32_t>(m);
        }
      }
      UpdateGains(member);
    }
    left_.assign(kChunk, 0.0);
    right_.assign(kChunk, 0.0);
    mix_.assign(static_cast<size_t>(kChunk) * Channels(), 0.0f);
  }

  void Start(int32_t samplesPerTick) {
    for (Member& member : members_) {
      session::SessionSettings settings = options_.settings;
      settings.samplesPerTick = samplesPerTick;
      settings.midiChannel = member.machine->midiChannel;
      session::Session& s = *member.machine->session;
      s.Start(settings);
      for (const songs::ParameterChange& c : member.machine->initial) s.SetParameter(c.index, c.value);
      if (options_.record) s.SetRecording(true);
    }
  }

  void SetSamplesPerTick(int32_t samplesPerTick) {
    for (Member& member : members_) member.machine->session->SetSamplesPerTick(samplesPerTick);
  }

  // The values every machine takes at the coming tick (a song's rows), and
  // the patches program changes left for it.
  void BeforeTick(const TickFrame& frame) {
    for (Member& member : members_) {
      session::Session& s = *member.machine->session;
      if (member.pending) {
        for (const songs::ParameterChange& c : *member.pending) s.SetParameter(c.index, c.value);
        member.pending = nullptr;
      }
      for (const songs::ParameterChange& c : frame.changes) s.SetParameter(c.index, c.value);
      for (int t = 0; t < options_.settings.trackCount && t < songs::kMaxTracks; ++t) {
        const songs::TrackCell& cell = frame.tracks[static_cast<size_t>(t)];
        if (cell.note != songs::kNoNote || cell.volume != songs::kNoVolume) s.SetTrack(t, cell.note, cell.volume);
      }
      if (options_.record) s.SetRow(result_.ticks);
    }
  }

  void Tick() {
    for (Member& member : members_) member.machine->session->Tick();
  }

  // A program change at the very start of a tick takes effect at that tick.
  void TakeProgramsAtTick(const std::vector<TimedMidi>& events) {
    for (const TimedMidi& e : events) {
      if (e.offset != 0) break;
      if (e.kind != songs::MidiKind::kProgram) continue;
      if (Member* member = MemberOf(e.channel)) Program(*member, e.data1);
    }
  }

  // The tick's samples: windows of at most kChunk frames, in each every
  // machine rendered up to each message that acts on it (a render call is
  // a block boundary of the machine, so only those split its blocks), its
  // samples summed into the mix at its gains of the moment.
  bool PlayTick(int32_t samplesPerTick, const std::vector<TimedMidi>& events, const SampleSink& sink) {
    size_t next = 0;
    for (int32_t start = 0; start < samplesPerTick;) {
      const int32_t n = std::min(kChunk, samplesPerTick - start);
      std::fill(left_.begin(), left_.begin() + n, 0.0);
      std::fill(right_.begin(), right_.begin() + n, 0.0);
      for (Member& member : members_) member.done = 0;
      for (; next < events.size() && events[next].offset < start + n; ++next) {
        const TimedMidi& e = events[next];
        if (Member* member = MemberOf(e.channel)) Message(*member, e, e.offset - start);
      }
      for (Member& member : members_) CatchUp(member, n);
      Mix(n);
      result_.samples += n;
      start += n;
      if (!sink(mix_.data(), static_cast<size_t>(n))) return false;
    }
    return true;
  }

 private:
  int32_t Channels() const { return options_.outputChannels == 2 ? 2 : 1; }

  // The member's machine rendered, and its samples mixed, up to `to` in the
  // window.
  void CatchUp(Member& member, int32_t to) {
    if (to <= member.done) return;
    float* x = member.samples.data() + member.done;
    member.machine->session->Render(x, to - member.done);
    double* left = left_.data() + member.done;
    double* right = right_.data() + member.done;
    const int32_t n = to - member.done;
    for (int32_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (!std::isfinite(v)) {
        result_.nonFinite = true;
        continue;
      }
      left[i] += v * member.left;
      right[i] += v * member.right;
    }
    member.done = to;
  }

  // One message at `at` in the window.
  void Message(Member& member, const TimedMidi& e, int32_t at) {
    session::Session& s = *member.machine->session;
    const int32_t send = member.machine->sendChannel >= 0 ? member.machine->sendChannel : e.channel;
    switch (e.kind) {
      case songs::MidiKind::kNote:
        if (e.data2 > 0) {
          member.pedal.Struck(e.data1);
          member.keyPressure.Set(e.data1, 0);  // the machine starts the voice's key amounts again too
          CatchUp(member, at);
          Note(s, send, e.data1, e.data2);
        } else if (member.pedal.Release(send, e.data1)) {
          CatchUp(member, at);
          Note(s, send, e.data1, 0);
        }
        return;
      case songs::MidiKind::kPitchBend:
        member.expression.PitchWheel(e.data2 << 7 | e.data1);
        CatchUp(member, at);
        if (!s.Bend(member.expression.BendSemitones())) ++result_.unplayedExpression;
        return;
      case songs::MidiKind::kChannelPressure:
        member.expression.SetPressure(e.data1);
        CatchUp(member, at);
        SendExpression(member);
        SendKeyPressures(member);  // each key adds what it has above the channel's
        return;
      case songs::MidiKind::kKeyPressure:
        member.keyPressure.Set(e.data1, e.data2);
        CatchUp(member, at);
        SendKeyPressure(member, e.data1);
        return;
      case songs::MidiKind::kController: {
        // A controller --cc binds moves its control, at the next tick.
        if (const int32_t control = options_.controls[static_cast<size_t>(e.data1 & 0x7F)]; control >= 0) {
          s.SetParameter(control, ControlValue(s, control, e.data2));
          return;
        }
        if (e.data1 == player::kControllerModWheel) {
          member.expression.SetWheel(e.data2);
          CatchUp(member, at);
          SendExpression(member);
        }
        const uint32_t effect =
            member.controllers.Controller(static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2));
        if (e.data1 == player::kControllerResetAll) {
          member.expression.Reset();
          CatchUp(member, at);
          if (!s.Bend(0.0f)) ++result_.unplayedExpression;
          SendExpression(member);
          member.keyPressure.ReleaseAll([&](int32_t note) { SendKeyPressure(member, note); });
        }
        if (effect & player::kPedalMoved) {
          member.pedal.Set(member.controllers.pedalDown, [&](int32_t channel, int32_t note) {
            CatchUp(member, at);
            Note(s, channel, note, 0);
          });
        }
        if (effect & player::kAllNotesOff) {
          member.pedal.Forget();
          CatchUp(member, at);
          s.StopAll();
        }
        if (effect & player::kLevelChanged) {
          CatchUp(member, at);
          UpdateGains(member);
        }
        return;
      }
      case songs::MidiKind::kProgram:
        Program(member, e.data1);
        return;
      default:
        return;
    }
  }

  // A note by number, or at its tuned pitch (an unmapped key plays nothing).
  void Note(session::Session& s, int32_t channel, int32_t note, int32_t velocity) {
    if (!options_.tuning) {
      s.MidiNote(channel, note, velocity);
      return;
    }
    const std::optional<float> pitch = TunedPitch(note);
    if (!pitch) return;
    if (!s.NotePitch(channel, note, *pitch, velocity)) ++result_.unplayedExpression;
  }

  // The machine pitch the tuning gives a note; none for an unmapped key.
  std::optional<float> TunedPitch(int32_t note) const {
    const int32_t key = note - options_.noteShift;
    if (key < 0 || key >= static_cast<int32_t>(options_.tuning->size())) return std::nullopt;
    const std::optional<double>& pitch = (*options_.tuning)[static_cast<size_t>(key)];
    if (!pitch) return std::nullopt;
    return static_cast<float>(*pitch + options_.noteShift - player::kConcertShift);
  }

  // One key's pressure to the voices playing it: at the pitch its note-on
  // gave (the machine's own for a note by number, note 81 at 440 Hz).
  void SendKeyPressure(Member& member, int32_t note) {
    const std::optional<float> pitch =
        options_.tuning ? TunedPitch(note) : std::optional<float>(static_cast<float>(note - 81));
    if (!pitch) return;
    const player::ExpressionAmounts a = member.expression.KeyAmounts(member.keyPressure.value[note & 0xFF]);
    if (!member.machine->session->KeyExpression(*pitch, a.vibratoDepth, a.lfoToCutoff, a.cutoffOffset)) {
      ++result_.unplayedExpression;
    }
  }

  void SendKeyPressures(Member& member) {
    member.keyPressure.EachPressed([&](int32_t note) { SendKeyPressure(member, note); });
  }

  void SendExpression(Member& member) {
    const player::ExpressionAmounts a = member.expression.Amounts();
    if (!member.machine->session->Expression(a.vibratoDepth, a.lfoToCutoff, a.cutoffOffset)) {
      ++result_.unplayedExpression;
    }
  }

  // A controller's 0..127 over a global parameter's whole range, rounded.
  static int ControlValue(session::Session& s, int32_t control, int32_t value) {
    const session::ParameterInfo& p = s.Description().parameters[static_cast<size_t>(control)];
    const double v = p.minimum + (static_cast<double>(p.maximum) - p.minimum) * (value & 0x7F) / 127.0;
    return static_cast<int>(std::floor(v + 0.5));
  }

  Member* MemberOf(int32_t channel) {
    if (channel < 0 || channel >= 16) return members_.size() == 1 ? &members_[0] : nullptr;
    const int32_t m = memberOf_[static_cast<size_t>(channel)];
    return m == kNoMachine ? nullptr : &members_[static_cast<size_t>(m)];
  }

  void Program(Member& member, int32_t program) {
    if (!member.machine->followsPrograms || !options_.programs || program == member.program) return;
    member.program = program;
    if (const std::vector<songs::ParameterChange>* values = options_.programs(program)) member.pending = values;
  }

  void UpdateGains(Member& member) const {
    const double gain = member.controllers.Gain();
    if (Channels() == 1) {
      member.left = member.right = gain;
      return;
    }
    double left = 1.0;
    double right = 1.0;
    PanGains(member.controllers.pan, left, right);
    member.left = gain * left;
    member.right = gain * right;
  }

  // Rounds the window's sums once to float; one machine at gain 1 passes
  // its samples unchanged.
  void Mix(int32_t n) {
    const bool stereo = Channels() == 2;
    for (int32_t i = 0; i < n; ++i) {
      const float l = static_cast<float>(left_[static_cast<size_t>(i)]);
      Measure(l);
      if (!stereo) {
        mix_[static_cast<size_t>(i)] = l;
        continue;
      }
      const float r = static_cast<float>(right_[static_cast<size_t>(i)]);
      Measure(r);
      mix_[static_cast<size_t>(2 * i)] = l;
      mix_[static_cast<size_t>(2 * i + 1)] = r;
    }
  }

  void Measure(float x) {
    const double v = x;
    result_.peak = std::fmax(result_.peak, std::fabs(v));
    result_.sumSquares += v * v;
  }

  const PlayOptions& options_;
  PlayResult& result_;
  std::vector<Member> members_;
  std::array<int32_t, 16> memberOf_{};
  std::vector<double> left_;  // the window's sums (left alone when mono)
  std::vector<double> right_;
  std::vector<float> mix_;
};

}  // namespace

void PanGains(int32_t pan, double& left, double& right) {
  constexpr double kQuarterTurn = 1.5707963267948966;
  constexpr double kSqrt2 = 1.4142135623730951;
  // Pan 1 is hard left, 127 hard right; 0 is read as 1, so that 64 is the middle.
  const int32_t p = std::clamp(pan, 1, 127);
  if (p == player::kCentre) {  // exactly the mono level
    left = right = 1.0;
    return;
  }
  const double angle = kQuarterTurn * static_cast<double>(p - 1) / 126.0;
  left = kSqrt2 * std::cos(angle);
  right = kSqrt2 * std::sin(angle);
}

bool AnyChannelPanned(const songs::MidiFile& midi, uint16_t channels) {
  for (const songs::MidiEvent& e : midi.events) {
    if (e.kind == songs::MidiKind::kController && e.data1 == player::kControllerPan && e.data2 != player::kCentre &&
        (channels >> e.channel & 1)) {
      return true;
    }
  }
  return false;
}

PlayResult Play(Performance& performance, const PlayOptions& options, const SampleSink& sink) {
  PlayResult result;
  BandPlayer band(options, result);
  TickFrame frame;
  performance.Rewind();
  bool started = false;
  int32_t samplesPerTick = 0;
  bool stopped = false;

  while (!stopped && performance.Next(frame)) {
    if (!started) {
      band.Start(frame.samplesPerTick);
      samplesPerTick = frame.samplesPerTick;
      started = true;
    } else if (frame.samplesPerTick != samplesPerTick) {
      band.SetSamplesPerTick(frame.samplesPerTick);
      samplesPerTick = frame.samplesPerTick;
    }
    band.TakeProgramsAtTick(frame.events);
    band.BeforeTick(frame);
    band.Tick();
    if (!band.PlayTick(frame.samplesPerTick, frame.events, sink)) stopped = true;
    result.bpm.push_back(frame.bpm);
    ++result.ticks;
  }
  for (const BandMachine& m : options.band) {
    result.dropped.push_back(m.session->DroppedNoteOns());
    result.mostBusy.push_back(m.session->MostVoicesBusy());
  }
  return result;
}

}  // namespace kestrafon::render
