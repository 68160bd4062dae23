// Complex radix-2 transform used to band-limit the wavetables. Runs only
// while the bank is built, never at audio rate.
#pragma once

#include <cstdint>

namespace kestrafon {

// Iterative decimation-in-time transform of `count` points (a power of two).
// Forward: X[m] = sum over n of x[n] e^(+2 pi i m n / count), unscaled.
// Inverse (`inverse` true): the opposite sign, divided by count.
// `imagIn` may be null, meaning all zeros. The outputs must not overlap the
// inputs; the inputs are left unchanged.
void Fft(uint32_t count, bool inverse, const float* realIn, const float* imagIn, float* realOut,
         float* imagOut);

}  // namespace kestrafon
