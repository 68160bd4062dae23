// The values a control step derives through the machine's own
// transcendental functions: the LFO and pulse-width sines and the
// oscillators' phase steps. The cross-build sweep (win32/cross_build_sweep.h)
// computes them on both builds and compares.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrafon {

// An LFO's value at `phase` (0..1 of its cycle), rounded to float.
float LfoValue(float phase);

// The pulse-width offset in phase units at `phase` of the pulse-width LFO.
int32_t PulseWidthOffset(float phase, float depth);

// What the phase steps at one sample rate share, formed once per control
// step: the rate and 440 / rate x 2^32 rounded once, which the cheap test of
// a step uses in place of the division (its margin covers the rounding).
struct PhaseScale {
  explicit PhaseScale(int32_t sampleRate);
  int32_t rate;
  double units;  // 0 when the rate is not positive
};

// Phase increment per sample: the low 32 bits of the truncated 64-bit value,
// so a frequency at or above the sample rate wraps instead of saturating.
uint32_t PhaseStep(float pitch, float vibrato, const PhaseScale& scale);
inline uint32_t PhaseStep(float pitch, float vibrato, int32_t sampleRate) {
  return PhaseStep(pitch, vibrato, PhaseScale(sampleRate));
}
// Both oscillators' steps at once, the same as PhaseStep on each.
void PhaseSteps(float pitch1, float pitch2, float vibrato, const PhaseScale& scale, uint32_t& step1,
                uint32_t& step2);

// Both oscillators' steps for the last pitches, vibrato and rate asked: held
// pitches without vibrato (most patches between notes and glides) cost one
// comparison per control step.
struct PhaseStepsMemo {
  float pitch1 = kUnset, pitch2 = kUnset, vibrato = kUnset;  // equal to no pitch
  int32_t rate = 0;
  uint32_t step1 = 0, step2 = 0;

  static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();
  // The same steps as PhaseSteps(p1, p2, v, scale, ...).
  void Steps(float p1, float p2, float v, const PhaseScale& scale, uint32_t& out1, uint32_t& out2) {
    // Zeros of either sign are alike here: x = (v + p) / 12 is then ±0, whose
    // power of two is 1 either way.
    if (!(v == vibrato && p1 == pitch1 && p2 == pitch2 && scale.rate == rate)) {
      PhaseSteps(p1, p2, v, scale, step1, step2);
      pitch1 = p1;
      pitch2 = p2;
      vibrato = v;
      rate = scale.rate;
    }
    out1 = step1;
    out2 = step2;
  }
};

// A voice's cutoff target from its filter envelope's level: cutoff plus
// range times (e^level - 1), rounded to float.
float CutoffTarget(double level, float range, float cutoff);

// The bounds of e^level for the last level asked: a held level (the sustain)
// asks ExpBounds once, not once per control step.
struct ExpBoundsMemo {
  float level = kUnset;
  bool bounded = false;
  double lo = 0.0, hi = 0.0;

  static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();  // equals no level
  // The same target as CutoffTarget(level, range, cutoff).
  float CutoffTarget(float level, float range, float cutoff);
};

}  // namespace kestrafon
