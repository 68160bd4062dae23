#include "plugin/jack_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "plugin/midi_learn.h"
#include "plugin/tuning_state.h"
#include "tuning/scala.h"

namespace kestrafon::plugin {

namespace {

std::string startup[kTuningKeyCount];
std::string bindings;

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

const std::string* StartupTuning() { return startup; }
const std::string& StartupBindings() { return bindings; }

std::string LoadStartupBindings(const std::vector<std::string>& given) {
  for (const std::string& g : given) {
    std::string error;
    if (!ReadBinding(g, error)) return "--cc " + error;
    bindings += (bindings.empty() ? "" : " ") + g;
  }
  return {};
}

std::string LoadStartupTuning(const std::string& scalePath, const std::string& mapPath) {
  const std::string* paths[2] = {&scalePath, &mapPath};
  for (int f = 0; f < 2; ++f) {
    if (paths[f]->empty()) continue;
    const std::optional<std::string> text = ReadFile(*paths[f]);
    if (!text) return "cannot read " + *paths[f] + ": " + std::strerror(errno);
    startup[f == 0 ? kScaleText : kMapText] = *text;
    startup[f == 0 ? kScaleName : kMapName] = BaseName(*paths[f]);
  }
  // Read here, so a file that does not read stops the program with its
  // message (naming the path given) instead of playing untuned.
  std::string error;
  if (!tuning::PitchesOfTexts(startup[kScaleText], scalePath, startup[kMapText], mapPath, error)) return error;
  return {};
}

}  // namespace kestrafon::plugin
