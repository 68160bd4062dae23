// Conversions from double to integer that never invoke undefined behaviour.
//
// In range they truncate toward zero exactly like a C cast. Out of range or
// not a number they give the most negative value, which is what the x86
// truncating conversions (cvttsd2si) produce, so a hostile value lands in the
// same place on every build and the clamps that follow take it to their
// lower bound.
#pragma once

#include <cstdint>

namespace kestrafon {

inline int32_t TruncToInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

inline int64_t TruncToInt64(double x) {
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return INT64_MIN;
}

}  // namespace kestrafon
