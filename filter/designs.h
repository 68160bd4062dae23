// The four biquad coefficient designs of the voice filter and the cutoff
// mapping they share. Each design takes the sample rate the machine plays at
// and writes the five coefficients of
//   y = c0*x + c1*x1 + c2*x2 + c3*y1 + c4*y2
// (c3 and c4 are the negated feedback terms, added).
#pragma once

#include <cstdint>

namespace kestrafon {

// 55 Hz at cutoff 0 rising exponentially to sampleRate * 4/11 at cutoff 240.
double CutoffToHz(int32_t rate, int32_t cutoff);

// Design 0: bilinear low-pass with a resonant peak at every setting.
void DesignLowPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                   float& c4);
// Design 1: high-pass with Q from 0.1 up to about 150.
void DesignHighPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                    float& c4);
// Design 2: bilinear band-pass whose band widens with the resonance.
void DesignBandPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                    float& c4);
// Design 3: notch whose width grows with the resonance.
void DesignBandReject(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2,
                      float& c3, float& c4);

}  // namespace kestrafon
