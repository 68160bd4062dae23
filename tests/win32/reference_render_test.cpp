// The scenario that the Windows DLL must reproduce bit for bit, rendered by
// the native library. Two instances render it alike, and the samples are
// written for the wine test to compare with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "emulator/host_emulator.h"
#include "win32/render_scenario.h"

namespace kestrafon {
namespace {

TEST(ReferenceRender, SameSongSameSamplesAndWrittenForTheDll) {
  emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  const std::vector<float> first = RenderScenario(library);
  const std::vector<float> second = RenderScenario(library);
  ASSERT_EQ(first.size(),
            static_cast<size_t>(ScenarioSettings::kTicks) * ScenarioSettings::kSamplesPerTick);
  EXPECT_EQ(ScenarioBytes(first), ScenarioBytes(second));

  size_t nonFinite = 0;
  float peak = 0.0f;
  for (float s : first) {
    if (!std::isfinite(s)) ++nonFinite;
    else peak = std::fmax(peak, std::fabs(s));
  }
  EXPECT_EQ(nonFinite, 0u);
  EXPECT_GT(peak, 100.0f);

  const std::vector<uint8_t> bytes = ScenarioBytes(first);
  std::FILE* file = std::fopen(KESTRAFON_SCENARIO_RENDER, "wb");
  ASSERT_NE(file, nullptr) << KESTRAFON_SCENARIO_RENDER;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
}

}  // namespace
}  // namespace kestrafon
