// Small measuring helpers shared by the wave tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

#include "wave/wavetable_bank.h"

namespace kestrafon::testing_wave {

// Complex amplitude of harmonic h of a 2048-sample cycle, so that its
// magnitude is the peak amplitude 2 |X[h]| / 2048. Computed directly in
// double, independently of the machine's own transform.
template <typename Sample>
std::complex<double> Harmonic(const Sample* cycle, int h) {
  std::complex<double> sum = 0.0;
  for (int n = 0; n < kCycleLength; ++n) {
    const double t = 2.0 * M_PI * h * n / kCycleLength;
    sum += static_cast<double>(cycle[n]) * std::complex<double>(std::cos(t), -std::sin(t));
  }
  return 2.0 * sum / static_cast<double>(kCycleLength);
}

template <typename Sample>
double Mean(const Sample* cycle) {
  double sum = 0.0;
  for (int n = 0; n < kCycleLength; ++n) sum += static_cast<double>(cycle[n]);
  return sum / kCycleLength;
}

inline double LargestMagnitude(const float* table) {
  double largest = 0.0;
  for (int n = 0; n < kTableLength; ++n) largest = std::fmax(largest, std::fabs(table[n]));
  return largest;
}

}  // namespace kestrafon::testing_wave
