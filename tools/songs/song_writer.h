// Writes a song file from rows of track bytes, as the recorder gets them
// from the host's pattern.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songs/song.h"

namespace kestrafon::songs {

struct RecordedSong {
  std::string title;  // written as a comment
  int32_t rate = kDefaultRate;
  int32_t ticksPerBeat = kDefaultTicksPerBeat;
  int32_t tracks = kMaxTracks;
  int32_t midiChannel = 0;
  std::vector<ParameterChange> initial;
  std::vector<std::array<uint8_t, kMaxTracks * 2>> rows;  // note and volume of each track
  std::vector<double> bpm;                                // one per row
};

constexpr size_t kRowsPerWrittenPattern = 64;

std::string WriteSong(const RecordedSong& song, const ParameterTable& table);

// The shortest decimal text that reads back as the same double.
std::string FormatBpm(double bpm);

}  // namespace kestrafon::songs
