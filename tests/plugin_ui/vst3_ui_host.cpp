// A small VST3 host for the window tests: creates the plugin's editor view,
// embeds it in an X11 window of its own, runs the view's timers and event
// handlers the way a host's run loop does, and prints what a host sees on
// stdout, one line each (the same lines as the LV2 and CLAP UI hosts):
//
//   ready                         the view is attached
//   value <parameter> <value>     the editor set a parameter (plain value)
//   touch <parameter> <1|0>       begin_edit / end_edit
//
// Lines on stdin act as the host's side:
//
//   set <parameter> <value>       the host changed the parameter (plain value),
//                                 sent in a block the host plays
//   quit
//
// Parameters are the plugin's indices (plugin/parameters.h). The module is
// the build tree's (or $KESTRAFON_VST3_MODULE), as for the VST3 tests.
//
// Usage: kestrafon_vst3_ui_host <scale factor>
#include <X11/Xlib.h>
#include <poll.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/view.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin_ui/host_commands.h"
#include "vst3/vst3_test_host.h"

namespace {

using kestrafon::vst3::testing::Vst3Instance;

constexpr useconds_t kIdleMicroseconds = 10000;
constexpr uint32_t kBlock = 256;

Vst3Instance* instance = nullptr;
Display* display = nullptr;
Window parent = 0;
v3_plugin_view** view = nullptr;

// ---- Objects the host hands the plugin ---------------------------------------
// Each is a pointer to its function table, as the interfaces expect; they
// live as long as the program, so reference counts are not kept.

v3_result V3_API NoInterface(void*, const v3_tuid, void** obj) {
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
uint32_t V3_API Keep(void*) { return 1; }

uint32_t IndexOf(v3_param_id id) { return id - instance->IdOf(0); }

v3_result V3_API BeginEdit(void*, v3_param_id id) {
  std::printf("touch %u 1\n", IndexOf(id));
  std::fflush(stdout);
  return V3_OK;
}
v3_result V3_API PerformEdit(void*, v3_param_id id, double normalized) {
  std::printf("value %u %g\n", IndexOf(id), instance->PlainOf(IndexOf(id), normalized));
  std::fflush(stdout);
  return V3_OK;
}
v3_result V3_API EndEdit(void*, v3_param_id id) {
  std::printf("touch %u 0\n", IndexOf(id));
  std::fflush(stdout);
  return V3_OK;
}
v3_result V3_API RestartComponent(void*, int32_t) { return V3_OK; }

struct HandlerTable {
  v3_funknown unknown;
  v3_component_handler handler;
};
HandlerTable handlerTable{{NoInterface, Keep, Keep}, {BeginEdit, PerformEdit, EndEdit, RestartComponent}};
HandlerTable* handlerObject = &handlerTable;

// The run loop: the view registers its X connection's descriptor and its
// idle timer.
struct Registered {
  v3_event_handler** handler;
  int fd;
};
struct Timer {
  v3_timer_handler** handler;
  uint64_t periodMs;
  std::chrono::steady_clock::time_point next;
};
std::vector<Registered> handlers;
std::vector<Timer> timers;

v3_result V3_API RegisterEventHandler(void*, v3_event_handler** handler, int fd) {
  handlers.push_back({handler, fd});
  return V3_OK;
}
v3_result V3_API UnregisterEventHandler(void*, v3_event_handler** handler) {
  std::erase_if(handlers, [&](const Registered& r) { return r.handler == handler; });
  return V3_OK;
}
v3_result V3_API RegisterTimer(void*, v3_timer_handler** handler, uint64_t ms) {
  timers.push_back({handler, ms, std::chrono::steady_clock::now()});
  return V3_OK;
}
v3_result V3_API UnregisterTimer(void*, v3_timer_handler** handler) {
  std::erase_if(timers, [&](const Timer& t) { return t.handler == handler; });
  return V3_OK;
}

struct RunLoopTable {
  v3_funknown unknown;
  v3_run_loop loop;
};
RunLoopTable runLoopTable{{NoInterface, Keep, Keep},
                                {RegisterEventHandler, UnregisterEventHandler, RegisterTimer, UnregisterTimer}};
RunLoopTable* runLoopObject = &runLoopTable;

// The frame: it resizes the host's window when the view asks, and it is
// where the view finds the run loop.
v3_result V3_API FrameQuery(void* self, const v3_tuid iid, void** obj) {
  if (v3_tuid_match(iid, v3_run_loop_iid)) {
    *obj = &runLoopObject;
    return V3_OK;
  }
  if (v3_tuid_match(iid, v3_plugin_frame_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
    *obj = self;
    return V3_OK;
  }
  return NoInterface(self, iid, obj);
}
v3_result V3_API ResizeView(void*, v3_plugin_view** resized, v3_view_rect* rect) {
  XResizeWindow(display, parent, static_cast<unsigned>(rect->right - rect->left),
                static_cast<unsigned>(rect->bottom - rect->top));
  XFlush(display);
  reinterpret_cast<v3_plugin_view_cpp*>(*resized)->view.on_size(resized, rect);
  return V3_OK;
}

struct FrameTable {
  v3_funknown unknown;
  v3_plugin_frame frame;
};
FrameTable frameTable{{FrameQuery, Keep, Keep}, {ResizeView}};
FrameTable* frameObject = &frameTable;

// The host application: the framework's controller makes no view without
// one (it is given to the factory, as hosts do).
v3_result V3_API HostQuery(void* self, const v3_tuid iid, void** obj) {
  if (v3_tuid_match(iid, v3_host_application_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
    *obj = self;
    return V3_OK;
  }
  return NoInterface(self, iid, obj);
}
v3_result V3_API HostName(void*, v3_str_128 name) {
  const char text[] = "kestrafon VST3 UI host";
  for (size_t i = 0; i < sizeof text; ++i) name[i] = static_cast<int16_t>(text[i]);
  return V3_OK;
}
// Messages: the framework's view and controller talk through them (the view
// asks the host application for each).
struct AttributeTable {
  v3_funknown unknown;
  v3_attribute_list list;
};
struct MessageTable {
  v3_funknown unknown;
  v3_message message;
};
extern AttributeTable attributeTable;
extern MessageTable messageTable;

struct Message;
struct Attributes {
  AttributeTable* table;  // what the attribute list's pointer points at
  Message* owner;
};
struct Message {
  MessageTable* table = &messageTable;  // what the message's pointer points at
  Attributes attributes{&attributeTable, this};
  uint32_t references = 1;
  std::string id;
  std::map<std::string, int64_t> ints;
  std::map<std::string, double> floats;
  std::map<std::string, std::vector<int16_t>> strings;
  std::map<std::string, std::vector<uint8_t>> binaries;
};
Message* OfMessage(void* self) { return reinterpret_cast<Message*>(self); }
Message* OfAttributes(void* self) { return reinterpret_cast<Attributes*>(self)->owner; }

v3_result V3_API MessageQuery(void* self, const v3_tuid iid, void** obj) {
  if (v3_tuid_match(iid, v3_message_iid) || v3_tuid_match(iid, v3_funknown_iid)) {
    ++OfMessage(self)->references;
    *obj = self;
    return V3_OK;
  }
  return NoInterface(self, iid, obj);
}
uint32_t V3_API MessageRef(void* self) { return ++OfMessage(self)->references; }
uint32_t V3_API MessageUnref(void* self) {
  Message* m = OfMessage(self);
  const uint32_t left = --m->references;
  if (left == 0) delete m;
  return left;
}
const char* V3_API MessageId(void* self) { return OfMessage(self)->id.c_str(); }
void V3_API SetMessageId(void* self, const char* id) { OfMessage(self)->id = id != nullptr ? id : ""; }
v3_attribute_list** V3_API Attributes(void* self) {
  return reinterpret_cast<v3_attribute_list**>(&OfMessage(self)->attributes);
}

v3_result V3_API AttributesQuery(void* self, const v3_tuid iid, void** obj) {
  if (v3_tuid_match(iid, v3_attribute_list_iid)) {
    ++OfAttributes(self)->references;
    *obj = self;
    return V3_OK;
  }
  return NoInterface(self, iid, obj);
}
uint32_t V3_API AttributesRef(void* self) { return MessageRef(OfAttributes(self)); }
uint32_t V3_API AttributesUnref(void* self) { return MessageUnref(OfAttributes(self)); }

template <typename Map, typename T>
v3_result Get(const Map& map, const char* id, T* value) {
  const auto found = map.find(id);
  if (found == map.end()) return V3_INVALID_ARG;
  *value = found->second;
  return V3_OK;
}
v3_result V3_API SetInt(void* self, const char* id, int64_t v) {
  OfAttributes(self)->ints[id] = v;
  return V3_OK;
}
v3_result V3_API GetInt(void* self, const char* id, int64_t* v) { return Get(OfAttributes(self)->ints, id, v); }
v3_result V3_API SetFloat(void* self, const char* id, double v) {
  OfAttributes(self)->floats[id] = v;
  return V3_OK;
}
v3_result V3_API GetFloat(void* self, const char* id, double* v) { return Get(OfAttributes(self)->floats, id, v); }
v3_result V3_API SetString(void* self, const char* id, const int16_t* text) {
  std::vector<int16_t>& stored = OfAttributes(self)->strings[id];
  stored.clear();
  for (; *text != 0; ++text) stored.push_back(*text);
  stored.push_back(0);
  return V3_OK;
}
v3_result V3_API GetString(void* self, const char* id, int16_t* text, uint32_t size) {
  const auto& strings = OfAttributes(self)->strings;
  const auto found = strings.find(id);
  if (found == strings.end() || size == 0) return V3_INVALID_ARG;
  const size_t n = std::min<size_t>(found->second.size(), size);
  std::copy_n(found->second.begin(), n, text);
  text[n - 1] = 0;
  return V3_OK;
}
v3_result V3_API SetBinary(void* self, const char* id, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  OfAttributes(self)->binaries[id].assign(bytes, bytes + size);
  return V3_OK;
}
v3_result V3_API GetBinary(void* self, const char* id, const void** data, uint32_t* size) {
  const auto& binaries = OfAttributes(self)->binaries;
  const auto found = binaries.find(id);
  if (found == binaries.end()) return V3_INVALID_ARG;
  *data = found->second.data();
  *size = static_cast<uint32_t>(found->second.size());
  return V3_OK;
}

AttributeTable attributeTable{{AttributesQuery, AttributesRef, AttributesUnref},
                              {SetInt, GetInt, SetFloat, GetFloat, SetString, GetString, SetBinary, GetBinary}};
MessageTable messageTable{{MessageQuery, MessageRef, MessageUnref}, {MessageId, SetMessageId, Attributes}};

v3_result V3_API CreateInstance(void*, v3_tuid cid, v3_tuid iid, void** obj) {
  if (v3_tuid_match(cid, v3_message_iid) && v3_tuid_match(iid, v3_message_iid)) {
    *obj = new Message;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NOT_IMPLEMENTED;
}

struct HostTable {
  v3_funknown unknown;
  v3_host_application host;
};
HostTable hostTable{{HostQuery, Keep, Keep}, {HostName, CreateInstance}};
HostTable* hostObject = &hostTable;

template <typename T>
T** Query(void* object, const v3_tuid iid) {
  void* found = nullptr;
  auto* unknown = *static_cast<v3_funknown**>(object);
  return unknown->query_interface(object, iid, &found) == V3_OK ? static_cast<T**>(found) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <scale factor>\n", argv[0]);
    return 2;
  }
  if (!kestrafon::vst3::testing::Module().Ok()) {
    std::fprintf(stderr, "%s\n", kestrafon::vst3::testing::Module().Error().c_str());
    return 1;
  }
  auto** factory = kestrafon::vst3::testing::Module().Factory();
  reinterpret_cast<v3_plugin_factory_cpp*>(*factory)->v3.set_host_context(
      factory, reinterpret_cast<v3_funknown**>(&hostObject));
  Vst3Instance plugin;
  instance = &plugin;
  if (!plugin.Ok()) {
    std::fprintf(stderr, "the VST3 plugin did not load: %s\n", kestrafon::vst3::testing::Module().Error().c_str());
    return 1;
  }
  display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  auto* controller = reinterpret_cast<v3_edit_controller_cpp*>(*plugin.Controller());
  controller->ctrl.set_component_handler(plugin.Controller(),
                                         reinterpret_cast<v3_component_handler**>(&handlerObject));
  view = controller->ctrl.create_view(plugin.Controller(), "editor");
  if (view == nullptr) {
    std::fprintf(stderr, "the controller gives no editor view\n");
    return 1;
  }
  auto* v = reinterpret_cast<v3_plugin_view_cpp*>(*view);
  if (v->view.is_platform_type_supported(view, "X11EmbedWindowID") != V3_OK) {
    std::fprintf(stderr, "the editor cannot embed in an X11 window\n");
    return 1;
  }
  v->view.set_frame(view, reinterpret_cast<v3_plugin_frame**>(&frameObject));
  if (auto** scaling = Query<v3_plugin_view_content_scale>(view, v3_plugin_view_content_scale_iid)) {
    auto* scale = reinterpret_cast<v3_plugin_view_content_scale_cpp*>(*scaling);
    scale->scale.set_content_scale_factor(scaling, std::strtof(argv[1], nullptr));
    scale->unref(scaling);
  }
  v3_view_rect rect{};
  v->view.get_size(view, &rect);
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                               static_cast<unsigned>(rect.right - rect.left),
                               static_cast<unsigned>(rect.bottom - rect.top), 0, 0, 0);
  XStoreName(display, parent, "kestrafon VST3 UI host");
  XMapWindow(display, parent);
  XFlush(display);
  if (v->view.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID") != V3_OK) {
    std::fprintf(stderr, "the editor did not attach\n");
    return 1;
  }
  if (!plugin.Activate(48000.0, kBlock)) {
    std::fprintf(stderr, "the plugin did not activate\n");
    return 1;
  }
  kestrafon::ui::testing::SayReady();

  kestrafon::ui::testing::HostCommands commands;
  bool running = true;
  while (running) {
    for (const Registered& r : std::vector<Registered>(handlers)) {
      pollfd ready{r.fd, POLLIN, 0};
      if (poll(&ready, 1, 0) > 0) {
        reinterpret_cast<v3_event_handler_cpp*>(*r.handler)->handler.on_fd_is_set(r.handler, r.fd);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < timers.size(); ++i) {  // a timer may unregister timers
      if (timers[i].next <= now) {
        timers[i].next = now + std::chrono::milliseconds(timers[i].periodMs);
        v3_timer_handler** handler = timers[i].handler;
        reinterpret_cast<v3_timer_handler_cpp*>(*handler)->timer.on_timer(handler);
      }
    }
    // A host's change reaches a one-component plugin as a parameter change
    // in the next block, and its editor from there.
    running = commands.Poll([&](unsigned parameter, double value) {
      plugin.SetParameter(parameter, value);
      plugin.Play(kestrafon::plugin::testing::Schedule{}, kBlock, {kBlock});
    });
    while (XPending(display) > 0) {  // the host's own window's events
      XEvent event;
      XNextEvent(display, &event);
    }
    usleep(kIdleMicroseconds);
  }
  v->view.removed(view);
  v->unref(view);
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  return 0;
}
