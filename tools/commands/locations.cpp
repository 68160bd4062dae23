/*
 * Resolves a path in three steps: a non-empty environment variable, a place relative to the
 * running executable, and last a path fixed when the program was built. MachineLibrary and
 * PresetDirectory differ just in the names they hand to this shared search.
 */
#include "tools/commands/locations.h"

#include <cstdlib>
#include <filesystem>

namespace kestrafon::locations {

namespace {

namespace fs = std::filesystem;

// Relative to the executable's directory in an installed prefix.
constexpr const char* kInstalledMachine = "../lib/kestrafon/kestrafon.so";
constexpr const char* kInstalledPresets = "../share/kestrafon/presets";

// Only the installed candidate is tested for existence. The variable's value and the built-in path
// are returned unchecked, so a wrong one shows up when the caller uses it.
std::string Found(const char* variable, const char* installed, const char* built) {
  if (const char* given = std::getenv(variable); given && *given) return given;
  const std::string here = ExecutableDirectory();
  if (!here.empty()) {
    std::error_code ec;
    const fs::path candidate = (fs::path(here) / installed).lexically_normal();
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  return built;
}

}  // namespace

std::string ExecutableDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::string MachineLibrary() {
#if defined(KESTRAFON_BUILT_MACHINE)
  return Found("KESTRAFON_MACHINE", kInstalledMachine, KESTRAFON_BUILT_MACHINE);
#else
  return Found("KESTRAFON_MACHINE", kInstalledMachine, "kestrafon.so");
#endif
}

std::string PresetDirectory() {
#if defined(KESTRAFON_SOURCE_PRESETS)
  return Found("KESTRAFON_PRESETS", kInstalledPresets, KESTRAFON_SOURCE_PRESETS);
#else
  return Found("KESTRAFON_PRESETS", kInstalledPresets, "presets");
#endif
}

}  // namespace kestrafon::locations
