#include "wave/fft.h"

#include "common/exact_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrafon {

namespace {

// `value` with its lowest `bits` bits (0..31) in reverse order.
uint32_t ReverseLowBits(uint32_t value, uint32_t bits) {
  const uint32_t lowMask = (1u << bits) - 1u;
  // All 32 bits reversed by swapping ever larger neighbours, then the top
  // `bits` of them moved down.
  uint32_t r = value;
  r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
  r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
  r = ((r >> 4) & 0x0F0F0F0Fu) | ((r & 0x0F0F0F0Fu) << 4);
  r = ((r >> 8) & 0x00FF00FFu) | ((r & 0x00FF00FFu) << 8);
  r = (r >> 16) | (r << 16);
  const uint32_t reversed = bits == 0 ? 0u : r >> (32u - bits);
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
  // Every block of a stage starts the recurrence afresh, so up to the tables'
  // 2048 points its values are worked out once per stage and shared by the
  // stage's blocks (the same values, a fraction of the work).
  constexpr uint32_t kSharedHalf = 1024;
  double twiddleReal[kSharedHalf], twiddleImag[kSharedHalf];
  const auto butterfly = [realOut, imagOut](uint32_t j, uint32_t k, double ar0, double ai0) {
    const double tr = ar0 * static_cast<double>(realOut[k]) - ai0 * static_cast<double>(imagOut[k]);
    const double ti = ar0 * static_cast<double>(imagOut[k]) + ai0 * static_cast<double>(realOut[k]);
    realOut[k] = static_cast<float>(static_cast<double>(realOut[j]) - tr);
    imagOut[k] = static_cast<float>(static_cast<double>(imagOut[j]) - ti);
    realOut[j] = static_cast<float>(static_cast<double>(realOut[j]) + tr);
    imagOut[j] = static_cast<float>(static_cast<double>(imagOut[j]) + ti);
  };
  uint32_t blockEnd = 1;
  for (uint32_t blockSize = 2; blockSize != 0 && blockSize <= count; blockSize <<= 1) {
    const double delta = static_cast<double>(angle) / static_cast<double>(blockSize);
    const double s2 = Sin(-2.0 * delta);
    const double s1 = Sin(-delta);
    const double c2 = Cos(-2.0 * delta);
    const double c1 = Cos(-delta);
    const double w = 2.0 * c1;
    // Calls `each(m, ar, ai)` for the recurrence's values m = 0 .. blockEnd − 1.
    const auto recurrence = [&](auto each) {
      double ar2 = c2, ar1 = c1, ai2 = s2, ai1 = s1;
      for (uint32_t m = 0; m < blockEnd; ++m) {
        const double ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        each(m, ar0, ai0);
      }
    };
    const bool shared = blockEnd <= kSharedHalf;
    if (shared) {
      recurrence([&](uint32_t m, double ar, double ai) {
        twiddleReal[m] = ar;
        twiddleImag[m] = ai;
      });
    }
    // A count that is not a power of two gives no transform; the bound keeps
    // every butterfly inside the arrays all the same.
    for (uint32_t b = 0; b + blockSize <= count; b += blockSize) {
      if (shared) {
        uint32_t m = 0;
#if defined(__SSE2__)
        // Two butterflies at once, lane by lane the same operations.
        for (; m + 2 <= blockEnd; m += 2) {
          float* rj = realOut + b + m;
          float* ij = imagOut + b + m;
          float* rk = rj + blockEnd;
          float* ik = ij + blockEnd;
          const __m128d ar = _mm_loadu_pd(twiddleReal + m);
          const __m128d ai = _mm_loadu_pd(twiddleImag + m);
          const auto two = [](const float* p) {
            return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
          };
          const auto store = [](float* p, __m128d v) {
            _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v)));
          };
          const __m128d xr = two(rk), xi = two(ik), yr = two(rj), yi = two(ij);
          const __m128d tr = _mm_sub_pd(_mm_mul_pd(ar, xr), _mm_mul_pd(ai, xi));
          const __m128d ti = _mm_add_pd(_mm_mul_pd(ar, xi), _mm_mul_pd(ai, xr));
          store(rk, _mm_sub_pd(yr, tr));
          store(ik, _mm_sub_pd(yi, ti));
          store(rj, _mm_add_pd(yr, tr));
          store(ij, _mm_add_pd(yi, ti));
        }
#endif
        for (; m < blockEnd; ++m) butterfly(b + m, b + m + blockEnd, twiddleReal[m], twiddleImag[m]);
      } else {
        recurrence([&](uint32_t m, double ar, double ai) { butterfly(b + m, b + m + blockEnd, ar, ai); });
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
