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

}  // namespace

uint32_t PhaseStep(float pitch, float vibrato, int32_t sampleRate) {
  const double x = (static_cast<double>(vibrato) + pitch) * kOctave;
  const auto units = [sampleRate](double frequencyFactor) {
    return frequencyFactor * 440.0 / sampleRate * kPhaseCycle;
  };
  // The step rises with 2^x: when both bounds of 2^x truncate to the same
  // step, so does 2^x itself (nearly always; the exact value otherwise).
  double lo, hi;
  if (sampleRate > 0 && Exp2Bounds(x, lo, hi)) {
    const double a = units(lo), b = units(hi);
    constexpr double kInt32Top = 2147483648.0;
    if (a >= 0.0 && b < kInt32Top && static_cast<int32_t>(a) == static_cast<int32_t>(b)) {
      return static_cast<uint32_t>(static_cast<int32_t>(a));
    }
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(units(Exp2(x)))));
}

// The target, rounded to float, moves one way with e^level: equal and nonzero
// at both bounds of e^level, it is the target at e^level.
float CutoffTarget(double level, float range, float cutoff) {
  const auto target = [range, cutoff](double e) { return static_cast<float>((e - 1.0) * range + cutoff); };
  double lo, hi;
  if (ExpBounds(level, lo, hi)) {
    const float a = target(lo);
    if (a == target(hi) && a != 0.0f) return a;
  }
  return target(Exp(level));
}

void Voice::UpdateVoiceControl() {
  const SynthMachine& m = *owner;
  volumeNow = volumeSmoother.Advance();
  if (!Active()) {
    // Only the cutoff keeps following the machine, so a new note starts there.
    cutoffSmoother.SetTarget(m.cutoffNow);
    cutoffSmoother.Advance();
    return;
  }

  if (targetPitch != pitch) {
    if (m.glideTime == 0.0f) {
      pitch = targetPitch;
    } else {
      pitch = static_cast<float>(static_cast<double>(glideStep) + pitch);
    }
    // A step that reaches or passes the target ends exactly on it.
    if ((targetPitch >= pitch && glideStep < 0.0f) || (targetPitch <= pitch && glideStep > 0.0f)) {
      pitch = targetPitch;
    }
  }

  osc1Pitch = static_cast<float>(static_cast<double>(pitch) - m.detune);
  osc2Pitch = static_cast<float>((static_cast<double>(m.transpose) + m.detune) + pitch);
  const int32_t sampleRate = m.SampleRate();
  osc1Step = PhaseStep(osc1Pitch, m.vibratoNow, sampleRate);
  osc2Step = PhaseStep(osc2Pitch, m.vibratoNow, sampleRate);

  int32_t r = TruncToInt32(m.resonanceNow);

  const double amount = m.filterEnvAmountNow;
  const float range = amount > 0.0
                          ? static_cast<float>((240.0 - m.cutoffNow) * amount)
                          : static_cast<float>(amount * m.cutoffNow);
  const double level = filterEnvelope.Step();
  cutoffSmoother.SetTarget(CutoffTarget(level, range, m.cutoffNow));
  int32_t c = TruncToInt32(cutoffSmoother.Advance());

  c = ClampScale(c);
  r = ClampScale(r);
  const int32_t mode = m.filterType;
  if (r == lastResonance && c == lastCutoff && mode == lastFilterType) return;
  filter.SetIfChanged(c, r, mode, sampleRate, &owner->designMemo);
  lastCutoff = c;
  lastResonance = r;
  lastFilterType = mode;
}

}  // namespace kestrafon
