// One running machine, driven as a tracker host drives it. Two kinds: the
// machine library loaded into this process (LocalSession), and a host
// program in another process spoken to through pipes (PipeSession), which is
// how the Windows DLL runs under wine. The renderer, the recorder and the
// info commands work on either.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrafon/machine_abi.h"

namespace kestrafon::session {

class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine description with its texts copied out (GBK bytes as the
// machine wrote them).
struct ParameterInfo {
  int32_t kind = 0;
  std::string name;
  std::string description;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t noChangeValue = 0;
  int32_t flags = 0;
  int32_t defaultValue = 0;
};

struct MachineDescription {
  int32_t machineKind = 0;
  int32_t interfaceVersion = 0;
  int32_t minTrackCount = 0;
  int32_t maxTrackCount = 0;
  int32_t globalParameterCount = 0;
  int32_t trackParameterCount = 0;
  std::vector<ParameterInfo> parameters;  // global, then track
  std::string attributeName;
  int32_t attributeMinimum = 0;
  int32_t attributeMaximum = 0;
  int32_t attributeDefault = 0;
  std::string fullName;
  std::string shortName;
  std::string author;
  std::string commandList;

  // Copied from the record GetInfo returns; Serialize and Deserialize carry
  // it through the session protocol.
  static MachineDescription Of(const KfMachineInfo& info);
  std::string Serialize() const;
  static MachineDescription Deserialize(const std::string& bytes);  // throws SessionError
};

struct SessionSettings {
  int32_t samplesPerSecond = 44100;
  int32_t samplesPerTick = 5250;
  int32_t trackCount = 8;
  int32_t midiChannel = 0;
  int32_t blockSize = 256;
};

// One row of the host's pattern as recording left it: note and volume of
// each of the 8 tracks.
using PatternRow = std::array<uint8_t, KF_MAX_TRACKS * 2>;

class Session {
 public:
  virtual ~Session() = default;

  virtual const MachineDescription& Description() = 0;
  // A new machine instance: created, initialised, given the track count and
  // the MIDI channel. Values set before the first Tick() are that tick's
  // values; every other global parameter goes with its default.
  virtual void Start(const SessionSettings& settings) = 0;
  virtual void SetSamplesPerTick(int32_t samplesPerTick) = 0;
  virtual void SetParameter(int index, int value) = 0;
  virtual void SetTrack(int track, uint8_t note, uint8_t volume) = 0;
  virtual void Tick() = 0;
  // `count` samples on the host's scale, in blocks of at most the block size.
  virtual void Render(float* samples, int32_t count) = 0;
  virtual void MidiNote(int32_t channel, int32_t note, int32_t velocity) = 0;
  // Every voice releases (all notes off).
  virtual void StopAll() = 0;
  // Host playing and recording with a sequence attached, so MIDI notes are
  // written into the pattern at the row set by SetRow.
  virtual void SetRecording(bool recording) = 0;
  virtual void SetRow(int64_t row) = 0;
  virtual std::vector<PatternRow> Recording() = 0;
  // The machine's own text for a value (GBK bytes).
  virtual std::string DescribeValue(int index, int value) = 0;
  // MIDI note-ons the machine dropped for want of a free voice since Start,
  // or -1 where the machine does not tell (only the native library does).
  virtual int64_t DroppedNoteOns() { return -1; }
  // The most voices sounding at once since Start, releases included, just
  // after a note-on took one; -1 where the machine does not tell.
  virtual int32_t MostVoicesBusy() { return -1; }
  // The native library's entries beside the operation table: a note at a
  // pitch of its own (semitones from the machine's 440 Hz; its note-off gives
  // the same pitch), the pitch bend in semitones, the expression vibrato's
  // depth, its cutoff sweep and a cutoff offset (machine/expression.h).
  // False, and nothing done, where the machine has none (the Windows DLL).
  virtual bool NotePitch(int32_t /*channel*/, int32_t /*note*/, float /*pitch*/, int32_t /*velocity*/) {
    return false;
  }
  virtual bool Bend(float /*semitones*/) { return false; }
  virtual bool Expression(float /*vibratoDepth*/, float /*lfoToCutoff*/, float /*cutoffOffset*/) { return false; }
  // The same amounts for one key alone, the voices playing the note struck
  // at `pitch`.
  virtual bool KeyExpression(float /*pitch*/, float /*vibratoDepth*/, float /*lfoToCutoff*/, float /*cutoffOffset*/) {
    return false;
  }
  // Another machine on the same library or host program, with its own
  // instance: a MIDI file plays one per channel.
  virtual std::unique_ptr<Session> Another() = 0;
};

// Machines one host program serves at once (a MIDI file's 16 channels).
constexpr int32_t kMaxSessionMachines = 16;

// The machine library at `path`, in this process.
std::unique_ptr<Session> OpenLocalSession(const std::string& libraryPath);
// A host program speaking the session protocol on its standard input and
// output (see docs/renderer.md); `command` is its argument vector, e.g.
// {"wine", "kestrafon-remote.exe", "kestrafon.dll"}.
std::unique_ptr<Session> OpenPipeSession(const std::vector<std::string>& command);

}  // namespace kestrafon::session
