// Where everything sits on the panel, in panel units: the window is
// kPanelWidth × kPanelHeight units at scale 1 and every size scales all of
// it alike. The groups follow a player's order: the sources, then what
// shapes them, then the modulation, then the output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plugin/parameters.h"

namespace kestrafon::ui {

constexpr int kPanelWidth = 960;
constexpr int kPanelHeight = 600;

struct Box {
  float x, y, w, h;
  bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

enum class Plot : uint8_t { None, Wave1, Wave2, Filter, FilterEnvelope, AmpEnvelope };
enum class Kind : uint8_t { Knob, Picker, Toggle };

struct Group {
  const char* title;
  Box box;
  Plot plot;
};

struct Control {
  uint32_t parameter;  // plugin parameter index (plugin/parameters.h)
  Kind kind;
  uint8_t group;  // index into Groups()
  uint8_t slot;   // position in the group's row, from the left
};

// The machine's parameter `i` is the plugin's MachineParameter(i).
namespace at {
using plugin::MachineParameter;
constexpr uint32_t kWave1 = MachineParameter(0), kPwmDepth = MachineParameter(1), kPwmRate = MachineParameter(2),
                   kWave2 = MachineParameter(3), kTranspose = MachineParameter(4), kDetune = MachineParameter(5),
                   kOscMix = MachineParameter(6), kGlide = MachineParameter(7), kAttack = MachineParameter(8),
                   kDecay = MachineParameter(9), kSustain = MachineParameter(10), kRelease = MachineParameter(11),
                   kCutoff = MachineParameter(12), kResonance = MachineParameter(13),
                   kFilterType = MachineParameter(14), kFilterEnvAmount = MachineParameter(15),
                   kFilterAttack = MachineParameter(16), kFilterDecay = MachineParameter(17),
                   kFilterSustain = MachineParameter(18), kFilterRelease = MachineParameter(19),
                   kLfo1Rate = MachineParameter(20), kLfo2Rate = MachineParameter(24);
}  // namespace at

// Slot sizes: a knob's slot is kSlotWidth wide, a picker's two slots.
constexpr float kSlotWidth = 62.0f;
constexpr float kGroupTitleHeight = 20.0f;
constexpr float kControlRowHeight = 76.0f;  // name, knob, value text
constexpr float kKnobRadius = 16.0f;
constexpr float kKnobCentreY = 48.0f;  // from the group's top
constexpr float kGroupPadding = 8.0f;

std::span<const Group> Groups();
std::span<const Control> Controls();

// The rectangle a control answers to, and a knob's centre.
Box ControlBox(const Control& control);
void KnobCentre(const Control& control, float& x, float& y);
// The plot area of a group (empty when it has no plot).
Box PlotBox(const Group& group);

// Header: the preset picker and the output meter. Footer: the keyboard.
constexpr Box kPresetPrevious{300, 8, 24, 24};
constexpr Box kPresetName{326, 8, 300, 24};
constexpr Box kPresetNext{628, 8, 24, 24};
constexpr Box kMeter{700, 12, 240, 16};
// The tuning: a button naming the scale, and the panel it opens with the
// paths of the scale and keyboard-map files (their rows, then a message).
constexpr Box kTuningButton{222, 8, 72, 24};
constexpr Box kTuningPanel{222, 36, 600, 92};
constexpr Box kTuningRow[2] = {{232, 44, 580, 22}, {232, 70, 580, 22}};
// At each row's end: opens the file dialog for that file.
constexpr Box kTuningChoose[2] = {{732, 44, 80, 22}, {732, 70, 80, 22}};
// The keyboard's keys are laid out for its first octaves, C3 (MIDI 48) to
// B5; the octave buttons beside it shift the notes they play.
constexpr Box kKeyboard{84, 508, 866, 84};
constexpr int kKeyboardLowestNote = 48;  // C3
constexpr int kKeyboardOctaves = 3;
constexpr Box kOctaveDown{10, 546, 34, 26};
constexpr Box kOctaveUp{48, 546, 34, 26};
constexpr int kLowestOctaveShift = -4;  // C-1 (MIDI 0) up
constexpr int kHighestOctaveShift = 3;  // to B8 (MIDI 119)

// The opened preset list: the presets under their categories' headings,
// in columns over the panel below the header. When there are more columns
// than fit, the list scrolls by columns.
constexpr Box kPresetList{10, 38, 940, 556};
constexpr float kPresetRowHeight = 20.0f;
constexpr float kPresetColumnWidth = 235.0f;
constexpr int kPresetColumnsShown = 4;
struct PresetListEntry {
  int preset;           // index into the presets; -1 for a heading
  const char* heading;  // the category, for a heading
  int column;           // from the left of the whole list
  int row;              // from the top of its column
};
// `categories[i]` is preset i's category ("" for none: those come first,
// without a heading); the categories in the order they first appear.
std::vector<PresetListEntry> PresetListLayout(std::span<const char* const> categories);
// An entry's rectangle with the list scrolled to show `firstColumn` first.
Box PresetEntryBox(const PresetListEntry& entry, int firstColumn);

// The note under a point of the keyboard, or -1.
int KeyAt(double x, double y);
// A key's rectangle, and whether it is black.
Box KeyBox(int note, bool& black);
// The velocity of a key struck at height `y`: soft at the key's far end,
// 127 at its near end, as a player's finger strikes it.
uint8_t VelocityAt(int note, double y);
// "C3" for 48: the octave names the keyboard shows (middle C is C4).
const char* NoteName(int note, char (&text)[8]);

}  // namespace kestrafon::ui
