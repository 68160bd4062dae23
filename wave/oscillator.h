// Wavetable oscillators: a 32-bit phase accumulator, one cycle = 2^32, read
// with a four-point Catmull-Rom cubic. The top 11 bits of the phase index the
// 2048-sample cycle; the low 21 bits give the position between samples.
#pragma once

#include <cstdint>

namespace kestrafon {

// Reads entries i..i+3 and interpolates between i+1 and i+2, so every read
// lies one table sample further along than the phase points; the wrap samples
// let i = 2047 run on without wrapping.
inline float FourPointRead(uint32_t phase, const float* table) {
  constexpr float kPhaseFraction = 4.7683699e-7f;  // a hair below 2^-21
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
};

// Two reads per sample, the second at a phase offset that the pulse-width LFO
// sweeps; their sum (not difference) is the output.
struct PwmOscillator : Oscillator {
  float Read(uint32_t step, int32_t offset, const float* table) {
    const float a = FourPointRead(phase, table);
    const float b = FourPointRead(phase + static_cast<uint32_t>(offset), table);
    phase += step;
    return static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
  }
};

}  // namespace kestrafon
