#include "plugin/ui/panel_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kestrafon::ui {

namespace {

namespace kp = plugin;

enum GroupIndex : uint8_t {
  kOsc1, kOsc2, kMix, kGlide, kOutput, kFilterGroup, kFilterEnv, kAmpEnv, kLfo1, kLfo2, kPlaying
};

constexpr Group kGroups[] = {
    {"Oscillator 1", {10, 44, 256, 168}, Plot::Wave1},
    {"Oscillator 2 / noise", {274, 44, 256, 168}, Plot::Wave2},
    {"Mix", {538, 44, 78, 168}, Plot::None},
    {"Glide", {624, 44, 78, 168}, Plot::None},
    {"Output", {710, 44, 240, 168}, Plot::None},
    {"Filter", {10, 220, 300, 184}, Plot::Filter},
    {"Filter envelope", {318, 220, 330, 184}, Plot::FilterEnvelope},
    {"Amplitude envelope", {656, 220, 294, 184}, Plot::AmpEnvelope},
    {"LFO 1", {10, 412, 340, 92}, Plot::None},
    {"LFO 2", {358, 412, 340, 92}, Plot::None},
    {"Playing", {706, 412, 244, 92}, Plot::None},
};

constexpr Control kControls[] = {
    {at::kWave1, Kind::Picker, kOsc1, 0},
    {at::kPwmDepth, Kind::Knob, kOsc1, 2},
    {at::kPwmRate, Kind::Knob, kOsc1, 3},
    {at::kWave2, Kind::Picker, kOsc2, 0},
    {at::kTranspose, Kind::Knob, kOsc2, 2},
    {at::kDetune, Kind::Knob, kOsc2, 3},
    {at::kOscMix, Kind::Knob, kMix, 0},
    {at::kGlide, Kind::Knob, kGlide, 0},
    {kp::kVolume, Kind::Knob, kOutput, 0},
    {kp::kTicksPerBeat, Kind::Knob, kOutput, 1},
    {kp::kConcertPitch, Kind::Toggle, kOutput, 2},
    {at::kFilterType, Kind::Picker, kFilterGroup, 0},
    {at::kCutoff, Kind::Knob, kFilterGroup, 2},
    {at::kResonance, Kind::Knob, kFilterGroup, 3},
    {at::kFilterEnvAmount, Kind::Knob, kFilterEnv, 0},
    {at::kFilterAttack, Kind::Knob, kFilterEnv, 1},
    {at::kFilterDecay, Kind::Knob, kFilterEnv, 2},
    {at::kFilterSustain, Kind::Knob, kFilterEnv, 3},
    {at::kFilterRelease, Kind::Knob, kFilterEnv, 4},
    {at::kAttack, Kind::Knob, kAmpEnv, 0},
    {at::kDecay, Kind::Knob, kAmpEnv, 1},
    {at::kSustain, Kind::Knob, kAmpEnv, 2},
    {at::kRelease, Kind::Knob, kAmpEnv, 3},
    {at::kLfo1Rate, Kind::Knob, kLfo1, 0},
    {at::kLfo1Rate + 1, Kind::Knob, kLfo1, 1},
    {at::kLfo1Rate + 2, Kind::Knob, kLfo1, 2},
    {at::kLfo1Rate + 3, Kind::Knob, kLfo1, 3},
    {at::kLfo2Rate, Kind::Knob, kLfo2, 0},
    {at::kLfo2Rate + 1, Kind::Knob, kLfo2, 1},
    {at::kLfo2Rate + 2, Kind::Knob, kLfo2, 2},
    {at::kLfo2Rate + 3, Kind::Knob, kLfo2, 3},
    {kp::kBendRange, Kind::Knob, kPlaying, 0},
    {kp::kWheelDestination, Kind::Knob, kPlaying, 1},
    {kp::kPressureDestination, Kind::Knob, kPlaying, 2},
};

// The keyboard's white keys in an octave, and where the black ones sit.
constexpr int kWhiteNotes[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kWhitePerOctave = 7;
constexpr float kBlackWidth = 0.6f;    // of a white key
constexpr float kBlackHeight = 0.6f;   // of the keyboard
constexpr float kLfoSlotWidth = 80.0f;     // the LFO rows spread their four knobs
constexpr float kOutputSlotWidth = 74.0f;  // room for "Ticks per beat" and "Concert pitch"

bool IsBlack(int pitchClass) { return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10; }

float WhiteKeyWidth() { return kKeyboard.w / (kKeyboardOctaves * kWhitePerOctave); }

}  // namespace

std::span<const Group> Groups() { return kGroups; }
std::span<const Control> Controls() { return kControls; }

Box ControlBox(const Control& control) {
  const Group& group = kGroups[control.group];
  const bool lfo = control.group == kLfo1 || control.group == kLfo2;
  const float slot = lfo ? kLfoSlotWidth
                         : control.group == kOutput || control.group == kPlaying ? kOutputSlotWidth : kSlotWidth;
  const float width = control.kind == Kind::Picker ? 2 * kSlotWidth : slot;
  return {group.box.x + kGroupPadding + control.slot * slot, group.box.y + kGroupTitleHeight - 4, width,
          kControlRowHeight - 4};
}

void KnobCentre(const Control& control, float& x, float& y) {
  const Box box = ControlBox(control);
  x = box.x + box.w / 2;
  // Measured from the group's top, not the middle of the control box: the box spans 16 to 88 below
  // that top, while the knob sits at 48.
  y = kGroups[control.group].box.y + kKnobCentreY;
}

Box PlotBox(const Group& group) {
  // Contains is false for every point of a box with no size.
  if (group.plot == Plot::None) return {0, 0, 0, 0};
  const float top = group.box.y + kGroupTitleHeight + kControlRowHeight;
  // Takes what the control row leaves above the bottom padding: for Oscillator 1, top is 140 and
  // the height 44 + 168 - 8 - 140 = 64.
  return {group.box.x + kGroupPadding, top, group.box.w - 2 * kGroupPadding,
          group.box.y + group.box.h - kGroupPadding - top};
}

// The note must not lie below kKeyboardLowestNote, or the remainder turns negative and matches no
// pitch class.
Box KeyBox(int note, bool& black) {
  const int offset = note - kKeyboardLowestNote;
  const int octave = offset / 12;
  const int pitchClass = offset % 12;
  const float white = WhiteKeyWidth();
  black = IsBlack(pitchClass);
  // A black key straddles the line after the white key below it.
  int whiteIndex = 0;
  // Keeps the last white key at or below the pitch class: 10 gives index 5, the key of pitch class
  // 9.
  for (int i = 0; i < kWhitePerOctave; ++i) {
    if (kWhiteNotes[i] <= pitchClass) whiteIndex = i;
  }
  const float left = kKeyboard.x + (octave * kWhitePerOctave + whiteIndex) * white;
  if (!black) return {left, kKeyboard.y, white, kKeyboard.h};
  const float w = white * kBlackWidth;
  return {left + white - w / 2, kKeyboard.y, w, kKeyboard.h * kBlackHeight};
}

int KeyAt(double x, double y) {
  if (!kKeyboard.Contains(x, y)) return -1;
  const int count = kKeyboardOctaves * 12;
  bool black = false;
  // Black keys go first because they overlap the white ones. KeyBox sets black before the right
  // side of && reads it.
  for (int note = kKeyboardLowestNote; note < kKeyboardLowestNote + count; ++note) {
    if (KeyBox(note, black).Contains(x, y) && black) return note;
  }
  for (int note = kKeyboardLowestNote; note < kKeyboardLowestNote + count; ++note) {
    if (KeyBox(note, black).Contains(x, y) && !black) return note;
  }
  return -1;
}

uint8_t VelocityAt(int note, double y) {
  bool black = false;
  const Box key = KeyBox(note, black);
  const double along = std::clamp((y - key.y) / key.h, 0.0, 1.0);
  return static_cast<uint8_t>(1 + std::lround(along * 126.0));
}

const char* NoteName(int note, char (&text)[8]) {
  static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  std::snprintf(text, sizeof text, "%s%d", kNames[((note % 12) + 12) % 12], std::clamp(note / 12 - 1, -1, 9));
  return text;
}

std::vector<PresetListEntry> PresetListLayout(std::span<const char* const> categories) {
  // Blocks: the presets without a category, then each category's heading
  // and its presets.
  std::vector<std::vector<PresetListEntry>> blocks;
  std::vector<const char*> names;
  const auto blockOf = [&](const char* category) -> std::vector<PresetListEntry>& {
    for (size_t b = 0; b < names.size(); ++b) {
      if (std::strcmp(names[b], category) == 0) return blocks[b];
    }
    names.push_back(category);
    blocks.emplace_back();
    if (*category) blocks.back().push_back({-1, category, 0, 0});
    return blocks.back();
  };
  blockOf("");
  for (size_t i = 0; i < categories.size(); ++i) blockOf(categories[i]).push_back({static_cast<int>(i), nullptr, 0, 0});

  // Columns as even as whole blocks allow, none taller than the list; a
  // block that fits no column on its own runs on into the next.
  const int tallest = static_cast<int>(kPresetList.h / kPresetRowHeight);
  size_t rows = 0, largest = 0;
  for (const auto& block : blocks) {
    rows += block.size();
    largest = std::max(largest, block.size());
  }
  const int even = static_cast<int>((rows + kPresetColumnsShown - 1) / kPresetColumnsShown);
  const int height = std::min(tallest, std::max(even, static_cast<int>(largest)));
  std::vector<PresetListEntry> entries;
  int column = 0, row = 0;
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    if (row > 0 && row + static_cast<int>(block.size()) > height) {
      ++column;
      row = 0;
    }
    for (PresetListEntry entry : block) {
      if (row == height) {
        ++column;
        row = 0;
      }
      entry.column = column;
      entry.row = row++;
      entries.push_back(entry);
    }
  }
  return entries;
}

Box PresetEntryBox(const PresetListEntry& entry, int firstColumn) {
  return {kPresetList.x + 4 + static_cast<float>(entry.column - firstColumn) * kPresetColumnWidth,
          kPresetList.y + 4 + static_cast<float>(entry.row) * kPresetRowHeight, kPresetColumnWidth - 8,
          kPresetRowHeight};
}

}  // namespace kestrafon::ui
