// A fixed song that both builds of the machine render: the native test
// writes the reference samples, the wine test renders the same song through
// kestrafon.dll and compares bit for bit. It walks every waveform of both
// oscillators, every filter mode, sweeps of cutoff, resonance and envelope
// amount, the LFOs, pulse width, glide, pattern and MIDI notes, a reset and
// blocks of several lengths, so that a difference in the arithmetic of either
// build (libm, x87 against SSE2, contraction) shows in some sample.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/host_emulator.h"

namespace kestrafon {

struct ScenarioSettings {
  static constexpr int32_t kSamplesPerSecond = 44100;
  static constexpr int32_t kSamplesPerTick = 2205;  // 20 ticks a second
  static constexpr int kSongTicks = 96;
  static constexpr int kLoneVoiceTicks = 5;  // then a lone voice of two filter stages
  static constexpr int kTicks = kSongTicks + kLoneVoiceTicks;
  static constexpr int kTracks = 8;  // one to eight voices: every grouping of the vector paths
};

inline std::vector<float> RenderScenario(const emulator::MachineLibrary& library) {
  using S = ScenarioSettings;
  emulator::Host host(library, S::kSamplesPerSecond, S::kSamplesPerTick);
  host.Initialize();
  host.SetTrackCount(S::kTracks);
  host.SetMidiChannel(0);

  constexpr int32_t kBlockSizes[] = {256, 100, 1, 333, 64, 2205};
  std::vector<float> out;
  out.reserve(static_cast<size_t>(S::kTicks) * S::kSamplesPerTick);
  for (int k = 0; k < S::kSongTicks; ++k) {
    host.SetBlockSize(kBlockSizes[(k / 8) % 6]);
    if (k % 4 == 0) {
      host.SetParameter(0, (k / 4) % 8);               // wave1
      host.SetParameter(3, (k / 4 * 3) % 9);           // wave2, noise included
      host.SetParameter(14, (k / 12) % 8);             // filterType
      host.SetParameter(6, (k * 11) % 129);            // oscMix
    }
    host.SetParameter(12, (k * 37) % 241);             // cutoff
    host.SetParameter(13, (k * 53) % 241);             // resonance
    host.SetParameter(15, (k * 29) % 255);             // filterEnvAmount
    host.SetParameter(1, (k * 7) % 128);               // pwmDepth
    if (k % 16 == 0) {
      host.SetParameter(2, 1 + (k * 13) % 254);        // pwmRate
      host.SetParameter(4, 52 + k % 25);               // transpose
      host.SetParameter(5, (k * 5) % 129);             // detune
      host.SetParameter(7, k % 32 == 16 ? 3 : 0);      // glide
      host.SetParameter(8, 5 + (k * 17) % 200);        // attack
      host.SetParameter(9, 5 + (k * 23) % 400);        // decay
      host.SetParameter(10, (k * 19) % 129);           // sustain
      host.SetParameter(11, 10 + (k * 31) % 300);      // release
      host.SetParameter(16, 5 + (k * 41) % 900);       // filterAttack
      host.SetParameter(17, 5 + (k * 43) % 900);       // filterDecay
      host.SetParameter(18, (k * 47) % 129);           // filterSustain
      host.SetParameter(19, 5 + (k * 59) % 900);       // filterRelease
      for (int p = 20; p <= 27; ++p) {                 // the two LFOs
        host.SetParameter(p, p == 20 || p == 24 ? 1 + (k * p) % 254 : (k * p) % 129);
      }
    }
    for (int t = 0; t < S::kTracks; ++t) {
      const int phase = (k + 3 * t) % (t + 3);
      if (phase == 0) {
        const int octave = 2 + (t + k / 24) % 5;
        const int semitone = 1 + (k * 5 + t * 7) % 12;
        host.SetTrack(t, static_cast<uint8_t>(octave << 4 | semitone),
                      static_cast<uint8_t>(t == 3 ? 255 : 40 + (k * 9 + t * 30) % 200));
      } else if (phase == t + 1) {
        host.SetTrack(t, 255);
      }
    }
    if (k % 10 == 5) host.MidiNote(0, 40 + (k * 7) % 60, 30 + k % 97);
    if (k % 10 == 8) host.MidiNote(0, 40 + ((k - 3) * 7) % 60, 0);
    if (k == 60) host.RunCommand(1);
    if (k == 80) host.StopAll();
    host.RenderTick(out);
  }
  // A lone voice of two filter stages (32-bit code runs them side by side
  // in a vector), in long and short blocks: two ticks for the others'
  // release, three of the voice.
  host.StopAll();
  host.SetParameter(7, 0);    // no glide
  host.SetParameter(11, 10);  // release
  host.RenderTick(out);
  host.RenderTick(out);
  host.SetParameter(14, 5);   // filterType: two stages
  host.SetTrack(0, 0x41, 100);
  for (int32_t size : {256, 37, 2}) {
    host.SetBlockSize(size);
    host.RenderTick(out);
  }
  return out;
}

// The samples as the bytes a little-endian machine stores.
inline std::vector<uint8_t> ScenarioBytes(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(float));
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

}  // namespace kestrafon
