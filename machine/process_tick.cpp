#include "common/numeric.h"
#include "machine/synth_machine.h"

namespace kestrafon {

namespace {

constexpr double kMilli = static_cast<double>(0.001f);  // slightly above 0.001
constexpr double kTenth = static_cast<double>(0.1f);
constexpr double kOver127 = static_cast<double>(0.007874016f);  // the float nearest 1/127
constexpr double kOver128 = 1.0 / 128.0;
constexpr double kOver256 = 1.0 / 256.0;
constexpr double kOver64 = 1.0 / 64.0;
constexpr double kPhaseUnits = -2147483648.0;  // a full pulse-width depth, in phase units
constexpr int32_t kControlInterval = 100;

// Milliseconds to whole samples at the host's rate.
int32_t AmpLength(int32_t samplesPerSecond, uint16_t ms) {
  const double product = static_cast<double>(samplesPerSecond) * ms;  // exact
  // 10 ms at 44100 gives 441000 * kMilli, just above 441, so truncation leaves 441.
  return TruncToInt32(product * kMilli);
}

// Milliseconds to whole control steps at the rate the machine plays at (its
// shared state's, which for the exports is the latest reset's).
int32_t FilterLength(int32_t sampleRate, uint16_t ms) {
  const double product = static_cast<double>(ms) * sampleRate;  // exact
  // Rounded down twice, to whole samples and then to whole steps: at 44100, 100 ms is 4410 samples
  // and 44 steps, while 2 ms is 88 samples and 0 steps.
  return TruncToInt32(product * kMilli) / kControlInterval;
}

// 64 is the centre: 0 gives -1, 128 gives 1, and 254, the highest value below the no-change mark,
// gives about 2.97.
float LfoAmount(uint8_t value) {
  return static_cast<float>(static_cast<double>(int32_t{value} - 64) * kOver64);
}

// The phase advance per control step, which adds up to 1 over `rate` ticks: with 5000 samples a
// tick and rate 4 it is 0.005, and 200 steps are 20000 samples. The caller must rule out a rate of
// 0.
float LfoStep(int32_t samplesPerTick, uint8_t rate) {
  return static_cast<float>(((1.0 / samplesPerTick) * 100.0) * (1.0 / rate));
}

}  // namespace

void SynthMachine::ProcessTick() {
  ForgetSetUp();
  namespace at = global_offset;
  const uint8_t* g = globalValues;
  const int32_t samplesPerSecond = SamplesPerSecond();
  const int32_t samplesPerTick = SamplesPerTick();

  const int32_t duration = samplesPerTick / kControlInterval;
  cutoffSmoother.SetDuration(duration);
  resonanceSmoother.SetDuration(duration);
  envAmountSmoother.SetDuration(duration);

  if (const uint16_t v = ReadWord(g, at::kAttack); v != kLengthNoChange) {
    const int32_t n = AmpLength(samplesPerSecond, v);
    for (Voice& voice : voices) voice.ampEnvelope.SetAttack(n);
  }
  if (const uint16_t v = ReadWord(g, at::kDecay); v != kLengthNoChange) {
    const int32_t n = AmpLength(samplesPerSecond, v);
    for (Voice& voice : voices) voice.ampEnvelope.SetDecay(n);
  }
  if (const uint8_t v = g[at::kSustain]; v != kByteNoChange) {
    const float level = static_cast<float>(v * kOver128);
    for (Voice& voice : voices) voice.ampEnvelope.SetSustain(level);
  }
  if (const uint16_t v = ReadWord(g, at::kRelease); v != kReleaseNoChange) {
    const int32_t n = AmpLength(samplesPerSecond, v);
    for (Voice& voice : voices) voice.ampEnvelope.SetRelease(n);
  }
  // Waveforms beyond the last one have no table: such a value is ignored.
  if (const uint8_t v = g[at::kWave1]; v != kByteNoChange && v <= Noiz) wave1 = v;
  if (const uint8_t v = g[at::kWave2]; v != kByteNoChange && v <= Noise) wave2 = v;
  if (const uint8_t v = g[at::kGlide]; v != kByteNoChange) {
    glideTime = static_cast<float>(v * kTenth);
  }
  if (const uint16_t v = ReadWord(g, at::kFilterAttack); v != kLengthNoChange) {
    const int32_t n = FilterLength(SampleRate(), v);
    for (Voice& voice : voices) voice.filterEnvelope.SetAttack(n);
  }
  if (const uint16_t v = ReadWord(g, at::kFilterDecay); v != kLengthNoChange) {
    const int32_t n = FilterLength(SampleRate(), v);
    for (Voice& voice : voices) voice.filterEnvelope.SetDecay(n);
  }
  if (const uint8_t v = g[at::kFilterSustain]; v != kByteNoChange) {
    const float level = static_cast<float>(v * kOver128);
    for (Voice& voice : voices) voice.filterEnvelope.SetSustain(level);
  }
  if (const uint16_t v = ReadWord(g, at::kFilterRelease); v != kLengthNoChange) {
    const int32_t n = FilterLength(SampleRate(), v);
    for (Voice& voice : voices) voice.filterEnvelope.SetRelease(n);
  }
  // Filter modes beyond the last one are ignored.
  if (const uint8_t v = g[at::kFilterType]; v != kByteNoChange && v <= 7) filterType = v;
  if (const uint8_t v = g[at::kTranspose]; v != kByteNoChange) {
    transpose = static_cast<float>(int32_t{v} - 64);
  }
  if (const uint8_t v = g[at::kDetune]; v != kByteNoChange) {
    detune = static_cast<float>(v * kOver256);
  }
  if (const uint8_t v = g[at::kOscMix]; v != kByteNoChange) {
    const float x = static_cast<float>(v * kOver128);
    osc2Level = x;
    osc1Level = static_cast<float>(1.0 - x);
  }
  if (const uint8_t v = g[at::kFilterEnvAmount]; v != kByteNoChange) {
    filterEnvAmount = static_cast<float>(v * kOver127 - 1.0);
  }
  if (const uint8_t v = g[at::kCutoff]; v != kByteNoChange) cutoff = v;
  if (const uint8_t v = g[at::kResonance]; v != kByteNoChange) resonance = v;
  if (const uint8_t v = g[at::kPwmDepth]; v != kByteNoChange) {
    pwmDepth = static_cast<float>(v * kOver128 * kPhaseUnits);
  }
  // The three rates are divisors: a rate of 0 is ignored.
  if (const uint8_t v = g[at::kPwmRate]; v != kByteNoChange && v != 0) {
    pwmPhaseStep = static_cast<float>((1.0 / (v * kTenth)) * ((1.0 / SampleRate()) * 100.0));
  }
  if (const uint8_t v = g[at::kLfo1Cutoff]; v != kByteNoChange) lfo1ToCutoff = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo1FilterEnv]; v != kByteNoChange) lfo1ToEnvAmount = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo1Vibrato]; v != kByteNoChange) lfo1ToVibrato = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo2Cutoff]; v != kByteNoChange) lfo2ToCutoff = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo2FilterEnv]; v != kByteNoChange) lfo2ToEnvAmount = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo2Vibrato]; v != kByteNoChange) lfo2ToVibrato = LfoAmount(v);
  if (const uint8_t v = g[at::kLfo1Rate]; v != kByteNoChange && v != 0) {
    lfo1Step = LfoStep(samplesPerTick, v);
  }
  if (const uint8_t v = g[at::kLfo2Rate]; v != kByteNoChange && v != 0) {
    lfo2Step = LfoStep(samplesPerTick, v);
  }

  const int32_t tracks = UsableTrackCount();
  for (int32_t t = 0; t < tracks; ++t) ApplyTrackValues(voices[t], &trackValues[t * 2]);
}

}  // namespace kestrafon
