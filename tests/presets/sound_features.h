// A few measurements of a rendered phrase that tell sounds apart: how bright
// it is, how fast its first note rises and falls, and how much its pitch
// moves. Test support for the factory bank; the formulas are in
// docs/presets.md.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrafon::testing {

struct SoundFeatures {
  double centroidHz = 0.0;     // energy-weighted mean of the frames' spectral centroids
  double attackMs = 0.0;       // first note-on until the level first reaches 90 % of the note's peak
  double decayMs = 0.0;        // that peak until the level is last within 10 dB of it, before the next note
  double pitchMovement = 0.0;  // mean frame-to-frame move of the strongest partial, semitones
};

// `samples` at any scale; `firstOnset` and `nextOnset` are the sample
// positions of the first note-on and of the first later note-on (the end of
// the samples when there is none).
SoundFeatures MeasureFeatures(const std::vector<float>& samples, int32_t rate, int64_t firstOnset,
                              int64_t nextOnset);

// The level in 10 ms windows: the RMS of each window of rate / 100 samples.
std::vector<double> LevelEnvelope(const std::vector<float>& samples, int32_t rate);

}  // namespace kestrafon::testing
