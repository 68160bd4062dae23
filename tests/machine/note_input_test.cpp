// Notes from pattern tracks and from MIDI, and MIDI recording into the
// host's pattern.
#include <gtest/gtest.h>

#include <ostream>

#include "support/machine_fixture.h"

namespace kestrafon {
namespace {

namespace at = global_offset;
using testing::MachineUnderTest;

// MIDI notes reach the host's pattern only when both bits are set; either one alone records
// nothing.
constexpr int32_t kPlayAndRecord = KF_STATE_PLAYING | KF_STATE_RECORDING;

// Track values lie in pairs, the note byte at 2 * track and the volume byte after it. In the note
// byte 0 means no note and 255 means off; in the volume byte 255 means no value.
void SetTrack(MachineUnderTest& t, int track, uint8_t note, uint8_t volume) {
  t.machine->trackValues[track * 2] = note;
  t.machine->trackValues[track * 2 + 1] = volume;
}

struct PitchCase {
  uint8_t note;
  float pitch;
};

// GoogleTest prints the parameter with this when a case fails. The note is widened to int because
// a uint8_t would be streamed as a character.
void PrintTo(const PitchCase& c, std::ostream* os) { *os << "note byte " << int{c.note}; }

class PatternNotePitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PatternNotePitch, SetsTheTargetPitch) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  SetTrack(t, 0, GetParam().note, 255);
  t.Tick();
  EXPECT_EQ(t.machine->voices[0].targetPitch, GetParam().pitch);
}

// The high nibble counts octaves and the low nibble semitones from 1, giving pitch = 12 * high +
// low - 70. So 0x5A is 60 + 10 - 70 = 0 and 0x41 is 48 + 1 - 70 = -21. Low nibbles outside 1 to 12
// go through the same sum: 0x50 gives -10, just as 0x4C does, and 0xFE gives 180 + 14 - 70 = 124.
INSTANTIATE_TEST_SUITE_P(Codes, PatternNotePitch,
                         ::testing::Values(PitchCase{0x5A, 0.0f}, PitchCase{0x41, -21.0f},
                                           PitchCase{0x4C, -10.0f}, PitchCase{0x50, -10.0f},
                                           PitchCase{0xFE, 124.0f}, PitchCase{0x01, -69.0f}));

// Volume is divided by 128, so 64 gives 0.5. A note byte of 0 leaves the envelopes untriggered,
// and the second tick's 255 keeps the earlier target.
TEST(PatternNote, VolumeOnlyRecordChangesOnlyTheVolumeTarget) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  SetTrack(t, 0, 0, 64);
  t.Tick();
  EXPECT_EQ(t.machine->voices[0].volumeSmoother.target, 0.5f);
  EXPECT_FALSE(t.machine->voices[0].Active());
  SetTrack(t, 0, 0, 255);
  t.Tick();
  EXPECT_EQ(t.machine->voices[0].volumeSmoother.target, 0.5f);
}

TEST(PatternNote, NoteOnWithoutVolumeTargetsFullVolumeAndSkipsTheGlide) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  t.SetByte(at::kDetune, 64);     // 0.25
  t.SetByte(at::kTranspose, 76);  // +12
  t.Tick();
  // A leftover glide step is planted here, so the note-on has to clear it; otherwise the voice
  // would go on sliding by 3 semitones at each control step.
  t.machine->voices[0].glideStep = 3.0f;
  SetTrack(t, 0, 0x5A, 255);
  t.Tick();
  const Voice& v = t.machine->voices[0];
  EXPECT_EQ(v.volumeSmoother.target, 1.0f);
  EXPECT_EQ(v.glideStep, 0.0f);
  // The note's pitch is 0, detune 64 is 64 / 256 = 0.25 and transpose 76 is 76 - 64 = 12, so 0 -
  // 0.25 + 12 = 11.75. The oscillator pitch is ready at the tick, ahead of the voice's own pitch.
  EXPECT_EQ(v.osc1Pitch, 11.75f);  // p − detune + transpose
  EXPECT_EQ(v.pitch, 0.0f);        // moves at the next control step
  EXPECT_EQ(v.ampEnvelope.stage, Envelope::kAttack);
  EXPECT_EQ(v.filterEnvelope.stage, Envelope::kAttack);
}

TEST(PatternNote, NoteOffReleasesAndIgnoresTheVolume) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  SetTrack(t, 0, 0x5A, 128);
  t.Tick();
  // The note-on set the volume target to 128 / 128 = 1.0. If the off record applied its volume of
  // 64, the target would drop to 0.5 and the release would fade from a changed level.
  SetTrack(t, 0, 255, 64);
  t.Tick();
  const Voice& v = t.machine->voices[0];
  EXPECT_EQ(v.ampEnvelope.stage, Envelope::kRelease);
  EXPECT_EQ(v.filterEnvelope.stage, Envelope::kRelease);
  EXPECT_EQ(v.volumeSmoother.target, 1.0f);
}

// Glide 10 is stored as a glide time of 1.0, which stands for 100 control steps. The distance from
// pitch 0 to 12 is divided by them, giving 0.12 per step. The glide value is ticked in first so
// that it is in force when the note arrives.
TEST(PatternNote, GlideOf10TicksSpreadsAnOctaveOver100ControlSteps) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  t.SetByte(at::kGlide, 10);
  t.Tick();
  SetTrack(t, 0, 0x6A, 255);  // pitch 12, from pitch 0
  t.Tick();
  EXPECT_FLOAT_EQ(t.machine->voices[0].glideStep, 0.12f);
}

TEST(MidiNote, PitchVolumeAndRecordedByte) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.host.flags = kPlayAndRecord;
  // The pitch is the MIDI note less 81, here 60 - 81 = -21. Velocity is divided by 128, so the
  // highest one, 127, stays just under full volume, while the byte recorded is the velocity
  // itself.
  t.machine->OnMidiNote(0, 60, 127);
  const Voice& v = t.machine->voices[0];
  EXPECT_EQ(v.targetPitch, -21.0f);
  EXPECT_EQ(v.volumeSmoother.target, 0.9921875f);
  EXPECT_EQ(t.host.row[0], 0x41);
  EXPECT_EQ(t.host.row[1], 127);
}

struct RecordCase {
  int32_t note;
  uint8_t byte;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << "MIDI " << c.note; }

class MidiRecordedByte : public ::testing::TestWithParam<RecordCase> {};

TEST_P(MidiRecordedByte, IsOctaveAndSemitoneNibbles) {
  MachineUnderTest t;
  t.machine->SetTrackCount(1);
  t.host.flags = kPlayAndRecord;
  t.machine->OnMidiNote(0, GetParam().note, 100);
  EXPECT_EQ(t.host.row[0], GetParam().byte);
  EXPECT_EQ(t.machine->voices[0].targetPitch, static_cast<float>(GetParam().note - 81));
}

// The high nibble is note / 12 - 1 and the low nibble note % 12 + 1. Note 60 is 5 * 12 + 0 and
// gives 0x41; note 127 is 10 * 12 + 7 and gives 0x98. Notes 0 to 11 have octave -1, which wraps to
// the nibble F, so note 0 is stored as 0xF1.
INSTANTIATE_TEST_SUITE_P(Notes, MidiRecordedByte,
                         ::testing::Values(RecordCase{60, 0x41}, RecordCase{69, 0x4A},
                                           RecordCase{81, 0x5A}, RecordCase{0, 0xF1},
                                           RecordCase{11, 0xFC}, RecordCase{127, 0x98}));

TEST(MidiNote, OtherChannelsAreIgnoredWithoutAskingTheHost) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.machine->midiChannel = 3;
  t.host.flags = kPlayAndRecord;
  t.machine->OnMidiNote(2, 60, 100);
  EXPECT_FALSE(t.machine->voices[0].Active());
  // The channel is compared before the host is asked for its state, so a note for another machine
  // costs no host call.
  EXPECT_EQ(t.host.calls[KF_SERVICE_STATE_FLAGS], 0);
  t.machine->OnMidiNote(3, 60, 100);
  EXPECT_TRUE(t.machine->voices[0].Active());
}

TEST(MidiNote, NinthPolyNoteIsDropped) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.host.flags = kPlayAndRecord;
  // Notes 60 to 67 fill the eight voices in order. Note 68 finds neither an idle voice nor one at
  // its pitch, so it takes no voice from a sounding note and leaves no record: the host is asked
  // for a row eight times, not nine.
  for (int i = 0; i < 9; ++i) t.machine->OnMidiNote(0, 60 + i, 100);
  for (int v = 0; v < kTrackCount; ++v) {
    EXPECT_EQ(t.machine->voices[v].targetPitch, static_cast<float>(60 + v - 81));
  }
  EXPECT_EQ(t.host.calls[KF_SERVICE_ROW_TRACK_BYTES], 8);
}

// The search runs upward from voice 0 and stops at the first voice that is idle or already at the
// wanted pitch. An idle voice below the matching one therefore wins, and the same note can then
// sound on two voices.
TEST(MidiNote, RepeatedNoteRetriggersTheVoiceAtThatPitchUnlessALowerVoiceIsIdle) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.machine->OnMidiNote(0, 60, 100);  // voice 0
  t.machine->OnMidiNote(0, 62, 100);  // voice 1
  t.Render(300);                      // control steps move the pitches
  t.machine->OnMidiNote(0, 62, 90);
  EXPECT_EQ(t.machine->voices[1].volumeSmoother.target, static_cast<float>(90 / 128.0));
  EXPECT_FALSE(t.machine->voices[2].Active());

  t.machine->voices[0].ampEnvelope = Envelope{};  // voice 0 falls idle
  t.machine->OnMidiNote(0, 62, 80);
  EXPECT_EQ(t.machine->voices[0].targetPitch, -19.0f);
  EXPECT_EQ(t.machine->voices[0].volumeSmoother.target, 0.625f);
}

TEST(MidiNote, MonoModeTakesVoiceZeroAndRecordsOnlyTrackZero) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  // A nonzero glide time switches MIDI input to one voice, which is why the second note moves
  // voice 0 from -21 to 72 - 81 = -9 instead of starting voice 1.
  t.SetByte(at::kGlide, 10);
  t.Tick();
  t.host.flags = kPlayAndRecord;
  t.machine->OnMidiNote(0, 60, 100);
  t.machine->OnMidiNote(0, 72, 100);
  EXPECT_EQ(t.machine->voices[0].targetPitch, -9.0f);
  EXPECT_FALSE(t.machine->voices[1].Active());
  EXPECT_EQ(t.host.rowTracks, (std::vector<int32_t>{0, 0}));
  // A note-off is matched against the target pitch. Note 60 means -21 but voice 0 now aims at -9,
  // so letting go of the older key does not cut the newer note.
  t.machine->OnMidiNote(0, 60, 0);  // not the latest pitch: voice 0 keeps sounding
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.stage, Envelope::kAttack);
  t.machine->OnMidiNote(0, 72, 0);
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.stage, Envelope::kRelease);
}

TEST(MidiNote, NoteOffReleasesEveryVoiceAtThatTargetPitch) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.machine->OnMidiNote(0, 60, 100);
  t.machine->voices[3].targetPitch = -21.0f;  // as if it had played that note before
  // Note-off passes over voices that have not played since the last reset, whatever their target
  // pitch, so the flag must be set by hand along with the pitch of -21.
  t.machine->voices[3].playedSinceReset = true;
  t.machine->voices[3].ampEnvelope.Trigger();
  t.machine->OnMidiNote(0, 60, 0);
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.stage, Envelope::kRelease);
  EXPECT_EQ(t.machine->voices[3].ampEnvelope.stage, Envelope::kRelease);
}

struct RecordingCase {
  const char* what;
  int32_t flags;
  bool sequence;
  int32_t trackCount;
  int expectedWrites;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.what; }

class MidiRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(MidiRecording, WritesOnlyWhilePlayingAndRecordingIntoExistingTracks) {
  const RecordingCase& c = GetParam();
  MachineUnderTest t;
  t.machine->SetTrackCount(c.trackCount);
  t.host.flags = c.flags;
  t.host.sequenceAttached = c.sequence;
  t.machine->OnMidiNote(0, 60, 100);  // voice 0
  t.machine->OnMidiNote(0, 64, 100);  // voice 1
  t.machine->OnMidiNote(0, 64, 0);    // voice 1 off
  EXPECT_EQ(t.host.calls[KF_SERVICE_ROW_TRACK_BYTES], c.expectedWrites) << c.what;
  // The sequence is asked for once per note event as soon as both state bits are set, so the three
  // events give three calls even when there is no sequence or no track to write to.
  EXPECT_EQ(t.host.calls[KF_SERVICE_PLAYING_SEQUENCE], (c.flags & 3) == 3 ? 3 : 0) << c.what;
}

// Each case after the first closes one gate on the way to a write. With one track, only voice 0's
// note-on is written; both events of voice 1 would land on track 1, which is past the track count.
INSTANTIATE_TEST_SUITE_P(
    States, MidiRecording,
    ::testing::Values(RecordingCase{"playing and recording", kPlayAndRecord, true, 8, 3},
                      RecordingCase{"playing only", KF_STATE_PLAYING, true, 8, 0},
                      RecordingCase{"recording only", KF_STATE_RECORDING, true, 8, 0},
                      RecordingCase{"no sequence", kPlayAndRecord, false, 8, 0},
                      RecordingCase{"one track", kPlayAndRecord, true, 1, 1},
                      RecordingCase{"no tracks", kPlayAndRecord, true, 0, 0}));

TEST(MidiRecording, NoteOffWritesOffAndZeroVolume) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.host.flags = kPlayAndRecord;
  t.machine->OnMidiNote(0, 64, 100);
  t.machine->OnMidiNote(0, 64, 0);
  EXPECT_EQ(t.host.row[0], 255);
  // The off record carries an explicit volume of 0, not the 255 that means no value.
  EXPECT_EQ(t.host.row[1], 0);
}

TEST(MidiRecording, ANullRowFromTheHostWritesNothing) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.host.flags = kPlayAndRecord;
  // The host is still asked for a row at both events, but its null answer must be checked before
  // the bytes are stored. Sound does not depend on the recording, so the voice is released all the
  // same.
  t.host.nullRow = true;
  t.machine->OnMidiNote(0, 60, 100);
  t.machine->OnMidiNote(0, 60, 0);
  EXPECT_EQ(t.host.calls[KF_SERVICE_ROW_TRACK_BYTES], 2);
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.stage, Envelope::kRelease);
}

// After a reset every voice targets pitch 0, so MIDI note 81 would match
// voices that never played and overwrite their tracks with "off".
TEST(MidiRecording, NoteOffForNote81LeavesTracksOfVoicesThatNeverPlayed) {
  MachineUnderTest t;
  t.machine->SetTrackCount(8);
  t.host.flags = kPlayAndRecord;
  // Marks the note byte of every track, so a stray off record would show as 255 in place of 0x33.
  for (int track = 0; track < 8; ++track) t.host.row[track * 2] = 0x33;
  t.machine->OnMidiNote(0, 81, 0);
  EXPECT_EQ(t.host.calls[KF_SERVICE_ROW_TRACK_BYTES], 0);
  for (int track = 0; track < 8; ++track) EXPECT_EQ(t.host.row[track * 2], 0x33);

  t.machine->OnMidiNote(0, 81, 100);
  t.machine->OnMidiNote(0, 81, 0);
  // The two entries are the on and the off of voice 0. The other seven voices also target pitch 0,
  // but they have not played, so their tracks are left out.
  EXPECT_EQ(t.host.rowTracks, (std::vector<int32_t>{0, 0}));

  t.machine->RunCommand(1);  // a reset forgets which voices played
  t.machine->OnMidiNote(0, 81, 0);
  EXPECT_EQ(t.host.rowTracks.size(), 2u);
}

}  // namespace
}  // namespace kestrafon
