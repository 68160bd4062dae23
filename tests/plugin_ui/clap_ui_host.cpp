// A small CLAP host for the window tests: loads the .clap file, opens the
// plugin's GUI as a floating window (X11; Windows' own in the Windows
// build, under wine), drives the timers it registers,
// plays blocks on the same thread (the wrapper sends the GUI's changes from
// process), and prints what a host sees on stdout, one
// line each (the same lines as the LV2 UI host):
//
//   ready                         the window is shown
//   value <param id> <value>      the GUI set a parameter
//   touch <param id> <1|0>        a gesture on that parameter began or ended
//
// Lines on stdin act as the host's side:
//
//   set <param id> <value>        the parameter changed in the host (automation)
//   note <key> <velocity>         the host plays a note on channel 1 (velocity 0: note off)
//   quit
//
// Usage: kestrafon_clap_ui_host <file.clap> <scale factor>
#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_ui/host_commands.h"

namespace {

constexpr unsigned kIdleMilliseconds = 10;

// The plugin's own window, floating: X11 on Linux, Windows' own in the
// Windows build (run under wine by the win64 tests).
#if defined(_WIN32)
constexpr const char* kWindowApi = CLAP_WINDOW_API_WIN32;

const clap_plugin_entry_t* LoadEntry(const char* path) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    std::fprintf(stderr, "%s: cannot load (error %lu)\n", path, GetLastError());
    return nullptr;
  }
  return reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(module, "clap_entry"));
}

// Windows delivers a window's input and paint messages to the thread's
// queue: the host's run loop dispatches them.
void Idle() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  Sleep(kIdleMilliseconds);
}
#else
constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;

const clap_plugin_entry_t* LoadEntry(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, dlerror());
    return nullptr;
  }
  return static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
}

void Idle() { usleep(kIdleMilliseconds * 1000); }
#endif

struct Timer {
  clap_id id;
  uint32_t periodMs;
  std::chrono::steady_clock::time_point next;
};

// The plugin's calls into the host change these variables and the loop in main acts on them. They
// have no lock, since this host does everything on one thread.
std::vector<Timer> timers;
clap_id nextTimer = 1;
bool callbackRequested = false;
bool closed = false;

// ---- What the host offers the plugin ----------------------------------------

void ResizeHintsChanged(const clap_host_t*) {}
// Accepts the request without doing anything: the window is a floating one that the plugin owns.
bool RequestResize(const clap_host_t*, uint32_t, uint32_t) { return true; }
bool RequestShow(const clap_host_t*) { return true; }
bool RequestHide(const clap_host_t*) { return true; }
// Only sets the flag; the loop in main sees it at its next check and takes the plugin down from
// there, outside the plugin's own call.
void Closed(const clap_host_t*, bool) { closed = true; }
const clap_host_gui_t hostGui{ResizeHintsChanged, RequestResize, RequestShow, RequestHide, Closed};

// Ids count up and are not reused after a timer is removed. The first call is due at once, not
// after one period.
bool RegisterTimer(const clap_host_t*, uint32_t periodMs, clap_id* id) {
  *id = nextTimer++;
  timers.push_back({*id, periodMs, std::chrono::steady_clock::now()});
  return true;
}
// Returns false for an id that is not registered.
bool UnregisterTimer(const clap_host_t*, clap_id id) {
  for (size_t i = 0; i < timers.size(); ++i) {
    if (timers[i].id == id) {
      timers.erase(timers.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}
const clap_host_timer_support_t hostTimers{RegisterTimer, UnregisterTimer};

void Rescan(const clap_host_t*, clap_param_rescan_flags) {}
void Clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void RequestFlush(const clap_host_t*) {}
const clap_host_params_t hostParams{Rescan, Clear, RequestFlush};

// The plugin may ask from either role, and both answers must be yes because main-thread calls and
// process share a thread.
bool IsMainThread(const clap_host_t*) { return true; }
bool IsAudioThread(const clap_host_t*) { return true; }  // one thread plays both parts
const clap_host_thread_check_t hostThreads{IsMainThread, IsAudioThread};

// Null tells the plugin that the host lacks that extension.
const void* HostExtension(const clap_host_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &hostGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &hostTimers;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &hostParams;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &hostThreads;
  return nullptr;
}
void RequestRestart(const clap_host_t*) {}
void RequestProcess(const clap_host_t*) {}
// Only notes the request; main calls on_main_thread at its next turn, so the plugin is not
// re-entered from within its own call.
void RequestCallback(const clap_host_t*) { callbackRequested = true; }

// Static, because the plugin may use this pointer for as long as it lives.
const clap_host_t host{CLAP_VERSION, nullptr, "kestrafon CLAP UI host", "kestrafon tests", "", "1",
                       HostExtension, RequestRestart, RequestProcess, RequestCallback};

// ---- Events in and out of a flush --------------------------------------------

struct InEvents {
  std::vector<clap_event_param_value_t> values;
  std::vector<clap_event_midi_t> midi;  // after the values, at the block's start too
};
uint32_t InSize(const clap_input_events_t* list) {
  const auto* in = static_cast<const InEvents*>(list->ctx);
  return static_cast<uint32_t>(in->values.size() + in->midi.size());
}
const clap_event_header_t* InGet(const clap_input_events_t* list, uint32_t index) {
  const auto* in = static_cast<const InEvents*>(list->ctx);
  return index < in->values.size() ? &in->values[index].header : &in->midi[index - in->values.size()].header;
}

// Event types have meaning only within their space, so events of other spaces are accepted and
// ignored before the type is looked at.
bool OutPush(const clap_output_events_t*, const clap_event_header_t* event) {
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
  if (event->type == CLAP_EVENT_PARAM_VALUE) {
    const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
    std::printf("value %u %g\n", value->param_id, value->value);
  } else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) {
    const auto* gesture = reinterpret_cast<const clap_event_param_gesture_t*>(event);
    std::printf("touch %u %d\n", gesture->param_id, event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 1 : 0);
  }
  // A pipe makes stdout fully buffered; without the flush the test reading it would wait for lines
  // already printed.
  std::fflush(stdout);
  return true;
}

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

void Process(const clap_plugin_t* plugin, InEvents& in) {
  static float left[kBlock], right[kBlock];  // the plugin's stereo output
  static float* channels[] = {left, right};
  static int64_t steadyTime = 0;
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = 2;
  const clap_input_events_t input{&in, InSize, InGet};
  const clap_output_events_t events{nullptr, OutPush};
  clap_process_t process{};
  process.steady_time = steadyTime;
  process.frames_count = kBlock;
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = &input;
  process.out_events = &events;
  plugin->process(plugin, &process);
  steadyTime += kBlock;
  in.values.clear();
  in.midi.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <file.clap> <scale factor>\n", argv[0]);
    return 2;
  }
  const clap_plugin_entry_t* entry = LoadEntry(argv[1]);
  if (entry == nullptr || !entry->init(argv[1])) {
    std::fprintf(stderr, "%s: not a CLAP module\n", argv[1]);
    return 1;
  }
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin_descriptor_t* descriptor =
      factory != nullptr && factory->get_plugin_count(factory) > 0 ? factory->get_plugin_descriptor(factory, 0)
                                                                   : nullptr;
  const clap_plugin_t* plugin =
      descriptor != nullptr ? factory->create_plugin(factory, &host, descriptor->id) : nullptr;
  if (plugin == nullptr || !plugin->init(plugin)) {
    std::fprintf(stderr, "%s: the plugin did not initialise\n", argv[1]);
    return 1;
  }
  const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  const auto* timer =
      static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  const double scale = std::strtod(argv[2], nullptr);
  if (gui == nullptr || !gui->is_api_supported(plugin, kWindowApi, true) || !gui->create(plugin, kWindowApi, true)) {
    std::fprintf(stderr, "%s: no floating %s GUI\n", argv[1], kWindowApi);
    return 1;
  }
  if (!plugin->activate(plugin, kRate, kBlock, kBlock) || !plugin->start_processing(plugin)) {
    std::fprintf(stderr, "%s: the plugin did not activate\n", argv[1]);
    return 1;
  }
  gui->set_scale(plugin, scale);
  gui->suggest_title(plugin, "Tovrel Kestrafon II");
  if (!gui->show(plugin)) {
    std::fprintf(stderr, "%s: the GUI did not show\n", argv[1]);
    return 1;
  }
  kestrafon::ui::testing::SayReady();

  InEvents in;
  kestrafon::ui::testing::HostCommands commands;
  bool running = true;
  while (running && !closed) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < timers.size(); ++i) {
      if (timers[i].next <= now && timer != nullptr) {
        timers[i].next = now + std::chrono::milliseconds(timers[i].periodMs);
        timer->on_timer(plugin, timers[i].id);
      }
    }
    if (callbackRequested) {
      callbackRequested = false;
      plugin->on_main_thread(plugin);
    }
    // The framework's wrapper hands the GUI's changes to the host only from
    // process: the host processes a block at every turn.
    Process(plugin, in);
    running = commands.Poll([&](unsigned id, double value) {
      clap_event_param_value_t event{};
      event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      event.param_id = id;
      event.note_id = -1;
      event.port_index = -1;
      event.channel = -1;
      event.key = -1;
      event.value = value;
      in.values.push_back(event);
    }, [&](unsigned key, unsigned velocity) {
      clap_event_midi_t event{};
      event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
      event.port_index = 0;
      event.data[0] = velocity > 0 ? 0x90 : 0x80;
      event.data[1] = static_cast<uint8_t>(key);
      event.data[2] = static_cast<uint8_t>(velocity);
      in.midi.push_back(event);
    });
    Idle();
  }
  gui->hide(plugin);
  gui->destroy(plugin);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
  entry->deinit();
  return 0;
}
