#include "machine/expression.h"

#include "common/exact_math.h"
#include "machine/synth_machine.h"

namespace kestrafon {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kControlInterval = 100;

float Clamped(float value, float most) {
  if (!(value == value)) return 0.0f;
  return value > most ? most : (value < -most ? -most : value);
}

}  // namespace

void SynthMachine::SetBend(float semitones) { expression.bendTarget = Clamped(semitones, Expression::kMostBend); }

void SynthMachine::SetExpression(float vibratoDepth, float lfoToCutoff, float cutoffOffset) {
  expression.vibratoDepth = Clamped(vibratoDepth, Expression::kMostVibrato);
  expression.lfoToCutoff = Clamped(lfoToCutoff, 1.0f);
  expression.cutoffOffset = Clamped(cutoffOffset, Expression::kMostCutoff);
}

void SynthMachine::SetKeyExpression(float pitch, float vibratoDepth, float lfoToCutoff, float cutoffOffset) {
  const KeyAmounts amounts{Clamped(vibratoDepth, Expression::kMostVibrato), Clamped(lfoToCutoff, 1.0f),
                           Clamped(cutoffOffset, Expression::kMostCutoff)};
  // The voices a note-off at this pitch would release: those playing the key.
  for (int32_t i = 0; i < kTrackCount; ++i) {
    if (voices[i].playedSinceReset && voices[i].targetPitch == pitch) expression.keys[i] = amounts;
  }
  UpdateKeysEngaged();
}

void SynthMachine::ClearKeyExpression(int32_t voice) {
  if (!expression.keys[voice].Engaged()) return;
  expression.keys[voice] = KeyAmounts{};
  UpdateKeysEngaged();
}

void SynthMachine::UpdateKeysEngaged() {
  bool engaged = false;
  for (const KeyAmounts& key : expression.keys) engaged = engaged || key.Engaged();
  expression.keysEngaged = engaged;
}

double SynthMachine::ExpressionStep() {
  Expression& e = expression;
  e.bend.SetTarget(e.bendTarget);
  e.bend.Advance();
  const int32_t rate = SampleRate();
  if (rate <= 0) return 0.0;
  const double step = Expression::kVibratoHz * kControlInterval / rate;
  double phase = static_cast<double>(e.phase) + step;
  if (phase >= 1.0) phase -= 1.0;
  e.phase = static_cast<float>(phase);
  return Sin(static_cast<double>(e.phase) * kTwoPi);
}

}  // namespace kestrafon
