// Everything the machine computes with its transcendental functions, over
// every setting, for both builds to compare bit for bit: the native test
// writes the values, the same code cross-built for Windows runs under wine,
// computes them again and counts the settings that differ.
//
//   - the five coefficients of each filter design at every cutoff 0..240 and
//     resonance 0..240, at 22050, 44100, 48000, 96000 and 33201 samples per
//     second;
//   - the phase step of every pitch from -160 to 330 semitones in steps of
//     1/128 (notes, transpose, detune, glide and vibrato stay inside) at the
//     same rates, alone and as both oscillators' steps at once;
//   - the LFO value and the pulse-width offset (three depths) at every 2^-20
//     of a cycle;
//   - every sample of the wavetable bank (its tables serve every rate).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/designs.h"
#include "voice/modulation.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {

struct SweepSection {
  std::string name;
  uint32_t valuesPerSetting = 1;
  std::vector<uint32_t> values;  // settings one after another, floats as their bits
};

namespace sweep {

// The usual rates, and one where a band-reject setting is known to have
// depended on how the runtime formed x^4.
constexpr int32_t kRates[] = {22050, 44100, 48000, 96000, 33201};
constexpr int32_t kMaxSetting = 240;
constexpr int32_t kPitchLow = -160 * 128;  // in 1/128 semitone
constexpr int32_t kPitchHigh = 330 * 128;
constexpr uint32_t kCyclePoints = 1u << 20;
constexpr float kPwmDepths[] = {-16777216.0f, -1073741824.0f, -2130706432.0f};  // v = 1, 64, 127

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

using Design = void (*)(int32_t, int32_t, int32_t, float&, float&, float&, float&, float&);

inline SweepSection Coefficients(const char* name, Design design, int32_t rate) {
  SweepSection s{std::string(name) + " at " + std::to_string(rate), 5, {}};
  s.values.reserve(5u * (kMaxSetting + 1) * (kMaxSetting + 1));
  for (int32_t cutoff = 0; cutoff <= kMaxSetting; ++cutoff) {
    for (int32_t resonance = 0; resonance <= kMaxSetting; ++resonance) {
      float c[5];
      design(rate, cutoff, resonance, c[0], c[1], c[2], c[3], c[4]);
      for (float v : c) s.values.push_back(Bits(v));
    }
  }
  return s;
}

inline void AddTable(SweepSection& s, const float* table) {
  for (int i = 0; i < kTableLength; ++i) s.values.push_back(Bits(table[i]));
}

}  // namespace sweep

inline std::vector<SweepSection> ComputeSweep() {
  using namespace sweep;
  std::vector<SweepSection> out;
  for (const int32_t rate : kRates) {
    out.push_back(Coefficients("low-pass", DesignLowPass, rate));
    out.push_back(Coefficients("high-pass", DesignHighPass, rate));
    out.push_back(Coefficients("band-pass", DesignBandPass, rate));
    out.push_back(Coefficients("band-reject", DesignBandReject, rate));
    SweepSection steps{"phase steps at " + std::to_string(rate), 1, {}};
    for (int32_t p = kPitchLow; p <= kPitchHigh; ++p) {
      steps.values.push_back(PhaseStep(static_cast<float>(p / 128.0), 0.0f, rate));
    }
    out.push_back(std::move(steps));
    // The voices' own path: both oscillators at once, the second a fifth up
    // with vibrato, as a control step asks for them.
    SweepSection pairs{"both oscillators' phase steps at " + std::to_string(rate), 2, {}};
    const PhaseScale scale(rate);
    for (int32_t p = kPitchLow; p <= kPitchHigh; ++p) {
      uint32_t step1, step2;
      PhaseSteps(static_cast<float>(p / 128.0), static_cast<float>(p / 128.0 + 7.0), 0.37f, scale, step1, step2);
      pairs.values.push_back(step1);
      pairs.values.push_back(step2);
    }
    out.push_back(std::move(pairs));
  }
  SweepSection lfo{"LFO over a cycle", 1, {}};
  SweepSection pwm{"pulse width over a cycle", 3, {}};
  for (uint32_t k = 0; k <= kCyclePoints; ++k) {
    const float phase = static_cast<float>(static_cast<double>(k) / kCyclePoints);
    lfo.values.push_back(Bits(LfoValue(phase)));
    for (const float depth : kPwmDepths) {
      pwm.values.push_back(static_cast<uint32_t>(PulseWidthOffset(phase, depth)));
    }
  }
  out.push_back(std::move(lfo));
  out.push_back(std::move(pwm));

  WavetableBank bank;
  BuildWavetableBank(bank, kRates[0]);
  SweepSection tables{"wavetable bank", kTableLength, {}};
  AddTable(tables, bank.sineTable);
  for (const WaveFamily* family : {&bank.sawFamily, &bank.pulseFamily, &bank.fibonacFamily,
                                   &bank.vowelAFamily, &bank.vowelIFamily, &bank.harmFamily,
                                   &bank.noizFamily}) {
    for (const float* table : *family) AddTable(tables, table);
  }
  out.push_back(std::move(tables));
  return out;
}

// The file: per section, its name (length, then bytes), values per setting,
// value count, values; every field a little-endian 32-bit word.
inline std::vector<uint8_t> SweepBytes(const std::vector<SweepSection>& sections) {
  std::vector<uint8_t> bytes;
  auto word = [&bytes](uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  };
  for (const SweepSection& s : sections) {
    word(static_cast<uint32_t>(s.name.size()));
    bytes.insert(bytes.end(), s.name.begin(), s.name.end());
    word(s.valuesPerSetting);
    word(static_cast<uint32_t>(s.values.size()));
    for (uint32_t v : s.values) word(v);
  }
  return bytes;
}

// The sections of a file SweepBytes wrote; false if it is cut short.
inline bool ParseSweep(const std::vector<uint8_t>& bytes, std::vector<SweepSection>& out) {
  size_t at = 0;
  auto word = [&](uint32_t& w) {
    if (bytes.size() - at < 4) return false;
    w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    at += 4;
    return true;
  };
  while (at < bytes.size()) {
    SweepSection s;
    uint32_t length, count;
    if (!word(length) || bytes.size() - at < length) return false;
    s.name.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    if (!word(s.valuesPerSetting) || !word(count) || (bytes.size() - at) / 4 < count) return false;
    s.values.resize(count);
    for (uint32_t& v : s.values) word(v);
    out.push_back(std::move(s));
  }
  return true;
}

// Settings of `a` whose values are not all those of `b` at the same place.
inline size_t DifferingSettings(const SweepSection& a, const SweepSection& b) {
  if (a.values.size() != b.values.size() || a.valuesPerSetting != b.valuesPerSetting) {
    return a.values.size() / a.valuesPerSetting;
  }
  size_t differing = 0;
  for (size_t i = 0; i < a.values.size(); i += a.valuesPerSetting) {
    if (std::memcmp(&a.values[i], &b.values[i], a.valuesPerSetting * sizeof(uint32_t)) != 0) {
      ++differing;
    }
  }
  return differing;
}

}  // namespace kestrafon
