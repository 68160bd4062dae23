#include "plugin/jack_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "plugin/tuning_state.h"
#include "tuning/scala.h"

namespace kestrafon::plugin {

namespace {

std::string startup[kTuningKeyCount];

constexpr char kUsage[] =
    "usage: kestrafon-jack [--tuning FILE.scl [--keyboard-map FILE.kbm]]\n"
    "  --tuning FILE.scl       play in the scale of FILE (with no map: note 60 is degree 0, note 69 is 440 Hz)\n"
    "  --keyboard-map FILE.kbm lay the scale out on the keys as FILE says\n";

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

const std::string* StartupTuning() { return startup; }

int TakeJackOptions(int& argc, char** argv) {
  const char* files[2] = {nullptr, nullptr};  // scale, map
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const bool scale = std::strcmp(argv[i], "--tuning") == 0;
    const bool map = std::strcmp(argv[i], "--keyboard-map") == 0;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!scale && !map) {
      if (std::strncmp(argv[i], "--", 2) == 0) {
        std::fprintf(stderr, "kestrafon-jack: unknown option '%s'\n%s", argv[i], kUsage);
        return 2;
      }
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kestrafon-jack: %s needs a file\n%s", argv[i], kUsage);
      return 2;
    }
    files[map ? 1 : 0] = argv[++i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (files[1] && !files[0]) {
    std::fprintf(stderr, "kestrafon-jack: --keyboard-map needs --tuning (the scale it lays out)\n");
    return 2;
  }
  for (int f = 0; f < 2; ++f) {
    if (!files[f]) continue;
    const std::optional<std::string> text = ReadFile(files[f]);
    if (!text) {
      std::fprintf(stderr, "kestrafon-jack: cannot read %s: %s\n", files[f], std::strerror(errno));
      return 1;
    }
    startup[f == 0 ? kScaleText : kMapText] = *text;
    startup[f == 0 ? kScaleName : kMapName] = BaseName(files[f]);
  }
  if (files[0]) {
    // Read here too, so a file that does not read stops the application
    // with its message instead of playing untuned.
    std::string error;
    const std::optional<tuning::Scale> scale = tuning::ParseScale(startup[kScaleText], files[0], error);
    std::optional<tuning::KeyboardMap> map;
    if (scale && files[1]) map = tuning::ParseKeyboardMap(startup[kMapText], files[1], error);
    if (scale && (!files[1] || map)) tuning::PitchesOf(*scale, map ? &*map : nullptr, files[1] ? files[1] : "", error);
    if (!error.empty()) {
      std::fprintf(stderr, "kestrafon-jack: %s\n", error.c_str());
      return 1;
    }
  }
  return -1;
}

}  // namespace kestrafon::plugin
