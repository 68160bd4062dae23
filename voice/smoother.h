// A value that moves toward its target by a fixed fraction of the remaining
// distance per advance, and snaps onto the target once the distance is small.
// Advanced once per control step (100 samples).
#pragma once

#include <cstdint>

namespace kestrafon {

struct Smoother {
  float current = 0.0f;
  float target = 0.0f;
  float duration = 50.0f;  // advances per time constant, roughly

  void SetTarget(float value) { target = value; }
  void SetDuration(int32_t n) { duration = static_cast<float>(n); }

  float Advance() {
    constexpr double kSnap = 0.001;  // a double threshold, not the float 0.001f
    // A duration below 1 (samples per tick under 100) would divide by zero
    // or push away from the target; it reaches the target at once instead.
    const double steps = duration < 1.0f ? 1.0 : static_cast<double>(duration);
    const double d = static_cast<double>(target) - static_cast<double>(current);
    if (d > 0.0) {
      const float rise = static_cast<float>(d);
      if (rise < kSnap) {
        current = target;
      } else {
        current = static_cast<float>(static_cast<double>(current) + rise / steps);
      }
    } else {
      const double e = static_cast<double>(current) - static_cast<double>(target);
      if (!(e >= kSnap)) {  // below the threshold, or not a number
        current = target;
      } else {
        current = static_cast<float>(static_cast<double>(current) - e / steps);
      }
    }
    return current;
  }
};

}  // namespace kestrafon
