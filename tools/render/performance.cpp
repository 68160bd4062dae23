#include "tools/render/performance.h"

#include <algorithm>
#include <cmath>

namespace kestrafon::render {

namespace {

constexpr double kMicrosPerMinute = 60e6;

// Rounds up, so the tail is not shorter than asked: 1 second at 44100 Hz with 5250 samples a tick
// is 8.4, which gives 9 ticks. The negated test also turns a NaN into no tail.
int64_t TailTicks(double tailSeconds, int32_t rate, int32_t samplesPerTick) {
  if (!(tailSeconds > 0.0)) return 0;
  return static_cast<int64_t>(std::ceil(tailSeconds * rate / samplesPerTick));
}

class SongPlayer final : public Performance {
 public:
  SongPlayer(const songs::Song& song, int32_t midiChannel, double tailSeconds)
      : song_(song), channel_(midiChannel), tailSeconds_(tailSeconds) {
    Rewind();
  }

  void Rewind() override {
    entry_ = 0;
    StartEntry();
    repeat_ = 0;
    bpm_ = song_.bpm;
    tailLeft_ = -1;
  }

  bool Next(TickFrame& frame) override {
    frame = TickFrame{};
    while (entry_ < song_.order.size() && row_ == Rows().end()) {
      ++entry_;
      StartEntry();
    }
    if (entry_ < song_.order.size()) {
      const songs::Row& row = *row_;
      if (row.bpm > 0.0) bpm_ = row.bpm;
      Fill(frame);
      frame.changes = row.changes;
      frame.tracks = row.tracks;
      frame.line = row.line;
      for (const songs::RowMidiEvent& e : row.events) {
        // An offset past the tick's end arrives at its last sample.
        const int32_t offset = std::min(e.offset, frame.samplesPerTick - 1);
        frame.events.push_back(
            {offset, e.channel < 0 ? channel_ : e.channel, songs::MidiKind::kNote, e.note, e.velocity});
      }
      std::stable_sort(frame.events.begin(), frame.events.end(),
                       [](const TimedMidi& a, const TimedMidi& b) { return a.offset < b.offset; });
      if (++repeat_ >= row.repeat) {  // `row` is the iterator's: it changes as it moves
        ++row_;
        repeat_ = 0;
      }
      return true;
    }
    if (tailLeft_ < 0) tailLeft_ = TailTicks(tailSeconds_, song_.rate, Spt());
    if (tailLeft_ == 0) return false;
    --tailLeft_;
    Fill(frame);
    return true;
  }

 private:
  const songs::PatternRows& Rows() const { return song_.patterns[static_cast<size_t>(song_.order[entry_])].rows; }
  void StartEntry() {
    if (entry_ < song_.order.size()) row_ = Rows().begin();
  }
  int32_t Spt() const { return songs::SamplesPerTick(song_.rate, bpm_, song_.ticksPerBeat); }
  void Fill(TickFrame& frame) const {
    frame.bpm = bpm_;
    frame.samplesPerTick = Spt();
  }

  const songs::Song& song_;
  int32_t channel_;
  double tailSeconds_;
  size_t entry_ = 0;
  songs::PatternRows::Iterator row_;
  int64_t repeat_ = 0;  // plays of the row done
  double bpm_ = 0.0;
  int64_t tailLeft_ = -1;
};

class MidiPlayer final : public Performance {
 public:
  // The file's events are read where they are, not copied.
  MidiPlayer(const songs::MidiFile& midi, const MidiPlayback& playback) : midi_(midi), p_(playback) {
    end_ = Position(midi.endTick);
    Rewind();
  }

  void Rewind() override {
    start_ = 0;
    next_ = midi_.events.begin();
    tailLeft_ = -1;
  }

  bool Next(TickFrame& frame) override {
    frame = TickFrame{};
    const double micros = midi_.MicrosPerBeatAt(static_cast<double>(start_) / p_.samplesPerSecond);
    frame.bpm = std::clamp(kMicrosPerMinute / micros, songs::kMinBpm, songs::kMaxBpm);
    frame.samplesPerTick = songs::SamplesPerTick(p_.samplesPerSecond, frame.bpm, p_.ticksPerBeat);
    SkipUnchosen();
    const bool content = next_ != midi_.events.end() || start_ <= end_;
    if (!content) {
      if (tailLeft_ < 0) tailLeft_ = TailTicks(p_.tailSeconds, p_.samplesPerSecond, frame.samplesPerTick);
      if (tailLeft_ == 0) return false;
      --tailLeft_;
    }
    const int64_t stop = start_ + frame.samplesPerTick;
    for (; next_ != midi_.events.end(); ++next_, SkipUnchosen()) {
      const songs::MidiEvent& n = *next_;
      const int64_t sample = Position(n.tick);
      if (sample >= stop) break;
      frame.events.push_back({static_cast<int32_t>(std::max<int64_t>(0, sample - start_)), n.channel, n.kind,
                              n.data1, n.data2});
    }
    start_ = stop;
    return true;
  }

 private:
  void SkipUnchosen() {
    while (next_ != midi_.events.end() && !(p_.channels >> next_->channel & 1)) ++next_;
  }
  int64_t Position(int64_t tick) const {
    return static_cast<int64_t>(std::floor(midi_.SecondsAt(tick) * p_.samplesPerSecond));
  }

  const songs::MidiFile& midi_;
  MidiPlayback p_;
  int64_t end_ = 0;
  int64_t start_ = 0;
  songs::MidiEvents::Iterator next_;
  int64_t tailLeft_ = -1;
};

}  // namespace

std::unique_ptr<Performance> SongPerformance(const songs::Song& song, int32_t midiChannel,
                                             double tailSeconds) {
  return std::make_unique<SongPlayer>(song, midiChannel, tailSeconds);
}

std::unique_ptr<Performance> MidiPerformance(const songs::MidiFile& midi, const MidiPlayback& playback) {
  return std::make_unique<MidiPlayer>(midi, playback);
}

Extent Measure(Performance& performance, int64_t limit) {
  Extent extent;
  TickFrame frame;
  performance.Rewind();
  // The limit is tested before each tick, so the tick that passes it is still counted: with a
  // limit of 10000 and ticks of 5250 the result is 10500.
  while (extent.samples <= limit && performance.Next(frame)) {
    ++extent.ticks;
    extent.samples += frame.samplesPerTick;
  }
  performance.Rewind();
  return extent;
}

}  // namespace kestrafon::render
