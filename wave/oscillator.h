// Wavetable oscillators: a 32-bit phase accumulator, one cycle = 2^32, read
// with a four-point Catmull-Rom cubic. The top 11 bits of the phase index the
// 2048-sample cycle; the low 21 bits give the position between samples.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrafon {

constexpr float kPhaseFraction = 4.7683699e-7f;  // a hair below 2^-21

// Reads entries i..i+3 and interpolates between i+1 and i+2, so every read
// lies one table sample further along than the phase points; the wrap samples
// let i = 2047 run on without wrapping.
inline float FourPointRead(uint32_t phase, const float* table) {
  const uint32_t i = phase >> 21;
  const double f = static_cast<double>(phase & 0x1FFFFFu) * static_cast<double>(kPhaseFraction);
  const double y0 = table[i];
  const double y1 = table[i + 1];
  const double y2 = table[i + 2];
  const double y3 = table[i + 3];
  return static_cast<float>(
      y1 + f * ((y2 - y0) * 0.5 +
                f * ((2.0 * y2 + y0) - (5.0 * y1 + y3) * 0.5 +
                     f * (3.0 * (y1 - y2) - y0 + y3) * 0.5)));
}

// Two four-point reads at once, one in each lane of a vector: lane by lane
// the same operations in the same order as FourPointRead, so the same bits.
inline void FourPointRead2(uint32_t phaseA, const float* tableA, uint32_t phaseB,
                           const float* tableB, float& a, float& b) {
#if defined(__SSE2__)
  const __m128 ya = _mm_loadu_ps(tableA + (phaseA >> 21));
  const __m128 yb = _mm_loadu_ps(tableB + (phaseB >> 21));
  const __m128 ab01 = _mm_unpacklo_ps(ya, yb);  // a0 b0 a1 b1
  const __m128 ab23 = _mm_unpackhi_ps(ya, yb);  // a2 b2 a3 b3
  const __m128d y0 = _mm_cvtps_pd(ab01);
  const __m128d y1 = _mm_cvtps_pd(_mm_movehl_ps(ab01, ab01));
  const __m128d y2 = _mm_cvtps_pd(ab23);
  const __m128d y3 = _mm_cvtps_pd(_mm_movehl_ps(ab23, ab23));
  const __m128d f = _mm_mul_pd(_mm_setr_pd(static_cast<double>(phaseA & 0x1FFFFFu),
                                           static_cast<double>(phaseB & 0x1FFFFFu)),
                               _mm_set1_pd(static_cast<double>(kPhaseFraction)));
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d slope = _mm_mul_pd(_mm_sub_pd(y2, y0), half);
  const __m128d curve = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(2.0), y2), y0),
                                   _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(5.0), y1), y3), half));
  const __m128d cubic = _mm_add_pd(
      _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(3.0), _mm_sub_pd(y1, y2)), y0), y3);
  // f × cubic × 0.5, as the scalar form multiplies
  __m128d r = _mm_mul_pd(_mm_mul_pd(f, cubic), half);
  r = _mm_mul_pd(f, _mm_add_pd(curve, r));
  r = _mm_mul_pd(f, _mm_add_pd(slope, r));
  r = _mm_add_pd(y1, r);
  const __m128 out = _mm_cvtpd_ps(r);
  a = _mm_cvtss_f32(out);
  b = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
#else
  a = FourPointRead(phaseA, tableA);
  b = FourPointRead(phaseB, tableB);
#endif
}

struct Oscillator {
  uint32_t phase = 0;  // free-running; nothing but Read moves it
};

// One read per sample.
struct WaveOscillator : Oscillator {
  float Read(uint32_t step, int32_t /*offset*/, const float* table) {
    const float result = FourPointRead(phase, table);
    phase += step;
    return result;
  }
  // Two samples in a row.
  void Read2(uint32_t step, const float* table, float& first, float& second) {
    FourPointRead2(phase, table, phase + step, table, first, second);
    phase += step + step;
  }
};

// Two reads per sample, the second at a phase offset that the pulse-width LFO
// sweeps; their sum (not difference) is the output.
struct PwmOscillator : Oscillator {
  float Read(uint32_t step, int32_t offset, const float* table) {
    float a, b;
    FourPointRead2(phase, table, phase + static_cast<uint32_t>(offset), table, a, b);
    phase += step;
    return a + b;  // the float sum is the double sum rounded to float
  }
};

}  // namespace kestrafon
