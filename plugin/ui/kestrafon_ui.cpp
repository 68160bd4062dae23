// The plugin's window, drawn with the framework's NanoVG toolkit: every
// control in the groups of plugin/ui/panel_layout.h, the plots of the
// filter, the envelopes and the waveforms (plugin/ui/curves.h), the preset
// picker, the output meter and a keyboard to audition notes.
//
// The window talks to the sound only through the framework: parameter
// changes (each drag or click between a begin and an end of its gesture, so
// hosts record automation and undo), notes from the keyboard, and the
// parameter values the host reports back. It keeps its own copy of every
// value and draws from that.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "DistrhoUI.hpp"
#include "filter/designs.h"
#include "machine/shared_state.h"
#include "plugin/midi_learn.h"
#include "plugin/held_notes.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/ui/controls.h"
#include "plugin/ui/curves.h"
#include "plugin/ui/panel_layout.h"
#include "plugin/tuning_state.h"
#include "tuning/scala.h"

START_NAMESPACE_DISTRHO

namespace {

namespace kp = kestrafon::plugin;
namespace ku = kestrafon::ui;
using ku::Box;
using ku::Control;
using ku::Kind;
using ku::Plot;

// The machine's panel: light grey, embossed edges, red and yellow LEDs.
const Color kBackground(200, 200, 196);
const Color kGroupFace(214, 214, 210);
const Color kEdgeLight(248, 248, 244);
const Color kEdgeDark(120, 120, 116);
const Color kText(32, 32, 32);
const Color kValueText(60, 60, 160);
const Color kKnobFace(72, 72, 72);
const Color kKnobRim(36, 36, 36);
const Color kPointer(240, 240, 236);
const Color kLedRed(224, 32, 24);
const Color kLedYellow(244, 208, 32);
const Color kLedOff(96, 84, 72);
const Color kPlotFace(28, 36, 30);
const Color kPlotGrid(64, 80, 68);
const Color kAxisText(150, 172, 154);  // the plots' axis numbers
const Color kCurve(244, 208, 32);  // the plots' curves: the yellow LED
const Color kMarker(224, 32, 24);  // cutoff and note-off markers: the red LED
const Color kHostKey(236, 112, 96);  // a key the host's notes hold

constexpr float kDoubleClickMs = 400.0f;
constexpr int kRepaintsAfterResize = 2;
constexpr auto kTooltipDelay = std::chrono::milliseconds(500);  // the pointer at rest over a control
constexpr uint kTypeAheadPauseMs = 1000;  // a longer pause starts a new name
constexpr int kPresetPageRows = 10;      // Page Up and Page Down in the list
constexpr double kPlotLowHz = 20.0;
constexpr double kPlotTopDb = 30.0;
constexpr double kPlotBottomDb = -60.0;
constexpr double kMeterFloorDb = -48.0;
constexpr int kMeterLeds = 16;
constexpr double kMeterRedDb = -6.0;    // LEDs above this light red
constexpr int32_t kDefaultRate = 44100;  // until the host gives its rate
constexpr int kPlotPoints = 200;
constexpr float kAxisStrip = 12.0f;  // below a plot's curve: the time or frequency numbers
// The envelope plots' time spans: the shortest that holds the whole
// envelope, so a 5 ms and a 1 s envelope are drawn to different scales.
constexpr int32_t kEnvelopeSpansMs[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr float kKnobSweep = 0.75f * 2.0f * 3.14159265f;  // of a turn, from 7:30 to 4:30
constexpr float kKnobStart = 0.75f * 3.14159265f;

}  // namespace

class KestrafonUI : public UI {
 public:
  // The panel scales itself to the window (Scale()): the host's scale
  // factor only sets the first size, and any size the user drags to keeps
  // the panel's proportions.
  KestrafonUI() : UI(ku::kPanelWidth, ku::kPanelHeight) {
    loadSharedResources();
    std::vector<const char*> categories;
    for (const kp::Preset& preset : Presets()) categories.push_back(preset.category);
    list_ = ku::PresetListLayout(categories);
    for (const ku::PresetListEntry& entry : list_) {
      if (entry.preset >= 0) order_.push_back(entry.preset);
    }
    for (uint32_t i = 0; i < kp::kParameterCount; ++i) values_[i] = ku::RangeOf(i).defaultValue;
    AcquireBank(getSampleRate());
    setGeometryConstraints(ku::kPanelWidth / 2, ku::kPanelHeight / 2, true, false);
    const double scale = getScaleFactor();
    if (scale != 1.0) {
      setSize(static_cast<uint>(ku::kPanelWidth * scale), static_cast<uint>(ku::kPanelHeight * scale));
    }
  }

 protected:
  // ---- From the host --------------------------------------------------------

  void parameterChanged(uint32_t index, float value) override {
    // Change stores a value before sending it, so the host's echo of the same value stops here and
    // costs no repaint.
    if (index >= kp::kParameterCount || values_[index] == value) return;
    // The meter changes with every block: the panel is drawn again only
    // when another LED lights or goes out.
    const bool shown = index != kp::kOutputPeak || LitLeds(values_[index]) != LitLeds(value);
    // Stored even when nothing visible changes, so that the next comparison starts from the latest
    // peak. From -10 to -9.5 dB 12 LEDs stay lit and nothing is drawn; at -9 dB the 13th lights.
    values_[index] = value;
    if (shown) repaint();
  }

  void programLoaded(uint32_t index) override {
    program_ = static_cast<int>(index);
    repaint();
  }

#if DISTRHO_PLUGIN_WANT_STATE
  // The tuning's file names, for its button; where the window cannot reach
  // the plugin (LV2), the bindings too.
  void stateChanged(const char* key, const char* value) override {
    if (key == nullptr || value == nullptr) return;
    if (std::strcmp(key, kp::kTuningKeys[kp::kScaleName]) == 0) tuningNames_[0] = value;
    if (std::strcmp(key, kp::kTuningKeys[kp::kMapName]) == 0) tuningNames_[1] = value;
    if (std::strcmp(key, kp::kLearnKeys[kp::kBindings]) == 0) learnCopy_.SetText(value);
    if (std::strcmp(key, kp::kLearnKeys[kp::kLearning]) == 0) {
      const std::optional<uint32_t> p = kp::ControlNamed(value);
      learnCopy_.Learn(p ? static_cast<int32_t>(*p) : kp::MidiLearn::kNone);
    }
    repaint();
  }
#endif

  void sampleRateChanged(double rate) override {
    // The rate also decides the cutoff's hertz and the right end of the filter plot, hence the
    // repaint after the new tables are in place.
    AcquireBank(rate);
    repaint();
  }

  // ---- Drawing --------------------------------------------------------------

  void onNanoDisplay() override {
    const float s = Scale();
    save();
    scale(s, s);
    fontFace(NANOVG_DEJAVU_SANS_TTF);

    beginPath();
    rect(0, 0, ku::kPanelWidth, ku::kPanelHeight);
    fillColor(kBackground);
    fill();
    DrawHeader();
    for (const ku::Group& group : ku::Groups()) DrawGroup(group);
    for (const Control& control : ku::Controls()) DrawControl(control);
    DrawKeyboard();
    if (presetListOpen_) DrawPresetList();
    DrawTuningPanel();
    DrawLearnMenu();
    DrawTooltip();
    restore();
  }

  // A new size draws the whole panel again at its new scale, and once more
  // from the next idle calls: an OpenGL drawable may take the window's new
  // size only at the frame after the resize (Mesa's software renderer does).
  void onResize(const ResizeEvent& ev) override {
    UI::onResize(ev);
    repaintsAfterResize_ = kRepaintsAfterResize;
    repaint();
  }

  void uiIdle() override {
    // A controller learned or a binding restored shows at once.
    if (kp::MidiLearn* learn = Learn()) {
      std::string bindings = learn->Text();
      const int32_t learning = learn->Learning();
      if (bindings != shownBindings_ || learning != shownLearning_) {
        shownBindings_ = std::move(bindings);
        shownLearning_ = learning;
        repaint();
      }
    }
    if (repaintsAfterResize_ > 0) {
      --repaintsAfterResize_;
      repaint();
    }
    // The keys the host's notes hold, where the window can see them.
    if (const kp::HeldNotes* held = HostNotes()) {
      const kp::HeldNotes::Snapshot now = held->Read();
      if (now != hostNotes_) {
        hostNotes_ = now;
        repaint();
      }
    }
    if (!tooltipShown_ && hover_ != kNothing && std::chrono::steady_clock::now() - hoverSince_ >= kTooltipDelay) {
      tooltipShown_ = true;
      repaint();
    }
  }

  // ---- Mouse ----------------------------------------------------------------

  bool onMouse(const MouseEvent& ev) override {
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    if (!ev.press) return Release();
    HideTooltip();
    if (presetListOpen_) return PickFromList(x, y);
    if (learnMenuFor_ < kp::kParameterCount) return PickFromLearnMenu(x, y);
    if (tuningOpen_) return PickInTuningPanel(x, y);
    if (kTuningInWindow && ku::kTuningButton.Contains(x, y)) {
      OpenTuningPanel();
      return true;
    }

    if (ku::kPresetName.Contains(x, y)) {
      OpenPresetList();
      return true;
    }
    if (ku::kOctaveDown.Contains(x, y) || ku::kOctaveUp.Contains(x, y)) {
      const int shift = octaveShift_ + (ku::kOctaveUp.Contains(x, y) ? 1 : -1);
      octaveShift_ = std::clamp(shift, ku::kLowestOctaveShift, ku::kHighestOctaveShift);
      repaint();
      return true;
    }
    if (ku::kPresetPrevious.Contains(x, y) || ku::kPresetNext.Contains(x, y)) {
      const int count = static_cast<int>(Presets().size());
      if (count > 0) {
        const int step = ku::kPresetNext.Contains(x, y) ? 1 : -1;
        const int at = OrderOf(ShownPreset());
        LoadPreset(order_[static_cast<size_t>((at + step + count) % count)]);
      }
      return true;
    }
    if (const int key = ku::KeyAt(x, y); key >= 0) {
      PlayKey(key, ku::VelocityAt(key, y));
      return true;
    }
    const Control* control = ControlAt(x, y);
    if (control == nullptr) return false;
    const uint32_t p = control->parameter;
    const ku::Range range = ku::RangeOf(p);
    // The context menu: a right click on a knob or a switch, or with Shift
    // on a picker (whose right click steps back).
    const bool menu = ev.button == kMouseButtonRight &&
                      (control->kind != Kind::Picker || (ev.mod & kModifierShift) != 0);
    if (menu && Learn() != nullptr) {
      OpenLearnMenu(p, x, y);
      return true;
    }

    const bool doubleClick = p == lastClickParameter_ && ev.time - lastClickTime_ < kDoubleClickMs;
    lastClickParameter_ = p;
    lastClickTime_ = ev.time;
    if (doubleClick && ev.button == kMouseButtonLeft) {
      Change(p, range.defaultValue, true);
      lastClickParameter_ = kp::kParameterCount;
      return true;
    }
    switch (control->kind) {
      case Kind::Knob:
        if (ev.button != kMouseButtonLeft) return false;
        dragging_ = p;
        dragStartY_ = y;
        dragStartValue_ = values_[p];
        dragFine_ = (ev.mod & (kModifierShift | kModifierControl)) != 0;
        editParameter(p, true);
        return true;
      case Kind::Picker: {
        // Left click: the next value; right click: the one before; both wrap.
        const float next = values_[p] + (ev.button == kMouseButtonRight ? -1.0f : 1.0f);
        Change(p, next > range.maximum ? range.minimum : next < range.minimum ? range.maximum : next, true);
        return true;
      }
      case Kind::Toggle:
        Change(p, values_[p] >= 0.5f ? 0.0f : 1.0f, true);
        return true;
    }
    return false;
  }

  bool onMotion(const MotionEvent& ev) override {
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    if (presetListOpen_) {
      // The pointer picks out the preset under it.
      const ku::PresetListEntry* entry = EntryAt(x, y);
      if (entry != nullptr && entry->preset >= 0 && entry->preset != highlight_) {
        highlight_ = entry->preset;
        repaint();
      }
      return true;
    }
    if (heldKey_ >= 0) {
      // Sliding along the keyboard plays the key under the pointer.
      const int key = ku::KeyAt(x, y);
      if (key >= 0 && key != heldKey_) PlayKey(key, ku::VelocityAt(key, y));
      return true;
    }
    Hover(x, y);
    if (dragging_ >= kp::kParameterCount) return false;
    const bool fine = (ev.mod & (kModifierShift | kModifierControl)) != 0;
    if (fine != dragFine_) {
      // Changing the modifier mid-drag goes on from where the knob is.
      dragFine_ = fine;
      dragStartY_ = y;
      dragStartValue_ = values_[dragging_];
    }
    const float value = ku::DraggedValue(ku::RangeOf(dragging_), dragStartValue_, dragStartY_ - y, fine);
    if (value != values_[dragging_]) Change(dragging_, value, false);
    return true;
  }

  bool onScroll(const ScrollEvent& ev) override {
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    if (presetListOpen_) {
      if (ev.delta.getY() != 0.0) MoveHighlight(ev.delta.getY() > 0 ? -1 : 1);
      return true;
    }
    const Control* control = ControlAt(x, y);
    if (control == nullptr || ev.delta.getY() == 0.0) return false;
    const uint32_t p = control->parameter;
    const float value = ku::SteppedValue(ku::RangeOf(p), values_[p], ev.delta.getY() > 0 ? 1 : -1);
    if (value != values_[p]) Change(p, value, true);
    return true;
  }

  // ---- Keys -----------------------------------------------------------------

  // The opened preset list takes the keys: arrows, Page Up and Down, Home
  // and End move, Enter chooses, Escape closes, letters find a preset by
  // its name. Otherwise the keys are the host's.
  bool onKeyboard(const KeyboardEvent& ev) override {
    if (tuningOpen_) return TuningKey(ev);
    if (learnMenuFor_ < kp::kParameterCount && ev.press && ev.key == kKeyEscape) {
      learnMenuFor_ = kp::kParameterCount;
      repaint();
      return true;
    }
    if (!presetListOpen_) return false;
    if (!ev.press) return true;
    switch (ev.key) {
      case kKeyUp: MoveHighlight(-1); break;
      case kKeyDown: MoveHighlight(1); break;
      case kKeyPageUp: MoveHighlight(-kPresetPageRows); break;
      case kKeyPageDown: MoveHighlight(kPresetPageRows); break;
      case kKeyHome: MoveHighlight(-static_cast<int>(order_.size())); break;
      case kKeyEnd: MoveHighlight(static_cast<int>(order_.size())); break;
      case kKeyLeft: MoveColumn(-1); break;
      case kKeyRight: MoveColumn(1); break;
      case '\r':
      case '\n':
        ClosePresetList();
        if (highlight_ >= 0) LoadPreset(highlight_);
        break;
      case kKeyEscape: ClosePresetList(); break;
      case kKeyBackspace:
        if (!typed_.empty()) typed_.pop_back();
        break;
      default:
        if (ev.key >= 0x20 && ev.key < 0x7f) TypeAhead(static_cast<char>(ev.key), ev.time);
        break;
    }
    return true;
  }

 private:
  // ---- Changing values ------------------------------------------------------

  // A change the host hears of; `whole` wraps it in its own gesture.
  void Change(uint32_t p, float value, bool whole) {
    // The own copy is set first so that parameterChanged recognises the host's echo. Pass whole =
    // false only while a gesture is already open for p, as during a knob drag; otherwise the
    // change would reach the host outside a gesture.
    values_[p] = value;
    if (whole) editParameter(p, true);
    setParameterValue(p, value);
    if (whole) editParameter(p, false);
    repaint();
  }

  bool Release() {
    if (heldKey_ >= 0) {
      sendNote(0, static_cast<uint8_t>(heldNote_), 0);
      heldKey_ = heldNote_ = -1;
      repaint();
      return true;
    }
    if (dragging_ < kp::kParameterCount) {
      editParameter(dragging_, false);
      dragging_ = kp::kParameterCount;
      return true;
    }
    return false;
  }

  // `key` is a key of the keyboard as laid out (its first octave from C3);
  // the octave shift gives the note it plays.
  void PlayKey(int key, uint8_t velocity) {
    if (heldKey_ >= 0) sendNote(0, static_cast<uint8_t>(heldNote_), 0);
    heldKey_ = key;
    heldNote_ = key + 12 * octaveShift_;
    sendNote(0, static_cast<uint8_t>(heldNote_), velocity);
    repaint();
  }

  // A preset sets every machine parameter, each change a gesture of its own;
  // Volume, Concert pitch and Ticks per beat stay as they are.
  void LoadPreset(int index) {
    // The index must lie within Presets(): the arrow buttons reduce it modulo the count, and
    // PickFromList derives it from a point inside the list.
    const kp::Preset& preset = Presets()[static_cast<size_t>(index)];
    for (uint32_t i = 0; i < kp::kMachineParameterCount; ++i) {
      Change(kp::MachineParameter(i), static_cast<float>(preset.values[i]), true);
    }
    // Set here because the preset is sent as parameter changes and not as a program change, so the
    // panel has to record the choice itself.
    program_ = index;
    repaint();
  }

  // ---- The preset list ------------------------------------------------------

  static std::span<const kp::Preset> Presets() { return kp::Presets(); }

  // Whether the machine's values are preset `index`'s.
  bool Matches(int index) const {
    const kp::Preset& preset = Presets()[static_cast<size_t>(index)];
    for (uint32_t i = 0; i < kp::kMachineParameterCount; ++i) {
      if (Value(kp::MachineParameter(i)) != preset.values[i]) return false;
    }
    return true;
  }

  // The preset the picker names: the one last chosen while the values are
  // still its own, else any preset they are (a host may set them all, as
  // LV2 hosts load presets), else the last chosen, modified. -1 without
  // presets.
  int ShownPreset(bool* modified = nullptr) const {
    const int count = static_cast<int>(Presets().size());
    bool changed = false;
    int shown = program_;
    if (count == 0) {
      shown = -1;
    } else if (program_ < 0 || program_ >= count || !Matches(program_)) {
      shown = -1;
      for (int i = 0; i < count && shown < 0; ++i) {
        if (Matches(i)) shown = i;
      }
      if (shown < 0) {
        shown = program_ >= 0 && program_ < count ? program_ : 0;
        changed = true;
      }
    }
    if (modified != nullptr) *modified = changed;
    return shown;
  }

  int OrderOf(int preset) const {
    const auto at = std::find(order_.begin(), order_.end(), preset);
    return at == order_.end() ? 0 : static_cast<int>(at - order_.begin());
  }

  void OpenPresetList() {
    if (order_.empty()) return;
    presetListOpen_ = true;
    highlight_ = ShownPreset();
    typed_.clear();
    ScrollTo(highlight_);
    repaint();
  }

  void ClosePresetList() {
    presetListOpen_ = false;
    repaint();
  }

  const ku::PresetListEntry* EntryOf(int preset) const {
    for (const ku::PresetListEntry& entry : list_) {
      if (entry.preset == preset) return &entry;
    }
    return nullptr;
  }

  const ku::PresetListEntry* EntryAt(double x, double y) const {
    for (const ku::PresetListEntry& entry : list_) {
      if (Shown(entry) && ku::PresetEntryBox(entry, firstColumn_).Contains(x, y)) return &entry;
    }
    return nullptr;
  }

  bool Shown(const ku::PresetListEntry& entry) const {
    return entry.column >= firstColumn_ && entry.column < firstColumn_ + ku::kPresetColumnsShown;
  }

  // Scrolls the list by columns until `preset` is in sight.
  void ScrollTo(int preset) {
    const ku::PresetListEntry* entry = EntryOf(preset);
    if (entry == nullptr) return;
    if (entry->column < firstColumn_) firstColumn_ = entry->column;
    if (entry->column >= firstColumn_ + ku::kPresetColumnsShown) {
      firstColumn_ = entry->column - ku::kPresetColumnsShown + 1;
    }
  }

  void Highlight(int preset) {
    highlight_ = preset;
    ScrollTo(preset);
    repaint();
  }

  // Moves through the presets in the list's order, stopping at its ends.
  void MoveHighlight(int step) {
    const int last = static_cast<int>(order_.size()) - 1;
    Highlight(order_[static_cast<size_t>(std::clamp(OrderOf(highlight_) + step, 0, last))]);
  }

  // To the preset beside the highlighted one in the next column over.
  void MoveColumn(int step) {
    const ku::PresetListEntry* from = EntryOf(highlight_);
    if (from == nullptr) return;
    const ku::PresetListEntry* best = nullptr;
    for (const ku::PresetListEntry& entry : list_) {
      if (entry.preset < 0 || entry.column != from->column + step) continue;
      if (best == nullptr || std::abs(entry.row - from->row) < std::abs(best->row - from->row)) best = &entry;
    }
    if (best != nullptr) Highlight(best->preset);
  }

  // Type-ahead: the first preset whose name starts with the letters typed
  // so far (or else holds them), ignoring case.
  void TypeAhead(char c, uint time) {
    if (time - lastTypeTime_ > kTypeAheadPauseMs) typed_.clear();
    lastTypeTime_ = time;
    typed_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto lower = [](const char* name) {
      std::string s(name);
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    int found = -1;
    for (int pass = 0; pass < 2 && found < 0; ++pass) {
      for (int preset : order_) {
        const size_t at = lower(Presets()[static_cast<size_t>(preset)].name).find(typed_);
        if (at != std::string::npos && (pass == 1 || at == 0)) {
          found = preset;
          break;
        }
      }
    }
    if (found >= 0) Highlight(found);
  }

  bool PickFromList(double x, double y) {
    const ku::PresetListEntry* entry = EntryAt(x, y);
    if (entry != nullptr && entry->preset < 0) return true;  // a heading
    ClosePresetList();
    if (entry != nullptr) LoadPreset(entry->preset);
    return true;
  }

  // ---- Tuning files -----------------------------------------------------------
  // The button in the header opens a panel with the paths of a scale (.scl)
  // and a keyboard map (.kbm). Each row's Choose button opens the file
  // dialog, and the file chosen is read at once with the other row's; or a
  // path is typed: Tab moves between them, Enter reads the files. The texts
  // (not the paths) go to the plugin's state; an empty scale path goes back
  // to twelve equal steps, Escape closes. A file that does not read shows
  // its message and changes nothing. Paths are typed in ASCII.

#if DISTRHO_PLUGIN_WANT_STATE
  static constexpr bool kTuningInWindow = true;
#else
  static constexpr bool kTuningInWindow = false;
#endif
  static constexpr bool kChooserInWindow = DISTRHO_UI_FILE_BROWSER != 0;

  void OpenTuningPanel() {
    tuningOpen_ = true;
    tuningField_ = 0;
    tuningMessage_ = "Choose a file, or type its path and press Enter; an empty scale plays twelve equal steps; "
                     "Esc closes";
    repaint();
  }

  bool PickInTuningPanel(double x, double y) {
    if (!ku::kTuningPanel.Contains(x, y)) {
      tuningOpen_ = false;
    } else {
      for (int row = 0; row < 2; ++row) {
        if (ku::kTuningRow[row].Contains(x, y)) tuningField_ = row;
        if (ku::kTuningChoose[row].Contains(x, y)) ChooseTuningFile(row);
      }
    }
    repaint();
    return true;
  }

  // The dialog starts in the folder of the row's path, else of the other
  // row's, else in the program's working folder.
  void ChooseTuningFile(int row) {
#if DISTRHO_UI_FILE_BROWSER
    const std::string& known = !tuningPaths_[row].empty() ? tuningPaths_[row] : tuningPaths_[1 - row];
    const size_t slash = known.find_last_of("/\\");
    tuningFolder_ = slash == std::string::npos ? std::string() : known.substr(0, slash + 1);
#if !defined(_WIN32)
    // The dialog takes whole paths only: a relative one is the working folder's.
    if (!tuningFolder_.empty() && tuningFolder_[0] != '/') {
      char here[4096];
      std::string base = getcwd(here, sizeof here) ? here : "";
      if (!base.empty() && base.back() != '/') base += '/';
      tuningFolder_ = base.empty() ? std::string() : base + tuningFolder_;
    }
#endif
    FileBrowserOptions options;
    options.title = row == 0 ? "Choose a scale (.scl)" : "Choose a keyboard map (.kbm)";
    options.startDir = tuningFolder_.empty() ? nullptr : tuningFolder_.c_str();
    choosingRow_ = row;
    if (!openFileBrowser(options)) tuningMessage_ = "the file dialog did not open: type the path and press Enter";
#else
    (void)row;
#endif
  }

#if DISTRHO_UI_FILE_BROWSER
  // The file dialog's answer: the path chosen for its row, read at once
  // (null: the dialog was closed without a choice).
  void uiFileBrowserSelected(const char* filename) override {
    if (filename == nullptr || choosingRow_ < 0) return;
    tuningField_ = choosingRow_;
    tuningPaths_[choosingRow_] = filename;
    choosingRow_ = -1;
    if (tuningPaths_[0].empty()) {
      tuningMessage_ = "a keyboard map lays out a scale: choose the scale (.scl) too";
    } else {
      LoadTuning();
    }
    repaint();
  }
#endif

  bool TuningKey(const KeyboardEvent& ev) {
    if (!ev.press) return true;
    std::string& path = tuningPaths_[tuningField_];
    if (ev.key == kKeyEscape) {
      tuningOpen_ = false;
    } else if (ev.key == '\t') {
      tuningField_ = 1 - tuningField_;
    } else if (ev.key == '\r' || ev.key == '\n') {
      LoadTuning();
    } else if (ev.key == kKeyBackspace) {
      if (!path.empty()) path.pop_back();
    } else if (ev.key >= 0x20 && ev.key < 0x7f) {
      path += static_cast<char>(ev.key);
    }
    repaint();
    return true;
  }

  static bool ReadText(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    size_t n = 0;
    text.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < kMostTuningBytes) text.append(buffer, n);
    const bool ok = !std::ferror(file) && text.size() < kMostTuningBytes;
    std::fclose(file);
    return ok;
  }

  void LoadTuning() {
#if DISTRHO_PLUGIN_WANT_STATE
    std::string texts[2], names[2];
    for (int f = 0; f < 2; ++f) {
      const std::string& path = tuningPaths_[f];
      if (path.empty() || (f == 1 && tuningPaths_[0].empty())) continue;
      if (!ReadText(path, texts[f])) {
        tuningMessage_ = "cannot read " + path + ": " + std::strerror(errno);
        return;
      }
      const size_t slash = path.find_last_of("/\\");
      names[f] = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // Read here as the plugin will, so a file that does not read shows its
    // message and changes nothing.
    std::string error;
    if (!texts[0].empty() && !kestrafon::tuning::PitchesOfTexts(texts[0], names[0], texts[1], names[1], error)) {
      tuningMessage_ = error;
      return;
    }
    setState(kp::kTuningKeys[kp::kScaleName], names[0].c_str());
    setState(kp::kTuningKeys[kp::kMapName], names[1].c_str());
    setState(kp::kTuningKeys[kp::kMapText], texts[1].c_str());
    setState(kp::kTuningKeys[kp::kScaleText], texts[0].c_str());
    tuningNames_[0] = names[0];
    tuningNames_[1] = names[1];
    tuningOpen_ = false;
#endif
  }

  void DrawTuningButton() {
    if (!kTuningInWindow) return;
    const Box& b = ku::kTuningButton;
    Embossed(b, true);
    std::string name = tuningNames_[0].empty() ? "12-TET" : tuningNames_[0];
    if (name.size() > 10) name = name.substr(0, 9) + "~";
    Label(b.x + b.w / 2, b.y + b.h / 2, name.c_str(), 11, kText, ALIGN_CENTER | ALIGN_MIDDLE);
  }

  void DrawTuningPanel() {
    if (!tuningOpen_) return;
    Embossed(ku::kTuningPanel, true);
    const char* titles[2] = {"Scale (.scl)", "Keyboard map (.kbm)"};
    for (int row = 0; row < 2; ++row) {
      const Box& r = ku::kTuningRow[row];
      Label(r.x, r.y + r.h / 2, titles[row], 11, kText, ALIGN_LEFT | ALIGN_MIDDLE);
      const Box& choose = ku::kTuningChoose[row];
      const Box field{r.x + 130, r.y, choose.x - 8 - (r.x + 130), r.h};
      Embossed(field, false);
      std::string shown = tuningPaths_[row] + (row == tuningField_ ? "_" : "");
      // The end of a long path, where its file name is.
      constexpr size_t kShownChars = 64;
      if (shown.size() > kShownChars) shown = "~" + shown.substr(shown.size() - kShownChars + 1);
      Label(field.x + 6, field.y + field.h / 2, shown.c_str(), 11, kText, ALIGN_LEFT | ALIGN_MIDDLE);
      if (kChooserInWindow) {
        Embossed(choose, true);
        Label(choose.x + choose.w / 2, choose.y + choose.h / 2, "Choose...", 11, kText, ALIGN_CENTER | ALIGN_MIDDLE);
      }
    }
    Label(ku::kTuningPanel.x + 10, ku::kTuningPanel.y + ku::kTuningPanel.h - 10, tuningMessage_.c_str(), 10,
          kValueText, ALIGN_LEFT | ALIGN_MIDDLE);
  }

  // ---- MIDI learn -------------------------------------------------------------
  // The plugin's bindings, reached directly where the window lives in the
  // plugin's binary. The LV2 window lives in a binary of its own: it keeps
  // a copy of the bindings as the state reports them, and learns and
  // forgets through the state.

#if DISTRHO_PLUGIN_WANT_DIRECT_ACCESS && DISTRHO_PLUGIN_WANT_STATE
  static constexpr bool kLearnThroughState = false;
  kp::MidiLearn* Learn() const { return kp::LearnOf(getPluginInstancePointer()); }
#elif DISTRHO_PLUGIN_WANT_STATE
  static constexpr bool kLearnThroughState = true;
  kp::MidiLearn* Learn() const { return &learnCopy_; }
#else
  static constexpr bool kLearnThroughState = false;
  kp::MidiLearn* Learn() const { return nullptr; }
#endif
#if DISTRHO_PLUGIN_WANT_DIRECT_ACCESS
  const kp::HeldNotes* HostNotes() const { return kp::HeldNotesOf(getPluginInstancePointer()); }
#else
  const kp::HeldNotes* HostNotes() const { return nullptr; }
#endif

  Box LearnMenuRow(int row) const {
    return {learnMenuX_, learnMenuY_ + row * ku::kPresetRowHeight, kLearnMenuWidth, ku::kPresetRowHeight};
  }

  void OpenLearnMenu(uint32_t p, double x, double y) {
    learnMenuFor_ = p;
    learnMenuX_ = static_cast<float>(std::min(x, ku::kPanelWidth - kLearnMenuWidth - 2.0));
    learnMenuY_ = static_cast<float>(std::min(y, ku::kPanelHeight - 2 * ku::kPresetRowHeight - 2.0));
    repaint();
  }

  // Learn: the next controller moved binds to the control; Forget: its
  // controller lets go. The state the host saves reads both.
  bool PickFromLearnMenu(double x, double y) {
    kp::MidiLearn* learn = Learn();
    const uint32_t p = learnMenuFor_;
    learnMenuFor_ = kp::kParameterCount;
    if (learn != nullptr && LearnMenuRow(0).Contains(x, y)) {
      learn->Learn(static_cast<int32_t>(p));
      TellLearning(kp::SymbolOf(p));
    }
    if (learn != nullptr && LearnMenuRow(1).Contains(x, y)) {
      learn->Forget(p);
      TellLearning((std::string("-") + kp::SymbolOf(p)).c_str());
      if (learn->Learning() == static_cast<int32_t>(p)) {
        learn->Learn(kp::MidiLearn::kNone);
        TellLearning("");
      }
    }
    repaint();
    return true;
  }

  void TellLearning([[maybe_unused]] const char* value) {
#if DISTRHO_PLUGIN_WANT_STATE
    if (kLearnThroughState) setState(kp::kLearnKeys[kp::kLearning], value);
#endif
  }

  void DrawLearnMenu() {
    kp::MidiLearn* learn = Learn();
    if (learn == nullptr || learnMenuFor_ >= kp::kParameterCount) return;
    const int32_t cc = learn->ControllerOf(learnMenuFor_);
    const std::string forget = cc == kp::MidiLearn::kNone ? "Forget" : "Forget CC " + std::to_string(cc);
    const char* rows[2] = {"Learn", forget.c_str()};
    for (int row = 0; row < 2; ++row) {
      const Box b = LearnMenuRow(row);
      Embossed(b, true);
      const bool enabled = row == 0 || cc != kp::MidiLearn::kNone || learn->Learning() == static_cast<int32_t>(learnMenuFor_);
      Label(b.x + 8, b.y + b.h / 2, rows[row], 11, enabled ? kText : kEdgeDark, ALIGN_LEFT | ALIGN_MIDDLE);
    }
  }

  // A bound control shows its controller, one learning shows so.
  void DrawLearnMark(const Control& control) {
    const uint32_t p = control.parameter;
    kp::MidiLearn* learn = Learn();
    if (learn == nullptr) return;
    const int32_t cc = learn->ControllerOf(p);
    const bool learning = learn->Learning() == static_cast<int32_t>(p);
    if (cc == kp::MidiLearn::kNone && !learning) return;
    const std::string mark = learning ? "learn" : "CC" + std::to_string(cc);
    // Below the end of a knob's arc (at half past four), above the value.
    float kx, ky;
    ku::KnobCentre(control, kx, ky);
    Label(kx + 13, ky + 21, mark.c_str(), 8, kMarker, ALIGN_LEFT | ALIGN_MIDDLE);
  }

  // ---- Tooltips -------------------------------------------------------------

  static constexpr int kNothing = -1;
  static constexpr int kPresetNameTarget = 1000;

  // What the pointer rests on: a control's parameter or the preset name.
  void Hover(double x, double y) {
    const Control* control = ControlAt(x, y);
    const int target = control != nullptr ? static_cast<int>(control->parameter)
                       : ku::kPresetName.Contains(x, y) ? kPresetNameTarget : kNothing;
    if (target == hover_) return;
    hover_ = target;
    hoverSince_ = std::chrono::steady_clock::now();
    if (tooltipShown_) {
      tooltipShown_ = false;
      repaint();
    }
  }

  void HideTooltip() {
    hover_ = kNothing;
    if (tooltipShown_) {
      tooltipShown_ = false;
      repaint();
    }
  }

  // A box of lines beside `anchor`, kept inside the panel.
  void Tooltip(const Box& anchor, const std::string& title, const char* detail) {
    fontSize(12);
    Rectangle<float> bounds;
    const float titleWidth = textBounds(0, 0, title.c_str(), nullptr, bounds);
    const float detailWidth = *detail ? textBounds(0, 0, detail, nullptr, bounds) : 0.0f;
    const float w = std::max(titleWidth, detailWidth) + 16, h = *detail ? 40.0f : 24.0f;
    const float x = std::clamp(anchor.x + anchor.w / 2 - w / 2, 4.0f, ku::kPanelWidth - w - 4);
    float y = anchor.y + anchor.h + 4;
    if (y + h > ku::kPanelHeight - 4) y = anchor.y - h - 4;
    beginPath();
    roundedRect(x, y, w, h, 3);
    fillColor(Color(255, 255, 228));
    fill();
    strokeWidth(1.0f);
    strokeColor(kEdgeDark);
    stroke();
    Label(x + 8, y + 12, title.c_str(), 12, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    if (*detail) Label(x + 8, y + 29, detail, 12, kEdgeDark, ALIGN_LEFT | ALIGN_MIDDLE);
  }

  void DrawTooltip() {
    if (presetListOpen_) {
      // In the list, the highlighted preset's description, at the foot of
      // the list where it hides no other preset.
      if (highlight_ < 0) return;
      const kp::Preset& preset = Presets()[static_cast<size_t>(highlight_)];
      const Box list = PresetListBox();
      Tooltip({list.x, list.y + list.h - 66, list.w, 0}, preset.name, preset.description);
      return;
    }
    if (!tooltipShown_ || dragging_ < kp::kParameterCount) return;
    if (hover_ == kPresetNameTarget) {
      const int shown = ShownPreset();
      if (shown >= 0) Tooltip(ku::kPresetName, Presets()[static_cast<size_t>(shown)].name,
                              Presets()[static_cast<size_t>(shown)].description);
      return;
    }
    for (const Control& control : ku::Controls()) {
      if (static_cast<int>(control.parameter) != hover_) continue;
      const uint32_t p = control.parameter;
      std::string title = std::string(ku::NameOf(p)) + ": " + ku::ValueTextOf(p, values_[p], Rate());
      if (kp::MidiLearn* learn = Learn(); learn && learn->ControllerOf(p) != kp::MidiLearn::kNone) {
        title += " (controller " + std::to_string(learn->ControllerOf(p)) + ")";
      }
      Tooltip(ku::ControlBox(control), title, ku::DescriptionOf(p));
    }
  }

  const Control* ControlAt(double x, double y) const {
    for (const Control& control : ku::Controls()) {
      // The first control whose box holds the point wins; nullptr tells the mouse and scroll
      // handlers to pass the event on.
      if (ku::ControlBox(control).Contains(x, y)) return &control;
    }
    return nullptr;
  }

  float Scale() const {
    // The smaller ratio makes the panel fit both ways: a window 1.5 times as wide but 1.2 times as
    // high gives 1.2. The panel stays at the top left, and spare room is left at the right or
    // bottom.
    return std::min(static_cast<float>(getWidth()) / ku::kPanelWidth,
                    static_cast<float>(getHeight()) / ku::kPanelHeight);
  }

  int32_t Rate() const { return rate_; }
  // Rounds rather than truncates, so a host value such as 6.9999 still means 7.
  int32_t Value(uint32_t p) const { return static_cast<int32_t>(std::lround(values_[p])); }

  void AcquireBank(double rate) {
    // A rate of zero or less falls back to kDefaultRate, so later divisions by the rate have a
    // positive divisor.
    rate_ = rate > 0.0 ? static_cast<int32_t>(rate) : kDefaultRate;
    // The new state is acquired before the assignment lets go of the old one.
    shared_ = kestrafon::AcquireSharedState(rate_);
  }

  // ---- Drawing pieces -------------------------------------------------------

  void Embossed(const Box& b, bool raised) {
    beginPath();
    rect(b.x, b.y, b.w, b.h);
    fillColor(kGroupFace);
    fill();
    strokeWidth(1.5f);
    beginPath();
    moveTo(b.x, b.y + b.h);
    lineTo(b.x, b.y);
    lineTo(b.x + b.w, b.y);
    // Light falls from the upper left: a raised box has bright left and top edges and dark right
    // and bottom ones. Swapping the two makes it look sunken, as for the preset name and picker
    // fields.
    strokeColor(raised ? kEdgeLight : kEdgeDark);
    stroke();
    beginPath();
    moveTo(b.x + b.w, b.y);
    lineTo(b.x + b.w, b.y + b.h);
    lineTo(b.x, b.y + b.h);
    strokeColor(raised ? kEdgeDark : kEdgeLight);
    stroke();
  }

  // (An empty text draws nothing; the toolkit would complain of it on
  // stderr at every repaint.)
  void Label(float x, float y, const char* s, float size, const Color& color, int align) {
    if (s == nullptr || s[0] == '\0') return;
    fontSize(size);
    fillColor(color);
    textAlign(align);
    text(x, y, s, nullptr);
  }

  void Led(float x, float y, float r, bool on, const Color& color) {
    beginPath();
    circle(x, y, r);
    fillColor(on ? color : kLedOff);
    fill();
    strokeWidth(1.0f);
    strokeColor(kEdgeDark);
    stroke();
  }

  void DrawHeader() {
    Label(12, 20, "KESTRAFON II", 20, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    Label(170, 20, "Tovrel", 13, kEdgeDark, ALIGN_LEFT | ALIGN_MIDDLE);
    DrawTuningButton();
    Embossed(ku::kPresetPrevious, true);
    Embossed(ku::kPresetNext, true);
    Label(ku::kPresetPrevious.x + 12, ku::kPresetPrevious.y + 12, "<", 14, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    Label(ku::kPresetNext.x + 12, ku::kPresetNext.y + 12, ">", 14, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    Embossed(ku::kPresetName, false);
    // The preset's name, marked `*` once a control has moved away from it.
    bool modified = false;
    const int shown = ShownPreset(&modified);
    std::string name = shown >= 0 ? Presets()[static_cast<size_t>(shown)].name : "(no preset)";
    if (modified) name += " *";
    Label(ku::kPresetName.x + 8, ku::kPresetName.y + 12, name.c_str(), 13, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    Label(ku::kPresetName.x + ku::kPresetName.w - 10, ku::kPresetName.y + 12, "v", 11, kText,
          ALIGN_RIGHT | ALIGN_MIDDLE);

    // The output meter: one LED per 3 dB up to 0 dBFS, red above kMeterRedDb.
    const Box& m = ku::kMeter;
    Label(m.x - 6, m.y + m.h / 2, "Out", 11, kText, ALIGN_RIGHT | ALIGN_MIDDLE);
    const int lit = LitLeds(values_[kp::kOutputPeak]);
    const float step = m.w / kMeterLeds;
    for (int i = 0; i < kMeterLeds; ++i) {
      Led(m.x + step * (i + 0.5f), m.y + m.h / 2, m.h * 0.35f, i < lit, LedDb(i) > kMeterRedDb ? kLedRed : kLedYellow);
    }
  }

  // LED i lights at LedDb(i) and above.
  static double LedDb(int i) { return kMeterFloorDb + (i + 1) * (-kMeterFloorDb / kMeterLeds); }
  // Counts up from the bottom until a threshold is not reached. The thresholds run from -45 to 0
  // dB in steps of 3, so -10 dB lights 12, less than -45 dB none and 0 dB or more the full row.
  static int LitLeds(double peakDb) {
    int lit = 0;
    while (lit < kMeterLeds && peakDb >= LedDb(lit)) ++lit;
    return lit;
  }

  void DrawGroup(const ku::Group& group) {
    Embossed(group.box, true);
    Label(group.box.x + 8, group.box.y + 11, group.title, 12, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    const Box plot = ku::PlotBox(group);
    if (group.plot == Plot::None) return;
    beginPath();
    rect(plot.x, plot.y, plot.w, plot.h);
    fillColor(kPlotFace);
    fill();
    save();
    // Clips curves and markers to the plot, since a cutoff or grid line can fall outside its
    // edges. The save() before it lets restore() lift the clip, which would otherwise cut off
    // whatever is drawn next.
    scissor(plot.x, plot.y, plot.w, plot.h);
    switch (group.plot) {
      case Plot::Wave1: DrawWave(plot, Value(ku::at::kWave1)); break;
      case Plot::Wave2: DrawWave(plot, Value(ku::at::kWave2)); break;
      case Plot::Filter: DrawFilter(plot); break;
      case Plot::FilterEnvelope:
        DrawEnvelope(plot, Value(ku::at::kFilterAttack), Value(ku::at::kFilterDecay), Value(ku::at::kFilterSustain),
                     Value(ku::at::kFilterRelease));
        break;
      case Plot::AmpEnvelope:
        DrawEnvelope(plot, Value(ku::at::kAttack), Value(ku::at::kDecay), Value(ku::at::kSustain),
                     Value(ku::at::kRelease));
        break;
      case Plot::None: break;
    }
    restore();
  }

  void Curve(const float* ys, int count, const Box& b) {
    beginPath();
    for (int i = 0; i < count; ++i) {
      // The ys are already panel coordinates; x spreads them evenly from the left edge to the
      // right one, which needs a count of at least 2.
      const float x = b.x + b.w * static_cast<float>(i) / static_cast<float>(count - 1);
      if (i == 0) moveTo(x, ys[i]); else lineTo(x, ys[i]);
    }
    strokeWidth(2.0f);
    strokeColor(kCurve);
    stroke();
  }

  void GridLine(float x0, float y0, float x1, float y1, const Color& color) {
    beginPath();
    moveTo(x0, y0);
    lineTo(x1, y1);
    strokeWidth(1.0f);
    strokeColor(color);
    stroke();
  }

  // A number on a plot's axis.
  void AxisLabel(float x, float y, const char* s, int align) { Label(x, y, s, 9, kAxisText, align); }

  void DrawWave(const Box& b, int32_t waveform) {
    // The cycle about its zero line.
    const float mid = b.y + b.h / 2;
    GridLine(b.x, mid, b.x + b.w, mid, kPlotGrid);
    AxisLabel(b.x + 3, mid - 1, "0", ALIGN_LEFT | ALIGN_BOTTOM);
    const std::span<const float> cycle = shared_ ? ku::WaveCycle(shared_->bank, waveform) : std::span<const float>{};
    if (cycle.empty()) {
      Label(b.x + b.w / 2, mid, waveform == kestrafon::Noise ? "noise source" : "", 12, kCurve,
            ALIGN_CENTER | ALIGN_MIDDLE);
      return;
    }
    float peak = 0.0f;
    for (float v : cycle) peak = std::max(peak, std::fabs(v));
    const float gain = peak > 0.0f ? (b.h * 0.42f) / peak : 0.0f;
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < kPlotPoints; ++i) {
      const size_t at = static_cast<size_t>(i) * (cycle.size() - 1) / (kPlotPoints - 1);
      ys[i] = mid - cycle[at] * gain;
    }
    Curve(ys.data(), kPlotPoints, b);
  }

  // The magnitude on a log frequency axis marked at 100 Hz, 1 kHz and
  // 10 kHz, in dB marked every 24 dB.
  void DrawFilter(const Box& plot) {
    const Box b{plot.x, plot.y, plot.w, plot.h - kAxisStrip};
    const int32_t rate = Rate();
    const kestrafon::Filter filter =
        ku::FilterFor(Value(ku::at::kCutoff), Value(ku::at::kResonance), Value(ku::at::kFilterType), rate);
    const double high = rate / 2.0;
    const auto yOf = [&](double db) {
      const double t = (kPlotTopDb - std::clamp(db, kPlotBottomDb, kPlotTopDb)) / (kPlotTopDb - kPlotBottomDb);
      return static_cast<float>(b.y + t * b.h);
    };
    const auto xOf = [&](double hz) { return static_cast<float>(b.x + b.w * std::log(hz / kPlotLowHz) / std::log(high / kPlotLowHz)); };
    const std::pair<double, const char*> frequencies[] = {{100.0, "100 Hz"}, {1000.0, "1 kHz"}, {10000.0, "10 kHz"}};
    for (const auto& [hz, text] : frequencies) {
      if (hz >= high) continue;
      GridLine(xOf(hz), b.y, xOf(hz), b.y + b.h, kPlotGrid);
      AxisLabel(xOf(hz), b.y + b.h + kAxisStrip / 2, text, ALIGN_CENTER | ALIGN_MIDDLE);
    }
    const std::pair<double, const char*> levels[] = {{0.0, "0 dB"}, {-24.0, "\u221224"}, {-48.0, "\u221248"}};
    for (const auto& [db, text] : levels) {
      GridLine(b.x, yOf(db), b.x + b.w, yOf(db), kPlotGrid);
      AxisLabel(b.x + 3, yOf(db) - 1, text, ALIGN_LEFT | ALIGN_BOTTOM);
    }
    const double cutoffHz = kestrafon::CutoffToHz(rate, Value(ku::at::kCutoff));
    GridLine(xOf(cutoffHz), b.y, xOf(cutoffHz), b.y + b.h, kMarker);
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < kPlotPoints; ++i) {
      const double hz = kPlotLowHz * std::pow(high / kPlotLowHz, static_cast<double>(i) / (kPlotPoints - 1));
      ys[i] = yOf(ku::FilterGainDb(filter, std::min(hz, high * 0.999), rate));
    }
    Curve(ys.data(), kPlotPoints, b);
  }

  // The envelope on a time axis from 0, marked in ms or s.
  void DrawEnvelope(const Box& plot, int32_t attack, int32_t decay, int32_t sustain, int32_t release) {
    const Box b{plot.x, plot.y, plot.w, plot.h - kAxisStrip};
    // The sustain is held for a third of the longest stage so that every
    // stage stays in view.
    const int32_t hold = std::max({attack, decay, release}) / 3;
    const ku::EnvelopeShape shape = ku::EnvelopeCurve(attack, decay, sustain, release, hold);
    const size_t n = shape.levels.size();
    const int32_t length = static_cast<int32_t>(n - 1);
    int32_t span = kEnvelopeSpansMs[std::size(kEnvelopeSpansMs) - 1];
    for (int32_t candidate : kEnvelopeSpansMs) {
      if (candidate >= length) {
        span = candidate;
        break;
      }
    }
    // Marks every fifth of a span of 1 or 5 × 10^k ms, every quarter of 2 × 10^k.
    const int32_t first = span / static_cast<int32_t>(std::pow(10.0, std::floor(std::log10(span))));
    const int32_t step = span / (first == 2 ? 4 : 5);
    const auto xOf = [&](double ms) { return static_cast<float>(b.x + b.w * ms / span); };
    for (int32_t t = 0; t <= span; t += step) {
      if (t > 0) GridLine(xOf(t), b.y, xOf(t), b.y + b.h, kPlotGrid);
      char mark[16];
      if (t == 0) {
        std::snprintf(mark, sizeof mark, "0");
      } else if (t < 1000) {
        std::snprintf(mark, sizeof mark, "%d ms", t);
      } else {
        std::snprintf(mark, sizeof mark, "%g s", t / 1000.0);
      }
      AxisLabel(xOf(t), b.y + b.h + kAxisStrip / 2, mark,
                (t == 0 ? ALIGN_LEFT : t == span ? ALIGN_RIGHT : ALIGN_CENTER) | ALIGN_MIDDLE);
    }
    // Every step when there are few, else an even choice of them.
    const int points = static_cast<int>(std::min<size_t>(n, kPlotPoints));
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < points; ++i) {
      const size_t at = static_cast<size_t>(i) * (n - 1) / (points - 1);
      ys[i] = b.y + b.h - 3 - shape.levels[at] * (b.h - 6);
    }
    GridLine(xOf(shape.releaseAt), b.y, xOf(shape.releaseAt), b.y + b.h, kMarker);
    Curve(ys.data(), points, {b.x, b.y, xOf(length) - b.x, b.h});
  }

  void DrawControl(const Control& control) {
    const uint32_t p = control.parameter;
    const Box box = ku::ControlBox(control);
    const float cx = box.x + box.w / 2;
    Label(cx, box.y + 6, ShortName(p), 10, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    const std::string value = ku::ValueTextOf(p, values_[p], Rate());
    float kx, ky;
    ku::KnobCentre(control, kx, ky);
    switch (control.kind) {
      case Kind::Knob: {
        const ku::Range range = ku::RangeOf(p);
        beginPath();
        circle(kx, ky, ku::kKnobRadius + 2);
        fillColor(kKnobRim);
        fill();
        beginPath();
        circle(kx, ky, ku::kKnobRadius);
        fillPaint(linearGradient(kx, ky - ku::kKnobRadius, kx, ky + ku::kKnobRadius, Color(110, 110, 110), kKnobFace));
        fill();
        const float angle = kKnobStart + kKnobSweep * ku::Position(range, values_[p]);
        beginPath();
        arc(kx, ky, ku::kKnobRadius + 5, kKnobStart, angle, CW);
        strokeWidth(2.5f);
        strokeColor(kLedRed);
        stroke();
        beginPath();
        moveTo(kx + std::cos(angle) * 4, ky + std::sin(angle) * 4);
        lineTo(kx + std::cos(angle) * (ku::kKnobRadius - 2), ky + std::sin(angle) * (ku::kKnobRadius - 2));
        strokeWidth(2.5f);
        strokeColor(kPointer);
        stroke();
        break;
      }
      case Kind::Picker: {
        const Box field{box.x + 4, ky - 12, box.w - 8, 24};
        Embossed(field, false);
        Label(field.x + field.w / 2, ky, value.c_str(), 12, kText, ALIGN_CENTER | ALIGN_MIDDLE);
        break;
      }
      case Kind::Toggle:
        Led(kx, ky, 8, values_[p] >= 0.5f, kLedRed);
        break;
    }
    if (control.kind != Kind::Picker) {
      Label(cx, box.y + box.h - 8, value.c_str(), 10, kValueText, ALIGN_CENTER | ALIGN_MIDDLE);
    }
    DrawLearnMark(control);
  }

  // The group's name is already above: "Filter attack" shows as "Attack".
  static const char* ShortName(uint32_t p) {
    switch (p) {
      case ku::at::kWave1: case ku::at::kWave2: return "Wave";
      case ku::at::kTranspose: return "Transpose";
      case ku::at::kDetune: return "Detune";
      case ku::at::kOscMix: return "Osc 1 : 2";
      case ku::at::kFilterType: return "Type";
      case ku::at::kFilterEnvAmount: return "Amount";
      case ku::at::kFilterAttack: return "Attack";
      case ku::at::kFilterDecay: return "Decay";
      case ku::at::kFilterSustain: return "Sustain";
      case ku::at::kFilterRelease: return "Release";
      case ku::at::kLfo1Rate: case ku::at::kLfo2Rate: return "Rate";
      // The three amounts are found by their offset from the LFO's rate, so the parameters must
      // stay in the order rate, cutoff, filter envelope, vibrato, or these labels would land on
      // the wrong knobs.
      case ku::at::kLfo1Rate + 1: case ku::at::kLfo2Rate + 1: return "To cutoff";
      case ku::at::kLfo1Rate + 2: case ku::at::kLfo2Rate + 2: return "To filter env";
      case ku::at::kLfo1Rate + 3: case ku::at::kLfo2Rate + 3: return "Vibrato";
      default: return ku::NameOf(p);
    }
  }

  // The keys, each C named with its octave as the shift makes it, and the
  // octave buttons with the range the keys play.
  void DrawKeyboard() {
    const int count = ku::kKeyboardOctaves * 12;
    const int shift = 12 * octaveShift_;
    bool black = false;
    char name[8];
    for (int pass = 0; pass < 2; ++pass) {
      for (int key = ku::kKeyboardLowestNote; key < ku::kKeyboardLowestNote + count; ++key) {
        const Box k = ku::KeyBox(key, black);
        if (black != (pass == 1)) continue;
        beginPath();
        rect(k.x, k.y, k.w, k.h);
        // The window's own key yellow, keys the plugin's MIDI input holds red.
        const bool host = kp::HeldNotes::Held(hostNotes_, key + shift);
        fillColor(key == heldKey_ ? kLedYellow : host ? kHostKey : black ? Color(30, 30, 30) : Color(246, 246, 240));
        fill();
        strokeWidth(1.0f);
        strokeColor(kEdgeDark);
        stroke();
        if (!black && key % 12 == 0) {
          Label(k.x + k.w / 2, k.y + k.h - 9, ku::NoteName(key + shift, name), 10, kEdgeDark,
                ALIGN_CENTER | ALIGN_MIDDLE);
        }
      }
    }
    Embossed(ku::kOctaveDown, true);
    Embossed(ku::kOctaveUp, true);
    Label(ku::kOctaveDown.x + ku::kOctaveDown.w / 2, ku::kOctaveDown.y + 13, "\u2212", 14, kText,
          ALIGN_CENTER | ALIGN_MIDDLE);
    Label(ku::kOctaveUp.x + ku::kOctaveUp.w / 2, ku::kOctaveUp.y + 13, "+", 14, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    const float mid = (ku::kOctaveDown.x + ku::kOctaveUp.x + ku::kOctaveUp.w) / 2;
    Label(mid, ku::kKeyboard.y + 12, "Octave", 11, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    char top[8];
    const std::string range = std::string(ku::NoteName(ku::kKeyboardLowestNote + shift, name)) + "\u2013" +
                              ku::NoteName(ku::kKeyboardLowestNote + count - 1 + shift, top);
    Label(mid, ku::kKeyboard.y + 28, range.c_str(), 10, kValueText, ALIGN_CENTER | ALIGN_MIDDLE);
  }

  // The list's rows and, below them, room for the description and the
  // help line.
  Box PresetListBox() const {
    int rows = 0;
    for (const ku::PresetListEntry& entry : list_) rows = std::max(rows, entry.row + 1);
    const Box& most = ku::kPresetList;
    return {most.x, most.y, most.w, std::min(most.h, 8 + rows * ku::kPresetRowHeight + 66)};
  }

  void DrawPresetList() {
    const Box list = PresetListBox();
    beginPath();
    rect(list.x, list.y, list.w, list.h);
    fillColor(kEdgeLight);
    fill();
    strokeWidth(1.0f);
    strokeColor(kEdgeDark);
    stroke();
    const int current = ShownPreset();
    int columns = 0;
    for (const ku::PresetListEntry& entry : list_) {
      columns = std::max(columns, entry.column + 1);
      if (!Shown(entry)) continue;
      const Box b = ku::PresetEntryBox(entry, firstColumn_);
      if (entry.preset < 0) {
        Label(b.x + 4, b.y + b.h / 2 + 1, entry.heading, 12, kEdgeDark, ALIGN_LEFT | ALIGN_MIDDLE);
        GridLine(b.x + 4, b.y + b.h - 2, b.x + b.w - 4, b.y + b.h - 2, kEdgeDark);
        continue;
      }
      if (entry.preset == highlight_) {
        beginPath();
        rect(b.x, b.y, b.w, b.h);
        fillColor(kLedYellow);
        fill();
      }
      if (entry.preset == current) Led(b.x + 8, b.y + b.h / 2, 3.5f, true, kLedRed);
      Label(b.x + 18, b.y + b.h / 2, Presets()[static_cast<size_t>(entry.preset)].name, 12, kText,
            ALIGN_LEFT | ALIGN_MIDDLE);
    }
    // More columns to either side: the wheel or the arrows reach them.
    if (firstColumn_ > 0) Label(list.x + 6, list.y + list.h - 10, "\u25c0 more", 11, kEdgeDark, ALIGN_LEFT | ALIGN_MIDDLE);
    if (firstColumn_ + ku::kPresetColumnsShown < columns) {
      Label(list.x + list.w - 6, list.y + list.h - 10, "more \u25b6", 11, kEdgeDark, ALIGN_RIGHT | ALIGN_MIDDLE);
    }
    Label(list.x + list.w / 2, list.y + list.h - 10,
          "Wheel or arrows to move, Enter to choose, Escape to close, type a name to find it", 10, kEdgeDark,
          ALIGN_CENTER | ALIGN_MIDDLE);
  }

  float values_[kp::kParameterCount] = {};
  int32_t rate_ = kDefaultRate;
  std::shared_ptr<kestrafon::SharedState> shared_;  // the waveforms' tables, shared with the plugin
  int program_ = 0;  // the last preset chosen; every format opens on the first, the default patch
  int repaintsAfterResize_ = kRepaintsAfterResize;
  std::vector<ku::PresetListEntry> list_;  // the opened list's headings and presets
  std::vector<int> order_;                 // the presets in the list's order
  bool presetListOpen_ = false;
  int highlight_ = -1;  // the preset the keys and the pointer pick out in the list
  int firstColumn_ = 0;
  std::string typed_;  // type-ahead, lower case
  uint lastTypeTime_ = 0;
  int hover_ = kNothing;  // what a tooltip is about
  std::chrono::steady_clock::time_point hoverSince_;
  bool tooltipShown_ = false;
  int octaveShift_ = 0;
  kp::HeldNotes::Snapshot hostNotes_{};  // the keys the plugin's MIDI input held at the last idle call
  int heldKey_ = -1;   // the key held down on the keyboard (its place, as laid out)
  int heldNote_ = -1;  // the note it plays
  uint32_t dragging_ = kp::kParameterCount;  // none
  double dragStartY_ = 0.0;
  float dragStartValue_ = 0.0f;
  bool dragFine_ = false;
  uint32_t lastClickParameter_ = kp::kParameterCount;
  uint lastClickTime_ = 0;
  static constexpr size_t kMostTuningBytes = 1 << 20;
  bool tuningOpen_ = false;
  int tuningField_ = 0;                 // the path being typed: the scale's or the map's
  std::string tuningPaths_[2];          // as typed
  std::string tuningMessage_;           // the panel's last line
  std::string tuningNames_[2];          // the files playing now (from the state)
  std::string tuningFolder_;            // where the file dialog starts
  int choosingRow_ = -1;                // the row the file dialog is open for
  static constexpr float kLearnMenuWidth = 110.0f;
  uint32_t learnMenuFor_ = kp::kParameterCount;  // the control whose menu is open; none
  float learnMenuX_ = 0.0f, learnMenuY_ = 0.0f;
  mutable kp::MidiLearn learnCopy_;  // LV2: the bindings as the plugin's state last reported them
  std::string shownBindings_;  // what the marks show, to see when it changes
  int32_t shownLearning_ = kp::MidiLearn::kNone;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrafonUI)
};

// The framework calls this to make the window and takes ownership of the object.
UI* createUI() { return new KestrafonUI(); }

END_NAMESPACE_DISTRHO
