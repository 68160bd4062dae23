/*
 * Computes the data behind the panel's plots by running the engine's filter, envelope and
 * wavetable code on given settings. FilterFor builds the coefficients that FilterGainDb then
 * evaluates at one frequency per call. EnvelopeCurve and WaveCycle stand alone, and nothing is
 * kept between calls.
 */
#include "plugin/ui/curves.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "voice/envelope.h"

namespace kestrafon::ui {

namespace {
constexpr double kOver128 = 1.0 / 128.0;  // the machine's sustain byte to a level
constexpr float kWavePitch = -12.0f;       // semitones from 440 Hz: the plots show 220 Hz
constexpr double kSilenceDb = -200.0;      // what a zero gain reads
}  // namespace

Filter FilterFor(int32_t cutoff, int32_t resonance, int32_t mode, int32_t rate) {
  Filter filter;
  filter.Set(cutoff, resonance, mode, rate);
  return filter;
}

double FilterGainDb(const Filter& filter, double hz, int32_t rate) {
  // y = c0*x + c1*x1 + c2*x2 + c3*y1 + c4*y2 at z = e^(jw).
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> numerator = double{filter.c0} + double{filter.c1} * z1 + double{filter.c2} * z2;
  // The feedback terms c3 and c4 are added in the difference equation, so they change sign when
  // moved to the output's side.
  const std::complex<double> denominator = 1.0 - double{filter.c3} * z1 - double{filter.c4} * z2;
  double magnitude = std::abs(numerator) / std::abs(denominator);
  // Two equal stages multiply their gains: -12 dB becomes -24 dB.
  if (filter.cascade) magnitude *= magnitude;
  return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : kSilenceDb;
}

EnvelopeShape EnvelopeCurve(int32_t attackMs, int32_t decayMs, int32_t sustain, int32_t releaseMs,
                            int32_t holdMs) {
  Envelope envelope;
  envelope.SetAttack(attackMs);
  envelope.SetDecay(decayMs);
  envelope.SetSustain(static_cast<float>(sustain * kOver128));
  envelope.SetRelease(releaseMs);
  EnvelopeShape shape;
  const int32_t held = Envelope::Steps(attackMs) + Envelope::Steps(decayMs) + holdMs;
  shape.releaseAt = held;
  shape.levels.reserve(static_cast<size_t>(held + Envelope::Steps(releaseMs) + 1));
  envelope.Trigger();
  // The level at the trigger is entry 0, so 300 held steps and 200 release steps give 501 entries,
  // the release starting after entry 300.
  shape.levels.push_back(envelope.level);
  for (int32_t t = 0; t < held; ++t) shape.levels.push_back(envelope.Step());
  envelope.Release();
  for (int32_t t = 0; t < Envelope::Steps(releaseMs); ++t) shape.levels.push_back(envelope.Step());
  return shape;
}

std::span<const float> WaveCycle(const WavetableBank& bank, int32_t waveform) {
  // The check relies on the waveforms with a table being numbered from Sine to Noiz without a gap.
  if (waveform < Sine || waveform > Noiz) return {};
  return {TableFor(bank, waveform, kWavePitch), static_cast<size_t>(kCycleLength)};
}

}  // namespace kestrafon::ui
