// Four-term additive noise generator on 16-bit words: each new word is the
// sum of the last four. Period 163840 from the starting words.
#pragma once

#include <cstdint>

namespace kestrafon {

struct NoiseSource {
  uint16_t words[4] = {26474, 13075, 18376, 31291};  // oldest first

  int16_t Next() {
    const uint16_t s = static_cast<uint16_t>(words[0] + words[1] + words[2] + words[3]);
    words[0] = words[1];
    words[1] = words[2];
    words[2] = words[3];
    words[3] = s;
    return static_cast<int16_t>(s);
  }
};

}  // namespace kestrafon
