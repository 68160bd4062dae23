// What a MIDI channel's messages do to a machine, the same in every host that
// plays one: the plugin (one machine for every channel) and the renderer (a
// machine per channel). Notes pass through the sustain pedal; controllers
// change the channel's state in one place (Controller), which says what the
// host is to do about them. Nothing here allocates, locks or throws.
#pragma once

#include <cstdint>

namespace kestrafon::player {

constexpr int32_t kHeldNotes = 256;  // machine notes are bytes (concert pitch reaches 139)

constexpr uint8_t kControllerVolume = 7;
constexpr uint8_t kControllerPan = 10;
constexpr uint8_t kControllerExpression = 11;
constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerAllSoundOff = 120;
constexpr uint8_t kControllerResetAll = 121;
constexpr uint8_t kControllerAllNotesOff = 123;
constexpr uint8_t kControllerPolyOn = 127;  // 124 to 127 change the mode and end all notes too
constexpr uint8_t kPedalDownFrom = 64;

// General MIDI's starting values: a channel that never says otherwise plays
// at volume 100, expression 127, centred.
constexpr uint8_t kDefaultVolume = 100;
constexpr uint8_t kDefaultExpression = 127;
constexpr uint8_t kCentre = 64;

// Note-offs that arrive while the pedal is down are held; lifting it sends
// them, lowest note first. A note struck again while held is its key's again.
class SustainPedal {
 public:
  bool Down() const { return down_; }
  void Struck(int32_t note) {
    if (Fits(note)) held_[note] = false;
  }
  // True when the note-off is to reach the machine now.
  bool Release(int32_t channel, int32_t note) {
    if (!down_ || !Fits(note)) return true;
    held_[note] = true;
    channel_[note] = static_cast<uint8_t>(channel);
    return false;
  }
  // Presses or lifts the pedal; a lift calls send(channel, note) for every
  // note it held.
  template <class Send>
  void Set(bool down, Send&& send) {
    if (down == down_) return;
    down_ = down;
    if (down) return;
    for (int32_t note = 0; note < kHeldNotes; ++note) {
      if (!held_[note]) continue;
      held_[note] = false;
      send(static_cast<int32_t>(channel_[note]), note);
    }
  }
  // All notes off: the notes it held are forgotten; the pedal stays where
  // the foot has it.
  void Forget() {
    for (bool& h : held_) h = false;
  }
  // Up, holding nothing: a fresh machine.
  void Reset() {
    down_ = false;
    Forget();
  }

 private:
  static bool Fits(int32_t note) { return note >= 0 && note < kHeldNotes; }
  bool down_ = false;
  bool held_[kHeldNotes] = {};
  uint8_t channel_[kHeldNotes] = {};
};

// What a controller asks of the host, as bits.
constexpr uint32_t kNoEffect = 0;
constexpr uint32_t kPedalMoved = 1;    // see pedalDown
constexpr uint32_t kAllNotesOff = 2;   // every voice releases, held notes are forgotten
constexpr uint32_t kLevelChanged = 4;  // the channel's gain or place in the mix changed

// A channel's controllers as the player keeps them.
struct ChannelControllers {
  uint8_t volume = kDefaultVolume;
  uint8_t expression = kDefaultExpression;
  uint8_t pan = kCentre;
  bool pedalDown = false;
  bool panned = false;  // a pan other than the centre has been asked for

  // One controller message (values 0..127).
  uint32_t Controller(uint8_t number, uint8_t value) {
    switch (number) {
      case kControllerSustain:
        pedalDown = value >= kPedalDownFrom;
        return kPedalMoved;
      case kControllerVolume:
        volume = value & 0x7F;
        return kLevelChanged;
      case kControllerExpression:
        expression = value & 0x7F;
        return kLevelChanged;
      case kControllerPan:
        pan = value & 0x7F;
        panned = panned || pan != kCentre;
        return kLevelChanged;
      case kControllerResetAll:
        // Volume and pan stay, as General MIDI has it.
        pedalDown = false;
        expression = kDefaultExpression;
        return kPedalMoved | kLevelChanged;
      case kControllerAllSoundOff:
        return kAllNotesOff;
      default:
        if (number >= kControllerAllNotesOff && number <= kControllerPolyOn) return kAllNotesOff;
        return kNoEffect;
    }
  }

  // The channel's gain: volume and expression each on a square law, where the
  // starting volume 100 with full expression is 1 (the level of a host that
  // reads no controllers).
  double Gain() const {
    const double v = static_cast<double>(volume) / kDefaultVolume;
    const double e = static_cast<double>(expression) / kDefaultExpression;
    return v * v * e * e;
  }
};

}  // namespace kestrafon::player
