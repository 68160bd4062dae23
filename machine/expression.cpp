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
