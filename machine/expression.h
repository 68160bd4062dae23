// What a player's controllers add to the machine: the pitch bend, and the
// destinations of the modulation wheel and the key pressure (a vibrato of
// its own, that vibrato's sweep of the cutoff, a cutoff offset). A native
// host sets the targets between blocks; each control step moves toward them.
// While every value is zero the control step takes none of it into account,
// so the machine's samples are those it gives with no controller at all.
//
// A key's own pressure adds amounts of the same three kinds to the voice
// playing that key alone, on top of the machine's (the host works out how
// the key's and the channel's pressure combine).
#pragma once

#include <cstdint>

#include "machine/global_values.h"
#include "voice/smoother.h"

namespace kestrafon {

// What one voice's key adds to the machine's expression amounts.
struct KeyAmounts {
  float vibratoDepth = 0.0f;
  float lfoToCutoff = 0.0f;
  float cutoffOffset = 0.0f;

  bool Engaged() const { return vibratoDepth != 0.0f || lfoToCutoff != 0.0f || cutoffOffset != 0.0f; }
};

struct Expression {
  // The bend in semitones, followed by `bend` a quarter of the remaining
  // distance per control step, so a coarse or fast-moving wheel glides
  // between its values instead of stepping (it snaps onto the target within
  // a thousandth of a semitone, exactly onto 0 when the wheel is centred).
  float bendTarget = 0.0f;
  Smoother bend{0.0f, 0.0f, 4.0f};
  // Semitones of the expression vibrato at its peak.
  float vibratoDepth = 0.0f;
  // Share of the whole cutoff range the expression vibrato sweeps (peak).
  float lfoToCutoff = 0.0f;
  // Added to the cutoff, in the machine's cutoff units (0..240 in all).
  float cutoffOffset = 0.0f;
  // The expression vibrato's phase, 0..1 of a cycle at kVibratoHz.
  float phase = 0.0f;
  // Each voice's key amounts (by voice, cleared when a note starts on it),
  // and whether any is not zero.
  KeyAmounts keys[kTrackCount];
  bool keysEngaged = false;

  static constexpr double kVibratoHz = 5.5;
  // The most a host may ask for; values outside are clamped, not a number
  // is 0.
  static constexpr float kMostBend = 48.0f;
  static constexpr float kMostVibrato = 2.0f;
  static constexpr float kMostCutoff = 240.0f;

  bool Engaged() const {
    return bendTarget != 0.0f || bend.current != 0.0f || vibratoDepth != 0.0f || lfoToCutoff != 0.0f ||
           cutoffOffset != 0.0f || keysEngaged;
  }
};

}  // namespace kestrafon
