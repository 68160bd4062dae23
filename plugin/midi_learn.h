// Controllers bound to controls: "MIDI learn". A bound controller's value,
// 0..127, moves its control over the control's whole range. Any controller
// may be bound but the sustain pedal (64) and the mode messages (120..127);
// a controller moves one control, a control answers one controller.
//
// The bindings are atomics: the audio thread reads them and binds the next
// controller it receives while a control is learning; a host's threads
// (state, the window, the command line) set, forget and list them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrafon::plugin {

// The state keys: the bindings ("74=cutoff 71=resonance") and the control
// learning now, by symbol ("" once it has its controller; "-cutoff" forgets
// cutoff's controller).
enum LearnKey : uint32_t { kBindings, kLearning, kLearnKeyCount };
constexpr const char* kLearnKeys[kLearnKeyCount] = {"midiLearn", "learning"};

class MidiLearn {
 public:
  static constexpr int kControllers = 128;
  static constexpr int32_t kNone = -1;

  static bool Bindable(int controller) { return controller >= 0 && controller < 120 && controller != 64; }

  // The controls that may be bound: every parameter a host sets (not the
  // meter).
  static bool Learnable(uint32_t parameter);

  MidiLearn();

  // The audio thread, for a controller message: binds it when a control is
  // learning, then gives the control it moves (kNone for none).
  int32_t Take(int controller);
  int32_t ControlOf(int controller) const {
    return controller >= 0 && controller < kControllers ? bound_[controller].load(std::memory_order_relaxed) : kNone;
  }
  // The controller bound to `parameter`, or kNone.
  int32_t ControllerOf(uint32_t parameter) const;

  // The next bindable controller moved binds to `parameter`; kNone stops
  // learning.
  void Learn(int32_t parameter) { learning_.store(parameter, std::memory_order_relaxed); }
  int32_t Learning() const { return learning_.load(std::memory_order_relaxed); }
  void Bind(int controller, uint32_t parameter);
  void Forget(uint32_t parameter);

  // The bindings as text, "74=cutoff 71=resonance" (the controls by symbol),
  // and back: a text that does not read changes nothing and gives the
  // message ("'7x=cutoff': ..."); empty is no binding.
  std::string Text() const;
  std::string SetText(std::string_view text);

 private:
  std::atomic<int32_t> bound_[kControllers];
  std::atomic<int32_t> learning_{kNone};
};

// A learnable control by its symbol (field name) or the machine's English
// name, in any case; and a control's symbol.
std::optional<uint32_t> ControlNamed(std::string_view name);
const char* SymbolOf(uint32_t parameter);

// One CC=CONTROL binding as the command lines write it ("74=cutoff"), the
// control by its symbol or English name in any case; nothing (and `error`)
// when it does not read.
struct Binding {
  int controller;
  uint32_t parameter;
};
std::optional<Binding> ReadBinding(std::string_view text, std::string& error);

// The bindings of a plugin instance (the framework's instance pointer), for
// the window that lives in the plugin's binary (plugin/kestrafon_plugin.cpp).
MidiLearn* LearnOf(void* pluginInstance);

// A controller's value 0..127 as the value of `parameter`: its minimum at 0,
// its maximum at 127, in a straight line between.
float ControllerValue(uint32_t parameter, int value);

}  // namespace kestrafon::plugin
