// Helpers shared by the filter tests: a scoped sample rate the designs and
// filters of a test work at, and the designs called by index, their five
// coefficients as one value.
#pragma once

#include <array>
#include <cstdint>

#include "filter/designs.h"
#include "filter/filter.h"

namespace kestrafon::testing {

inline int32_t designRate = 0;  // what Design and the filters of a test are given

class SampleRateScope {
 public:
  explicit SampleRateScope(int32_t rate) : saved_(designRate) { designRate = rate; }
  ~SampleRateScope() { designRate = saved_; }
  SampleRateScope(const SampleRateScope&) = delete;
  SampleRateScope& operator=(const SampleRateScope&) = delete;

 private:
  int32_t saved_;
};

using Coefficients = std::array<float, 5>;

enum DesignIndex { kLP = 0, kHP = 1, kBP = 2, kBR = 3 };

inline Coefficients Design(int design, int32_t cutoff, int32_t resonance) {
  using DesignFn = void (*)(int32_t, int32_t, int32_t, float&, float&, float&, float&, float&);
  constexpr DesignFn kDesigns[] = {DesignLowPass, DesignHighPass, DesignBandPass,
                                   DesignBandReject};
  Coefficients c{};
  kDesigns[design](designRate, cutoff, resonance, c[0], c[1], c[2], c[3], c[4]);
  return c;
}

inline Coefficients CoefficientsOf(const Filter& f) { return {f.c0, f.c1, f.c2, f.c3, f.c4}; }

}  // namespace kestrafon::testing
