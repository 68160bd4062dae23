// What the panel's plots show, worked out by the engine's own code: the
// filter's coefficients and stage count from Filter::Set, the envelope
// shapes from Envelope's own steps, the waveforms from the wavetable bank.
// Plain functions of the parameter values, so a test can compare them with
// what the engine plays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "filter/filter.h"
#include "wave/wavetable_bank.h"

namespace kestrafon::ui {

// The filter a voice runs for these settings (mode 0..7) at `rate`.
Filter FilterFor(int32_t cutoff, int32_t resonance, int32_t mode, int32_t rate);

// Gain in dB of `filter`'s coefficients (both stages when it cascades) at
// `hz`, for a filter running at `rate`.
double FilterGainDb(const Filter& filter, double hz, int32_t rate);

// An ADSR shape in levels 0..1, one per millisecond: the attack, decay and
// release in milliseconds as the panel shows them, the sustain as the
// machine's byte (0..128), held for `holdMs` before the release.
struct EnvelopeShape {
  std::vector<float> levels;  // levels[t] at t ms after the note starts
  int32_t releaseAt = 0;      // the millisecond the note ends
};
EnvelopeShape EnvelopeCurve(int32_t attackMs, int32_t decayMs, int32_t sustain, int32_t releaseMs,
                            int32_t holdMs);

// The cycle an oscillator reads for `waveform` at 220 Hz; empty for the
// noise source (oscillator 2's last waveform), which has no table.
std::span<const float> WaveCycle(const WavetableBank& bank, int32_t waveform);

}  // namespace kestrafon::ui
