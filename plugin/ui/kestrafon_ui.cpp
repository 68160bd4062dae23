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
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "DistrhoUI.hpp"
#include "filter/designs.h"
#include "machine/shared_state.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/ui/controls.h"
#include "plugin/ui/curves.h"
#include "plugin/ui/panel_layout.h"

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
const Color kCurve(244, 208, 32);  // the plots' curves: the yellow LED
const Color kMarker(224, 32, 24);  // cutoff and note-off markers: the red LED

constexpr float kDoubleClickMs = 400.0f;
constexpr int kRepaintsAfterResize = 2;
constexpr uint8_t kKeyboardVelocity = 100;
constexpr double kPlotLowHz = 20.0;
constexpr double kPlotTopDb = 30.0;
constexpr double kPlotBottomDb = -60.0;
constexpr double kMeterFloorDb = -48.0;
constexpr int kMeterLeds = 16;
constexpr double kMeterRedDb = -6.0;    // LEDs above this light red
constexpr int32_t kDefaultRate = 44100;  // until the host gives its rate
constexpr int kPlotPoints = 200;
// 270 degrees. Angles grow clockwise because y points down, so the start at 135 degrees is the
// lower left and the end at 405 degrees the lower right.
constexpr float kKnobSweep = 0.75f * 2.0f * 3.14159265f;  // of a turn, from 7:30 to 4:30
constexpr float kKnobStart = 0.75f * 3.14159265f;

}  // namespace

// Holds the panel's state and maps between window events, host calls and drawing. Handlers change
// values_ or a small piece of interaction state and ask for a repaint; onNanoDisplay then draws
// the panel afresh from those fields. User edits go through Change, which reports them to the
// host, while parameterChanged stores what the host reports without sending it back. A press
// starts a held key or a knob drag, onMotion continues it and Release ends it.
class KestrafonUI : public UI {
 public:
  // The panel scales itself to the window (Scale()): the host's scale
  // factor only sets the first size, and any size the user drags to keeps
  // the panel's proportions.
  // The panel scales itself to the window (Scale()): the host's scale
  // factor only sets the first size, and any size the user drags to keeps
  // the panel's proportions.
  KestrafonUI() : UI(ku::kPanelWidth, ku::kPanelHeight) {
    // Loads the framework's built-in DejaVu Sans, which onNanoDisplay selects by name; without it
    // the labels would have no font.
    loadSharedResources();
    // The panel shows the defaults until the host reports other values.
    for (uint32_t i = 0; i < kp::kParameterCount; ++i) values_[i] = ku::RangeOf(i).defaultValue;
    AcquireBank(getSampleRate());
    // The window may shrink to half the panel's size and keeps its proportions. The last argument
    // leaves the framework's own scaling off, since Scale() already does that work and the two
    // would multiply.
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
    // Only the preset's name and its highlight in the list follow from this index; values_ is not
    // touched here.
    program_ = static_cast<int>(index);
    repaint();
  }

#if DISTRHO_PLUGIN_WANT_STATE
  // Every setting is a parameter: the state has no keys to show.
  void stateChanged(const char*, const char*) override {}
#endif

  void sampleRateChanged(double rate) override {
    // The rate also decides the cutoff's hertz and the right end of the filter plot, hence the
    // repaint after the new tables are in place.
    AcquireBank(rate);
    repaint();
  }

  // ---- Drawing --------------------------------------------------------------

  void onNanoDisplay() override {
    // From here to restore() the drawing code works in panel units, the same units the mouse
    // handlers convert to.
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
    // Later shapes cover earlier ones: group faces go under their controls, and the open list
    // comes last because it hangs over the panel below the preset name.
    if (presetListOpen_) DrawPresetList();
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
    // The counter also starts at kRepaintsAfterResize, so a newly opened window gets the extra
    // frames too.
    if (repaintsAfterResize_ > 0) {
      --repaintsAfterResize_;
      repaint();
    }
  }

  // ---- Mouse ----------------------------------------------------------------

  bool onMouse(const MouseEvent& ev) override {
    // Window pixels to panel units: at a scale of 1.5, pixel 300 is unit 200.
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    // Handled before the hit tests because the pointer may have left the key or knob by the time
    // the button goes up.
    if (!ev.press) return Release();
    // While the list is open it takes the press wherever it lands, so nothing underneath reacts.
    if (presetListOpen_) return PickFromList(x, y);

    if (ku::kPresetName.Contains(x, y)) {
      // With no presets the list stays closed, as it would have no rows.
      presetListOpen_ = !Presets().empty();
      repaint();
      return true;
    }
    if (ku::kPresetPrevious.Contains(x, y) || ku::kPresetNext.Contains(x, y)) {
      const int count = static_cast<int>(Presets().size());
      if (count > 0) {
        const int step = ku::kPresetNext.Contains(x, y) ? 1 : -1;
        // Adding count keeps the left side of % from going negative when stepping back from the
        // first preset: with 5 presets, (0 - 1 + 5) % 5 = 4. With none loaded yet, program_ counts
        // as -1 for next and as 0 for previous, which gives the first and the last preset.
        LoadPreset(((program_ < 0 ? (step > 0 ? -1 : 0) : program_) + step + count) % count);
      }
      return true;
    }
    if (const int note = ku::KeyAt(x, y); note >= 0) {
      PlayKey(note);
      return true;
    }
    const Control* control = ControlAt(x, y);
    if (control == nullptr) return false;
    const uint32_t p = control->parameter;
    const ku::Range range = ku::RangeOf(p);

    // Tested before the kind of control is looked at, so a quick second left click sets the
    // default on pickers and toggles as well as on knobs.
    const bool doubleClick = p == lastClickParameter_ && ev.time - lastClickTime_ < kDoubleClickMs;
    lastClickParameter_ = p;
    lastClickTime_ = ev.time;
    if (doubleClick && ev.button == kMouseButtonLeft) {
      Change(p, range.defaultValue, true);
      // Forgets the click so that a third quick one starts a new pair instead of counting as
      // another double click.
      lastClickParameter_ = kp::kParameterCount;
      return true;
    }
    switch (control->kind) {
      case Kind::Knob:
        if (ev.button != kMouseButtonLeft) return false;
        // Notes the anchor of the drag: onMotion works out the value from this y and this value
        // rather than from the previous event.
        dragging_ = p;
        dragStartY_ = y;
        dragStartValue_ = values_[p];
        dragFine_ = (ev.mod & (kModifierShift | kModifierControl)) != 0;
        // Opens the gesture that Release closes. The changes in between are sent with whole =
        // false, so the host sees the drag as one edit.
        editParameter(p, true);
        return true;
      case Kind::Picker: {
        // Left click: the next value; right click: the one before; both wrap.
        const float next = values_[p] + (ev.button == kMouseButtonRight ? -1.0f : 1.0f);
        // In a 0..7 range, a left click at 7 gives 8, above the maximum, and wraps to 0; a right
        // click at 0 gives -1 and wraps to 7.
        Change(p, next > range.maximum ? range.minimum : next < range.minimum ? range.maximum : next, true);
        return true;
      }
      case Kind::Toggle:
        // The threshold of 0.5 matches the one that lights the LED in DrawControl, so a click
        // flips what is shown.
        Change(p, values_[p] >= 0.5f ? 0.0f : 1.0f, true);
        return true;
    }
    return false;
  }

  bool onMotion(const MotionEvent& ev) override {
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    if (heldNote_ >= 0) {
      // Sliding along the keyboard plays the key under the pointer.
      const int note = ku::KeyAt(x, y);
      // Between or outside the keys note is negative and the held note goes on sounding until the
      // button is released or another key is reached.
      if (note >= 0 && note != heldNote_) PlayKey(note);
      return true;
    }
    if (dragging_ >= kp::kParameterCount) return false;
    const bool fine = (ev.mod & (kModifierShift | kModifierControl)) != 0;
    if (fine != dragFine_) {
      // Changing the modifier mid-drag goes on from where the knob is.
      dragFine_ = fine;
      // Without the new anchor the whole distance so far would be counted again at the other
      // speed: a 0..128 knob dragged from 0 to 64 would jump back to 6 as soon as the modifier
      // went down.
      dragStartY_ = y;
      dragStartValue_ = values_[dragging_];
    }
    // y grows downwards, so start minus current makes an upward drag positive. Measuring from the
    // anchor keeps the rounding of integer parameters from adding up over many small moves.
    const float value = ku::DraggedValue(ku::RangeOf(dragging_), dragStartValue_, dragStartY_ - y, fine);
    // Moves too small to reach another value send nothing to the host.
    if (value != values_[dragging_]) Change(dragging_, value, false);
    return true;
  }

  bool onScroll(const ScrollEvent& ev) override {
    const double x = ev.pos.getX() / Scale(), y = ev.pos.getY() / Scale();
    const Control* control = ControlAt(x, y);
    // Purely sideways scrolling is left to others.
    if (control == nullptr || ev.delta.getY() == 0.0) return false;
    const uint32_t p = control->parameter;
    // Only the sign of the delta counts: an event is one notch, however large or small its
    // distance.
    const float value = ku::SteppedValue(ku::RangeOf(p), values_[p], ev.delta.getY() > 0 ? 1 : -1);
    // At the end of the range the clamped value stays the same, and no empty gesture is sent.
    if (value != values_[p]) Change(p, value, true);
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
    if (heldNote_ >= 0) {
      // Velocity 0 is a note-off. The note sent is the one PlayKey recorded, not the key now under
      // the pointer.
      sendNote(0, static_cast<uint8_t>(heldNote_), 0);
      heldNote_ = -1;
      repaint();
      return true;
    }
    if (dragging_ < kp::kParameterCount) {
      // Closes the gesture opened by the press; dragging_ must still name the parameter here, so
      // it is reset afterwards.
      editParameter(dragging_, false);
      dragging_ = kp::kParameterCount;
      return true;
    }
    return false;
  }

  void PlayKey(int note) {
    // The old note ends before the new one starts, which keeps the keyboard to one sounding note,
    // the one heldNote_ can later release.
    if (heldNote_ >= 0) sendNote(0, static_cast<uint8_t>(heldNote_), 0);
    heldNote_ = note;
    sendNote(0, static_cast<uint8_t>(note), kKeyboardVelocity);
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

  bool PickFromList(double x, double y) {
    // Closed before the hit test, so a press outside the list just dismisses it.
    presetListOpen_ = false;
    const Box list = PresetListBox();
    // The cast drops the fraction: with rows 20 units high, a press 30 units below the top picks
    // row 1, the second.
    if (list.Contains(x, y)) LoadPreset(static_cast<int>((y - list.y) / ku::kPresetRowHeight));
    repaint();
    return true;
  }

  static std::span<const kp::Preset> Presets() { return kp::Presets(); }

  Box PresetListBox() const {
    const Box& name = ku::kPresetName;
    // Hangs directly under the name field at the same width. DrawPresetList and PickFromList share
    // this box, so the drawn rows and the clickable ones agree.
    return {name.x, name.y + name.h, name.w, ku::kPresetRowHeight * static_cast<float>(Presets().size())};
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

  void Label(float x, float y, const char* s, float size, const Color& color, int align) {
    fontSize(size);
    fillColor(color);
    textAlign(align);
    // The null end pointer makes the text run to its terminating zero.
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
    Embossed(ku::kPresetPrevious, true);
    Embossed(ku::kPresetNext, true);
    Label(ku::kPresetPrevious.x + 12, ku::kPresetPrevious.y + 12, "<", 14, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    Label(ku::kPresetNext.x + 12, ku::kPresetNext.y + 12, ">", 14, kText, ALIGN_CENTER | ALIGN_MIDDLE);
    Embossed(ku::kPresetName, false);
    const auto presets = Presets();
    // Covers both no preset yet (-1) and a host program number beyond the table.
    const char* name = program_ >= 0 && program_ < static_cast<int>(presets.size()) ? presets[program_].name
                                                                                   : "(no preset)";
    Label(ku::kPresetName.x + 8, ku::kPresetName.y + 12, name, 13, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    Label(ku::kPresetName.x + ku::kPresetName.w - 10, ku::kPresetName.y + 12, "v", 11, kText,
          ALIGN_RIGHT | ALIGN_MIDDLE);

    // The output meter: one LED per 3 dB up to 0 dBFS, red above kMeterRedDb.
    const Box& m = ku::kMeter;
    Label(m.x - 6, m.y + m.h / 2, "Out", 11, kText, ALIGN_RIGHT | ALIGN_MIDDLE);
    const int lit = LitLeds(values_[kp::kOutputPeak]);
    const float step = m.w / kMeterLeds;
    for (int i = 0; i < kMeterLeds; ++i) {
      // An LED's colour depends on its place, not on the level: number 13 stands at -6 dB and is
      // still yellow, while 14 and 15, at -3 and 0 dB, are red.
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

  void DrawWave(const Box& b, int32_t waveform) {
    const float mid = b.y + b.h / 2;
    GridLine(b.x, mid, b.x + b.w, mid, kPlotGrid);
    // Without shared state there is no bank to read, and the empty span leads to the same path as
    // a waveform without a table.
    const std::span<const float> cycle = shared_ ? ku::WaveCycle(shared_->bank, waveform) : std::span<const float>{};
    if (cycle.empty()) {
      Label(b.x + b.w / 2, mid, waveform == kestrafon::Noise ? "noise source" : "", 12, kCurve,
            ALIGN_CENTER | ALIGN_MIDDLE);
      return;
    }
    float peak = 0.0f;
    for (float v : cycle) peak = std::max(peak, std::fabs(v));
    // Scales the cycle to its own peak, so it reaches 42% of the plot's height above or below the
    // middle whatever its level. An all-zero cycle gets gain 0 and a flat line instead of a
    // division by zero.
    const float gain = peak > 0.0f ? (b.h * 0.42f) / peak : 0.0f;
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < kPlotPoints; ++i) {
      // Multiplies before dividing so that the points spread over the whole cycle: with 1001
      // samples, point 0 reads sample 0, point 100 sample 502 and point 199 sample 1000.
      const size_t at = static_cast<size_t>(i) * (cycle.size() - 1) / (kPlotPoints - 1);
      ys[i] = mid - cycle[at] * gain;
    }
    Curve(ys.data(), kPlotPoints, b);
  }

  void DrawFilter(const Box& b) {
    const int32_t rate = Rate();
    const kestrafon::Filter filter =
        ku::FilterFor(Value(ku::at::kCutoff), Value(ku::at::kResonance), Value(ku::at::kFilterType), rate);
    const double high = rate / 2.0;
    const auto yOf = [&](double db) {
      // 0 at the top and 1 at the bottom: 0 dB lies at 30 / 90, a third of the way down. The clamp
      // keeps a silent -200 dB reading on the bottom edge.
      const double t = (kPlotTopDb - std::clamp(db, kPlotBottomDb, kPlotTopDb)) / (kPlotTopDb - kPlotBottomDb);
      return static_cast<float>(b.y + t * b.h);
    };
    // A logarithmic axis from 20 Hz to half the rate. At 44100 Hz, 1000 Hz falls at log(50) /
    // log(1102.5), about 56% of the width.
    const auto xOf = [&](double hz) { return static_cast<float>(b.x + b.w * std::log(hz / kPlotLowHz) / std::log(high / kPlotLowHz)); };
    for (double hz : {100.0, 1000.0, 10000.0}) GridLine(xOf(hz), b.y, xOf(hz), b.y + b.h, kPlotGrid);
    for (double db : {0.0, -24.0, -48.0}) GridLine(b.x, yOf(db), b.x + b.w, yOf(db), kPlotGrid);
    const double cutoffHz = kestrafon::CutoffToHz(rate, Value(ku::at::kCutoff));
    GridLine(xOf(cutoffHz), b.y, xOf(cutoffHz), b.y + b.h, kMarker);
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < kPlotPoints; ++i) {
      // The inverse of xOf: points evenly spaced across the plot are evenly spaced in pitch, which
      // lets Curve place them without knowing the frequencies.
      const double hz = kPlotLowHz * std::pow(high / kPlotLowHz, static_cast<double>(i) / (kPlotPoints - 1));
      // The last point lies on half the rate itself. Reading just below it avoids the plunge to
      // silence of a filter that has a zero exactly there.
      ys[i] = yOf(ku::FilterGainDb(filter, std::min(hz, high * 0.999), rate));
    }
    Curve(ys.data(), kPlotPoints, b);
    Label(b.x + b.w - 4, b.y + 4, "dB / log Hz", 9, kPlotGrid, ALIGN_RIGHT | ALIGN_TOP);
  }

  void DrawEnvelope(const Box& b, int32_t attack, int32_t decay, int32_t sustain, int32_t release) {
    // The sustain is held for a third of the longest stage so that every
    // stage stays in view.
    const int32_t hold = std::max({attack, decay, release}) / 3;
    // With attack 30, decay 300 and release 600 the hold is 200.
    const ku::EnvelopeShape shape = ku::EnvelopeCurve(attack, decay, sustain, release, hold);
    const size_t n = shape.levels.size();
    // Every step when there are few, else an even choice of them.
    const int points = static_cast<int>(std::min<size_t>(n, kPlotPoints));
    std::array<float, kPlotPoints> ys;
    for (int i = 0; i < points; ++i) {
      // With up to 200 levels, points equals n and this is simply i. With 1131 levels it is i *
      // 1130 / 199, which still includes the first and the last.
      const size_t at = static_cast<size_t>(i) * (n - 1) / (points - 1);
      // The 3 units left free above and below keep the 2-unit stroke from being clipped at levels
      // 0 and 1.
      ys[i] = b.y + b.h - 3 - shape.levels[at] * (b.h - 6);
    }
    // Placed by time over the full n - 1 milliseconds, the same scale the curve's points are
    // chosen on, so the marker meets the curve where the release begins.
    const float off = b.x + b.w * static_cast<float>(shape.releaseAt) / static_cast<float>(n - 1);
    GridLine(off, b.y, off, b.y + b.h, kMarker);
    Curve(ys.data(), points, b);
    char total[32];
    // n levels include the one at 0 ms, so they span n - 1 milliseconds.
    std::snprintf(total, sizeof total, "%zu ms", n - 1);
    Label(b.x + b.w - 4, b.y + 4, total, 9, kPlotGrid, ALIGN_RIGHT | ALIGN_TOP);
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
        // The middle of the range gives 135 + 135 = 270 degrees, straight up with y pointing down.
        const float angle = kKnobStart + kKnobSweep * ku::Position(range, values_[p]);
        beginPath();
        arc(kx, ky, ku::kKnobRadius + 5, kKnobStart, angle, CW);
        strokeWidth(2.5f);
        strokeColor(kLedRed);
        stroke();
        beginPath();
        // The pointer runs from 4 units off the centre to 2 units inside the face, at the angle
        // where the red arc ends.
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
    // A picker already shows its value inside the field; knobs and toggles get it underneath.
    if (control.kind != Kind::Picker) {
      Label(cx, box.y + box.h - 8, value.c_str(), 10, kValueText, ALIGN_CENTER | ALIGN_MIDDLE);
    }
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

  void DrawKeyboard() {
    const int count = ku::kKeyboardOctaves * 12;
    bool black = false;
    // White keys in the first pass, black keys in the second, because the black ones overlap their
    // neighbours and have to be painted on top.
    for (int pass = 0; pass < 2; ++pass) {
      for (int note = ku::kKeyboardLowestNote; note < ku::kKeyboardLowestNote + count; ++note) {
        // Also sets black for this note, so it has to come before the test that skips keys of the
        // other pass.
        const Box k = ku::KeyBox(note, black);
        if (black != (pass == 1)) continue;
        beginPath();
        rect(k.x, k.y, k.w, k.h);
        fillColor(note == heldNote_ ? kLedYellow : black ? Color(30, 30, 30) : Color(246, 246, 240));
        fill();
        strokeWidth(1.0f);
        strokeColor(kEdgeDark);
        stroke();
      }
    }
  }

  void DrawPresetList() {
    const Box list = PresetListBox();
    beginPath();
    rect(list.x, list.y, list.w, list.h);
    fillColor(kEdgeLight);
    fill();
    strokeColor(kEdgeDark);
    stroke();
    const auto presets = Presets();
    for (size_t i = 0; i < presets.size(); ++i) {
      const float y = list.y + ku::kPresetRowHeight * static_cast<float>(i);
      // The loaded preset's bar goes down before the row's text, which would be hidden otherwise.
      if (static_cast<int>(i) == program_) {
        beginPath();
        rect(list.x, y, list.w, ku::kPresetRowHeight);
        fillColor(kLedYellow);
        fill();
      }
      std::string row = presets[i].name;
      // A preset without a category shows its name alone, not an empty pair of brackets.
      if (presets[i].category[0] != '\0') row += std::string("  (") + presets[i].category + ")";
      Label(list.x + 8, y + ku::kPresetRowHeight / 2, row.c_str(), 12, kText, ALIGN_LEFT | ALIGN_MIDDLE);
    }
  }

  // Indexed by plugin parameter and held in the parameter's own units, not scaled to 0..1.
  float values_[kp::kParameterCount] = {};
  int32_t rate_ = kDefaultRate;
  std::shared_ptr<kestrafon::SharedState> shared_;  // the waveforms' tables, shared with the plugin
  // -1 until the host or the user chooses a preset. Later edits of single controls leave it as it
  // is.
  int program_ = -1;
  int repaintsAfterResize_ = kRepaintsAfterResize;
  bool presetListOpen_ = false;
  // The note being played from the on-screen keyboard, or -1. While it is set, onMotion and
  // Release deal with the keyboard before any knob drag.
  int heldNote_ = -1;
  uint32_t dragging_ = kp::kParameterCount;  // none
  double dragStartY_ = 0.0;
  float dragStartValue_ = 0.0f;
  bool dragFine_ = false;
  // kParameterCount matches no control, so the first click cannot count as a double click.
  uint32_t lastClickParameter_ = kp::kParameterCount;
  uint lastClickTime_ = 0;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrafonUI)
};

// The framework calls this to make the window and takes ownership of the object.
UI* createUI() { return new KestrafonUI(); }

END_NAMESPACE_DISTRHO
