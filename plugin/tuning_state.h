// The plugin's tuning: the texts of a scale file and a keyboard-map file as
// its state keeps them (the files' text, not their paths, so a session plays
// the same on another machine), and the pitch of every MIDI note they give,
// handed to the audio thread without a lock.
//
// Set and Get run on a host's non-audio threads (state, the window); Take
// runs on the audio thread and only reads atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/process_mutex.h"

namespace kestrafon::plugin {

// The state keys, in the order the plugin declares them.
enum TuningKey : uint32_t { kScaleText, kScaleName, kMapText, kMapName, kTuningKeyCount };
constexpr const char* kTuningKeys[kTuningKeyCount] = {"scale", "scaleName", "keyboardMap", "keyboardMapName"};

class TuningState {
 public:
  static constexpr int kNotes = 128;

  // Sets one key (by name; unknown keys are ignored). A scale or map that
  // does not read leaves the tuning as it was and returns the message
  // ("just.scl:4: '3/0' is not a pitch: ..."); an empty scale is no tuning:
  // the machine's own note-to-pitch mapping.
  std::string Set(const char* key, const char* value);
  std::string Get(const char* key) const;

  // On the audio thread: when the tuning changed since the last call,
  // copies it into `pitch` (semitones from 440 Hz; not a number for an
  // unmapped key) and `tuned`, and returns true. A copy that a Set runs
  // through is left for the next call.
  bool Take(float (&pitch)[kNotes], bool& tuned);

 private:
  std::string Rebuild();

  mutable ProcessMutex mutex_;  // the texts and the writer's side (never the audio thread's)
  std::string texts_[kTuningKeyCount];

  std::atomic<uint32_t> sequence_{0};  // odd while a writer is inside
  std::atomic<bool> tuned_{false};
  std::atomic<float> pitch_[kNotes] = {};
  uint32_t taken_ = 0;  // the audio thread's last sequence
};

}  // namespace kestrafon::plugin
