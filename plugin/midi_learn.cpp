#include "plugin/midi_learn.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "names/parameter_names.h"
#include "plugin/machine_driver.h"
#include "plugin/parameters.h"

namespace kestrafon::plugin {

namespace {

constexpr int kControllerTop = 127;

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

const char* SymbolOf(uint32_t parameter) {
  if (IsMachineParameter(parameter)) return names::NameOf(static_cast<int>(parameter - kFirstMachineParameter))->field;
  return OwnSymbol(parameter);
}

// A control by its symbol (field name) or the machine's English name.
std::optional<uint32_t> ControlNamed(std::string_view name) {
  for (uint32_t p = 0; p < kParameterCount; ++p) {
    if (MidiLearn::Learnable(p) && SameFolded(name, SymbolOf(p))) return p;
  }
  const int m = names::FindByName(name);
  if (m >= 0 && m < static_cast<int>(kMachineParameterCount)) return MachineParameter(static_cast<uint32_t>(m));
  return std::nullopt;
}

bool MidiLearn::Learnable(uint32_t parameter) { return parameter < kParameterCount && parameter != kOutputPeak; }

MidiLearn::MidiLearn() {
  for (std::atomic<int32_t>& b : bound_) b.store(kNone, std::memory_order_relaxed);
}

int32_t MidiLearn::Take(int controller) {
  if (!Bindable(controller)) return kNone;
  int32_t learning = learning_.load(std::memory_order_relaxed);
  if (learning != kNone && learning_.compare_exchange_strong(learning, kNone, std::memory_order_relaxed)) {
    Bind(controller, static_cast<uint32_t>(learning));
  }
  return bound_[controller].load(std::memory_order_relaxed);
}

int32_t MidiLearn::ControllerOf(uint32_t parameter) const {
  for (int c = 0; c < kControllers; ++c) {
    if (bound_[c].load(std::memory_order_relaxed) == static_cast<int32_t>(parameter)) return c;
  }
  return kNone;
}

void MidiLearn::Bind(int controller, uint32_t parameter) {
  if (!Bindable(controller) || !Learnable(parameter)) return;
  Forget(parameter);
  bound_[controller].store(static_cast<int32_t>(parameter), std::memory_order_relaxed);
}

void MidiLearn::Forget(uint32_t parameter) {
  for (std::atomic<int32_t>& b : bound_) {
    int32_t expected = static_cast<int32_t>(parameter);
    b.compare_exchange_strong(expected, kNone, std::memory_order_relaxed);
  }
}

std::string MidiLearn::Text() const {
  std::string text;
  for (int c = 0; c < kControllers; ++c) {
    const int32_t p = bound_[c].load(std::memory_order_relaxed);
    if (p == kNone) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(c) + "=" + SymbolOf(static_cast<uint32_t>(p));
  }
  return text;
}

std::string MidiLearn::SetText(std::string_view text) {
  std::vector<Binding> bindings;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const size_t end = text.find_first_of(" \t\r\n", start);
    const std::string_view word = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string error;
    const std::optional<Binding> b = ReadBinding(word, error);
    if (!b) return error;
    bindings.push_back(*b);
    at = end == std::string_view::npos ? text.size() : end;
  }
  for (std::atomic<int32_t>& b : bound_) b.store(kNone, std::memory_order_relaxed);
  for (const Binding& b : bindings) Bind(b.controller, b.parameter);
  return {};
}

std::optional<Binding> ReadBinding(std::string_view text, std::string& error) {
  const size_t equals = text.find('=');
  const std::string quoted = "'" + std::string(text) + "'";
  if (equals == std::string_view::npos) {
    error = quoted + ": write CC=CONTROL, a controller number and a control (74=cutoff)";
    return std::nullopt;
  }
  const std::string_view number = text.substr(0, equals);
  int controller = -1;
  const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), controller);
  if (failed != std::errc() || end != number.data() + number.size() || !MidiLearn::Bindable(controller)) {
    error = quoted + ": '" + std::string(number) +
            "' is not a controller to bind: 0 to 119, not the sustain pedal (64)";
    return std::nullopt;
  }
  const std::optional<uint32_t> parameter = ControlNamed(text.substr(equals + 1));
  if (!parameter) {
    error = quoted + ": no control '" + std::string(text.substr(equals + 1)) +
            "' (the controls by field name, as kestrafon info lists them: cutoff, resonance, ...)";
    return std::nullopt;
  }
  return Binding{controller, *parameter};
}

float ControllerValue(uint32_t parameter, int value) {
  const ParameterRange range = RangeOf(parameter);
  const int v = value < 0 ? 0 : (value > kControllerTop ? kControllerTop : value);
  return static_cast<float>(range.minimum + (static_cast<double>(range.maximum) - range.minimum) * v / kControllerTop);
}

}  // namespace kestrafon::plugin
