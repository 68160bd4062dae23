// A song rendered offline through the machine library by the host emulator.
// A failing test leaves its audio as <test name>.wav in the test directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/host_emulator.h"
#include "support/audio.h"

namespace kestrafon::testing {

using emulator::Host;
using emulator::MachineLibrary;
using emulator::ParameterIndexByName;

inline MachineLibrary& Library() {
  static MachineLibrary library(MachineLibrary::DefaultPath());
  return library;
}

class Song : public ::testing::Test {
 protected:
  void Start(int32_t rate = 44100, int32_t samplesPerTick = 4410, int32_t tracks = 8) {
    rate_ = rate;
    host = std::make_unique<Host>(Library(), rate, samplesPerTick);
    host->Initialize();
    host->SetTrackCount(tracks);
  }
  void Set(const char* name, int value) { host->SetParameter(ParameterIndexByName(name), value); }
  // A plain sine on oscillator 1 through the open low-pass.
  void PureSine() {
    Set("wave1", 0);
    Set("oscMix", 0);
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) host->RenderTick(out);
  }
  double Frequency(size_t from, size_t to) const { return MeasureFrequency(out, from, to, rate_); }

  void TearDown() override {
    if (!HasFailure() || out.empty()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    const std::string path = WriteWav(name, out, rate_);
    if (!path.empty()) std::printf("audio of the failing test: %s\n", path.c_str());
  }

  std::unique_ptr<Host> host;
  std::vector<float> out;
  int32_t rate_ = 44100;
};

}  // namespace kestrafon::testing
