// The native half of the cross-build sweep: computes every value the
// machine derives through its transcendental functions and writes them for
// the wine test (win32/cross_build_sweep.cpp) to compare with the DLL's
// build of the same sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "win32/cross_build_sweep.h"

namespace kestrafon {
namespace {

TEST(CrossBuildSweep, EverySettingIsFiniteAndWrittenForTheDll) {
  const std::vector<SweepSection> sections = ComputeSweep();
  ASSERT_EQ(sections.size(), 33u);  // 5 rates x (4 designs + phase steps alone and in pairs), LFO, pulse width, bank
  for (const SweepSection& s : sections) {
    if (s.name.find("-pass") == std::string::npos && s.name.find("reject") == std::string::npos) continue;
    size_t nonFinite = 0;
    for (uint32_t bits : s.values) {
      float v;
      std::memcpy(&v, &bits, sizeof v);
      if (!(v - v == 0.0f)) ++nonFinite;
    }
    EXPECT_EQ(nonFinite, 0u) << s.name;
  }

  const std::vector<uint8_t> bytes = SweepBytes(sections);
  std::vector<SweepSection> back;
  ASSERT_TRUE(ParseSweep(bytes, back));
  ASSERT_EQ(back.size(), sections.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(DifferingSettings(back[i], sections[i]), 0u);

  std::FILE* file = std::fopen(KESTRAFON_SWEEP_FILE, "wb");
  ASSERT_NE(file, nullptr) << KESTRAFON_SWEEP_FILE;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
}

}  // namespace
}  // namespace kestrafon
