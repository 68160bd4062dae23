// Where each global parameter sits in the 34-byte GlobalValues block the
// host writes before every tick: packed, no alignment, words little-endian
// (three of them at odd offsets).
#pragma once

#include <cstdint>

namespace kestrafon {

namespace global_offset {
constexpr int kWave1 = 0;
constexpr int kPwmDepth = 1;
constexpr int kPwmRate = 2;
constexpr int kWave2 = 3;
constexpr int kTranspose = 4;
constexpr int kDetune = 5;
constexpr int kOscMix = 6;
constexpr int kGlide = 7;
constexpr int kAttack = 8;  // word
constexpr int kDecay = 10;  // word
constexpr int kSustain = 12;
constexpr int kRelease = 13;  // word
constexpr int kCutoff = 15;
constexpr int kResonance = 16;
constexpr int kFilterType = 17;
constexpr int kFilterEnvAmount = 18;
constexpr int kFilterAttack = 19;  // word
constexpr int kFilterDecay = 21;   // word
constexpr int kFilterSustain = 23;
constexpr int kFilterRelease = 24;  // word
constexpr int kLfo1Rate = 26;
constexpr int kLfo1Cutoff = 27;
constexpr int kLfo1FilterEnv = 28;
constexpr int kLfo1Vibrato = 29;
constexpr int kLfo2Rate = 30;
constexpr int kLfo2Cutoff = 31;
constexpr int kLfo2FilterEnv = 32;
constexpr int kLfo2Vibrato = 33;
}  // namespace global_offset

constexpr int kGlobalValuesSize = 34;
constexpr int kTrackCount = 8;

constexpr uint8_t kByteNoChange = 255;
constexpr uint16_t kReleaseNoChange = 65535;
constexpr uint16_t kLengthNoChange = 0;  // attack, decay and the filter lengths
constexpr uint8_t kNoteNone = 0;
constexpr uint8_t kNoteOff = 255;

inline uint16_t ReadWord(const uint8_t* block, int offset) {
  return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}

}  // namespace kestrafon
