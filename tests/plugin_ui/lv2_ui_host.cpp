// A small LV2 UI host for the window tests: loads the bundle's UI binary,
// shows the window through ui:showInterface and drives its idle interface,
// and prints what a host sees on stdout, one line each:
//
//   ready                         the window is shown
//   value <port> <value>          the UI set a control port
//   touch <port> <1|0>            a gesture on that port began or ended
//   note <status> <key> <vel>     the UI sent a MIDI message
//
// Lines on stdin act as the host's side:
//
//   set <port> <value>            the port changed in the host (automation)
//   quit
//
// Usage: kestrafon_lv2_ui_host <bundle dir> <plugin URI> <sample rate> <scale factor>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The LV2 headers the framework ships, the same types the UI was built with.
#include "lv2/atom.h"
#include "lv2/midi.h"
#include "lv2/options.h"
#include "lv2/parameters.h"
#include "lv2/ui.h"
#include "lv2/urid.h"

#include "plugin_ui/host_commands.h"

namespace {

constexpr useconds_t kIdleMicroseconds = 20000;

std::vector<std::string> uris;

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  for (size_t i = 0; i < uris.size(); ++i) {
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

void Write(LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  if (protocol == 0 && size == sizeof(float)) {
    std::printf("value %u %g\n", port, static_cast<double>(*static_cast<const float*>(buffer)));
  } else if (protocol == Map(nullptr, LV2_ATOM__eventTransfer)) {
    const auto* atom = static_cast<const LV2_Atom*>(buffer);
    if (atom->type == Map(nullptr, LV2_MIDI__MidiEvent) && atom->size >= 3) {
      const auto* midi = reinterpret_cast<const uint8_t*>(atom + 1);
      std::printf("note %u %u %u\n", midi[0], midi[1], midi[2]);
    }
  }
  std::fflush(stdout);
}

void Touch(LV2UI_Feature_Handle, uint32_t port, bool grabbed) {
  std::printf("touch %u %d\n", port, grabbed ? 1 : 0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <bundle dir> <plugin URI> <sample rate> <scale factor>\n", argv[0]);
    return 2;
  }
  std::string bundle = argv[1];
  if (bundle.back() != '/') bundle += '/';
  const std::string binary = bundle + "kestrafon_ui.so";
  void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s: %s\n", binary.c_str(), dlerror());
    return 1;
  }
  const auto descriptorOf = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
  const LV2UI_Descriptor* descriptor = descriptorOf != nullptr ? descriptorOf(0) : nullptr;
  if (descriptor == nullptr) {
    std::fprintf(stderr, "%s: no LV2 UI descriptor\n", binary.c_str());
    return 1;
  }

  LV2_URID_Map map{nullptr, Map};
  float rate = std::strtof(argv[3], nullptr);
  float scale = std::strtof(argv[4], nullptr);
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_PARAMETERS__sampleRate), sizeof(float),
       Map(nullptr, LV2_ATOM__Float), &rate},
      {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_UI__scaleFactor), sizeof(float), Map(nullptr, LV2_ATOM__Float),
       &scale},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  LV2UI_Touch touch{nullptr, Touch};
  const LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  const LV2_Feature touchFeature{LV2_UI__touch, &touch};
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &idleFeature, &touchFeature, nullptr};

  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = descriptor->instantiate(descriptor, argv[2], bundle.c_str(), Write, nullptr, &widget, features);
  if (ui == nullptr) {
    std::fprintf(stderr, "%s: the UI did not instantiate\n", binary.c_str());
    return 1;
  }
  const auto* show = static_cast<const LV2UI_Show_Interface*>(descriptor->extension_data(LV2_UI__showInterface));
  const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
  if (show == nullptr || idle == nullptr || show->show(ui) != 0) {
    std::fprintf(stderr, "%s: the UI cannot show its window\n", binary.c_str());
    descriptor->cleanup(ui);
    return 1;
  }
  kestrafon::ui::testing::SayReady();

  kestrafon::ui::testing::HostCommands commands;
  bool running = true;
  while (running) {
    if (idle->idle(ui) != 0) break;  // the window was closed
    running = commands.Poll([&](unsigned port, double value) {
      const float control = static_cast<float>(value);
      descriptor->port_event(ui, port, sizeof control, 0, &control);
    });
    usleep(kIdleMicroseconds);
  }
  show->hide(ui);
  descriptor->cleanup(ui);
  return 0;
}
