// The Windows half of the cross-build sweep: the machine's sources built by
// the same cross compiler as kestrafon.dll, run under wine. Computes every
// value of win32/cross_build_sweep.h and compares it with the file the
// native build wrote, printing for each section how many settings differ.
//
// Usage: kestrafon_cross_build_sweep native-sweep.bin [--write copy.bin]
// Exits 0 when every value agrees, 1 when any differs or the file is
// damaged, 77 when the native file is missing.
#include <cstdio>
#include <cstring>
#include <vector>

#include "win32/cross_build_sweep.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrafon;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s native-sweep.bin [--write copy.bin]\n", argv[0]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(argv[1], bytes)) {
    std::printf("%s: no native sweep (run the native tests first); skipped\n", argv[1]);
    return 77;
  }
  std::vector<SweepSection> native;
  if (!ParseSweep(bytes, native)) {
    std::printf("%s: damaged sweep file\n", argv[1]);
    return 1;
  }
  const std::vector<SweepSection> own = ComputeSweep();
  if (argc > 3 && std::strcmp(argv[2], "--write") == 0) {
    const std::vector<uint8_t> out = SweepBytes(own);
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size()) return 1;
    std::fclose(file);
  }
  if (native.size() != own.size()) {
    std::printf("the native file has %zu sections, this build %zu\n", native.size(), own.size());
    return 1;
  }
  size_t settings = 0, differing = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    const size_t count = own[i].values.size() / own[i].valuesPerSetting;
    const size_t d = native[i].name == own[i].name ? DifferingSettings(own[i], native[i]) : count;
    std::printf("%-26s %8zu settings, %6zu differ\n", own[i].name.c_str(), count, d);
    settings += count;
    differing += d;
  }
  std::printf("%zu of %zu settings differ from the native build\n", differing, settings);
  return differing == 0 ? 0 : 1;
}
