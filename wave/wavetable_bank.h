// The bank of single-cycle tables a machine reads, with the sample rate its
// machines play at. The tables do not depend on the rate: the process builds
// them once, at the first machine reset, under a process-wide guard, and
// every bank (one per shared state, see machine/shared_state.h) refers to
// those same tables, read-only, freed only when the library is unloaded.
#pragma once

#include <atomic>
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
  // The rate of the most recent build call on this bank. Atomic because a
  // machine reset may store it while machines sharing the bank render on
  // other threads; it is read and written relaxed (plain moves).
  std::atomic<int32_t> sampleRate{0};
  // Set, with release, once the slots below hold every table; a build call
  // that sees it returns without taking the guard.
  std::atomic<bool> built{false};
  float* sineTable = nullptr;
  WaveFamily sawFamily = {};
  WaveFamily pulseFamily = {};
  WaveFamily fibonacFamily = {};
  WaveFamily vowelAFamily = {};
  WaveFamily vowelIFamily = {};
  WaveFamily harmFamily = {};
  WaveFamily noizFamily = {};

  int32_t Rate() const { return sampleRate.load(std::memory_order_relaxed); }
};

// Stores the rate on every call. Until the bank is built, takes the
// process-wide guard, builds the process's tables if no call has yet (and
// the renderer's cubic terms with them), and gives this bank those tables.
// Concurrent calls on many threads give exactly what serialized calls give.
void BuildWavetableBank(WavetableBank& bank, int32_t sampleRate);

// Frees the process's tables and their cubic terms and forgets them, so that
// the next build starts afresh; `bank` (a bank given those tables) is made
// unbuilt, reading silence. Only while nothing renders: the library is
// being unloaded with no machine left (a host that loads and unloads the
// library many times would otherwise lose the tables' memory each time).
void FreeProcessTables(WavetableBank& bank);

// The table an oscillator reads for `waveform` (0..7) at `pitch` semitones
// relative to 440 Hz. Never null: before the first build, for a waveform
// without a table, or where a table could not be allocated, it is silence.
const float* TableFor(const WavetableBank& bank, int waveform, float pitch);
// The family of tables of `waveform` in `bank` (null for the sine, which has
// one table, and for a waveform without tables).
const float* const* FamilyOf(const WavetableBank& bank, int waveform);

// The band 0..29 of a family that TableFor reads at `pitch`. Clamped before
// truncation so that a pitch too large for an integer lands on the top table
// and one that is not a number on table 0.
inline int BandOf(float pitch) {
  constexpr double kPitchOffset = 70.0;
  constexpr double kBandsPerSemitone = 0.25;
  const double band = (static_cast<double>(pitch) + kPitchOffset) * kBandsPerSemitone;
  if (band > static_cast<double>(kFamilySize - 1)) return kFamilySize - 1;
  return band >= 0.0 ? static_cast<int>(band) : 0;
}

// The constant 16-bit source cycles (generated data, see wave/source_cycles.cpp).
extern const int16_t fibonacSource[kCycleLength];
extern const int16_t vowelASource[kCycleLength];
extern const int16_t vowelISource[kCycleLength];
extern const int16_t harmSource[kCycleLength];
extern const int16_t noizSource[kCycleLength];

}  // namespace kestrafon
