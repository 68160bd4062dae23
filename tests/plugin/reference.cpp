/*
 * Computes the samples a plugin should produce and compares them with those it did. NoteCalls
 * turns MIDI events into machine calls; ReferenceRender lays out the ticks from the tempo events,
 * gathers the positions where rendering must be cut, then plays calls and parameter changes into
 * an emulator host from cut to cut. SameSamples judges the result. Tempo events, controls and
 * calls must each be in frame order, because the cursors over them only move forward.
 */
#include "plugin/reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "emulator/host_emulator.h"

namespace kestrafon::plugin::testing {

namespace {

constexpr double kDefaultTempo = 125.0;
constexpr int64_t kControlInterval = 100;
constexpr double kHostScale = 32768.0;

// Built on first use and then shared by every render in the process. Initialisation of a local
// static is thread-safe, so renders on several threads may arrive here together.
emulator::MachineLibrary& Library() {
  static emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  return library;
}


}  // namespace

std::vector<MachineCall> NoteCalls(const Schedule& schedule, int32_t shift) {
  std::vector<MachineCall> calls;
  for (const Event& e : schedule.events) {
    if (e.kind != Event::kMidi) continue;
    // The high nibble is the message type and the low one the channel: 0x93 is a note-on for
    // channel 3.
    const uint8_t type = e.midi[0] & 0xF0;
    if (type != kMidiNoteOn && type != kMidiNoteOff) continue;
    MachineCall c;
    c.frame = e.frame;
    c.channel = e.midi[0] & 0x0F;
    c.note = e.midi[1] + shift;
    // A note-on with velocity 0 also becomes a note-off, as in MIDI.
    c.velocity = type == kMidiNoteOn ? e.midi[2] : 0;
    calls.push_back(c);
  }
  return calls;
}

std::vector<float> ReferenceRender(int32_t rate, int32_t ticksPerBeat, const Schedule& schedule,
                                   const std::vector<MachineCall>& calls,
                                   const std::vector<int64_t>& blockStarts, int64_t total) {
  // Pointers into schedule.events, valid because the schedule is not changed during the render.
  std::vector<const Event*> tempos;
  for (const Event& e : schedule.events) {
    if (e.kind == Event::kTempo) tempos.push_back(&e);
  }
  // The ticks and the samples per tick at each.
  std::map<int64_t, int32_t> ticks;
  {
    int32_t length = SamplesPerTick(rate, kDefaultTempo, ticksPerBeat);
    size_t next = 0;
    int64_t t = 0;
    // Each tick must last at least one sample, or t would stop advancing.
    while (t < total) {
      while (next < tempos.size() && tempos[next]->frame <= t) {
        length = SamplesPerTick(rate, tempos[next++]->beatsPerMinute, ticksPerBeat);
      }
      ticks[t] = length;
      int64_t due = t + length;
      // A tempo event inside a tick can bring the next tick forward but not push it back. With a
      // tick of 5292 samples from 0 and a tempo event at 1000 that makes ticks 2646 long, the next
      // tick moves from 5292 to 3646. A slower tempo leaves it at 5292 and lengthens only the
      // ticks after it.
      while (next < tempos.size() && tempos[next]->frame < due) {
        length = SamplesPerTick(rate, tempos[next]->beatsPerMinute, ticksPerBeat);
        due = std::min(due, tempos[next]->frame + length);
        ++next;
      }
      t = due;
    }
  }

  // The set sorts the positions and merges equal ones, so no block is empty.
  std::set<int64_t> cuts(blockStarts.begin(), blockStarts.end());
  for (int64_t g = 0; g < total; g += kControlInterval) cuts.insert(g);
  for (const auto& [frame, length] : ticks) cuts.insert(frame);
  for (const Event& e : schedule.events) cuts.insert(e.frame);
  // Gives every cut before total a successor, which std::next below relies on. Events may lie
  // beyond total; the loop stops before them.
  cuts.insert(total);

  // The length given here is provisional: frame 0 is a tick, which sets the real one before
  // anything is rendered.
  emulator::Host host(Library(), rate, SamplesPerTick(rate, kDefaultTempo, 4));
  host.Initialize();
  host.SetTrackCount(1);

  std::vector<float> out(static_cast<size_t>(total), 0.0f);
  size_t nextCall = 0;
  size_t nextControl = 0;
  for (auto it = cuts.begin(); it != cuts.end() && *it < total; ++it) {
    const int64_t a = *it;
    const int64_t b = *std::next(it);
    if (auto tick = ticks.find(a); tick != ticks.end()) {
      // Controls wait for a tick and go out before it runs. Those that are not machine parameters,
      // such as ticks per beat, are passed over here; that one comes in as an argument instead.
      while (nextControl < schedule.controls.size() && schedule.controls[nextControl].frame <= a) {
        const ControlChange& c = schedule.controls[nextControl++];
        if (IsMachineParameter(c.parameter)) {
          host.SetParameter(static_cast<int>(c.parameter - kFirstMachineParameter), static_cast<int>(c.value));
        }
      }
      host.SetSamplesPerTick(tick->second);
      host.Tick();
    }
    // Calls come after the tick, so a note on a tick's own frame reaches the machine once that
    // tick has run.
    while (nextCall < calls.size() && calls[nextCall].frame <= a) {
      const MachineCall& c = calls[nextCall++];
      if (c.kind == MachineCall::kStopAll) {
        host.StopAll();
      } else {
        host.SetMidiChannel(c.channel);
        host.MidiNote(c.channel, c.note, c.velocity);
      }
    }
    float* block = out.data() + a;
    host.RenderBlock(block, static_cast<int32_t>(b - a));
    for (int64_t i = 0; i < b - a; ++i) block[i] = static_cast<float>(block[i] / kHostScale);
  }
  return out;
}

::testing::AssertionResult SameSamples(const std::vector<float>& actual, const std::vector<float>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size();
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    // Comparing bytes also lets a NaN match a NaN with the same bits, which == would reject.
    if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0) {
      if (differing++ == 0) first = i;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " samples differ, first at " << first << ": "
                                       << actual[first] << " instead of " << expected[first];
}

// The vector has its full size before any thread starts and each thread writes only its own
// element, so no lock is needed. The function `play` itself is called concurrently.
std::vector<std::vector<float>> PlayOnThreads(int n, const std::function<std::vector<float>(int)>& play) {
  std::vector<std::vector<float>> out(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop changes i while threads are running; the rest
  // is by reference and outlives them through the joins below.
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { out[static_cast<size_t>(i)] = play(i); });
  for (std::thread& t : threads) t.join();
  return out;
}

Schedule TwoRatesSchedule(int index) { return ChordSchedule(SamplesPerTick(kTwoRates[index], 125.0, 4)); }

::testing::AssertionResult PlaysAtItsOwnRate(int index, const std::vector<float>& out,
                                             const std::vector<int64_t>& blockStarts) {
  const Schedule schedule = TwoRatesSchedule(index);
  return SameSamples(out, ReferenceRender(kTwoRates[index], 4, schedule, NoteCalls(schedule), blockStarts,
                                          kTwoRatesLength))
         << " at " << kTwoRates[index];
}

// Covers from up to but not including to, which must not exceed x.size(). An empty range gives 0
// rather than a division by zero.
double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Returns x.size() when all samples are zero; -0 counts as zero.
size_t FirstNonZero(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return i;
  }
  return x.size();
}

}  // namespace kestrafon::plugin::testing
