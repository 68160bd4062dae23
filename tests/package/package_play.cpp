// The installed plugin as a host finds it: our CLAP or VST3 test host looks
// for kestrafon.clap or kestrafon.vst3 in the folders where this platform's
// hosts look, loads the first it finds and plays chords with it.
//
//   kestrafon_package_play clap|vst3
//
//   Linux    CLAP: each folder of $CLAP_PATH, ~/.clap, /usr/lib/clap
//            VST3: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3
//   Windows  CLAP: each folder of %CLAP_PATH%, %COMMONPROGRAMFILES%\CLAP,
//                  %LOCALAPPDATA%\Programs\Common\CLAP
//            VST3: %COMMONPROGRAMFILES%\VST3, %LOCALAPPDATA%\Programs\Common\VST3
//
// Prints the file it found and the peak it played; exits 0 when the plugin
// was found, loaded and played a sound with every sample finite, 1
// otherwise, 2 for a usage error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clap/clap_test_host.h"
#include "plugin/schedule.h"
#include "vst3/vst3_test_host.h"

namespace {

namespace fs = std::filesystem;
using kestrafon::plugin::testing::ChordSchedule;
using kestrafon::plugin::testing::SamplesPerTick;

#ifdef _WIN32
constexpr char kListSeparator = ';';
constexpr char kVst3Binary[] = "Contents/x86_64-win/kestrafon.vst3";
#else
constexpr char kListSeparator = ':';
constexpr char kVst3Binary[] = "Contents/x86_64-linux/kestrafon.so";
#endif

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// The folders a host of `format` searches, in its order.
std::vector<fs::path> Folders(const std::string& format) {
  std::vector<fs::path> folders;
  auto under = [&](const std::string& base, const char* rest) {
    if (!base.empty()) folders.push_back(fs::path(base) / rest);
  };
  if (format == "clap") {
    const std::string list = Env("CLAP_PATH");
    for (size_t at = 0; at < list.size();) {
      const size_t end = std::min(list.find(kListSeparator, at), list.size());
      if (end > at) folders.emplace_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  const char* kind = format == "clap" ? "CLAP" : "VST3";
#ifdef _WIN32
  under(Env("COMMONPROGRAMFILES"), kind);
  under(Env("LOCALAPPDATA"), (std::string("Programs/Common/") + kind).c_str());
#else
  under(Env("HOME"), format == "clap" ? ".clap" : ".vst3");
  folders.emplace_back(format == "clap" ? "/usr/lib/clap" : "/usr/lib/vst3");
  if (format == "vst3") folders.emplace_back("/usr/local/lib/vst3");
#endif
  (void)kind;
  return folders;
}

template <class Instance>
int Play(const std::string& what) {
  Instance instance;
  if (!instance.Ok() || !instance.Activate(48000)) {
    std::printf("%s: the plugin does not instantiate or activate\n", what.c_str());
    return 1;
  }
  const std::vector<float> out = instance.Play(ChordSchedule(SamplesPerTick(48000, 125.0, 4)), 48000, {512});
  double peak = 0.0;
  for (float x : out) {
    if (!std::isfinite(x)) {
      std::printf("%s: a sample is not finite\n", what.c_str());
      return 1;
    }
    peak = std::max(peak, static_cast<double>(std::fabs(x)));
  }
  std::printf("%s: played %zu samples, peak %.1f dBFS\n", what.c_str(), out.size(),
              peak > 0.0 ? 20.0 * std::log10(peak) : -999.0);
  return peak > 1.0e-3 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "clap") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
    std::fprintf(stderr, "usage: kestrafon_package_play clap|vst3\n");
    return 2;
  }
  const std::string format = argv[1];
  fs::path found;
  for (const fs::path& folder : Folders(format)) {
    const fs::path file =
        (format == "clap" ? folder / "kestrafon.clap" : folder / "kestrafon.vst3" / fs::path(kVst3Binary)).make_preferred();
    std::error_code error;
    if (fs::is_regular_file(file, error)) {
      found = file;
      break;
    }
    std::printf("not in %s\n", folder.string().c_str());
  }
  if (found.empty()) {
    std::printf("no kestrafon %s plugin where hosts look\n", format.c_str());
    return 1;
  }
  const std::string what = format + " " + found.string();
  if (format == "clap") {
    SetEnv("KESTRAFON_CLAP_FILE", found.string());
    if (!kestrafon::clap::testing::Module().Ok()) {
      std::printf("%s: %s\n", what.c_str(), kestrafon::clap::testing::Module().Error().c_str());
      return 1;
    }
    return Play<kestrafon::clap::testing::ClapInstance>(what);
  }
  SetEnv("KESTRAFON_VST3_MODULE", found.string());
  if (!kestrafon::vst3::testing::Module().Ok()) {
    std::printf("%s: %s\n", what.c_str(), kestrafon::vst3::testing::Module().Error().c_str());
    return 1;
  }
  return Play<kestrafon::vst3::testing::Vst3Instance>(what);
}
