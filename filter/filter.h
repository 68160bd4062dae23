// The voice filter: one biquad section (types 0..3) or two in series with the
// same coefficients (types 4..7), direct form I.
#pragma once

#include <cstdint>

namespace kestrafon {

struct FilterStage {
  float x1 = 0.0f;  // previous input
  float x2 = 0.0f;  // input before that
  float y1 = 0.0f;  // previous output
  float y2 = 0.0f;  // output before that
};

// The coefficients last designed for a few settings. A design depends on its
// type, cutoff, resonance and rate alone, and the voices of a machine ask for
// the same ones again and again: the same patch, the LFOs sweeping the cutoff
// back and forth. A machine keeps one for its voices.
struct DesignMemo {
  struct Entry {
    int32_t design = -1;  // -1: empty
    int32_t cutoff = 0, resonance = 0, rate = 0;
    float c[5] = {};
  };
  static constexpr int32_t kEntries = 16;  // a power of two
  Entry entries[kEntries];

  // What design `design` (0..3) gives for these settings.
  const float* Coefficients(int32_t design, int32_t cutoff, int32_t resonance, int32_t rate);
};

class Filter {
 public:
  bool cascade = false;  // the second stage runs (types 4..7)
  int32_t cutoff = 240;
  int32_t resonance = 0;
  int32_t mode = 0;
  int32_t design = 0;  // mode, turned into the design index 0..3 by Recalculate
  FilterStage stage1;
  FilterStage stage2;
  float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;

  // Stores the settings and designs the coefficients for `rate` samples per
  // second; the memory is left alone.
  void Set(int32_t cutoff, int32_t resonance, int32_t mode, int32_t rate);
  // Does nothing when all three settings equal the stored ones; a change of
  // mode clears the memory first.
  void SetIfChanged(int32_t cutoff, int32_t resonance, int32_t mode, int32_t rate,
                    DesignMemo* memo = nullptr);
  void Recalculate(int32_t rate, DesignMemo* memo = nullptr);
  void Reset() {
    stage1 = FilterStage{};
    stage2 = FilterStage{};
  }

  float Process(float x) {
    const float y = ProcessSingle(x);
    return cascade ? ProcessSecond(y) : y;
  }

  // The renderer picks the stage count once per block and calls these directly.
  float ProcessSingle(float x) {
    const double in = x;
    const double y = in * c0 + static_cast<double>(c3) * stage1.y1 +
                     static_cast<double>(c2) * stage1.x2 + static_cast<double>(c1) * stage1.x1 +
                     static_cast<double>(c4) * stage1.y2;
    const float out1 = static_cast<float>(y);
    stage1.x2 = stage1.x1;
    stage1.y2 = stage1.y1;
    stage1.x1 = x;
    stage1.y1 = out1;
    return out1;
  }

  float ProcessSecond(float y) {
    // The second stage adds its terms in a different order from the first.
    const double in = y;
    const double z = in * c0 + static_cast<double>(c3) * stage2.y1 +
                     static_cast<double>(c1) * stage2.x1 + static_cast<double>(c2) * stage2.x2 +
                     static_cast<double>(c4) * stage2.y2;
    const float out2 = static_cast<float>(z);
    stage2.x2 = stage2.x1;
    stage2.y2 = stage2.y1;
    stage2.y1 = out2;
    stage2.x1 = y;
    return out2;
  }
};

}  // namespace kestrafon
