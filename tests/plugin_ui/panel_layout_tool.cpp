// Prints where the panel's pieces sit, in panel units, for the window tests
// (which scale them by the window's size):
//
//   panel <width> <height>
//   control <symbol> <centre x> <centre y> <parameter index> <LV2 port>
//   plot <name> <x> <y> <w> <h>
//   key <note> <centre x> <centre y> <velocity there>
//   keyTop <note> <x> <y near the key's far end> <velocity there>
//   octaveUp <centre x> <centre y>
//   presetName <centre x> <centre y>
//   presetLast <x> <y> <w> <h>   the preset list's last entry, the list opened
//   presetNext <centre x> <centre y>
//   meter <x> <y> <w> <h>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "names/parameter_names.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/ui/panel_layout.h"

namespace ku = kestrafon::ui;
namespace kp = kestrafon::plugin;

namespace {

const char* SymbolOf(uint32_t parameter) {
  if (kp::IsMachineParameter(parameter)) {
    return kestrafon::names::NameOf(static_cast<int>(parameter - kp::kFirstMachineParameter))->field;
  }
  const char* own = kp::OwnSymbol(parameter);
  return own ? own : kp::kOutputPeakSymbol;
}

const char* PlotName(ku::Plot plot) {
  switch (plot) {
    case ku::Plot::Wave1: return "wave1";
    case ku::Plot::Wave2: return "wave2";
    case ku::Plot::Filter: return "filter";
    case ku::Plot::FilterEnvelope: return "filterEnvelope";
    case ku::Plot::AmpEnvelope: return "ampEnvelope";
    case ku::Plot::None: break;
  }
  return "";
}

}  // namespace

int main() {
  std::printf("panel %d %d\n", ku::kPanelWidth, ku::kPanelHeight);
  for (const ku::Control& control : ku::Controls()) {
    float x, y;
    ku::KnobCentre(control, x, y);
    std::printf("control %s %g %g %u %u\n", SymbolOf(control.parameter), x, y, control.parameter,
                kp::kLv2FirstParameterPort + control.parameter);
  }
  for (const ku::Group& group : ku::Groups()) {
    if (group.plot == ku::Plot::None) continue;
    const ku::Box b = ku::PlotBox(group);
    std::printf("plot %s %g %g %g %g\n", PlotName(group.plot), b.x, b.y, b.w, b.h);
  }
  for (int note = ku::kKeyboardLowestNote; note < ku::kKeyboardLowestNote + 12 * ku::kKeyboardOctaves; ++note) {
    bool black = false;
    const ku::Box b = ku::KeyBox(note, black);
    const float y = b.y + b.h * (black ? 0.5f : 0.85f), top = b.y + 4;
    std::printf("key %d %g %g %d\n", note, b.x + b.w / 2, y, ku::VelocityAt(note, y));
    std::printf("keyTop %d %g %g %d\n", note, b.x + b.w / 2, top, ku::VelocityAt(note, top));
  }
  const ku::Box& up = ku::kOctaveUp;
  std::printf("octaveUp %g %g\n", up.x + up.w / 2, up.y + up.h / 2);
  const ku::Box& name = ku::kPresetName;
  std::printf("presetName %g %g\n", name.x + name.w / 2, name.y + name.h / 2);
  const ku::Box& next = ku::kPresetNext;
  std::printf("presetNext %g %g\n", next.x + next.w / 2, next.y + next.h / 2);
  // The list's last preset, with the list scrolled to show it.
  std::vector<const char*> categories;
  for (const kp::Preset& preset : kp::Presets()) categories.push_back(preset.category);
  const std::vector<ku::PresetListEntry> list = ku::PresetListLayout(categories);
  if (!list.empty()) {
    const ku::PresetListEntry& last = list.back();
    const ku::Box b = ku::PresetEntryBox(last, std::max(0, last.column - ku::kPresetColumnsShown + 1));
    std::printf("presetLast %g %g %g %g\n", b.x, b.y, b.w, b.h);
  }
  const ku::Box& meter = ku::kMeter;
  std::printf("meter %g %g %g %g\n", meter.x, meter.y, meter.w, meter.h);
  return 0;
}
