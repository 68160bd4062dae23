#include "wave/fft.h"

#include "common/exact_math.h"

namespace kestrafon {

namespace {

// `value` with its lowest `bits` bits (0..31) in reverse order.
uint32_t ReverseLowBits(uint32_t value, uint32_t bits) {
  const uint32_t lowMask = (1u << bits) - 1u;
  uint32_t reversed = 0;
  for (uint32_t b = 0; b < bits; ++b) reversed |= ((value >> b) & 1u) << (bits - 1 - b);
  return (value & ~lowMask) | reversed;
}

}  // namespace

void Fft(uint32_t count, bool inverse, const float* realIn, const float* imagIn, float* realOut,
         float* imagOut) {
  if (count == 0) return;
  uint32_t bits = 0;
  while (((count >> bits) & 1u) == 0) ++bits;  // count is not 0, so bits < 32

  // Copy in bit-reversed order. For any count the reversed index stays below
  // count, because only the lowest `bits` bits are permuted.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t j = ReverseLowBits(i, bits);
    realOut[j] = realIn[i];
    imagOut[j] = imagIn != nullptr ? imagIn[i] : 0.0f;
  }

  constexpr float kTwoPi = 6.2831855f;  // 2 pi rounded to float
  const float angle = inverse ? -kTwoPi : kTwoPi;

  // The twiddle factors of each stage come from the second-order recurrence
  // x(m) = 2 cos(delta) x(m-1) - x(m-2). Its values are kept in double: held
  // in float the rounding grows over the 1024 steps of the last stage, a pure
  // tone leaks 1/2000 of its peak into every other bin and a forward and
  // inverse round trip misses its input by whole units.
  uint32_t blockEnd = 1;
  for (uint32_t blockSize = 2; blockSize != 0 && blockSize <= count; blockSize <<= 1) {
    const double delta = static_cast<double>(angle) / static_cast<double>(blockSize);
    const double s2 = Sin(-2.0 * delta);
    const double s1 = Sin(-delta);
    const double c2 = Cos(-2.0 * delta);
    const double c1 = Cos(-delta);
    const double w = 2.0 * c1;
    // A count that is not a power of two gives no transform; the bound keeps
    // every butterfly inside the arrays all the same.
    for (uint32_t b = 0; b + blockSize <= count; b += blockSize) {
      double ar2 = c2, ar1 = c1, ai2 = s2, ai1 = s1;
      for (uint32_t j = b; j < b + blockEnd; ++j) {
        const double ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        const uint32_t k = j + blockEnd;
        const double tr = ar0 * static_cast<double>(realOut[k]) - ai0 * static_cast<double>(imagOut[k]);
        const double ti = ar0 * static_cast<double>(imagOut[k]) + ai0 * static_cast<double>(realOut[k]);
        realOut[k] = static_cast<float>(static_cast<double>(realOut[j]) - tr);
        imagOut[k] = static_cast<float>(static_cast<double>(imagOut[j]) - ti);
        realOut[j] = static_cast<float>(static_cast<double>(realOut[j]) + tr);
        imagOut[j] = static_cast<float>(static_cast<double>(imagOut[j]) + ti);
      }
    }
    blockEnd = blockSize;
  }

  if (inverse) {
    const double scale = static_cast<double>(static_cast<float>(count));
    for (uint32_t i = 0; i < count; ++i) {
      realOut[i] = static_cast<float>(static_cast<double>(realOut[i]) / scale);
      imagOut[i] = static_cast<float>(static_cast<double>(imagOut[i]) / scale);
    }
  }
}

}  // namespace kestrafon
