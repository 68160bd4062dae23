// The Standard MIDI File reader.
#include <gtest/gtest.h>

#include "tools/songs/midi_file.h"
#include "tools/midi_bytes.h"

namespace kestrafon::songs {
namespace {

using kestrafon::testing::MidiFileBytes;
using kestrafon::testing::MidiTrack;

// Feeds byte arrays built in memory to the MIDI reader and checks the merged notes, the times in
// seconds and the errors. Well-formed tracks come from MidiTrack, which appends the end-of-track;
// broken track bodies go through WithTrack, which writes them as given. Each read passes through
// this helper, whose file name the error test expects back.
Parsed<MidiFile> Read(const std::vector<uint8_t>& bytes) { return ReadMidiFile(bytes.data(), bytes.size(), "t.mid"); }

TEST(MidiFile, MergesTracksInTimeOrderWithRunningStatusAndTempo) {
  MidiTrack conductor;
  conductor.Tempo(0, 400000).Tempo(192, 1000000).Tempo(96, 250000);  // 150 bpm for two beats, 60 for one, then 240
  MidiTrack melody;
  melody.Event(0, {0x90, 60, 100})
      .Event(96, {62, 90})           // running status
      .Event(0, {0xC0, 5})           // program change
      .Event(0, {0xF0, 0x02, 1, 2})  // system exclusive: read over
      .Event(96, {0x80, 60, 0})
      .Event(0, {0x92, 64, 0})       // note on with velocity 0 is a note off
      .Event(0, {0xB2, 7, 90})       // channel volume
      .Event(0, {0xE2, 0x10, 0x50}); // pitch bend
  MidiTrack bass;
  bass.Event(96, {0x91, 36, 70}).Event(288, {0xFF, 0x01, 0x02, 'h', 'i'});
  const Parsed<MidiFile> parsed = Read(MidiFileBytes(1, 96, {conductor, melody, bass}));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  const MidiFile& midi = parsed.value();
  EXPECT_EQ(midi.trackCount, 3);
  EXPECT_EQ(midi.ticksPerBeat, 96);
  EXPECT_EQ(midi.endTick, 384);

  struct Expected {
    int64_t tick;
    int channel;
    MidiKind kind;
    int data1, data2;
  };
  constexpr MidiKind kNote = MidiKind::kNote;
  const Expected expected[] = {{0, 0, kNote, 60, 100},   {96, 0, kNote, 62, 90},
                               {96, 0, MidiKind::kProgram, 5, 0}, {96, 1, kNote, 36, 70},
                               {192, 0, kNote, 60, 0},   {192, 2, kNote, 64, 0},
                               {192, 2, MidiKind::kController, 7, 90}, {192, 2, MidiKind::kPitchBend, 0x10, 0x50}};
  const std::vector<MidiEvent> events(midi.events.begin(), midi.events.end());
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const MidiEvent& e = events[i];
    EXPECT_EQ(e.tick, expected[i].tick);
    EXPECT_EQ(e.channel, expected[i].channel);
    EXPECT_EQ(e.kind, expected[i].kind);
    EXPECT_EQ(e.data1, expected[i].data1);
    EXPECT_EQ(e.data2, expected[i].data2);
  }
  EXPECT_DOUBLE_EQ(midi.SecondsAt(96), 0.4);
  EXPECT_DOUBLE_EQ(midi.SecondsAt(192), 0.8);
  EXPECT_DOUBLE_EQ(midi.SecondsAt(288), 1.8);
  EXPECT_DOUBLE_EQ(midi.SecondsAt(384), 2.05);  // the third change starts from the second's seconds
  EXPECT_EQ(midi.MicrosPerBeatAt(0.79), 400000);
  EXPECT_EQ(midi.MicrosPerBeatAt(0.8), 1000000);
  EXPECT_EQ(midi.MicrosPerBeatAt(1.8), 250000);
}

// Events are held with the ticks since the one before in a few bits, and a
// longer wait in words of its own: every tick comes back exact, across a
// meta event's wait too, and a track's long wait is shortened by another
// track's events in between.
TEST(MidiFile, TicksComeBackExactAfterWaitsOfAnyLength) {
  MidiTrack first;
  first.Event(1023, {0x90, 60, 100})
      .Event(1, {60, 0})                         // 1024
      .Event(0x0FFFFFFF, {0xFF, 0x01, 0x01, 'x'})  // a text event's wait
      .Event(0x0FFFFFFF, {0x90, 61, 100})          // 2 * 0x0FFFFFFF + 1024: past one wait word
      .Event(0x0FFFFFFF, {61, 0})
      .Event(0x0FFFFFFF, {0xFF, 0x01, 0x01, 'y'})
      .Event(0x0FFFFFFF, {0xFF, 0x01, 0x01, 'z'})
      .Event(0x0FFFFFFF, {0x90, 62, 1})            // a wait of more than 2^29 ticks: two wait words
      .Event(0x0FFFFFFF, {62, 0});
  MidiTrack second;
  second.Event(2000, {0x91, 40, 50}).Event(0x0FFFFFFF, {0xB1, 7, 90});
  const Parsed<MidiFile> parsed = Read(MidiFileBytes(1, 96, {first, second}));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  constexpr int64_t kLong = 0x0FFFFFFF;
  const int64_t expected[][3] = {{1023, 0, 60},
                                 {1024, 0, 60},
                                 {2000, 1, 40},
                                 {kLong + 2000, 1, 7},
                                 {2 * kLong + 1024, 0, 61},
                                 {3 * kLong + 1024, 0, 61},
                                 {6 * kLong + 1024, 0, 62},
                                 {7 * kLong + 1024, 0, 62}};
  const std::vector<MidiEvent> events(parsed.value().events.begin(), parsed.value().events.end());
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].tick, expected[i][0]) << i;
    EXPECT_EQ(events[i].channel, expected[i][1]) << i;
    EXPECT_EQ(events[i].data1, expected[i][2]) << i;
  }
  EXPECT_EQ(parsed.value().endTick, 7 * kLong + 1024);
}

TEST(MidiFile, WithoutTempoPlaysAt120AndSmpteTimeCountsSeconds) {
  MidiTrack track;
  track.Event(480, {0x90, 60, 1});
  const Parsed<MidiFile> plain = Read(MidiFileBytes(0, 480, {track}));
  ASSERT_TRUE(plain.ok());
  EXPECT_DOUBLE_EQ(plain.value().SecondsAt(480), 0.5);

  // As a signed byte 0xE7 is -25, and 0x28 is 40, so a second has 25 * 40 = 1000 ticks whatever
  // the tempo.
  const Parsed<MidiFile> smpte = Read(MidiFileBytes(0, 0xE728, {track}));  // 25 frames of 40 ticks
  ASSERT_TRUE(smpte.ok()) << smpte.error().Format();
  EXPECT_DOUBLE_EQ(smpte.value().SecondsAt(1000), 1.0);
}

TEST(MidiFile, ChunkLongerThanTheFileIsReadToItsEnd) {
  MidiTrack track;
  track.Event(0, {0x90, 60, 100});
  std::vector<uint8_t> bytes = MidiFileBytes(0, 96, {track});
  bytes[14 + 7] = 0x7F;  // the track claims far more bytes than follow
  const Parsed<MidiFile> parsed = Read(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  EXPECT_EQ(parsed.value().events.size(), 1u);
}

struct BadMidi {
  std::vector<uint8_t> bytes;
  const char* says;
};

class MidiErrors : public ::testing::TestWithParam<BadMidi> {};

TEST_P(MidiErrors, NameFileAndByte) {
  const Parsed<MidiFile> parsed = Read(GetParam().bytes);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().file, "t.mid");
  EXPECT_TRUE(parsed.error().byteOffset);
  EXPECT_NE(parsed.error().Format().find(GetParam().says), std::string::npos) << parsed.error().Format();
}

// The length written always fits the body, but no end-of-track is added, so a body can break off
// inside an event.
std::vector<uint8_t> WithTrack(std::vector<uint8_t> body, uint16_t division = 96) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  kestrafon::testing::PutBe(out, division, 2);
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  kestrafon::testing::PutBe(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The lengths inside the events are what breaks some of these: the tempo event claims 9 bytes and
// has 1, the system exclusive claims 127 and has none. The bad delta time has a fifth byte, where
// the format allows four.
INSTANTIATE_TEST_SUITE_P(
    Table, MidiErrors,
    ::testing::Values(BadMidi{{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no MThd"},
                      BadMidi{{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96}, "no MTrk"},
                      BadMidi{WithTrack({0x00, 0x90, 60, 100}, 0), "division of 0"},
                      BadMidi{WithTrack({0x00, 60, 100}), "without a status byte"},
                      BadMidi{WithTrack({0x00, 0x90, 60}), "ends inside an event"},
                      BadMidi{WithTrack({0x00, 0xFF, 0x51, 0x09, 1}), "meta event runs past"},
                      BadMidi{WithTrack({0x00, 0xF0, 0x7F}), "system exclusive runs past"},
                      BadMidi{WithTrack({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "bad delta time"},
                      BadMidi{WithTrack({0x00, 0xF8}), "has no place"}));

}  // namespace
}  // namespace kestrafon::songs
