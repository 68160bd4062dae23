// Writes the emulator's reference renders of the Windows cases
// (schedule.h) as raw 32-bit floats into DIRECTORY, for the 64-bit Windows
// plugin checks under wine, which have no emulator of their own.
//
//   kestrafon_plugin_reference DIRECTORY
#include <cstdio>
#include <filesystem>

#include "plugin/reference.h"

int main(int argc, char** argv) {
  using namespace kestrafon::plugin::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrafon_plugin_reference DIRECTORY\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  const std::vector<WindowsCase> cases = WindowsCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const WindowsCase& c = cases[i];
    const Schedule schedule = ChordSchedule(SamplesPerTick(c.rate, 125.0, 4));
    const std::vector<float> out =
        ReferenceRender(c.rate, 4, schedule, NoteCalls(schedule), BlockStarts(c.blocks, c.total), c.total);
    const std::string path = WindowsReferenceFile(argv[1], i);
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(out.data(), sizeof(float), out.size(), f) == out.size();
    if (f && std::fclose(f) != 0) return 1;
    if (!written) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      std::remove(path.c_str());
      return 1;
    }
  }
  return 0;
}
