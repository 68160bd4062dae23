#include <cmath>

#include "common/exact_math.h"
#include "common/numeric.h"
#include "machine/synth_machine.h"
#include "voice/modulation.h"

namespace kestrafon {

namespace {

constexpr double kLfoAngle = 6.28;                                // not 2π
constexpr double kPwmAngle = static_cast<double>(6.28318f);       // the float nearest 6.28318
constexpr float kCutoffTop = 240.0f;
constexpr double kCutoffSpan = 240.0;  // an LFO amount of 1 sweeps the whole cutoff range

// Advances an LFO phase and wraps it into 0..1; a phase of exactly 1 stays.
// A phase that is not a number or too large to step by 1 (a rate the host
// made infinite) starts again from 0 instead of looping forever.
float AdvanceLfoPhase(float phase, float step) {
  constexpr float kLargestWrappable = 16777216.0f;  // 2^24: above it, x − 1 == x
  phase = static_cast<float>(static_cast<double>(step) + phase);
  if (!(phase < kLargestWrappable)) return 0.0f;
  while (phase > 1.0f) phase = static_cast<float>(static_cast<double>(phase) - 1.0);
  return phase;
}

float ClampCutoff(float cutoff) {
  if (cutoff > kCutoffTop) return kCutoffTop;
  return cutoff >= 0.0f ? cutoff : 0.0f;
}

}  // namespace

// Both values move one way with the sine: equal at both bounds of it, they are
// the value at the sine itself (the float also nonzero, so its sign is known).
float LfoValue(float phase) {
  const double x = static_cast<double>(phase) * kLfoAngle;
  double lo, hi;
  if (SinBounds(x, lo, hi)) {
    const float a = static_cast<float>(lo);
    if (a == static_cast<float>(hi) && a != 0.0f) return a;
  }
  return static_cast<float>(Sin(x));
}

int32_t PulseWidthOffset(float phase, float depth) {
  const double x = static_cast<double>(phase) * kPwmAngle;
  double lo, hi;
  if (SinBounds(x, lo, hi)) {
    const int32_t a = TruncToInt32(lo * depth);  // INT32_MIN: out of range, either way
    if (a == TruncToInt32(hi * depth) && a != INT32_MIN) return a;
  }
  return TruncToInt32(Sin(x) * depth);
}

void SynthMachine::ControlStep() {
  ForgetSetUp();
  cutoffSmoother.SetTarget(static_cast<float>(cutoff));
  resonanceSmoother.SetTarget(static_cast<float>(resonance));
  envAmountSmoother.SetTarget(filterEnvAmount);

  lfo1Phase = AdvanceLfoPhase(lfo1Phase, lfo1Step);
  lfo2Phase = AdvanceLfoPhase(lfo2Phase, lfo2Step);
  const double l1 = LfoValue(lfo1Phase);
  const double l2 = LfoValue(lfo2Phase);

  // A player's controllers add their terms only while any is engaged.
  const bool expressive = expression.Engaged();
  const double e = expressive ? ExpressionStep() : 0.0;
  double sweep = l1 * lfo1ToCutoff + l2 * lfo2ToCutoff;
  if (expressive) sweep += e * expression.lfoToCutoff;
  const double smoothedCutoff = cutoffSmoother.Advance();
  double cutoffHere = smoothedCutoff + sweep * kCutoffSpan;
  if (expressive) cutoffHere += expression.cutoffOffset;
  cutoffNow = static_cast<float>(cutoffHere);

  float amount = static_cast<float>(static_cast<double>(envAmountSmoother.Advance()) +
                                    (l1 * lfo1ToEnvAmount + l2 * lfo2ToEnvAmount));
  if (amount > 1.0f) amount = 1.0f;
  if (!(amount >= -1.0f)) amount = -1.0f;
  filterEnvAmountNow = amount;

  cutoffNow = ClampCutoff(cutoffNow);

  double vibrato = l1 * lfo1ToVibrato + l2 * lfo2ToVibrato;
  if (expressive) vibrato += e * expression.vibratoDepth;
  vibratoNow = static_cast<float>(vibrato);
  resonanceNow = resonanceSmoother.Advance();

  pwmPhase = static_cast<float>(static_cast<double>(pwmPhaseStep) + pwmPhase);
  if (pwmPhase > 1.0f) pwmPhase = static_cast<float>(static_cast<double>(pwmPhase) - 1.0);
  if (!std::isfinite(pwmPhase)) pwmPhase = 0.0f;  // an infinite step (a rate of 0 per second)
  pwmOffset = PulseWidthOffset(pwmPhase, pwmDepth);

  // Each part for all the voices before the next: the sounding voices' phase
  // steps are long chains of arithmetic with no branch between them, which
  // the processor overlaps; the filter parts' less predictable branches
  // come after.
  const VoiceControlInputs inputs(*this);
  if (expression.keysEngaged) {
    // A sounding voice whose key adds amounts of its own takes the machine's
    // inputs with its own vibrato and cutoff. Voice by voice, all three
    // parts at once: the same result as part by part.
    for (int32_t i = 0; i < kTrackCount; ++i) {
      const KeyAmounts& key = expression.keys[i];
      if (!key.Engaged() || !voices[i].Active()) {
        voices[i].UpdateVoiceControl(inputs);
        continue;
      }
      VoiceControlInputs own = inputs;
      own.vibrato = static_cast<float>(vibrato + e * key.vibratoDepth);
      const double keySweep = sweep + e * key.lfoToCutoff;
      own.cutoff = ClampCutoff(static_cast<float>(smoothedCutoff + keySweep * kCutoffSpan +
                                                  expression.cutoffOffset + key.cutoffOffset));
      own.range = VoiceControlInputs::EnvelopeRange(own.cutoff, filterEnvAmountNow);
      voices[i].UpdateVoiceControl(own);
    }
    return;
  }
  Voice* sounding[kTrackCount];
  int n = 0;
  for (Voice& voice : voices) {
    if (voice.UpdateLevelsAndPitch(inputs)) sounding[n++] = &voice;
  }
  for (int i = 0; i < n; ++i) sounding[i]->UpdatePhaseSteps(inputs);
  for (int i = 0; i < n; ++i) sounding[i]->UpdateFilter(inputs);
}

}  // namespace kestrafon
