#include <cstring>

#include "tools/songs/song.h"

namespace kestrafon::songs {

namespace {

// What a row holds besides its line, in its first byte.
enum : uint8_t {
  kCells = 1,  // a byte with a bit per track holding a cell, then note and volume of each
  kRepeat = 2,
  kBpm = 4,  // the 8 bytes of the double
  kChanges = 8,
  kEvents = 16,
};

void PutNumber(std::vector<uint8_t>& out, int64_t value) {
  // Zigzag, then 7 bits a byte, the last without its top bit.
  uint64_t v = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

int64_t GetNumber(const uint8_t*& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *at++;
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

bool Held(const TrackCell& c) { return c.note != kNoNote || c.volume != kNoVolume; }

}  // namespace

void PatternRows::Add(const Row& row) {
  if (row.Empty() && lastRepeat_ > 0) {
    bytes_.resize(lastAt_);
    Row run;
    run.line = lastLine_;
    run.repeat = ++lastRepeat_;
    Put(run, lineBefore_);
    return;
  }
  lineBefore_ = count_ > 0 ? lastLine_ : 0;
  lastAt_ = bytes_.size();
  lastLine_ = row.line;
  lastRepeat_ = row.Empty() ? row.repeat : 0;
  Put(row, lineBefore_);
  ++count_;
}

void PatternRows::Put(const Row& row, int64_t lineBefore) {
  uint8_t cells = 0;
  for (size_t t = 0; t < row.tracks.size(); ++t) {
    if (Held(row.tracks[t])) cells = static_cast<uint8_t>(cells | 1u << t);
  }
  const uint8_t has = static_cast<uint8_t>((cells ? kCells : 0) | (row.repeat != 1 ? kRepeat : 0) |
                                           (row.bpm != 0.0 ? kBpm : 0) | (row.changes.empty() ? 0 : kChanges) |
                                           (row.events.empty() ? 0 : kEvents));
  PutNumber(bytes_, row.line - lineBefore);
  bytes_.push_back(has);
  if (cells) {
    bytes_.push_back(cells);
    for (const TrackCell& c : row.tracks) {
      if (!Held(c)) continue;
      bytes_.push_back(c.note);
      bytes_.push_back(c.volume);
    }
  }
  if (has & kRepeat) PutNumber(bytes_, row.repeat);
  if (has & kBpm) {
    uint8_t bpm[sizeof row.bpm];
    std::memcpy(bpm, &row.bpm, sizeof bpm);
    bytes_.insert(bytes_.end(), bpm, bpm + sizeof bpm);
  }
  if (has & kChanges) {
    PutNumber(bytes_, static_cast<int64_t>(row.changes.size()));
    for (const ParameterChange& c : row.changes) {
      PutNumber(bytes_, c.index);
      PutNumber(bytes_, c.value);
    }
  }
  if (has & kEvents) {
    PutNumber(bytes_, static_cast<int64_t>(row.events.size()));
    for (const RowMidiEvent& e : row.events) {
      PutNumber(bytes_, e.channel);
      PutNumber(bytes_, e.note);
      PutNumber(bytes_, e.velocity);
      PutNumber(bytes_, e.offset);
    }
  }
}

const uint8_t* PatternRows::Decode(const uint8_t* at, Row& row) {
  row.line += GetNumber(at);
  const uint8_t has = *at++;
  row.tracks.fill(TrackCell{});
  if (has & kCells) {
    const uint8_t cells = *at++;
    for (size_t t = 0; t < row.tracks.size(); ++t) {
      if (!(cells >> t & 1)) continue;
      row.tracks[t].note = *at++;
      row.tracks[t].volume = *at++;
    }
  }
  row.repeat = has & kRepeat ? GetNumber(at) : 1;
  row.bpm = 0.0;
  if (has & kBpm) {
    std::memcpy(&row.bpm, at, sizeof row.bpm);
    at += sizeof row.bpm;
  }
  row.changes.clear();
  for (int64_t n = has & kChanges ? GetNumber(at) : 0; n > 0; --n) {
    ParameterChange c;
    c.index = static_cast<int>(GetNumber(at));
    c.value = static_cast<int>(GetNumber(at));
    row.changes.push_back(c);
  }
  row.events.clear();
  for (int64_t n = has & kEvents ? GetNumber(at) : 0; n > 0; --n) {
    RowMidiEvent e;
    e.channel = static_cast<int32_t>(GetNumber(at));
    e.note = static_cast<int32_t>(GetNumber(at));
    e.velocity = static_cast<int32_t>(GetNumber(at));
    e.offset = static_cast<int32_t>(GetNumber(at));
    row.events.push_back(e);
  }
  return at;
}

}  // namespace kestrafon::songs
