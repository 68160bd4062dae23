// What the plugin tests send a plugin, whatever the format, and the
// reference they hold its output against: the same notes played into the
// machine library by the host emulator, with the ticks and block cuts the
// plugin promises, at Volume 0 dB.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/schedule.h"

namespace kestrafon::plugin::testing {

// What the machine is told, by absolute sample position, in the reference.
struct MachineCall {
  enum Kind { kNote, kStopAll };
  int64_t frame = 0;
  Kind kind = kNote;
  int32_t channel = 0;
  int32_t note = 0;
  int32_t velocity = 0;  // 0: note off
};

// The note events of `schedule` as the machine calls they stand for (note
// on, note off), each note moved by `shift` semitones; controllers are left
// out.
std::vector<MachineCall> NoteCalls(const Schedule& schedule, int32_t shift = 0);

// The emulator's render of `calls` with the plugin's timing: ticks every
// trunc(rate × 60 / (tempo × ticksPerBeat)) samples from sample 0 (tempo 125
// until a tempo event, which shortens the tick in progress to at most one new
// tick), the machine parameters of `schedule` sent at the first tick at or
// after their frame, and RenderBlock cut at every tick, every event frame of
// `schedule`, every block start and every 100th sample. Output / 32768.
std::vector<float> ReferenceRender(int32_t rate, int32_t ticksPerBeat, const Schedule& schedule,
                                   const std::vector<MachineCall>& calls,
                                   const std::vector<int64_t>& blockStarts, int64_t total);


// Bit for bit, so -0 and +0 differ; reports the first differing sample.
::testing::AssertionResult SameSamples(const std::vector<float>& actual, const std::vector<float>& expected);

// Runs play(0) .. play(n - 1) on a thread each, all at once; their outputs
// in that order.
std::vector<std::vector<float>> PlayOnThreads(int n, const std::function<std::vector<float>(int)>& play);

// The rates and schedules the two-rates tests play, and the check of each
// output against the reference at its own rate.
constexpr int32_t kTwoRates[2] = {44100, 96000};
constexpr int64_t kTwoRatesLength = 60000;
Schedule TwoRatesSchedule(int index);
::testing::AssertionResult PlaysAtItsOwnRate(int index, const std::vector<float>& out,
                                             const std::vector<int64_t>& blockStarts);

double Rms(const std::vector<float>& x, size_t from, size_t to);
size_t FirstNonZero(const std::vector<float>& x);

}  // namespace kestrafon::plugin::testing
