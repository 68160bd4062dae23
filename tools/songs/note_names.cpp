#include "tools/songs/note_names.h"

namespace kestrafon::songs {

namespace {

constexpr const char* kSemitoneNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                            "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int kOctaves = 16;

}  // namespace

std::optional<uint8_t> ParseNoteName(std::string_view text) {
  if (text.size() < 3 || text.size() > 4) return std::nullopt;
  int semitone = -1;
  for (int s = 0; s < 12; ++s) {
    if (text.substr(0, 2) == kSemitoneNames[s]) semitone = s;
  }
  if (semitone < 0) return std::nullopt;
  int octave = 0;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    octave = octave * 10 + (c - '0');
  }
  if (text.size() == 4 && text[2] == '0') return std::nullopt;  // "C-05"
  if (octave >= kOctaves) return std::nullopt;
  return static_cast<uint8_t>(octave << 4 | (semitone + 1));
}

std::string NoteName(uint8_t noteByte) {
  if (noteByte == 255) return "off";
  const int semitone = noteByte & 15;
  if (semitone < 1 || semitone > 12) return "";
  return std::string(kSemitoneNames[semitone - 1]) + std::to_string(noteByte >> 4);
}

uint8_t NoteByteForMidi(int n) {
  const int octave = (n / 12 - 1) & 15;  // notes 0..11 land in octave 15, as the machine writes them
  return static_cast<uint8_t>(octave << 4 | (n % 12 + 1));
}

int MidiForNoteByte(uint8_t noteByte) {
  const int semitone = noteByte & 15;
  if (noteByte == 255 || semitone < 1 || semitone > 12) return -1;
  const int n = (((noteByte >> 4) + 1) % kOctaves) * 12 + semitone - 1;
  return n <= 127 ? n : -1;
}

}  // namespace kestrafon::songs
