#include "filter/filter.h"

#include "filter/designs.h"

namespace kestrafon {

namespace {

using DesignFn = void (*)(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2,
                          float& c3, float& c4);
// Indexed by design: LP, HP, BP, BR.
constexpr DesignFn kDesigns[] = {DesignLowPass, DesignHighPass, DesignBandPass,
                                 DesignBandReject};
constexpr int32_t kDesignCount = 4;  // types 4..7 run designs 0..3 in two stages

}  // namespace

void Filter::Set(int32_t newCutoff, int32_t newResonance, int32_t newMode, int32_t rate) {
  cutoff = newCutoff;
  resonance = newResonance;
  mode = newMode;
  design = newMode;
  Recalculate(rate);
}

const float* DesignMemo::Coefficients(int32_t design, int32_t cutoff, int32_t resonance, int32_t rate) {
  Entry& e = entries[static_cast<uint32_t>(cutoff ^ (resonance << 1) ^ (design << 2)) & (kEntries - 1)];
  if (e.design != design || e.cutoff != cutoff || e.resonance != resonance || e.rate != rate) {
    kDesigns[design](rate, cutoff, resonance, e.c[0], e.c[1], e.c[2], e.c[3], e.c[4]);
    e.design = design;
    e.cutoff = cutoff;
    e.resonance = resonance;
    e.rate = rate;
  }
  return e.c;
}

void Filter::SetIfChanged(int32_t newCutoff, int32_t newResonance, int32_t newMode, int32_t rate,
                          DesignMemo* memo) {
  if (newCutoff == cutoff && newResonance == resonance && newMode == mode) return;
  // A change of type starts from silence; cutoff and resonance alone keep the memory.
  if (newMode != mode) Reset();
  mode = newMode;
  design = newMode;
  cutoff = newCutoff;
  resonance = newResonance;
  Recalculate(rate, memo);
}

void Filter::Recalculate(int32_t rate, DesignMemo* memo) {
  if (design >= kDesignCount) {
    design -= kDesignCount;
    cascade = true;
  } else {
    cascade = false;
  }
  // A type outside 0..7 names no design: the coefficients stay as they were.
  if (design >= 0 && design < kDesignCount) {
    if (memo) {
      const float* c = memo->Coefficients(design, cutoff, resonance, rate);
      c0 = c[0];
      c1 = c[1];
      c2 = c[2];
      c3 = c[3];
      c4 = c[4];
    } else {
      kDesigns[design](rate, cutoff, resonance, c0, c1, c2, c3, c4);
    }
  }
}

}  // namespace kestrafon
