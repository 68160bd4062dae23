#include "plugin/tuning_state.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "tuning/scala.h"

namespace kestrafon::plugin {

namespace {
struct Locked {
  explicit Locked(ProcessMutex& m) : mutex(m) { mutex.lock(); }
  ~Locked() { mutex.unlock(); }
  ProcessMutex& mutex;
};
}  // namespace

std::string TuningState::Set(const char* key, const char* value) {
  if (!key || !value) return {};
  for (uint32_t k = 0; k < kTuningKeyCount; ++k) {
    if (std::strcmp(key, kTuningKeys[k]) != 0) continue;
    Locked lock(mutex_);
    const std::string previous = texts_[k];
    texts_[k] = value;
    std::string error = Rebuild();
    if (!error.empty()) texts_[k] = previous;
    return error;
  }
  return {};
}

std::string TuningState::Get(const char* key) const {
  Locked lock(mutex_);
  for (uint32_t k = 0; k < kTuningKeyCount; ++k) {
    if (key && std::strcmp(key, kTuningKeys[k]) == 0) return texts_[k];
  }
  return {};
}

// Under the lock. Reads the texts; publishes the pitches only when both read.
std::string TuningState::Rebuild() {
  const auto named = [this](TuningKey name, const char* otherwise) {
    return texts_[name].empty() ? std::string(otherwise) : texts_[name];
  };
  std::string error;
  std::optional<tuning::NotePitches> pitches;
  const bool tuned = !texts_[kScaleText].empty();
  if (tuned) {
    pitches = tuning::PitchesOfTexts(texts_[kScaleText], named(kScaleName, "scale"), texts_[kMapText],
                                     named(kMapName, "keyboard map"), error);
    if (!pitches) return error;
  }
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_release);
  for (int note = 0; note < kNotes; ++note) {
    const std::optional<double>& p = tuned ? (*pitches)[static_cast<size_t>(note)] : std::optional<double>();
    pitch_[note].store(p ? static_cast<float>(*p) : std::numeric_limits<float>::quiet_NaN(),
                       std::memory_order_relaxed);
  }
  tuned_.store(tuned, std::memory_order_relaxed);
  sequence_.fetch_add(1, std::memory_order_release);
  return {};
}

bool TuningState::Take(float (&pitch)[kNotes], bool& tuned) {
  const uint32_t before = sequence_.load(std::memory_order_acquire);
  if (before == taken_ || (before & 1u) != 0) return false;
  float copy[kNotes];
  for (int note = 0; note < kNotes; ++note) copy[note] = pitch_[note].load(std::memory_order_relaxed);
  const bool isTuned = tuned_.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence_.load(std::memory_order_relaxed) != before) return false;
  std::memcpy(pitch, copy, sizeof copy);
  tuned = isTuned;
  taken_ = before;
  return true;
}

}  // namespace kestrafon::plugin
