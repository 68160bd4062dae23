// The keys the plugin's MIDI input holds down, for the window's keyboard to
// show: set by the audio thread as notes come, read by the window's thread
// (atomic words, no lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrafon::plugin {

class HeldNotes {
 public:
  using Snapshot = std::array<uint32_t, 4>;  // bit k of word k / 32: key k

  void Set(int key, bool held) {
    const uint32_t bit = 1u << (key & 31);
    std::atomic<uint32_t>& word = words_[static_cast<size_t>(key >> 5) & 3];
    // Only the audio thread sets: a read and a write, no locked instruction.
    const uint32_t now = word.load(std::memory_order_relaxed);
    const uint32_t next = held ? now | bit : now & ~bit;
    if (next != now) word.store(next, std::memory_order_relaxed);
  }
  void Clear() {
    for (auto& word : words_) word.store(0, std::memory_order_relaxed);
  }
  Snapshot Read() const {
    Snapshot s;
    for (size_t i = 0; i < s.size(); ++i) s[i] = words_[i].load(std::memory_order_relaxed);
    return s;
  }
  static bool Held(const Snapshot& s, int key) {
    return key >= 0 && key < 128 && (s[static_cast<size_t>(key >> 5)] >> (key & 31) & 1u) != 0;
  }

 private:
  std::array<std::atomic<uint32_t>, 4> words_{};
};

// The plugin's held keys, for a window in the plugin's own binary.
HeldNotes* HeldNotesOf(void* pluginInstance);

// The plugin's last block was silent and no voice sounds: a host may stop
// calling it until the next event.
bool MaySleep(void* pluginInstance);

}  // namespace kestrafon::plugin
