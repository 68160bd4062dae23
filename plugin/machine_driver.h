// A tracker host for one machine instance inside the plugin: it lends the
// machine HostTiming and HostServices, writes the value blocks before every
// tick and calls ProcessTick, RenderBlock, OnMidiNote and StopAll through the
// machine's own operation table, at the sample positions the plugin gives.
//
// Open() and the destructor allocate and free (the plugin calls them from
// instantiate, activate and cleanup); Open() takes the process-wide lock of
// the shared states. Every other operation is real-time safe: no
// allocation, no lock, no system call.
//
// Each machine is made on the shared state of the driver's rate
// (AcquireSharedState), so an instance plays at its own rate whatever rate
// other instances have, and writes its value texts into its own buffer.
//
// Time. Ticks fall every samplesPerTick samples from the start of the
// machine, samplesPerTick = trunc(rate × 60 / (tempo × ticks per beat)).
// A tick that falls due at a position runs when the machine is next used
// there: after tempo changes at that position, before notes and pedals.
// RenderBlock is called for the samples between two cut points; the cuts are
// the ticks, the events, the ends of the plugin's buffers and every 100th
// sample from the start, so the control steps (one per 100 samples) fall on
// the same samples whatever the host's buffer size.
#pragma once

#include <cstdint>

#include "kestrafon/machine_abi.h"
#include "player/expression.h"
#include "player/midi_channel.h"
#include "plugin/parameters.h"

namespace kestrafon::plugin {

class MachineDriver {
 public:
  static constexpr double kDefaultTempo = 125.0;  // beats per minute until the host says
  static constexpr double kMinTempo = 1.0;
  static constexpr double kMaxTempo = 1000.0;
  static constexpr int32_t kControlInterval = 100;  // samples per control step of the machine
  static constexpr int kMidiNotes = 128;
  // Notes the driver passes on: the MIDI notes and the octave above them that
  // Concert pitch reaches (the machine plays notes 128..139 like any other).
  static constexpr int kMachineNotes = kMidiNotes + kConcertPitchShift;

  // The range and default of machine parameter `index` (0..27), from the
  // machine's own description.
  static int32_t MinimumOf(uint32_t index);
  static int32_t MaximumOf(uint32_t index);
  static int32_t DefaultOf(uint32_t index);

  explicit MachineDriver(int32_t samplesPerSecond);
  ~MachineDriver();
  MachineDriver(const MachineDriver&) = delete;
  MachineDriver& operator=(const MachineDriver&) = delete;

  // Replaces the machine by a fresh, initialized one and starts time again
  // at sample 0; the first tick carries every parameter value. Keeps the
  // present machine and returns false when a new one cannot be had.
  // Allocates: not for the audio thread.
  bool Open();
  bool IsOpen() const { return machine_ != nullptr; }

  // --- Values for the coming tick ------------------------------------------
  // A global parameter (0..27) from a control port: clamped to its range and
  // rounded to the nearest integer; not a number gives the minimum.
  void SetParameter(uint32_t index, float value);
  int32_t Parameter(uint32_t index) const { return values_[index]; }
  void SetTicksPerBeat(float value);
  // Beats per minute from the host; ignored unless finite and above 0,
  // clamped to kMinTempo..kMaxTempo.
  void SetTempo(double beatsPerMinute);
  int32_t SamplesPerTick() const { return timing_.samplesPerTick; }
  // No voice sounds: every note struck has ended its release (a note struck
  // sounds from its note-on, even where its first samples are silent).
  bool Quiet() const;

  // --- MIDI, at the present position ----------------------------------------
  // Every channel plays: the machine's channel attribute is set to the
  // event's channel before each note.
  void NoteOn(int32_t channel, int32_t note, int32_t velocity);
  void NoteOff(int32_t channel, int32_t note);
  // While the pedal is down note-offs are held; lifting it sends them.
  void SustainPedal(bool down);
  // All notes off, all sound off: every voice releases, held notes are
  // forgotten.
  void AllNotesOff();
  // A note at a pitch of its own, in semitones from the machine's 440 Hz
  // (a tuning's); its note-off, by note number, ends it at that pitch.
  void NoteOnAt(int32_t channel, int32_t note, float pitch, int32_t velocity);

  // --- A player's controllers, from the next control step ------------------
  // The pitch wheel, -8192..8191 (0 centred): its ends bend by the bend
  // range, 0..24 semitones each way (rounded; not a number gives the
  // default, 2).
  void PitchBend(int32_t value);
  void SetBendRange(float semitones);
  // The modulation wheel and the key pressure, 0..127, each to one of the
  // destinations below (a control's value, rounded and clamped).
  void ModWheel(int32_t value);
  void Pressure(int32_t value);
  // One key's own pressure, 0..127, for the note the machine plays (as
  // NoteOn took it): it drives the pressure destination for the voice of
  // that note alone, with the larger of it and the channel's pressure
  // (player/expression.h). A new note-on of the key starts again from 0.
  void KeyPressure(int32_t note, int32_t value);
  // Reset all controllers: the wheel centred, the modulation wheel and every
  // pressure at 0.
  void ResetControllers();
  void SetWheelDestination(float destination);
  void SetPressureDestination(float destination);

  // --- Time --------------------------------------------------------------
  // Renders the next `count` samples into `out`, scaled to ±1 (the machine's
  // block / 32768), running the ticks that fall due.
  void Render(float* out, uint32_t count);

 private:
  struct Slot {
    int32_t offset;
    int32_t width;
    int32_t minimum;
    int32_t maximum;
    int32_t noChange;
  };
  struct Services {
    KfHostServices base;
    MachineDriver* driver;
  };

  static void* KF_THISCALL MachineHandle(KfHostServices* self);
  static void* KF_THISCALL PlayingSequence(KfHostServices* self, void* handle);
  static uint8_t* KF_THISCALL RowTrackBytes(KfHostServices* self, void* sequence, int32_t group,
                                            int32_t track);
  static int32_t KF_THISCALL StateFlags(KfHostServices* self);
  static void* KF_THISCALL NoService(KfHostServices* self);

  void RunDueTick();
  void Tick();
  void UpdateTickLength();
  void MachineNoteOff(int32_t channel, int32_t note);
  void SendBend();
  void SendExpression();
  void SendKeyPressure(int32_t note);
  void SendKeyPressures();

  KfMachine* machine_ = nullptr;
  KfHostTiming timing_{};
  Services services_{};
  void* serviceTable_[KF_SERVICE_COUNT] = {};
  uint8_t rowBytes_[KF_TRACK_VALUES_SIZE] = {};  // where position 37 points; never recorded into

  Slot slots_[kMachineParameterCount] = {};
  int32_t values_[kMachineParameterCount] = {};  // what the controls ask for
  int32_t sent_[kMachineParameterCount] = {};    // what the machine was last given
  bool firstTick_ = true;

  double tempo_ = kDefaultTempo;
  int32_t ticksPerBeat_ = kTicksPerBeatDefault;
  int32_t samplesToTick_ = 0;  // 0: a tick is due at the present position
  int32_t gridPhase_ = 0;      // samples since the last multiple of 100

  player::SustainPedal pedal_;  // the renderer's channels hold notes with the same one
  // The pitch each note was struck at through NoteOnAt; not a number for a
  // note struck by number, which the machine's own mapping plays.
  float struckPitch_[kMachineNotes] = {};

  player::ChannelExpression expression_;  // the renderer's channels keep theirs in the same one
  player::KeyPressures<kMachineNotes> keyPressure_;
};

// The range a plugin parameter's values are kept in (the one it declares).
struct ParameterRange {
  float minimum, maximum;
};
ParameterRange RangeOf(uint32_t parameter);

// A control port's value as the integer the machine takes: clamped to
// minimum..maximum, rounded to nearest (halves away from zero), not a number
// gives the minimum.
int32_t PortValueToInteger(float value, int32_t minimum, int32_t maximum);

}  // namespace kestrafon::plugin
