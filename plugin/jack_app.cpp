// kestrafon-jack's entry point: its command line, then the framework's JACK
// application (plugin/jack_framework.cpp), told the client's name, the
// preset to start on and what to connect (plugin/jack_app.h).
//
// The framework's JACK application with a window cannot run without an X
// display (its toolkit fails on the way in), so where none can be opened
// kestrafon-jack becomes kestrafon-jack-headless, the same application
// without the window, from the same directory and with the same arguments.
#include "plugin/jack_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DistrhoPluginInfo.h"
#include "kestrafon/version.h"
#include "plugin/jack_options.h"
#include "plugin/presets.h"

#if !defined(KESTRAFON_PLUGIN_HEADLESS)
#include <X11/Xlib.h>
#endif

int KestrafonFrameworkJackMain(int argc, char* argv[]);

namespace kestrafon::plugin::jack {
namespace {

std::string clientName = DISTRHO_PLUGIN_NAME;
std::string startProgram;
bool connectPorts = true;

// The ports of `type` with all of `flags`, by full name; with `client`,
// only that client's own.
std::vector<std::string> Ports(jack_client_t* jack, const char* type, uint64_t flags, const char* client = nullptr) {
  std::vector<std::string> names;
  const std::string prefix = client != nullptr ? std::string(client) + ":" : "";
  if (const char** ports = jackbridge_get_ports(jack, nullptr, type, flags)) {
    for (const char** p = ports; *p != nullptr; ++p) {
      if (std::strncmp(*p, prefix.c_str(), prefix.size()) == 0) names.emplace_back(*p);
    }
    jackbridge_free(ports);
  }
  return names;
}

}  // namespace

const char* ClientName() { return clientName.c_str(); }

const char* StartProgram() { return startProgram.empty() ? nullptr : startProgram.c_str(); }

// A single output goes to the first two playback ports (both speakers),
// several to the playback ports in turn. MIDI sources are the system's
// (hardware, and the ALSA ports JACK or PipeWire bridge in as physical).
// A connection that already exists or cannot be made is left as it is.
void Activated(jack_client_t* client) {
  if (!connectPorts) return;
  const char* self = jackbridge_get_client_name(client);
  if (self == nullptr) return;
  const std::vector<std::string> outputs = Ports(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, self);
  const std::vector<std::string> playback =
      Ports(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  if (outputs.size() == 1) {
    for (size_t i = 0; i < playback.size() && i < 2; ++i) jackbridge_connect(client, outputs[0].c_str(), playback[i].c_str());
  } else if (!playback.empty()) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      jackbridge_connect(client, outputs[i].c_str(), playback[i % playback.size()].c_str());
    }
  }
  const std::vector<std::string> inputs = Ports(client, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, self);
  for (const std::string& source : Ports(client, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
    for (const std::string& input : inputs) jackbridge_connect(client, source.c_str(), input.c_str());
  }
}

namespace {

// The framework's bridge prints a line on standard output when it has
// opened libjack; it is opened here first with standard output muted.
// Its message when libjack is missing goes to standard error and stays.
bool OpenLibjackQuietly() {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  const bool ok = jackbridge_is_ok();
  std::fflush(stdout);
  if (saved >= 0 && null >= 0) dup2(saved, STDOUT_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return ok;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrafon-jack: %s\n", message.c_str());
  return 2;
}

// The preset of that file name (`kestrafon presets` lists them), by the
// name the plugin gives its program.
const Preset* FindPreset(const std::string& stem) {
  for (const Preset& p : Presets()) {
    if (stem == p.stem) return &p;
  }
  return nullptr;
}

#if !defined(KESTRAFON_PLUGIN_HEADLESS)
bool DisplayOpens() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

std::string Beside(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}
#endif

int Main(int argc, char* argv[]) {
  CLI::App app{"Tovrel Kestrafon II, the eight-voice subtractive synthesizer, as a JACK client.", "kestrafon-jack"};
  std::string preset;
  app.add_option("--preset", preset, "start on this preset of the factory bank, by its file name "
                                     "(kestrafon presets lists them); by default it starts on the plugin's own starting sound")
      ->type_name("NAME");
  app.add_option("--name", clientName, "the JACK client's name (default \"" DISTRHO_PLUGIN_NAME "\")")
      ->type_name("CLIENT");
  std::string tuningFile, keyboardMapFile;
  app.add_option("--tuning", tuningFile, "play in the scale of this .scl file (without a map note 60 is degree 0 "
                                         "and note 69 sounds at 440 Hz)")
      ->type_name("FILE.scl");
  app.add_option("--keyboard-map", keyboardMapFile, "lay the scale out on the keys as this .kbm file says")
      ->type_name("FILE.kbm")
      ->needs("--tuning");
  std::vector<std::string> controls;
  app.add_option("--cc", controls, "CC=CONTROL: controller CC (0..119, not the pedal, 64) moves the control over its "
                                   "whole range, e.g. 74=cutoff (repeatable)")
      ->type_name("CC=CONTROL");
  bool noConnect = false;
  app.add_flag("--no-connect", noConnect, "leave the ports unconnected; by default the output goes to the system's "
                               "playback ports and every system MIDI source to the input");
  app.set_version_flag("--version", "kestrafon-jack " KESTRAFON_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Usage(std::string(e.what()) + " (kestrafon-jack --help lists the options)");
  }
  connectPorts = !noConnect;
  if (!preset.empty()) {
    const Preset* p = FindPreset(preset);
    if (p == nullptr) {
      std::string stems;
      for (const Preset& q : Presets()) stems += std::string(stems.empty() ? "" : ", ") + q.stem;
      return Usage("no preset '" + preset + "'; the presets are " + stems);
    }
    startProgram = p->name;
  }
  if (!tuningFile.empty()) {
    const std::string error = LoadStartupTuning(tuningFile, keyboardMapFile);
    if (!error.empty()) {
      std::fprintf(stderr, "kestrafon-jack: %s\n", error.c_str());
      return 1;
    }
  }
  if (const std::string error = LoadStartupBindings(controls); !error.empty()) return Usage(error);
  if (clientName.empty() || clientName.find(':') != std::string::npos) {
    return Usage("--name '" + clientName + "': a JACK client name is not empty and holds no ':'");
  }

#if !defined(KESTRAFON_PLUGIN_HEADLESS)
  if (!DisplayOpens()) {
    static constexpr char kHeadless[] = "kestrafon-jack-headless";
    const std::string headless = Beside(kHeadless);
    std::fprintf(stderr, "kestrafon-jack: no X display; playing without the window (%s)\n", headless.c_str());
    execv(headless.c_str(), argv);
    std::fprintf(stderr, "kestrafon-jack: cannot run %s: %s\n", headless.c_str(), std::strerror(errno));
    return 1;
  }
#endif

  if (!OpenLibjackQuietly()) {
    std::fprintf(stderr, "kestrafon-jack: cannot open libjack.so.0 (install jackd2, or pipewire-jack and run "
                         "pw-jack kestrafon-jack)\n");
    return 1;
  }
  const int limit = jackbridge_client_name_size();
  if (limit > 0 && clientName.size() >= static_cast<size_t>(limit)) {
    return Usage("--name '" + clientName + "': JACK takes client names of at most " + std::to_string(limit - 1) +
                 " bytes");
  }
  // The framework reads no option of ours.
  char* frameworkArgv[] = {argv[0], nullptr};
  return KestrafonFrameworkJackMain(1, frameworkArgv);
}

}  // namespace
}  // namespace kestrafon::plugin::jack

int main(int argc, char* argv[]) { return kestrafon::plugin::jack::Main(argc, argv); }
