#include "common/exact_math.h"
#include "common/numeric.h"
#include "machine/synth_machine.h"
#include "voice/modulation.h"

namespace kestrafon {

namespace {

constexpr double kOctave = 1.0 / 12.0;
constexpr double kPhaseCycle = 4294967296.0;  // 2^32 phase units per cycle
constexpr int32_t kScaleTop = 240;

int32_t ClampScale(int32_t v) { return v > kScaleTop ? kScaleTop : (v < 0 ? 0 : v); }

double Octaves(float pitch, float vibrato) { return (static_cast<double>(vibrato) + pitch) * kOctave; }

// The step rises with 2^x: when both bounds of 2^x truncate to the same
// step, so does 2^x itself (nearly always; the exact value otherwise).
// The bounds' steps are formed with the rounded scale instead of the
// division; widening them by 2^-50 covers that product's rounding, the
// scale's and the two of the exact form (each under 2^-53 of the value).
uint32_t StepWithin(bool bounded, double lo, double hi, double x, const PhaseScale& scale) {
  constexpr double kBelow = 1.0 - 0x1p-50;
  constexpr double kAbove = 1.0 + 0x1p-50;
  if (bounded && scale.rate > 0) {
    const double a = lo * scale.units * kBelow, b = hi * scale.units * kAbove;
    constexpr double kInt32Top = 2147483648.0;
    if (a >= 0.0 && b < kInt32Top && static_cast<int32_t>(a) == static_cast<int32_t>(b)) {
      return static_cast<uint32_t>(static_cast<int32_t>(a));
    }
  }
  const double units = Exp2(x) * 440.0 / scale.rate * kPhaseCycle;
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(units)));
}

// The target, rounded to float, moves one way with e^level: equal and nonzero
// at both bounds of e^level, it is the target at e^level.
float CutoffTargetWithin(bool bounded, double lo, double hi, double level, float range, float cutoff) {
  const auto target = [range, cutoff](double e) { return static_cast<float>((e - 1.0) * range + cutoff); };
  if (bounded) {
    const float a = target(lo);
    if (a == target(hi) && a != 0.0f) return a;
  }
  return target(Exp(level));
}

}  // namespace

PhaseScale::PhaseScale(int32_t sampleRate)
    : rate(sampleRate), units(sampleRate > 0 ? 440.0 / sampleRate * kPhaseCycle : 0.0) {}

uint32_t PhaseStep(float pitch, float vibrato, const PhaseScale& scale) {
  const double x = Octaves(pitch, vibrato);
  double lo = 0.0, hi = 0.0;
  const bool bounded = Exp2Bounds(x, lo, hi);
  return StepWithin(bounded, lo, hi, x, scale);
}

void PhaseSteps(float pitch1, float pitch2, float vibrato, const PhaseScale& scale, uint32_t& step1,
                uint32_t& step2) {
  const double x[2] = {Octaves(pitch1, vibrato), Octaves(pitch2, vibrato)};
  double lo[2] = {}, hi[2] = {};
  const int bounded = Exp2Bounds2(x, lo, hi);
  step1 = StepWithin((bounded & 1) != 0, lo[0], hi[0], x[0], scale);
  step2 = StepWithin((bounded & 2) != 0, lo[1], hi[1], x[1], scale);
}

float CutoffTarget(double level, float range, float cutoff) {
  double lo = 0.0, hi = 0.0;
  const bool bounded = ExpBounds(level, lo, hi);
  return CutoffTargetWithin(bounded, lo, hi, level, range, cutoff);
}

float ExpBoundsMemo::CutoffTarget(float newLevel, float range, float cutoff) {
  if (!(newLevel == level)) {
    level = newLevel;
    bounded = ExpBounds(newLevel, lo, hi);
  }
  return CutoffTargetWithin(bounded, lo, hi, newLevel, range, cutoff);
}

VoiceControlInputs::VoiceControlInputs(const SynthMachine& m)
    : phase(m.SampleRate()),
      detune(m.detune),
      transposeAndDetune(static_cast<double>(m.transpose) + m.detune),
      vibrato(m.vibratoNow),
      bend(m.expression.bend.current),
      cutoff(m.cutoffNow),
      range(EnvelopeRange(m.cutoffNow, m.filterEnvAmountNow)),
      resonance(ClampScale(TruncToInt32(m.resonanceNow))),
      mode(m.filterType),
      glide(m.glideTime != 0.0f) {}

float VoiceControlInputs::EnvelopeRange(float cutoff, float envAmount) {
  return envAmount > 0.0f ? static_cast<float>((240.0 - cutoff) * static_cast<double>(envAmount))
                          : static_cast<float>(static_cast<double>(envAmount) * cutoff);
}

bool Voice::UpdateLevelsAndPitch(const VoiceControlInputs& in) {
  volumeNow = volumeSmoother.Advance();
  if (!Active()) {
    // Only the cutoff keeps following the machine, so a new note starts there.
    cutoffSmoother.SetTarget(in.cutoff);
    cutoffSmoother.Advance();
    return false;
  }

  if (targetPitch != pitch) {
    if (!in.glide) {
      pitch = targetPitch;
    } else {
      pitch = static_cast<float>(static_cast<double>(glideStep) + pitch);
    }
    // A step that reaches or passes the target ends exactly on it.
    if ((targetPitch >= pitch && glideStep < 0.0f) || (targetPitch <= pitch && glideStep > 0.0f)) {
      pitch = targetPitch;
    }
  }

  // With the bend at 0 the sum is the pitch itself, exactly.
  const double bent = static_cast<double>(pitch) + in.bend;
  osc1Pitch = static_cast<float>(bent - in.detune);
  osc2Pitch = static_cast<float>(in.transposeAndDetune + bent);
  return true;
}

void Voice::UpdatePhaseSteps(const VoiceControlInputs& in) {
  phaseSteps.Steps(osc1Pitch, osc2Pitch, in.vibrato, in.phase, osc1Step, osc2Step);
}

void Voice::UpdateFilter(const VoiceControlInputs& in) {
  cutoffSmoother.SetTarget(filterLevelBounds.CutoffTarget(filterEnvelope.Step(), in.range, in.cutoff));
  const int32_t c = ClampScale(TruncToInt32(cutoffSmoother.Advance()));
  const int32_t r = in.resonance;
  const int32_t mode = in.mode;
  if (r == lastResonance && c == lastCutoff && mode == lastFilterType) return;
  filter.SetIfChanged(c, r, mode, in.phase.rate, &owner->designMemo);
  lastCutoff = c;
  lastResonance = r;
  lastFilterType = mode;
}

}  // namespace kestrafon
