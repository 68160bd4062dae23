/*
 * Pins the generator's first twelve values and its period, both from the default state.
 */
#include "wave/noise_source.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrafon {
namespace {

TEST(NoiseSource, OpeningSequence) {
  NoiseSource noise;
  const int16_t expected[] = {23680, 20886, 28697, -26518, -18791, 4274,
                              -12338, 12163, -14692, -10593, -25460, 26954};
  for (int16_t value : expected) EXPECT_EQ(noise.Next(), value);
}

TEST(NoiseSource, RepeatsAfter163840Steps) {
  NoiseSource noise;
  const NoiseSource start;
  int period = 0;
  // The state equals start before the first step, so the comparison must come after it. The cap of
  // 200000 turns a missing repeat into a failure instead of an endless loop.
  do {
    noise.Next();
    ++period;
  } while (period < 200000 && !(noise.words[0] == start.words[0] && noise.words[1] == start.words[1] &&
                                noise.words[2] == start.words[2] && noise.words[3] == start.words[3]));
  EXPECT_EQ(period, 163840);
}

}  // namespace
}  // namespace kestrafon
