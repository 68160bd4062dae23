#include "machine/synth_machine.h"

namespace kestrafon {

namespace {

constexpr double kOver128 = 1.0 / 128.0;
constexpr int32_t kPatternGroupTracks = 2;  // the host's group of track parameters
constexpr uint8_t kVolumeNoChange = 255;

// The note byte a MIDI note is recorded as: octave nibble (n / 12 − 1)
// modulo 16, semitone nibble n modulo 12 + 1. Notes 0..11 get octave 15.
uint8_t RecordedNoteByte(int32_t note) {
  // Note 60 gives octave 4 and semitone 1, so 0x41, which ApplyTrackValues reads back as 48 + 1 -
  // 70 = -21, the same pitch as 60 - 81.
  const int32_t octave = (note / 12 - 1) & 15;
  const int32_t semitone = (note % 12 + 1) & 15;
  return static_cast<uint8_t>((octave << 4) | semitone);
}

// Spreads the distance from the voice's present pitch over glideTime * 100 steps: at glideTime 1,
// 12 notes up gives 0.12 a step. The caller must rule out a glideTime of 0, as it is part of the
// divisor.
void StartGlide(const SynthMachine& m, Voice& voice, float pitch) {
  const double frames = static_cast<double>(m.glideTime) * 100.0;
  voice.glideStep = static_cast<float>((static_cast<double>(pitch) - voice.pitch) / frames);
}

void StartWithoutGlide(const SynthMachine& m, Voice& voice, float pitch) {
  voice.glideStep = 0.0f;
  voice.osc1Pitch = static_cast<float>(static_cast<double>(pitch) - m.detune + m.transpose);
}

void TriggerEnvelopes(Voice& voice) {
  voice.ampEnvelope.Trigger();
  voice.filterEnvelope.Trigger();
  voice.playedSinceReset = true;
}

void ReleaseEnvelopes(Voice& voice) {
  voice.ampEnvelope.Release();
  voice.filterEnvelope.Release();
}

}  // namespace

void SynthMachine::ApplyTrackValues(Voice& voice, const uint8_t* record) {
  ForgetSetUp();
  const uint8_t note = record[0];
  const uint8_t volume = record[1];
  if (note == kNoteNone) {
    if (volume != kVolumeNoChange) {
      voice.volumeSmoother.SetTarget(static_cast<float>(volume * kOver128));
    }
    return;
  }
  if (note == kNoteOff) {
    ReleaseEnvelopes(voice);
    return;
  }
  const float pitch = static_cast<float>(12 * (note >> 4) + (note & 15) - 70);
  voice.targetPitch = pitch;
  if (glideTime != 0.0f) {
    StartGlide(*this, voice, pitch);
  } else {
    StartWithoutGlide(*this, voice, pitch);
  }
  TriggerEnvelopes(voice);
  ClearKeyExpression(static_cast<int32_t>(&voice - voices));
  voice.volumeSmoother.SetTarget(
      volume == kVolumeNoChange ? 1.0f : static_cast<float>(volume * kOver128));
}

void SynthMachine::OnMidiNote(int32_t channel, int32_t note, int32_t velocity) {
  OnMidiPitch(channel, note, static_cast<float>(int64_t{note} - 81), velocity);  // MIDI note 81 is 440 Hz
}

// (A note keeps the block set-up: it starts a voice, which the next block
// finds among the active ones, or moves the pitch of a sounding one, which
// the next block compares; it ends one by its envelope alone.)
void SynthMachine::OnMidiPitch(int32_t channel, int32_t note, float pitch, int32_t velocity) {
  if (channel != midiChannel) return;
  const uint8_t noteByte = RecordedNoteByte(note);

  KfHostServices* services = header.hostServices;
  void* sequence = nullptr;
  if (services) {
    const auto stateFlags =
        reinterpret_cast<KfServiceStateFlags>(services->table[KF_SERVICE_STATE_FLAGS]);
    const int32_t flags = stateFlags(services);
    if ((flags & KF_STATE_PLAYING) && (flags & KF_STATE_RECORDING)) {
      const auto playing = reinterpret_cast<KfServicePlayingSequence>(
          services->table[KF_SERVICE_PLAYING_SEQUENCE]);
      sequence = playing(services, machineHandle);
    }
  }
  // Writes one track of the row being played; a host may give no row.
  const auto record = [&](int32_t track, uint8_t noteValue, uint8_t volumeValue) {
    if (!sequence || track >= UsableTrackCount()) return;
    const auto rowBytes =
        reinterpret_cast<KfServiceRowTrackBytes>(services->table[KF_SERVICE_ROW_TRACK_BYTES]);
    uint8_t* bytes = rowBytes(services, sequence, kPatternGroupTracks, track);
    if (!bytes) return;
    bytes[0] = noteValue;
    bytes[1] = volumeValue;
  };

  if (velocity > 0) {
    const float volume = static_cast<float>(velocity * kOver128);
    const auto velocityByte = static_cast<uint8_t>(velocity);
    if (glideTime != 0.0f) {
      // Mono mode: voice 0 takes every note and glides to it.
      Voice& voice = voices[0];
      voice.targetPitch = pitch;
      StartGlide(*this, voice, pitch);
      TriggerEnvelopes(voice);
      ClearKeyExpression(0);
      voice.volumeSmoother.SetTarget(volume);
      record(0, noteByte, velocityByte);
      CountBusyVoices();
      return;
    }
    for (int32_t i = 0; i < kTrackCount; ++i) {
      Voice& voice = voices[i];
      if (voice.Active() && voice.pitch != pitch) continue;
      voice.targetPitch = pitch;
      StartWithoutGlide(*this, voice, pitch);
      TriggerEnvelopes(voice);
      ClearKeyExpression(i);
      voice.volumeSmoother.SetTarget(volume);
      record(i, noteByte, velocityByte);
      CountBusyVoices();
      return;
    }
    ++droppedNoteOns;  // no free voice: the note is dropped
    return;
  }

  for (int32_t i = 0; i < kTrackCount; ++i) {
    Voice& voice = voices[i];
    if (!voice.playedSinceReset || voice.targetPitch != pitch) continue;
    ReleaseEnvelopes(voice);
    record(i, kNoteOff, 0);
  }
}

void SynthMachine::CountBusyVoices() {
  int32_t busy = 0;
  for (int32_t i = 0; i < kTrackCount; ++i) busy += voices[i].Active() ? 1 : 0;
  if (busy > mostVoicesBusy) mostVoicesBusy = busy;
}

}  // namespace kestrafon
