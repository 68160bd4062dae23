// The values a control step derives through the machine's own
// transcendental functions: the LFO and pulse-width sines and the
// oscillators' phase steps. The cross-build sweep (win32/cross_build_sweep.h)
// computes them on both builds and compares.
#pragma once

#include <cstdint>

namespace kestrafon {

// An LFO's value at `phase` (0..1 of its cycle), rounded to float.
float LfoValue(float phase);

// The pulse-width offset in phase units at `phase` of the pulse-width LFO.
int32_t PulseWidthOffset(float phase, float depth);

// Phase increment per sample: the low 32 bits of the truncated 64-bit value,
// so a frequency at or above the sample rate wraps instead of saturating.
uint32_t PhaseStep(float pitch, float vibrato, int32_t sampleRate);

// A voice's cutoff target from its filter envelope's level: cutoff plus
// range times (e^level - 1), rounded to float.
float CutoffTarget(double level, float range, float cutoff);

}  // namespace kestrafon
