#include "wave/build_wave_family.h"

#include <cmath>
#include <memory>
#include <new>

#include "common/exact_math.h"
#include "wave/fft.h"

namespace kestrafon {

float silentTable[kTableLength] = {};

namespace {

// Work arrays of one family build, 48 KiB: taken from the heap for the
// build rather than the stack of whatever thread resets the machine, and
// never static, so that two builds never share them.
struct FamilyScratch {
  float spectrumReal[kCycleLength];
  float spectrumImag[kCycleLength];
  float zeros[kCycleLength];  // imaginary input of the forward transform
  float bandReal[kCycleLength];
  float bandImag[kCycleLength];
  float discardedImag[kCycleLength];  // imaginary output of the inverse transform
};

}  // namespace

float* AllocateTable() { return new (std::nothrow) float[kTableLength]; }

void BuildWaveFamily(WaveFamily& family, const float* source, TableAllocator allocate) {
  constexpr uint32_t kCount = kCycleLength;
  constexpr double kTopFrequency = 27500.0;  // Hz; the highest harmonic any table may play
  constexpr double kBinToHarmonic = 1.0 / 2048.0;

  const std::unique_ptr<FamilyScratch> scratch(new (std::nothrow) FamilyScratch{});
  if (!scratch) {
    // Without work memory nothing is built: empty slots read silence, tables
    // already there keep what they hold, and the caller sees the gaps.
    for (float*& table : family) {
      if (table == nullptr) table = silentTable;
    }
    return;
  }
  auto& [spectrumReal, spectrumImag, zeros, bandReal, bandImag, discardedImag] = *scratch;

  // The source is the same for every table, so its spectrum is taken once.
  Fft(kCount, false, source, zeros, spectrumReal, spectrumImag);

  for (int k = 0; k < kFamilySize; ++k) {
    // ref / 2048 is the fundamental of pitch 4k - 62, eight semitones above
    // the bottom of the band the table serves.
    const float ref = static_cast<float>(440.0 * Exp2(static_cast<double>(70 + 4 * k) / 12.0));

    float* table = family[k];
    if (table == nullptr || table == silentTable) {
      table = allocate();
      if (table == nullptr) {
        family[k] = silentTable;
        continue;
      }
      family[k] = table;
    }

    for (int i = 0; i < kCycleLength; ++i) {
      const int h = i <= kCycleLength / 2 ? i : i - kCycleLength;  // signed harmonic number
      const bool removed = std::fabs(static_cast<double>(ref) * (h * kBinToHarmonic)) > kTopFrequency;
      bandReal[i] = removed ? 0.0f : spectrumReal[i];
      bandImag[i] = removed ? 0.0f : spectrumImag[i];
    }

    Fft(kCount, true, bandReal, bandImag, table, discardedImag);
    for (int i = 0; i < kTableLength - kCycleLength; ++i) table[kCycleLength + i] = table[i];
  }
}

}  // namespace kestrafon
