// The process-wide bank of single-cycle tables and the process-wide sample
// rate. Built once, at the first machine reset of the process; shared
// read-only by every instance afterwards and never freed.
#pragma once

#include <cstdint>

namespace kestrafon {

constexpr int kCycleLength = 2048;  // samples in one cycle
constexpr int kTableLength = 2052;  // the cycle plus four wrap samples
constexpr int kFamilySize = 30;     // one table per 4-semitone band

enum Waveform : uint8_t {
  Sine = 0,
  Saw = 1,
  Pulse = 2,
  Fibonac = 3,
  VowelA = 4,
  VowelI = 5,
  Harm = 6,
  Noiz = 7,
  Noise = 8,  // oscillator 2 only: the voice's noise source sounds instead
};

using WaveFamily = float* [kFamilySize];

struct WavetableBank {
  int32_t sampleRate;  // rate of the most recent build call of any instance
  bool built;
  float* sineTable;
  WaveFamily sawFamily;
  WaveFamily pulseFamily;
  WaveFamily fibonacFamily;
  WaveFamily vowelAFamily;
  WaveFamily vowelIFamily;
  WaveFamily harmFamily;
  WaveFamily noizFamily;
};

extern WavetableBank wavetableBank;

// Stores the rate on every call; builds the 211 tables on the first.
void BuildWavetableBank(int32_t sampleRate);

inline int32_t SampleRate() { return wavetableBank.sampleRate; }

// The table an oscillator reads for `waveform` (0..7) at `pitch` semitones
// relative to 440 Hz. Never null: before the first build, for a waveform
// without a table, or where a table could not be allocated, it is silence.
const float* TableFor(int waveform, float pitch);

// The constant 16-bit source cycles (generated data, see wave/source_cycles.cpp).
extern const int16_t fibonacSource[kCycleLength];
extern const int16_t vowelASource[kCycleLength];
extern const int16_t vowelISource[kCycleLength];
extern const int16_t harmSource[kCycleLength];
extern const int16_t noizSource[kCycleLength];

}  // namespace kestrafon
