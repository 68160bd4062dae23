// Notes that sound: pitch, glide, polyphony, recording, release and resets,
// heard through the binary interface.
#include <cmath>
#include <ostream>

#include "e2e/song_fixture.h"

namespace kestrafon::testing {
namespace {

struct PitchCase {
  const char* what;
  bool midi;
  int code;
  double hz;
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.what; }

class NotePitch : public Song, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(NotePitch, SoundsAtItsFrequency) {
  const PitchCase& c = GetParam();
  Start();
  PureSine();
  if (c.midi) {
    Ticks(1);
    host->MidiNote(0, c.code, 100);
  } else {
    host->SetTrack(0, static_cast<uint8_t>(c.code));
  }
  // At 4410 samples a tick, measuring from 4410 skips the tick rendered before the MIDI note, or
  // the onset of the track note. The tolerance is relative: 0.044 Hz at 440 Hz.
  Ticks(12);
  EXPECT_NEAR(Frequency(4410, out.size()), c.hz, c.hz * 1e-4) << c.what;
}

// A track code holds the octave in its high four bits and the note, counted from 1, in the low
// four. From 0x5A down to 0x41 is one octave and nine semitones, hence -21. MIDI 69 gives 220 Hz
// here, an octave below the common tuning.
INSTANTIATE_TEST_SUITE_P(Codes, NotePitch,
                         ::testing::Values(PitchCase{"track A-5", false, 0x5A, 440.0},
                                           PitchCase{"track C-4", false, 0x41, 440.0 * std::pow(2.0, -21 / 12.0)},
                                           PitchCase{"MIDI 81", true, 81, 440.0},
                                           PitchCase{"MIDI 69", true, 69, 220.0}));

TEST_F(Song, GlideTakesAThousandSamplesPerGlideUnit) {
  Start(44100, 5000, 1);
  PureSine();
  Set("glide", 10);  // 10000 samples
  host->SetTrack(0, 0x5A);
  Ticks(2);
  host->SetTrack(0, 0x6A);  // an octave up
  Ticks(8);
  const size_t start = 10000;
  // The window is centred 5000 samples into the glide, its midpoint. Gliding evenly in pitch gives
  // 622 Hz there; gliding evenly in hertz would give 660 and miss the tolerance.
  EXPECT_NEAR(Frequency(start + 4500, start + 5500), 440.0 * std::sqrt(2.0), 15.0);
  EXPECT_LT(Frequency(start + 9000, start + 9800), 875.0);
  EXPECT_NEAR(Frequency(start + 10300, out.size()), 880.0, 0.1);
}

TEST_F(Song, NinthPolyphonicMidiNoteIsDropped) {
  std::vector<float> eight;
  for (int notes : {8, 9}) {
    Start();
    out.clear();
    Ticks(1);
    for (int i = 0; i < notes; ++i) host->MidiNote(0, 60 + i * 2, 100);
    Ticks(5);
    if (notes == 8) eight = out;
  }
  // Here out holds the run with nine notes. The peak check keeps two silent runs from passing as
  // equal.
  EXPECT_GT(Peak(out, 0, out.size()), 1000.0);
  EXPECT_EQ(out, eight);
}

TEST_F(Song, RecordingWritesTheNoteIntoTheRightTrackOnlyWhilePlayingAndRecording) {
  Start(44100, 4410, 2);
  host->AttachSequence(true);
  host->SetRow(3);
  host->SetTransport(true, false);
  host->MidiNote(0, 70, 90);  // voice 0, not recorded
  host->SetTransport(true, true);
  host->MidiNote(0, 60, 100);  // voice 1 → track 1
  host->MidiNote(0, 62, 100);  // voice 2: no track 2 in use
  const auto& row = host->RecordPattern().rows.at(3);
  EXPECT_EQ(row[0], 0);
  // Each track takes two bytes, note then velocity, so track 1 starts at byte 2. MIDI 60 becomes
  // octave 4, note 1: 0x41.
  EXPECT_EQ(row[2], 0x41);
  EXPECT_EQ(row[3], 100);
  EXPECT_EQ(row[4], 0);
  EXPECT_EQ(host->ServiceCalls(KF_SERVICE_ROW_TRACK_BYTES), 1);
  host->MidiNote(0, 60, 0);
  // Velocity 0 ends the note and is recorded as 0xFF. The row is held by reference, so it shows
  // this later write.
  EXPECT_EQ(row[2], 0xFF);
  EXPECT_EQ(row[3], 0);
}

TEST_F(Song, FilterTypeChangeClearsTheFilterMemory) {
  Start();
  Set("resonance", 0);
  host->SetTrack(0, 0x5A);
  Ticks(3);
  // A band-pass at resonance 0 passes no input: only its memory could sound.
  Set("filterType", 2);
  Ticks(1);
  const size_t changed = out.size();
  Ticks(2);
  // Exactly zero is required: at resonance 0 this design does not damp its memory, so anything
  // kept would still ring here.
  EXPECT_EQ(Peak(out, changed, out.size()), 0.0);
  EXPECT_GT(Peak(out, 0, changed - 4410), 1000.0);
}

TEST_F(Song, StopAllFadesOverTheReleaseTime) {
  Start();
  Set("release", 100);  // 4410 samples
  host->SetTrack(0, 0x5A);
  host->SetTrack(1, 0x61);
  Ticks(3);
  host->StopAll();
  std::vector<float> block(441);
  std::vector<double> levels;
  bool sounded = true;
  int blocks = 0;
  while (sounded && blocks < 40) {
    sounded = host->RenderBlock(block.data(), 441);
    levels.push_back(Peak(block, 0, block.size()));
    out.insert(out.end(), block.begin(), block.end());
    ++blocks;
  }
  // The block that returns false is counted too, and its level is the last one pushed: 4410 / 441
  // = 10 sounding blocks plus one.
  EXPECT_EQ(blocks, 11);  // ten blocks of release, then silence
  EXPECT_GT(levels[0], levels[5]);
  EXPECT_GT(levels[5], levels[9]);
  EXPECT_EQ(levels[10], 0.0);
}

TEST_F(Song, ResetCommandKeepsSoundingVoicesSounding) {
  Start();
  Set("cutoff", 100);
  host->SetTrack(0, 0x5A);
  Ticks(2);
  host->RunCommand(1);
  const size_t reset = out.size();
  Ticks(2);
  EXPECT_GT(Peak(out, reset + 500, out.size()), 1000.0);
}

// While a note sustains, the release length must not matter, however short:
// the filter memory is kept while the voice sounds.
TEST_F(Song, ShortReleaseDoesNotTouchASustainedNote) {
  std::vector<float> longRelease;
  for (int release : {1000, 10}) {
    Start(22050, 2205, 1);
    out.clear();
    Set("release", release);  // 10 ms is 220 samples: less than a block
    Set("cutoff", 90);
    Set("resonance", 200);
    host->SetTrack(0, 0x5A);
    Ticks(10);
    if (release == 1000) longRelease = out;
  }
  EXPECT_EQ(out, longRelease);
}

TEST_F(Song, TwoMachinesShareTheRateOfTheLatestReset) {
  Start(44100);
  auto second = std::make_unique<Host>(Library(), 48000, 4800);
  second->Initialize();
  // The top cutoff is 4/11 of the rate, cut to whole hertz: 48000 gives 17454 and 44100 gives
  // 16036.
  EXPECT_EQ(host->Describe(12, 240), "17454 Hz");
  PureSine();
  host->SetTrack(0, 0x5A);
  Ticks(12);
  // Phase steps come from 48000 while this machine plays at 44100.
  EXPECT_NEAR(Frequency(4410, out.size()), 440.0 * 44100 / 48000, 0.05);
  second.reset();
  // Resetting this machine makes its own 44100 the latest rate again.
  host->RunCommand(1);
  EXPECT_EQ(host->Describe(12, 240), "16036 Hz");
}

}  // namespace
}  // namespace kestrafon::testing
