#include "tools/songs/midi_file.h"

#include <algorithm>
#include <optional>

namespace kestrafon::songs {

namespace {

constexpr size_t kMaxTrackChunks = 65535;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, const std::string& file, double longestSeconds)
      : data_(data), size_(size), file_(file), longestSeconds_(longestSeconds) {}

  InputError Error(size_t at, std::string message) const {
    return InputError{file_, static_cast<int64_t>(at), true, "", std::move(message)};
  }

  // Reads big-endian, so the bytes 01 E0 give 480. There is no bounds check here: callers make
  // sure that `at + bytes` stays within the data.
  uint32_t Be(size_t at, int bytes) const {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data_[at + i];
    return v;
  }

  // A variable-length quantity of at most 4 bytes, ending before `end`.
  std::optional<uint32_t> Vlq(size_t& at, size_t end) const {
    uint32_t v = 0;
    // Each byte adds 7 bits, and a clear top bit marks the last: 81 48 gives 1 << 7 | 72 = 200. A
    // fourth byte with its top bit still set is refused, and `at` has moved on even then.
    for (int i = 0; i < 4; ++i) {
      if (at >= end) return std::nullopt;
      const uint8_t b = data_[at++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    return std::nullopt;
  }

  // Where the reading of one track stands.
  struct Cursor {
    int index = 0;  // the track's, from 0
    size_t at = 0;
    size_t end = 0;
    int64_t tick = 0;
    // The last channel status byte, reused by events that leave theirs out. A real one has its top
    // bit set, so 0 can mean none.
    uint8_t running = 0;
  };

  // Reads the track's meta events into `midi` up to its next channel
  // message; nullopt in `note` at the end of the track.
  std::optional<InputError> Next(Cursor& c, MidiFile& midi, std::optional<MidiEvent>& note) const {
    note.reset();
    const auto track = [&c] { return "track " + std::to_string(c.index + 1); };  // for messages
    size_t& at = c.at;
    const size_t end = c.end;
    while (at < end) {
      const size_t eventStart = at;
      const std::optional<uint32_t> delta = Vlq(at, end);
      if (!delta) return Error(eventStart, track() + ": bad delta time");
      c.tick += *delta;
      const int64_t tick = c.tick;
      if (at >= end) return Error(at, track() + " ends inside an event");
      uint8_t status = data_[at];
      if (status & 0x80) {
        ++at;
      } else if (c.running) {
        status = c.running;
      } else {
        return Error(at, track() + ": data byte without a status byte");
      }
      midi.endTick = std::max(midi.endTick, tick);
      if (status == 0xFF) {  // meta event
        if (at >= end) return Error(at, track() + ": cut-off meta event");
        const uint8_t type = data_[at++];
        const std::optional<uint32_t> length = Vlq(at, end);
        if (!length || *length > end - at) return Error(eventStart, track() + ": meta event runs past the track");
        if (type == 0x51 && *length == 3) {
          const int32_t micros = static_cast<int32_t>(Be(at, 3));
          if (micros > 0) midi.tempos.push_back({tick, micros, 0.0});
        }
        at += *length;
        if (type == 0x2F) at = end;  // end of track
        continue;
      }
      if (status == 0xF0 || status == 0xF7) {  // system exclusive
        c.running = 0;
        const std::optional<uint32_t> length = Vlq(at, end);
        if (!length || *length > end - at) {
          return Error(eventStart, track() + ": system exclusive runs past the track");
        }
        at += *length;
        continue;
      }
      if (status >= 0xF0) {
        return Error(eventStart, track() + ": status byte " + std::to_string(status) + " has no place in a file");
      }
      c.running = status;
      const int kind = status >> 4;
      const size_t dataBytes = (kind == 0xC || kind == 0xD) ? 1 : 2;
      if (dataBytes > end - at) return Error(eventStart, track() + " ends inside an event");
      const uint8_t a = data_[at] & 0x7F;
      const uint8_t b = dataBytes == 2 ? (data_[at + 1] & 0x7F) : 0;
      at += dataBytes;
      const uint8_t channel = status & 0x0F;
      if (kind == 0xC && midi.programs[channel] < 0) midi.programs[channel] = a;
      if (kind == 0x8 || kind == 0x9) {
        note = MidiEvent{tick, channel, MidiKind::kNote, a, kind == 0x9 ? b : uint8_t{0}};
      } else {
        note = MidiEvent{tick, channel, static_cast<MidiKind>(kind), a, b};
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  Parsed<MidiFile> Read() const {
    if (size_ < 14 || Be(0, 4) != 0x4D546864 /* MThd */) {
      return Error(0, "not a Standard MIDI File (no MThd header)");
    }
    const uint32_t headerLength = Be(4, 4);
    if (headerLength < 6 || headerLength > size_ - 8) return Error(4, "bad MThd length");
    MidiFile midi;
    midi.format = static_cast<int>(Be(8, 2));
    const uint32_t declaredTracks = Be(10, 2);
    const uint32_t division = Be(12, 2);
    if (midi.format > 2) return Error(8, "unknown MIDI file format " + std::to_string(midi.format));
    if (division & 0x8000) {
      const int fps = -static_cast<int8_t>(division >> 8);
      const int perFrame = static_cast<int>(division & 0xFF);
      const double frames = fps == 29 ? 29.97 : fps;
      if (fps <= 0 || perFrame == 0) return Error(12, "bad SMPTE time division");
      midi.smpteTicksPerSecond = frames * perFrame;
    } else {
      if (division == 0) return Error(12, "time division of 0 ticks per beat");
      midi.ticksPerBeat = static_cast<int>(division);
    }

    // Two passes keep the working memory to the messages themselves: the
    // first reads everything and counts the words the messages will take,
    // the second merges the tracks' messages in time order (at one tick,
    // track order, then file order) straight into a list of that size.
    std::vector<Cursor> tracks;
    size_t wordCount = 0;
    size_t at = 8 + headerLength;
    while (at + 8 <= size_ && static_cast<size_t>(midi.trackCount) < kMaxTrackChunks) {
      const uint32_t id = Be(at, 4);
      const size_t length = Be(at + 4, 4);
      const size_t body = at + 8;
      // A chunk that claims more than the file holds is read up to the end.
      const size_t end = length > size_ - body ? size_ : body + length;
      if (id == 0x4D54726B /* MTrk */) {
        const Cursor start{midi.trackCount, body, end, 0, 0};
        Cursor c = start;
        int64_t last = 0;
        for (std::optional<MidiEvent> note;;) {
          if (std::optional<InputError> error = Next(c, midi, note)) return *error;
          if (!note) break;
          // In the merged list a message follows one at least as late as
          // the one before it in its track, so this bounds its words.
          wordCount += MidiEvents::WordsFor(note->tick - last);
          last = note->tick;
        }
        tracks.push_back(start);
        ++midi.trackCount;
      }
      at = end;
    }
    if (midi.trackCount == 0) return Error(at, "no MTrk track chunk");
    (void)declaredTracks;

    // The tempo map is whole after the first pass, so the length is known
    // before the events are held.
    TimeTempos(midi);
    if (midi.SecondsAt(midi.endTick) > longestSeconds_) {
      return InputError{file_, 0, false, "",
                        "lasts longer than " + std::to_string(static_cast<int64_t>(longestSeconds_ / 3600)) +
                            " hours at its tempo; nothing was written"};
    }
    midi.events.Reserve(wordCount);
    MidiFile again;  // what the second pass reads besides the notes is had already
    using Head = std::pair<MidiEvent, size_t>;  // a track's next note, and the track
    const auto later = [](const Head& x, const Head& y) {
      return x.first.tick != y.first.tick ? x.first.tick > y.first.tick : x.second > y.second;
    };
    std::vector<Head> heads;  // a heap, the earliest on top
    std::optional<MidiEvent> note;
    for (size_t t = 0; t < tracks.size(); ++t) {
      Next(tracks[t], again, note);
      if (note) heads.emplace_back(*note, t);
    }
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const size_t t = heads.back().second;
      midi.events.Append(heads.back().first);
      heads.pop_back();
      Next(tracks[t], again, note);
      if (note) {
        heads.emplace_back(*note, t);
        std::push_heap(heads.begin(), heads.end(), later);
      }
    }
    return midi;
  }

  static void TimeTempos(MidiFile& midi) {
    std::stable_sort(midi.tempos.begin(), midi.tempos.end(),
                     [](const MidiTempo& x, const MidiTempo& y) { return x.tick < y.tick; });
    if (midi.tempos.empty() || midi.tempos.front().tick != 0) {
      midi.tempos.insert(midi.tempos.begin(), MidiTempo{0, kDefaultMicrosPerBeat, 0.0});
    }
    for (size_t i = 1; i < midi.tempos.size(); ++i) {
      const MidiTempo& before = midi.tempos[i - 1];
      midi.tempos[i].seconds = before.seconds + midi.SpanSeconds(before, midi.tempos[i].tick);
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  const std::string& file_;
  double longestSeconds_;
};

// A message's word: ticks since the one before in bits 0..9, channel 10..13,
// first data byte 14..21, second 22..28, kind 29..31 (its status byte's upper
// half less 9). Kind 7 is a wait of bits 0..28 ticks.
constexpr int kDeltaBits = 10;
constexpr uint32_t kLongestDelta = (1u << kDeltaBits) - 1;
constexpr uint32_t kWait = 7;
constexpr uint32_t kLongestWait = (1u << 29) - 1;

}  // namespace

size_t MidiEvents::WordsFor(int64_t ticks) {
  if (ticks <= kLongestDelta) return 1;
  return 1 + static_cast<size_t>((ticks - kLongestDelta + kLongestWait - 1) / kLongestWait);
}

void MidiEvents::Append(const MidiEvent& e) {
  int64_t ticks = std::max<int64_t>(0, e.tick - lastTick_);
  while (ticks > kLongestDelta) {
    const int64_t wait = std::min<int64_t>(ticks - kLongestDelta, kLongestWait);
    words_.push_back(kWait << 29 | static_cast<uint32_t>(wait));
    ticks -= wait;
  }
  const uint32_t kind = static_cast<uint32_t>(e.kind) - 0x9;
  words_.push_back(kind << 29 | uint32_t{e.data2 & 0x7Fu} << 22 | uint32_t{e.data1} << 14 |
                   uint32_t{e.channel & 0xFu} << 10 | static_cast<uint32_t>(ticks));
  lastTick_ = std::max(lastTick_, e.tick);
  ++count_;
}

const uint32_t* MidiEvents::Decode(const uint32_t* at, MidiEvent& event) {
  int64_t tick = event.tick;
  for (; *at >> 29 == kWait; ++at) tick += *at & kLongestWait;  // a message follows its waits
  const uint32_t w = *at;
  event.tick = tick + (w & kLongestDelta);
  event.channel = static_cast<uint8_t>(w >> 10 & 0xF);
  event.data1 = static_cast<uint8_t>(w >> 14 & 0xFF);
  event.data2 = static_cast<uint8_t>(w >> 22 & 0x7F);
  event.kind = static_cast<MidiKind>((w >> 29) + 0x9);
  return at + 1;
}

void MidiEvents::MoveKeys(int semitones) {
  for (uint32_t& w : words_) {
    const uint32_t kind = w >> 29;
    if (kind != 0 && kind != 1) continue;  // notes and key pressures
    const uint32_t key = (w >> 14 & 0xFF) + static_cast<uint32_t>(semitones);
    w = (w & ~(0xFFu << 14)) | (key & 0xFF) << 14;
  }
}

double MidiFile::SpanSeconds(const MidiTempo& tempo, int64_t tick) const {
  if (ticksPerBeat == 0) return smpteTicksPerSecond > 0 ? (tick - tempo.tick) / smpteTicksPerSecond : 0.0;
  // Converting to double first keeps a long span times the tempo from overflowing an integer.
  return static_cast<double>(tick - tempo.tick) * tempo.microsPerBeat / (1e6 * ticksPerBeat);
}

double MidiFile::SecondsAt(int64_t tick) const {
  if (ticksPerBeat == 0) return smpteTicksPerSecond > 0 ? tick / smpteTicksPerSecond : 0.0;
  // Finds the first tempo after `tick`; the one before it is in force, so a change exactly at
  // `tick` already counts.
  auto after = std::upper_bound(tempos.begin(), tempos.end(), tick,
                                [](int64_t t, const MidiTempo& tempo) { return t < tempo.tick; });
  if (after == tempos.begin()) return 0.0;
  const MidiTempo& tempo = *(after - 1);
  return tempo.seconds + SpanSeconds(tempo, tick);
}

int32_t MidiFile::MicrosPerBeatAt(double seconds) const {
  // SMPTE time has no beats, so the default tempo stands in.
  if (ticksPerBeat == 0 || tempos.empty()) return kDefaultMicrosPerBeat;
  auto after = std::upper_bound(tempos.begin(), tempos.end(), seconds,
                                [](double s, const MidiTempo& tempo) { return s < tempo.seconds; });
  return after == tempos.begin() ? tempos.front().microsPerBeat : (after - 1)->microsPerBeat;
}

Parsed<MidiFile> ReadMidiFile(const uint8_t* data, size_t size, const std::string& file, double longestSeconds) {
  return Reader(data, size, file, longestSeconds).Read();
}

}  // namespace kestrafon::songs
