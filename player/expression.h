// A channel's pitch wheel, modulation wheel and pressure (the channel's and
// each key's), and what they ask of its machine: the bend in semitones and the amounts of the machine's
// expression vibrato, its cutoff sweep and a cutoff offset
// (machine/expression.h). The same in every host that plays a channel: the
// plugin and the renderer.
#pragma once

#include <cstdint>

namespace kestrafon::player {

// Where the modulation wheel and the key pressure go: off, the expression
// vibrato's depth, that vibrato's sweep of the cutoff, the cutoff.
enum Destination : int32_t { kToOff, kToVibrato, kToLfoCutoff, kToCutoff };
constexpr int32_t kDestinationCount = 4;
constexpr int32_t kWheelDestinationDefault = kToVibrato;
constexpr int32_t kPressureDestinationDefault = kToOff;
// At the controller's full scale: semitones of vibrato at its peak, the
// share of the cutoff range it sweeps, cutoff units added.
constexpr float kFullVibrato = 0.5f;
constexpr float kFullLfoCutoff = 0.25f;
constexpr float kFullCutoff = 120.0f;

constexpr int32_t kBendRangeMin = 0;
constexpr int32_t kBendRangeMax = 24;
constexpr int32_t kBendRangeDefault = 2;
constexpr int32_t kBendLowest = -8192, kBendHighest = 8191;
constexpr int32_t kControllerModWheel = 1;
// Concert pitch moves MIDI notes an octave up into the machine (MIDI note 69
// sounds at 440 Hz).
constexpr int32_t kConcertShift = 12;

struct ExpressionAmounts {
  float vibratoDepth = 0.0f;
  float lfoToCutoff = 0.0f;
  float cutoffOffset = 0.0f;
};

struct ChannelExpression {
  int32_t bend = 0;  // -8192..8191, 0 centred
  int32_t bendRange = kBendRangeDefault;
  int32_t wheel = 0;     // 0..127
  int32_t pressure = 0;  // 0..127
  int32_t wheelTo = kWheelDestinationDefault;
  int32_t pressureTo = kPressureDestinationDefault;

  static int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

  // The wheel's 14 bits as MIDI sends them, 0..16383 (8192 centred); a
  // larger value is the top.
  void PitchWheel(int32_t raw) { bend = Clamp(raw, 0, kBendHighest - kBendLowest) + kBendLowest; }
  void SetWheel(int32_t value) { wheel = Clamp(value, 0, 127); }
  void SetPressure(int32_t value) { pressure = Clamp(value, 0, 127); }
  // Reset all controllers: the wheel centred, the mod wheel and the
  // pressure at 0.
  void Reset() { bend = wheel = pressure = 0; }

  // The wheel's ends reach the range exactly: -8192 and 8191 are ±range.
  float BendSemitones() const {
    const double share = bend < 0 ? bend / -static_cast<double>(kBendLowest) : bend / static_cast<double>(kBendHighest);
    return static_cast<float>(share * bendRange);
  }
  // Both controllers' shares, each added to its destination's amount.
  ExpressionAmounts Amounts() const {
    double amount[kDestinationCount] = {};
    amount[Clamp(wheelTo, 0, kDestinationCount - 1)] += wheel / 127.0;
    amount[Clamp(pressureTo, 0, kDestinationCount - 1)] += pressure / 127.0;
    return Scaled(amount);
  }
  // What one key's own pressure (0..127) adds to the voice playing it. A
  // key sounds with the larger of its pressure and the channel's: it adds
  // only as much as it is above the channel's, so a host that sends both
  // (the channel's as the keys' largest) does not count it twice.
  ExpressionAmounts KeyAmounts(int32_t keyPressure) const {
    double amount[kDestinationCount] = {};
    const int32_t above = Clamp(keyPressure, 0, 127) - pressure;
    if (above > 0) amount[Clamp(pressureTo, 0, kDestinationCount - 1)] = above / 127.0;
    return Scaled(amount);
  }

 private:
  static ExpressionAmounts Scaled(const double (&amount)[kDestinationCount]) {
    return {static_cast<float>(amount[kToVibrato] * kFullVibrato),
            static_cast<float>(amount[kToLfoCutoff] * kFullLfoCutoff),
            static_cast<float>(amount[kToCutoff] * kFullCutoff)};
  }
};

// Each key's own pressure (polyphonic aftertouch), 0..127 by note: set by
// the key's pressure messages, 0 again when the key is struck.
template <int32_t kKeys>
struct KeyPressures {
  uint8_t value[kKeys] = {};

  // A note outside 0..kKeys-1 is passed over.
  void Set(int32_t note, int32_t pressure) {
    if (note >= 0 && note < kKeys) value[note] = static_cast<uint8_t>(ChannelExpression::Clamp(pressure, 0, 127));
  }
  // Calls send(note) for every key pressed now.
  template <typename Send>
  void EachPressed(Send send) const {
    for (int32_t note = 0; note < kKeys; ++note) {
      if (value[note] != 0) send(note);
    }
  }
  // Lets go of every key pressed now, calling send(note) once its pressure
  // is 0 (reset all controllers).
  template <typename Send>
  void ReleaseAll(Send send) {
    for (int32_t note = 0; note < kKeys; ++note) {
      if (value[note] == 0) continue;
      value[note] = 0;
      send(note);
    }
  }
};

}  // namespace kestrafon::player
