#include "wave/wavetable_bank.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "common/exact_math.h"
#include "common/process_mutex.h"
#include "wave/build_wave_family.h"
#include "wave/cubic_tables.h"

namespace kestrafon {

namespace {

// The process's one set of tables and the guard of its build. Every bank
// gets these pointers; sampleRate is not used here.
constinit WavetableBank processTables;
constinit ProcessMutex buildGuard;

// Not band-limited and read at every pitch. Amplitude 32678 and step
// 3.14/1024 are the sound's own: the cycle is about 2049.04 samples long, so
// it stops just short of closing and the wrap samples continue the formula.
void FillSine(float* table) {
  constexpr float kSineAmplitude = 32678.0f;
  constexpr float kSineStep = 0.0030664064f;  // 3.14 / 1024 rounded to float
  for (int i = 0; i < kTableLength; ++i) {
    const double x = static_cast<double>(i) * static_cast<double>(kSineStep);
    table[i] = static_cast<float>(static_cast<double>(kSineAmplitude) * Sin(x));
  }
}

void BuildFromInt16(WaveFamily& family, float* workCycle, const int16_t* source, TableAllocator allocate) {
  for (int i = 0; i < kCycleLength; ++i) workCycle[i] = static_cast<float>(source[i]);
  BuildWaveFamily(family, workCycle, allocate);
}

bool IsOwnTable(const float* table) { return table != nullptr && table != silentTable; }

bool AllOwnTables(const WaveFamily& family) {
  for (const float* table : family) {
    if (!IsOwnTable(table)) return false;
  }
  return true;
}

}  // namespace

bool BuildAllTables(WavetableBank& bank, TableAllocator allocate) {
  if (!IsOwnTable(bank.sineTable)) {
    float* sine = allocate();
    bank.sineTable = sine != nullptr ? sine : silentTable;
  }
  if (IsOwnTable(bank.sineTable)) FillSine(bank.sineTable);

  // The source of the family being built.
  const std::unique_ptr<float[]> work(new (std::nothrow) float[kCycleLength]);
  if (!work) return false;
  float* const workCycle = work.get();
  constexpr float kSquareLevel = 16384.0f;
  for (int i = 0; i < kCycleLength; ++i) workCycle[i] = i < kCycleLength / 2 ? -kSquareLevel : kSquareLevel;
  BuildWaveFamily(bank.pulseFamily, workCycle, allocate);

  for (int i = 0; i < kCycleLength; ++i) {
    // (32 i - 32768) * 0.5: a rising ramp from -16384 to +16368 in steps of 16.
    workCycle[i] = static_cast<float>(static_cast<double>(32 * i - 32768) * 0.5);
  }
  BuildWaveFamily(bank.sawFamily, workCycle, allocate);

  BuildFromInt16(bank.fibonacFamily, workCycle, fibonacSource, allocate);
  BuildFromInt16(bank.vowelAFamily, workCycle, vowelASource, allocate);
  BuildFromInt16(bank.vowelIFamily, workCycle, vowelISource, allocate);
  BuildFromInt16(bank.harmFamily, workCycle, harmSource, allocate);
  BuildFromInt16(bank.noizFamily, workCycle, noizSource, allocate);

  return IsOwnTable(bank.sineTable) && AllOwnTables(bank.sawFamily) && AllOwnTables(bank.pulseFamily) &&
         AllOwnTables(bank.fibonacFamily) && AllOwnTables(bank.vowelAFamily) &&
         AllOwnTables(bank.vowelIFamily) && AllOwnTables(bank.harmFamily) && AllOwnTables(bank.noizFamily);
}

void BuildWavetableBank(WavetableBank& bank, int32_t sampleRate) {
  bank.sampleRate.store(sampleRate, std::memory_order_relaxed);
  if (bank.built.load(std::memory_order_acquire)) return;
  const std::lock_guard<ProcessMutex> hold(buildGuard);
  if (bank.built.load(std::memory_order_relaxed)) return;
  // If any table could not be allocated its slot reads silence and the
  // tables stay unbuilt, so the next reset tries again, reusing the tables
  // it has.
  const bool complete = processTables.built.load(std::memory_order_relaxed) || BuildAllTables(processTables);
  if (complete && !processTables.built.load(std::memory_order_relaxed)) {
    processTables.built.store(true, std::memory_order_relaxed);
    BuildCubicTables(processTables);
  }
  bank.sineTable = processTables.sineTable;
  for (int k = 0; k < kFamilySize; ++k) {
    bank.sawFamily[k] = processTables.sawFamily[k];
    bank.pulseFamily[k] = processTables.pulseFamily[k];
    bank.fibonacFamily[k] = processTables.fibonacFamily[k];
    bank.vowelAFamily[k] = processTables.vowelAFamily[k];
    bank.vowelIFamily[k] = processTables.vowelIFamily[k];
    bank.harmFamily[k] = processTables.harmFamily[k];
    bank.noizFamily[k] = processTables.noizFamily[k];
  }
  bank.built.store(complete, std::memory_order_release);
}

void FreeProcessTables(WavetableBank& bank) {
  const std::lock_guard<ProcessMutex> hold(buildGuard);
  FreeCubicTables();
  const auto release = [](float*& table) {
    if (IsOwnTable(table)) delete[] table;
    table = nullptr;
  };
  release(processTables.sineTable);
  for (WaveFamily* family : {&processTables.sawFamily, &processTables.pulseFamily, &processTables.fibonacFamily,
                             &processTables.vowelAFamily, &processTables.vowelIFamily, &processTables.harmFamily,
                             &processTables.noizFamily}) {
    for (float*& table : *family) release(table);
  }
  processTables.built.store(false, std::memory_order_relaxed);
  bank.built.store(false, std::memory_order_relaxed);
  bank.sineTable = nullptr;
  for (int k = 0; k < kFamilySize; ++k) {
    bank.sawFamily[k] = bank.pulseFamily[k] = bank.fibonacFamily[k] = bank.vowelAFamily[k] = nullptr;
    bank.vowelIFamily[k] = bank.harmFamily[k] = bank.noizFamily[k] = nullptr;
  }
}

const float* const* FamilyOf(const WavetableBank& bank, int waveform) {
  switch (waveform) {
    case Saw: return bank.sawFamily;
    case Pulse: return bank.pulseFamily;
    case Fibonac: return bank.fibonacFamily;
    case VowelA: return bank.vowelAFamily;
    case VowelI: return bank.vowelIFamily;
    case Harm: return bank.harmFamily;
    case Noiz: return bank.noizFamily;
    default: return nullptr;  // the sine, Noise and anything else
  }
}

const float* TableFor(const WavetableBank& bank, int waveform, float pitch) {
  const float* table = nullptr;
  if (waveform == Sine) {
    table = bank.sineTable;
  } else if (const float* const* family = FamilyOf(bank, waveform)) {
    table = family[BandOf(pitch)];
  }
  return table != nullptr ? table : silentTable;
}

}  // namespace kestrafon
