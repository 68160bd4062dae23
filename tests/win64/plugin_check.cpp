// The 64-bit Windows plugins under wine, loaded by the same CLAP and VST3
// test hosts as the native tests (cross-built): each Windows case
// (tests/plugin/schedule.h) must equal the emulator's reference render the
// native build wrote, bit for bit; the parameters carry their English names;
// a saved state played by a new instance gives the same samples. For CLAP
// also: the value texts in their units, the presets as the preset-discovery
// factory lists them (printed), and a preset loaded by its key playing as
// its values set one by one. And the plugin's process callback makes no
// heap call (heap_watch.h).
//
//   kestrafon_plugin_check clap|vst3 PLUGIN REFERENCE_DIRECTORY
//   kestrafon_plugin_check heap-watch ALLOCATING_MODULE
//
// The second form shows the heap watch catching the calls of a module
// built to make them (allocating_module.cpp). Exits 0 when all holds, 1 on
// a failure, 77 (skipped) when the references are missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clap/clap_test_host.h"
#include "plugin/presets.h"
#include "plugin/value_text_cases.h"
#include "vst3/vst3_test_host.h"
#include "win64/heap_watch.h"

namespace {

using kestrafon::plugin::MachineParameter;
using namespace kestrafon::plugin::testing;
using namespace kestrafon::win64::testing;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// A Unix path as wine's Z: drive names it.
std::string WindowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

bool ReadFloats(const std::string& path, std::vector<float>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  out.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return static_cast<bool>(in);
}

std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " samples differ, first at " + std::to_string(first);
}

// Plays every case through instances made by `make` and compares.
template <class Make>
void PlayTheCases(const std::string& format, const std::vector<std::vector<float>>& references, Make make) {
  const std::vector<WindowsCase> cases = WindowsCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    auto instance = make();
    const WindowsCase& c = cases[i];
    if (!instance->Ok() || !instance->Activate(c.rate)) {
      Check(false, format + " instance at " + std::to_string(c.rate));
      continue;
    }
    const Schedule schedule = ChordSchedule(SamplesPerTick(c.rate, 125.0, 4));
    const std::string difference = FirstDifference(instance->Play(schedule, c.total, c.blocks), references[i]);
    Check(difference.empty(), format + " chords at " + std::to_string(c.rate) + " equal the emulator's render " + difference);
  }
}

template <class Make>
void StateRoundTrip(const std::string& format, Make make) {
  auto first = make();
  first->SetParameter(MachineParameter(12), 70.0);
  first->SetParameter(MachineParameter(0), 5.0);
  first->SetParameter(kestrafon::plugin::kVolume, -9.5);
  first->SetParameter(kestrafon::plugin::kConcertPitch, 1.0);
  if (!first->Activate(48000)) {
    Check(false, format + " activates");
    return;
  }
  const Schedule schedule = ChordSchedule(SamplesPerTick(48000, 125.0, 4));
  const std::vector<float> played = first->Play(schedule, 30000, {512});
  auto again = make();
  const bool loaded = again->LoadState(first->SaveState()) && again->Activate(48000);
  Check(loaded && FirstDifference(again->Play(schedule, 30000, {512}), played).empty(),
        format + " state restored into a new instance plays the same");
}

void ClapValueTexts() {
  using kestrafon::clap::testing::ClapInstance;
  ClapInstance at44100, at48000;
  at48000.Activate(48000);
  bool same = at44100.Ok() && at48000.Ok();
  for (const ValueTextCase& c : kValueTextCases) {
    const ClapInstance& p = c.rate == 48000 ? at48000 : at44100;
    char text[128] = {};
    double back = 0.0;
    char again[128] = {};
    const bool ok = p.Params()->value_to_text(p.Plugin(), c.parameter, c.value, text, sizeof text) &&
                    std::strcmp(text, c.text) == 0 &&
                    p.Params()->text_to_value(p.Plugin(), c.parameter, text, &back) &&
                    p.Params()->value_to_text(p.Plugin(), c.parameter, back, again, sizeof again) &&
                    std::strcmp(again, c.text) == 0;
    if (!ok) std::printf("  '%s' shown as '%s', read back as '%s'\n", c.text, text, again);
    same = same && ok;
  }
  Check(same, "clap value texts in their units, read back");
}

void ClapPresets() {
  using namespace kestrafon::clap::testing;
  const auto presets = kestrafon::plugin::Presets();
  for (const char* id : {CLAP_PRESET_DISCOVERY_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT}) {
    const PresetIndex index = IndexPresets(id);
    bool listed = index.found && index.errors.empty() && index.locations.size() == 1 &&
                  index.locations[0].kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN &&
                  index.presets.size() == presets.size();
    for (size_t i = 0; listed && i < presets.size(); ++i) {
      listed = index.presets[i].name == presets[i].name && index.presets[i].loadKey == presets[i].stem;
    }
    Check(listed, std::string("clap presets listed by ") + id);
    if (std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) != 0) continue;
    for (const std::string& p : index.providers) std::printf("  provider %s\n", p.c_str());
    for (const DiscoveredLocation& l : index.locations) {
      std::printf("  location \"%s\" (%s)\n", l.name.c_str(), l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? "inside the plugin" : l.path.c_str());
    }
    for (const DiscoveredPreset& p : index.presets) {
      std::printf("  %-22s %-16s %s\n", p.name.c_str(), p.loadKey.c_str(), p.features.empty() ? "" : p.features[0].c_str());
    }
  }

  // The preset loaded by its key against its values sent as parameters.
  const kestrafon::plugin::Preset& preset = presets[presets.size() / 2];
  Schedule schedule;
  schedule.events = {NoteOn(100, 45, 100), NoteOn(100, 52, 100), NoteOff(20000, 45), NoteOff(20000, 52)};
  ClapInstance loaded, set;
  const bool ready = loaded.Activate(48000) && set.Activate(48000) &&
                     loaded.LoadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset.stem);
  for (uint32_t m = 0; m < kestrafon::plugin::kMachineParameterCount; ++m) set.SetParameter(MachineParameter(m), preset.values[m]);
  Check(ready && FirstDifference(loaded.Play(schedule, 30000, {512}), set.Play(schedule, 30000, {512})).empty(),
        std::string("clap preset '") + preset.stem + "' loaded plays as its values");
  ClapInstance refused;
  Check(!refused.LoadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset") &&
            refused.LoadErrors().size() == 1,
        "clap refuses an unknown preset and tells the host");
}

// Every block of an activated instance, from the first note to the release
// of the last, with a tempo change, the pedal, all notes off and parameter
// changes on the way, counted for heap calls the plugin module makes.
template <class Make>
void NoHeapCallsInProcess(const std::string& format, const std::string& plugin, Make make) {
  const std::string watched = WatchHeapCalls(LoadLibraryA(plugin.c_str()));
  Check(watched.find("msvcrt.dll!malloc") != std::string::npos, format + " heap imports watched: " + watched);
  auto instance = make();
  if (!instance->Activate(48000)) {
    Check(false, format + " activates");
    return;
  }
  instance->Play(Schedule{}, 64, {64});
  ResetHeapCalls();
  instance->aroundProcess = [](bool running) { CountHeapCallsOnThisThread(running); };
  Schedule schedule = ChordSchedule(SamplesPerTick(48000, 125.0, 4));
  schedule.events.push_back(Tempo(44032, 133.0f));
  schedule.events.push_back(Controller(45000, kSustain, 100));
  schedule.events.push_back(Controller(46000, kSustain, 0));
  schedule.events.push_back(Controller(47000, kAllNotesOff, 0));
  SortByFrame(schedule);
  schedule.controls = {{4096, MachineParameter(12), 100.0f}, {8192, kestrafon::plugin::kVolume, -3.0f}};
  instance->Play(schedule, 80000, {64, 1024, 77});
  instance->aroundProcess = nullptr;
  Check(HeapCallsCounted() == 0, format + " process makes no heap call " + HeapCallsByName());
}

// The watch on a module that allocates: counted while on for this thread,
// not while off.
int CheckTheHeapWatch(const std::string& path) {
  const HMODULE module = LoadLibraryA(path.c_str());
  auto* allocate = module ? reinterpret_cast<void (*)()>(GetProcAddress(module, "AllocateAndFree")) : nullptr;
  Check(allocate != nullptr, "loads " + path);
  if (!allocate) return 1;
  const std::string watched = WatchHeapCalls(module);
  Check(watched.find("msvcrt.dll!malloc") != std::string::npos && watched.find("KERNEL32.dll!HeapAlloc") != std::string::npos,
        "heap imports watched: " + watched);
  ResetHeapCalls();
  allocate();
  Check(HeapCallsCounted() == 0, "nothing counted while the watch is off: " + HeapCallsByName());
  CountHeapCallsOnThisThread(true);
  allocate();
  CountHeapCallsOnThisThread(false);
  // operator new and delete, malloc and free, HeapAlloc and HeapFree.
  Check(HeapCallsCounted() >= 6, "the module's heap calls counted: " + HeapCallsByName());
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "heap-watch") == 0) return CheckTheHeapWatch(WindowsPath(argv[2]));
  if (argc != 4 || (std::strcmp(argv[1], "clap") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
    std::fprintf(stderr, "usage: kestrafon_plugin_check clap|vst3 PLUGIN REFERENCE_DIRECTORY\n"
                         "       kestrafon_plugin_check heap-watch ALLOCATING_MODULE\n");
    return 2;
  }
  const std::string format = argv[1];
  std::vector<std::vector<float>> references(WindowsCases().size());
  for (size_t i = 0; i < references.size(); ++i) {
    const std::string file = WindowsReferenceFile(argv[3], i);
    if (!ReadFloats(WindowsPath(file), references[i])) {
      std::printf("skipped: no reference %s (run the native tests first)\n", file.c_str());
      return 77;
    }
  }
  const std::string plugin = WindowsPath(argv[2]);
  if (format == "clap") {
    _putenv_s("KESTRAFON_CLAP_FILE", plugin.c_str());
    using kestrafon::clap::testing::ClapInstance;
    using kestrafon::clap::testing::Module;
    Check(Module().Ok(), "loads " + plugin + " " + Module().Error());
    if (!Module().Ok()) return 1;
    auto make = [] { return std::make_unique<ClapInstance>(); };
    {
      auto p = make();
      clap_param_info_t info{};
      Check(p->Ok() && p->Params() && p->Params()->count(p->Plugin()) == kestrafon::plugin::kParameterCount &&
                p->Params()->get_info(p->Plugin(), MachineParameter(12), &info) && std::strcmp(info.name, "Cutoff") == 0,
            "clap parameters in English");
    }
    PlayTheCases(format, references, make);
    StateRoundTrip(format, make);
    ClapValueTexts();
    ClapPresets();
    NoHeapCallsInProcess(format, plugin, make);
  } else {
    _putenv_s("KESTRAFON_VST3_MODULE", plugin.c_str());
    using kestrafon::vst3::testing::Module;
    using kestrafon::vst3::testing::Vst3Instance;
    Check(Module().Ok(), "loads " + plugin + " " + Module().Error());
    if (!Module().Ok()) return 1;
    auto make = [] { return std::make_unique<Vst3Instance>(); };
    {
      auto p = make();
      v3_param_info info{};
      auto* ctrl = reinterpret_cast<v3_edit_controller_cpp*>(*p->Controller());
      bool named = false;
      for (int32_t i = 0; p->Ok() && i < p->ControllerParameterCount(); ++i) {
        if (ctrl->ctrl.get_parameter_info(p->Controller(), i, &info) == V3_OK &&
            info.param_id == p->IdOf(MachineParameter(12))) {
          named = kestrafon::vst3::testing::Utf8(info.title) == "Cutoff";
        }
      }
      Check(named, "vst3 parameters in English");
      // The class id's string as on Linux: a project saved there finds the
      // plugin here.
      v3_class_info classInfo{};
      Check(Module().FindComponent(classInfo) &&
                kestrafon::vst3::testing::ClassIdString(classInfo.class_id) == "546F76724B737432636C617376737433",
            "vst3 class id 546F76724B737432636C617376737433");
    }
    PlayTheCases(format, references, make);
    StateRoundTrip(format, make);
    NoHeapCallsInProcess(format, plugin, make);
  }
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
