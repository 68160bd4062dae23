// The plugin core: one class for every format the framework builds (LV2,
// CLAP, VST3, the JACK application). It owns the parameter values, plays the
// machine through MachineDriver and adds the controls a DAW expects: Volume,
// Concert pitch and an output meter.
//
// Threads: hosts may set parameters (automation, state, programs) from any
// thread; the values are atomics that run() hands to the driver at the start
// of each block. The driver itself is only touched by activate(),
// deactivate() and run(), which hosts never call at the same time. Each
// instance's machine is made on the shared state of its own sample rate, so
// instances at different rates play side by side, each at its rate.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DistrhoPlugin.hpp"
#include "common/exact_math.h"
#include "kestrafon/version.h"
#include "names/parameter_names.h"
#include "plugin/jack_options.h"
#include "plugin/machine_driver.h"
#include "plugin/held_notes.h"
#include "plugin/midi_learn.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/tuning_state.h"
#include "plugin/value_texts.h"
#include "plugin/volume.h"

START_NAMESPACE_DISTRHO

namespace kp = kestrafon::plugin;
namespace kn = kestrafon::names;

namespace {

constexpr double kRateForTexts = 44100.0;  // cutoff texts before a host names its rate

// A Volume change is a straight ramp of this length, not a step.
constexpr double kVolumeRampSeconds = 0.005;

// Enumerations a host may show as a list of labels; wider parameters with
// labels still show them as value texts (frameworks take at most 255).
constexpr int32_t kMostValueTexts = 255;

constexpr uint8_t kControllerModWheel = 1;
constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kKeyPressure = 0xA0, kController = 0xB0;
constexpr uint8_t kChannelPressure = 0xD0, kPitchBend = 0xE0;
constexpr int32_t kBendCentre = 8192, kBendTop = 16383;
constexpr int kChannels = 16;
constexpr int16_t kNotSounding = -1;

// The parameters as bits of a mask, for the values set since the last block.
static_assert(kp::kParameterCount <= 64);
static_assert(DISTRHO_PLUGIN_MIN_SAMPLE_RATE == kp::kMinSampleRate && DISTRHO_PLUGIN_MAX_SAMPLE_RATE == kp::kMaxSampleRate,
              "the framework refuses the rates the plugin does not play");
using Bits = uint64_t;
constexpr Bits Bit(uint32_t index) { return Bits{1} << index; }
constexpr Bits kAllBits = Bit(kp::kParameterCount - 1) | (Bit(kp::kParameterCount - 1) - 1);
constexpr Bits kMachineBits = (Bit(kp::kMachineParameterCount) - 1) << kp::kFirstMachineParameter;

// With the machine's own pow, so every build and C runtime gives the same
// gain to the bit.
double GainOf(double decibels) { return kestrafon::Pow(10.0, decibels / 20.0); }

struct Group {
  const char* name;
  const char* symbol;
};
// The machine's groups in the order of the English table, then the plugin's own.
constexpr Group kGroups[] = {
    {"Oscillator 1", "osc1"},          {"Oscillator 2", "osc2"},   {"Mix", "mix"},
    {"Glide", "glide"},                {"Amplitude envelope", "ampEnv"},
    {"Filter", "filter"},              {"Filter envelope", "filterEnv"},
    {"LFO 1", "lfo1"},                 {"LFO 2", "lfo2"},          {"Output", "output"},
    {"Playing", "playing"},
};
constexpr uint32_t kOutputGroup = 9;
constexpr uint32_t kPlayingGroup = 10;

// The framework's VST3 wrapper copies text to UTF-16 one byte at a time and
// leaves a hole for every byte outside ASCII; its labels are given in ASCII
// ("x2" for "×2"). The other formats take UTF-8.
std::string ForFormat(std::string text) {
#if defined(DISTRHO_PLUGIN_TARGET_VST3)
  constexpr char kTimes[] = "\xC3\x97";
  for (size_t at; (at = text.find(kTimes)) != std::string::npos;) text.replace(at, 2, "x");
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
#endif
  return text;
}

uint32_t GroupOf(const char* name) {
  for (uint32_t g = 0; g < std::size(kGroups); ++g) {
    if (std::strcmp(kGroups[g].name, name) == 0) return g;
  }
  return kPortGroupNone;
}

}  // namespace

class KestrafonPlugin : public Plugin {
 public:
  // The bindings, for the window (kp::LearnOf).
  kp::MidiLearn& Learn() { return learn_; }
  // The keys the MIDI input holds, for the window's keyboard (kp::HeldNotesOf).
  kp::HeldNotes& Held() { return held_; }
  // The last block was silent and no voice sounds (the audio thread's).
  bool Quiet() const { return quiet_; }

  KestrafonPlugin()
      : Plugin(kp::kParameterCount, static_cast<uint32_t>(kp::Presets().size()), kStateCount) {
    for (float& p : tunedPitch_) p = std::numeric_limits<float>::quiet_NaN();
#if defined(DISTRHO_PLUGIN_TARGET_JACK)
    // kestrafon-jack --tuning: the files' texts as a state would give them.
    const std::string* startup = kp::StartupTuning();
    for (uint32_t k = 0; k < kp::kTuningKeyCount; ++k) tuning_.Set(kp::kTuningKeys[k], startup[k].c_str());
    learn_.SetText(kp::StartupBindings());  // and --cc
#endif
    for (uint32_t i = 0; i < kp::kParameterCount; ++i) values_[i].store(DefaultOf(i), std::memory_order_relaxed);
  }

 protected:
  // ---- Description ---------------------------------------------------------
  const char* getLabel() const override { return "Kestrafon"; }
  const char* getDescription() const override {
    return "Eight-voice subtractive synthesizer: two wavetable oscillators, a resonant filter in eight modes, "
           "two envelopes, two LFOs and glide.";
  }
  const char* getMaker() const override { return "Tovrel"; }
  const char* getLicense() const override { return "Proprietary"; }
  uint32_t getVersion() const override { return d_version(KESTRAFON_VERSION_MAJOR, KESTRAFON_VERSION_MINOR, KESTRAFON_VERSION_PATCH); }
  int64_t getUniqueId() const override { return d_cconst('K', 's', 't', '2'); }

  // One stereo output, both channels the machine's signal.
  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
    if (input || index >= kp::kOutputChannels) return;
    port.name = kp::kOutputNames[index];
    port.symbol = kp::kOutputSymbols[index];
  }

  void initPortGroup(uint32_t groupId, PortGroup& group) override {
    if (groupId >= std::size(kGroups)) return;
    group.name = kGroups[groupId].name;
    group.symbol = kGroups[groupId].symbol;
  }

  void initParameter(uint32_t index, Parameter& p) override {
    p.hints = kParameterIsAutomatable;
    if (index == kp::kOutputPeak) {
      p.hints = kParameterIsOutput;
      p.name = "Output peak";
      p.shortName = "Peak";
      p.symbol = kp::kOutputPeakSymbol;
      p.unit = "dB";
      p.ranges = ParameterRanges(kp::kOutputPeakFloorDb, kp::kOutputPeakFloorDb, kp::kOutputPeakCeilingDb);
      p.groupId = kOutputGroup;
    } else if (index == kp::kTicksPerBeat) {
      p.hints |= kParameterIsInteger;
      p.name = "Ticks per beat";
      p.shortName = "Ticks";
      p.symbol = kp::kTicksPerBeatSymbol;
      p.description = kp::kTicksPerBeatDescription;
      p.ranges = ParameterRanges(kp::kTicksPerBeatDefault, kp::kTicksPerBeatMin, kp::kTicksPerBeatMax);
      p.groupId = kPlayingGroup;
    } else if (index == kp::kVolume) {
      p.name = "Volume";
      p.symbol = kp::kVolumeSymbol;
      p.unit = "dB";
      p.description = kp::kVolumeDescription;
      p.ranges = ParameterRanges(kp::kVolumeDefaultDb, kp::kVolumeMinDb, kp::kVolumeMaxDb);
      p.groupId = kOutputGroup;
    } else if (index == kp::kConcertPitch) {
      p.hints |= kParameterIsBoolean | kParameterIsInteger;
      p.name = "Concert pitch";
      p.shortName = "A440";
      p.symbol = kp::kConcertPitchSymbol;
      p.description = kp::kConcertPitchDescription;
      p.ranges = ParameterRanges(1.0f, 0.0f, 1.0f);
      p.groupId = kPlayingGroup;
      p.enumValues.count = 2;
      p.enumValues.restrictedMode = true;
      p.enumValues.values = new ParameterEnumerationValue[2];
      for (int v = 0; v < 2; ++v) p.enumValues.values[v] = ParameterEnumerationValue(v, kp::kSwitchTexts[v]);
    } else if (index == kp::kBendRange) {
      p.hints |= kParameterIsInteger;
      p.name = "Bend range";
      p.shortName = "Bend";
      p.symbol = kp::kBendRangeSymbol;
      p.unit = "st";
      p.description = kp::kBendRangeDescription;
      p.ranges = ParameterRanges(kp::kBendRangeDefault, kp::kBendRangeMin, kp::kBendRangeMax);
      p.groupId = kPlayingGroup;
    } else if (index == kp::kWheelDestination || index == kp::kPressureDestination) {
      const bool wheel = index == kp::kWheelDestination;
      p.hints |= kParameterIsInteger;
      p.name = wheel ? "Mod wheel to" : "Pressure to";
      p.shortName = wheel ? "Wheel" : "Pressure";
      p.symbol = wheel ? kp::kWheelDestinationSymbol : kp::kPressureDestinationSymbol;
      p.description = wheel ? kp::kWheelDestinationDescription
                            : kp::kPressureDestinationDescription;
      p.ranges = ParameterRanges(wheel ? kp::kWheelDestinationDefault : kp::kPressureDestinationDefault, 0,
                                 kp::kDestinationCount - 1);
      p.groupId = kPlayingGroup;
      p.enumValues.count = kp::kDestinationCount;
      p.enumValues.restrictedMode = true;
      p.enumValues.values = new ParameterEnumerationValue[kp::kDestinationCount];
      for (int v = 0; v < kp::kDestinationCount; ++v) {
        p.enumValues.values[v] = ParameterEnumerationValue(v, kp::kDestinationTexts[v]);
      }
    } else if (kp::IsMachineParameter(index)) {
      InitMachineParameter(index - kp::kFirstMachineParameter, p);
    }
  }

  void initProgramName(uint32_t index, String& name) override {
    const auto presets = kp::Presets();
    if (index < presets.size()) name = presets[index].name;
  }

#if DISTRHO_PLUGIN_WANT_STATE
  // ---- State: the tuning files' texts ----------------------------------------
  void initState(uint32_t index, State& state) override {
    if (index >= kStateCount) return;
    state.key = index < kp::kTuningKeyCount ? kp::kTuningKeys[index] : kp::kLearnKeys[index - kp::kTuningKeyCount];
    state.defaultValue = "";
    state.label = state.key;
    // The files' texts stay with the sound; the window shows their names.
    if (index == kp::kScaleText || index == kp::kMapText) state.hints = kStateIsOnlyForDSP;
  }

  // A text that does not read leaves the tuning as it was; the message goes
  // to the host's log.
  void setState(const char* key, const char* value) override {
    if (!key || !value) return;
    std::string error;
    if (std::strcmp(key, kp::kLearnKeys[kp::kBindings]) == 0) {
      error = learn_.SetText(value);
    } else if (std::strcmp(key, kp::kLearnKeys[kp::kLearning]) == 0) {
      error = Arm(value);
    } else {
      error = tuning_.Set(key, value);
    }
    if (!error.empty()) d_stderr("%s", error.c_str());
  }

  String getState(const char* key) const override {
    if (key && std::strcmp(key, kp::kLearnKeys[kp::kBindings]) == 0) return String(learn_.Text().c_str());
    if (key && std::strcmp(key, kp::kLearnKeys[kp::kLearning]) == 0) {
      const int32_t p = learn_.Learning();
      return String(p == kp::MidiLearn::kNone ? "" : kp::SymbolOf(static_cast<uint32_t>(p)));
    }
    return String(tuning_.Get(key).c_str());
  }

  // "learning": a control's symbol makes it take the next controller moved;
  // "" stops. "-symbol" forgets the control's controller.
  std::string Arm(const char* value) {
    const bool forget = value[0] == '-';
    const std::optional<uint32_t> p = kp::ControlNamed(forget ? value + 1 : value);
    if (value[0] == '\0') {
      learn_.Learn(kp::MidiLearn::kNone);
    } else if (!p) {
      return std::string("no control '") + value + "' to learn";
    } else if (forget) {
      learn_.Forget(*p);
    } else {
      learn_.Learn(static_cast<int32_t>(*p));
    }
    return {};
  }
#endif

  // ---- Values ---------------------------------------------------------------
  float getParameterValue(uint32_t index) const override {
    return index < kp::kParameterCount ? values_[index].load(std::memory_order_relaxed) : 0.0f;
  }

  // Every value a host, a state or the window sends is clamped to its
  // parameter's range before it is kept (a value that is no number is
  // refused), so no stored value plays, reads back or saves outside what
  // the control's range gives.
  void setParameterValue(uint32_t index, float value) override {
    if (index >= kp::kParameterCount || index == kp::kOutputPeak || std::isnan(value)) return;
    const kp::ParameterRange range = kp::RangeOf(index);
    value = std::clamp(value, range.minimum, range.maximum);
    values_[index].store(value, std::memory_order_relaxed);
    changed_.fetch_or(Bit(index), std::memory_order_release);
  }

  // A preset sets every machine parameter; Volume, Concert pitch and Ticks
  // per beat stay as the player set them.
  void loadProgram(uint32_t index) override {
    const auto presets = kp::Presets();
    if (index >= presets.size()) return;
    for (uint32_t i = 0; i < kp::kMachineParameterCount; ++i) {
      values_[kp::MachineParameter(i)].store(static_cast<float>(presets[index].values[i]),
                                             std::memory_order_relaxed);
    }
    changed_.fetch_or(kMachineBits, std::memory_order_release);
  }

  // ---- Processing -------------------------------------------------------------
  // A fresh activation sounds like a new instance: a new machine at the
  // present rate, time from sample 0.
  void activate() override {
    const double rate = getSampleRate();
    driver_.reset();
    if (!kp::IsPlayableRate(rate)) return;
    auto driver = std::make_unique<kp::MachineDriver>(static_cast<int32_t>(rate));
    if (!driver->Open()) return;
    driver_ = std::move(driver);
    for (auto& channel : struck_) std::fill(std::begin(channel), std::end(channel), kNotSounding);
    held_.Clear();
    volumeDb_ = values_[kp::kVolume].load(std::memory_order_relaxed);
    gain_ = targetGain_ = GainOf(volumeDb_);
    rampLeft_ = 0;
    started_ = false;
    rampLength_ = std::max(1, static_cast<int32_t>(rate * kVolumeRampSeconds));
    meterWindow_ = meterLeft_ = kp::MeterWindow(rate);
    meterPeak_ = 0.0f;
    values_[kp::kOutputPeak].store(kp::kOutputPeakFloorDb, std::memory_order_relaxed);
  }

  void deactivate() override { driver_.reset(); }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events,
           uint32_t eventCount) override {
    float* out = outputs[0];
    kp::MachineDriver* driver = driver_.get();
    if (!driver) {
      std::fill(out, out + frames, 0.0f);
      values_[kp::kOutputPeak].store(kp::kOutputPeakFloorDb, std::memory_order_relaxed);
      CopyToRight(out, outputs[1], frames);
      quiet_ = true;
      return;
    }
    TakeValues(*driver);
    tuning_.Take(tunedPitch_, tuned_);

    uint32_t position = 0;
    for (uint32_t e = 0; e < eventCount; ++e) {
      // Events come in time order; one out of order or past the end plays
      // at the present position or at the end of the buffer.
      const uint32_t at = std::min(std::max(events[e].frame, position), frames);
      driver->Render(out + position, at - position);
      position = at;
      const uint8_t* data = events[e].size > MidiEvent::kDataSize ? events[e].dataExt : events[e].data;
      if (data && events[e].size >= 2) OnMidi(*driver, data, events[e].size);
    }
    driver->Render(out + position, frames - position);
    const float peak = ApplyVolume(out, outputs[1], frames);
    Meter(peak, frames);
    quiet_ = peak == 0.0f && driver->Quiet();
  }

 private:
  static float DefaultOf(uint32_t index) {
    if (index == kp::kOutputPeak) return kp::kOutputPeakFloorDb;
    if (index == kp::kTicksPerBeat) return kp::kTicksPerBeatDefault;
    if (index == kp::kVolume) return kp::kVolumeDefaultDb;
    if (index == kp::kConcertPitch) return 1.0f;
    if (index == kp::kBendRange) return kp::kBendRangeDefault;
    if (index == kp::kWheelDestination) return kp::kWheelDestinationDefault;
    if (index == kp::kPressureDestination) return kp::kPressureDestinationDefault;
    return static_cast<float>(kp::MachineDriver::DefaultOf(index - kp::kFirstMachineParameter));
  }

  void InitMachineParameter(uint32_t machineIndex, Parameter& p) const {
    const int index = static_cast<int>(machineIndex);
    const kn::ParameterName& name = *kn::NameOf(index);
    const int32_t minimum = kp::MachineDriver::MinimumOf(machineIndex);
    const int32_t maximum = kp::MachineDriver::MaximumOf(machineIndex);
    p.hints |= kParameterIsInteger;
    p.name = name.english;
    p.symbol = name.field;
    p.description = name.description;
    p.ranges = ParameterRanges(kp::MachineDriver::DefaultOf(machineIndex), minimum, maximum);
    p.groupId = GroupOf(name.group);

    // Value texts in the parameter's unit, from the English table; times in
    // milliseconds are their own value and keep the unit instead.
    const bool enumeration = !kn::EnumLabels(index).empty();
    const int32_t count = maximum - minimum + 1;
    if (name.unit == kn::Unit::Milliseconds || count > kMostValueTexts) {
      p.unit = kn::UnitSymbol(name.unit);
      return;
    }
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : kRateForTexts;
    p.enumValues.count = static_cast<uint8_t>(count);
    p.enumValues.restrictedMode = enumeration;
    p.enumValues.values = new ParameterEnumerationValue[count];
    for (int32_t v = minimum; v <= maximum; ++v) {
      ParameterEnumerationValue& e = p.enumValues.values[v - minimum];
      e.value = static_cast<float>(v);
      e.label = ForFormat(kn::ValueText(index, v, static_cast<int32_t>(rate))).c_str();
    }
  }

  // A value is read again only when a host has set it since it was last
  // read (most blocks have no change): setParameterValue marks it in
  // changed_, run() takes the marks. Of those, only values that differ
  // reach the driver (the same float is the same integer there). The first
  // block after activation takes every value. Then the tempo, which comes
  // with every block.
  void TakeValues(kp::MachineDriver& driver) {
    Bits changed = 0;
    if (!started_ || changed_.load(std::memory_order_relaxed) != 0) {
      changed = changed_.exchange(0, std::memory_order_acquire) | (started_ ? 0 : kAllBits);
    }
    if (changed != 0) TakeChangedValues(driver, changed);
    const TimePosition& time = getTimePosition();
    if (time.bbt.beatsPerMinute > 0.0) driver.SetTempo(time.bbt.beatsPerMinute);
    started_ = true;
  }

  void TakeChangedValues(kp::MachineDriver& driver, Bits changed) {
    for (Bits bits = changed & kMachineBits; bits != 0; bits &= bits - 1) {
      const uint32_t i = static_cast<uint32_t>(std::countr_zero(bits)) - kp::kFirstMachineParameter;
      const float value = values_[kp::MachineParameter(i)].load(std::memory_order_relaxed);
      if (started_ && std::memcmp(&value, &taken_[i], sizeof value) == 0) continue;
      taken_[i] = value;
      driver.SetParameter(i, value);
    }
    if (changed & Bit(kp::kTicksPerBeat)) {
      driver.SetTicksPerBeat(values_[kp::kTicksPerBeat].load(std::memory_order_relaxed));
    }
    if (changed & Bit(kp::kConcertPitch)) {
      concertPitch_ = values_[kp::kConcertPitch].load(std::memory_order_relaxed) >= 0.5f;
    }
    if (changed & Bit(kp::kBendRange)) driver.SetBendRange(values_[kp::kBendRange].load(std::memory_order_relaxed));
    if (changed & Bit(kp::kWheelDestination)) {
      driver.SetWheelDestination(values_[kp::kWheelDestination].load(std::memory_order_relaxed));
    }
    if (changed & Bit(kp::kPressureDestination)) {
      driver.SetPressureDestination(values_[kp::kPressureDestination].load(std::memory_order_relaxed));
    }
    if (!(changed & Bit(kp::kVolume))) return;
    const float volume = values_[kp::kVolume].load(std::memory_order_relaxed);
    if (volume != volumeDb_) {
      volumeDb_ = volume;
      const double db = std::isnan(volume) ? kp::kVolumeDefaultDb
                                           : std::clamp(static_cast<double>(volume), kp::kVolumeMinDb, kp::kVolumeMaxDb);
      targetGain_ = GainOf(db);
      // Before the first block the host is still setting its controls: the
      // level starts where they put it.
      rampLeft_ = started_ ? rampLength_ : 0;
      if (!started_) gain_ = targetGain_;
      rampStep_ = (targetGain_ - gain_) / rampLength_;
    }
  }

  // The note the machine plays for a MIDI note: an octave up with Concert
  // pitch (116..127 reach the machine as 128..139, which it plays). A
  // note-off goes to the note its note-on struck, whatever Concert pitch
  // says meanwhile.
  int32_t StrikeNote(int32_t channel, int32_t note) {
    if (tuned_ && std::isnan(tunedPitch_[note])) {  // a key the tuning leaves unmapped plays nothing
      struck_[channel][note] = kNotSounding;
      return kNotSounding;
    }
    const int32_t machineNote = concertPitch_ ? note + kp::kConcertPitchShift : note;
    struck_[channel][note] = static_cast<int16_t>(machineNote);
    return machineNote;
  }
  int32_t ReleaseNote(int32_t channel, int32_t note) {
    const int32_t machineNote = struck_[channel][note];
    struck_[channel][note] = kNotSounding;
    return machineNote;
  }

  // Channel messages of three bytes, and the channel pressure of two.
  void OnMidi(kp::MachineDriver& driver, const uint8_t* msg, uint32_t size) {
    const int32_t channel = msg[0] & 0x0F;
    const uint8_t data1 = msg[1] & 0x7F;
    const uint8_t type = msg[0] & 0xF0;
    if (type == kChannelPressure) {
      driver.Pressure(data1);
      return;
    }
    if (size < 3) return;
    const uint8_t data2 = msg[2] & 0x7F;
    if (type == kPitchBend) {
      // The framework's VST3 wrapper turns a host's wheel at the top (1.0)
      // into 16384, a high byte of 128: that is the top, not the bottom
      // its low seven bits would make it.
      const int32_t wheel = std::min(int32_t{msg[2]} << 7 | data1, kBendTop);
      driver.PitchBend(wheel - kBendCentre);
    } else if (type == kKeyPressure) {
      // The key's own pressure, for the note its note-on struck.
      if (const int32_t note = struck_[channel][data1]; note != kNotSounding) driver.KeyPressure(note, data2);
    } else if (type == kNoteOn && data2 > 0) {
      const int32_t previous = ReleaseNote(channel, data1);
      const int32_t note = StrikeNote(channel, data1);
      // Struck again after Concert pitch changed: the old note ends first.
      if (previous != kNotSounding && previous != note) driver.NoteOff(channel, previous);
      if (note == kNotSounding) return;
      if (tuned_) {
        const float shift = concertPitch_ ? 0.0f : -static_cast<float>(kp::kConcertPitchShift);
        driver.NoteOnAt(channel, note, tunedPitch_[data1] + shift, data2);
      } else {
        driver.NoteOn(channel, note, data2);
      }
    } else if (type == kNoteOff || type == kNoteOn) {
      const int32_t note = ReleaseNote(channel, data1);
      if (note != kNotSounding) driver.NoteOff(channel, note);
    }
    if (type == kNoteOn || type == kNoteOff) {
      // A note-on that comes here sounds; after a note-off the key may still
      // sound on another channel.
      bool held = type == kNoteOn && data2 > 0;
      for (int c = 0; c < kChannels && !held; ++c) held = struck_[c][data1] != kNotSounding;
      held_.Set(data1, held);
    } else if (type == kController) {
      // A controller bound to a control moves it (and does nothing else).
      const bool learning = learn_.Learning() != kp::MidiLearn::kNone;
      if (const int32_t bound = learn_.Take(data1); bound != kp::MidiLearn::kNone) {
        if (learning) Learned();
        MoveControl(driver, static_cast<uint32_t>(bound), kp::ControllerValue(static_cast<uint32_t>(bound), data2));
        return;
      }
      // One machine plays every channel: the pedal and the notes-off
      // controllers are read as one channel's, with the renderer's player.
      const uint32_t effect = controllers_.Controller(data1, data2);
      if (data1 == kControllerModWheel) driver.ModWheel(data2);
      if (effect & kestrafon::player::kPedalMoved) driver.SustainPedal(controllers_.pedalDown);
      if (data1 == kestrafon::player::kControllerResetAll) {
        driver.ResetControllers();
      }
      if (effect & kestrafon::player::kAllNotesOff) {
        driver.AllNotesOff();
        held_.Clear();
      }
    }
  }

  // A controller was just bound. The LV2 window lives in a binary of its
  // own and hears of the bindings through the state: the framework's LV2
  // wrapper reads them back on its worker (nothing here allocates). The
  // other formats' windows read the bindings directly.
  void Learned() {
#if DISTRHO_PLUGIN_WANT_STATE && defined(DISTRHO_PLUGIN_TARGET_LV2)
    updateStateValue(kp::kLearnKeys[kp::kBindings], "");
#endif
  }

  // A control moved from inside (a bound controller): taken at once, at the
  // event's frame, and the host told where the format lets it.
  void MoveControl(kp::MachineDriver& driver, uint32_t parameter, float value) {
    values_[parameter].store(value, std::memory_order_relaxed);
    TakeChangedValues(driver, Bit(parameter));
#if DISTRHO_PLUGIN_WANT_PARAMETER_VALUE_CHANGE_REQUEST
    requestParameterValueChange(parameter, value);
#endif
  }

  // The right channel is the left's samples (a host may give both the one
  // buffer, or no right one).
  static void CopyToRight(const float* left, float* right, uint32_t frames) {
    if (right && right != left) std::memcpy(right, left, sizeof(float) * frames);
  }

  // Volume on the way out, in the one pass that also finds the peak and
  // writes the right channel: one gain a sample while a ramp runs, then the
  // block's gain (at 0 dB exactly 1, and the samples pass unchanged).
  // Returns the block's peak.
  float ApplyVolume(float* out, float* right, uint32_t frames) {
    if (right == out) right = nullptr;
    uint32_t i = 0;
    float peak = 0.0f;
    for (; i < frames && rampLeft_ > 0; ++i, --rampLeft_) {
      gain_ = rampLeft_ == 1 ? targetGain_ : gain_ + rampStep_;
      out[i] = static_cast<float>(static_cast<double>(out[i]) * gain_);
      if (right) right[i] = out[i];
      peak = std::max(peak, std::fabs(out[i]));
    }
    const uint32_t rest = frames - i;
    float* const r = right ? right + i : nullptr;
    const float restPeak = gain_ == 1.0 ? (r ? ScaleAndPeak<false, true>(out + i, r, rest, 1.0)
                                             : ScaleAndPeak<false, false>(out + i, r, rest, 1.0))
                                        : (r ? ScaleAndPeak<true, true>(out + i, r, rest, gain_)
                                             : ScaleAndPeak<true, false>(out + i, r, rest, gain_));
    return std::max(peak, restPeak);
  }

  // The meter: the loudest sample since its window began, given to the host
  // in decibels once the window is full (a host and the window read it a few
  // dozen times a second; a logarithm in every short block would cost more
  // than the rest of the block's own work).
  void Meter(float peak, uint32_t frames) {
    meterPeak_ = std::max(meterPeak_, peak);
    meterLeft_ -= static_cast<int32_t>(std::min<uint32_t>(frames, INT32_MAX));
    if (meterLeft_ > 0) return;
    values_[kp::kOutputPeak].store(DecibelsOf(meterPeak_), std::memory_order_relaxed);
    meterPeak_ = 0.0f;
    meterLeft_ = meterWindow_;
  }

  // Multiplies the samples by `gain` in double and rounds them to float
  // (with kScale), writes them to `right` too (with kCopy), and returns their
  // largest magnitude. Four samples at a time where the processor can: each
  // product is the same as one at a time, and the largest magnitude is the
  // same in any order (a NaN is passed over either way, the maximum keeping
  // the running value).
  template <bool kScale, bool kCopy>
  static float ScaleAndPeak(float* x, [[maybe_unused]] float* right, uint32_t count, [[maybe_unused]] double gain) {
    float peak = 0.0f;
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    [[maybe_unused]] const __m128d gains = _mm_set1_pd(gain);
    __m128 peaks = _mm_setzero_ps();
    for (; k + 4 <= count; k += 4) {
      __m128 v = _mm_loadu_ps(x + k);
      if constexpr (kScale) {
        const __m128d low = _mm_mul_pd(_mm_cvtps_pd(v), gains);
        const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), gains);
        v = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        _mm_storeu_ps(x + k, v);
      }
      if constexpr (kCopy) _mm_storeu_ps(right + k, v);
      peaks = _mm_max_ps(_mm_and_ps(v, magnitude), peaks);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    for (float lane : lanes) peak = std::max(peak, lane);
#endif
    for (; k < count; ++k) {
      if constexpr (kScale) x[k] = static_cast<float>(static_cast<double>(x[k]) * gain);
      if constexpr (kCopy) right[k] = x[k];
      peak = std::max(peak, std::fabs(x[k]));
    }
    return peak;
  }

  // A peak in dBFS for the meter.
  static float DecibelsOf(float peak) {
    const double db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : kp::kOutputPeakFloorDb;
    return static_cast<float>(std::clamp(db, kp::kOutputPeakFloorDb, kp::kOutputPeakCeilingDb));
  }

  // After the tuning's keys, the learning's (plugin/midi_learn.h).
  static constexpr uint32_t kStateCount = DISTRHO_PLUGIN_WANT_STATE ? uint32_t{kp::kTuningKeyCount} + kp::kLearnKeyCount : 0;

  std::atomic<float> values_[kp::kParameterCount];
  kp::TuningState tuning_;
  kp::MidiLearn learn_;
  kp::HeldNotes held_;
  float tunedPitch_[kp::TuningState::kNotes];  // the audio thread's copy; not a number: unmapped
  bool tuned_ = false;
  std::unique_ptr<kp::MachineDriver> driver_;
  int16_t struck_[kChannels][kp::MachineDriver::kMidiNotes] = {};
  kestrafon::player::ChannelControllers controllers_;
  bool concertPitch_ = true;
  float volumeDb_ = kp::kVolumeDefaultDb;
  double gain_ = 1.0;
  double targetGain_ = 1.0;
  double rampStep_ = 0.0;
  int32_t rampLeft_ = 0;
  int32_t rampLength_ = 1;
  int32_t meterWindow_ = 1;  // samples of a meter window at this rate
  int32_t meterLeft_ = 1;    // samples the present window still needs
  float meterPeak_ = 0.0f;   // the loudest sample of the present window
  bool started_ = false;  // a block has been rendered since activation
  bool quiet_ = true;     // the last block was silent and no voice sounds
  std::atomic<Bits> changed_{0};  // one bit per parameter a host set since run() last looked
  float taken_[kp::kMachineParameterCount] = {};  // the values the driver was last given

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrafonPlugin)
};

Plugin* createPlugin() { return new KestrafonPlugin(); }

END_NAMESPACE_DISTRHO

kestrafon::plugin::HeldNotes* kestrafon::plugin::HeldNotesOf(void* pluginInstance) {
  return pluginInstance ? &static_cast<DISTRHO::KestrafonPlugin*>(static_cast<DISTRHO::Plugin*>(pluginInstance))->Held()
                        : nullptr;
}

bool kestrafon::plugin::MaySleep(void* pluginInstance) {
  return pluginInstance && static_cast<DISTRHO::KestrafonPlugin*>(static_cast<DISTRHO::Plugin*>(pluginInstance))->Quiet();
}

kestrafon::plugin::MidiLearn* kestrafon::plugin::LearnOf(void* pluginInstance) {
  return pluginInstance ? &static_cast<DISTRHO::KestrafonPlugin*>(static_cast<DISTRHO::Plugin*>(pluginInstance))->Learn()
                        : nullptr;
}

START_NAMESPACE_DISTRHO

END_NAMESPACE_DISTRHO
