// Standard MIDI Files built in memory for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrafon::testing {

// Builds the bytes of a MIDI file from the inside out: a track collects delta times and raw event
// bytes, Chunk() wraps them with their length, and the file function puts the header before the
// chunks. The event bytes are not checked, so a test can write running status as it likes.
inline void PutBe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The groups of seven bits come out lowest first, so they are stored and then emitted backwards,
// all but the last with the top bit set: 192 becomes 0x81 0x40.
inline void PutVlq(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(bytes[--n] | 0x80);
  out.push_back(bytes[0]);
}

// One track: (delta, event bytes) pairs; an end-of-track is appended.
class MidiTrack {
 public:
  MidiTrack& Event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    PutVlq(body_, delta);
    body_.insert(body_.end(), bytes);
    return *this;
  }
  MidiTrack& Tempo(uint32_t delta, uint32_t microsPerBeat) {
    return Event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(microsPerBeat >> 16),
                         static_cast<uint8_t>(microsPerBeat >> 8), static_cast<uint8_t>(microsPerBeat)});
  }
  std::vector<uint8_t> Chunk() const {
    std::vector<uint8_t> body = body_;
    // Works on a copy, so events can still be added and Chunk() called again without a second
    // end-of-track.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
    PutBe(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

 private:
  std::vector<uint8_t> body_;
};

inline std::vector<uint8_t> MidiFileBytes(int format, uint16_t division, const std::vector<MidiTrack>& tracks) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  PutBe(out, static_cast<uint32_t>(format), 2);
  PutBe(out, static_cast<uint32_t>(tracks.size()), 2);
  PutBe(out, division, 2);
  for (const MidiTrack& t : tracks) {
    const std::vector<uint8_t> chunk = t.Chunk();
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace kestrafon::testing
