// The kestrafon command as a user runs it: renders, records, bad input, and
// the same song on both builds.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrafon/version.h"
#include "tools/command_fixture.h"
#include "tools/midi_bytes.h"
#include "tools/songs/note_names.h"

namespace kestrafon {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::MidiFileBytes;
using testing::MidiTrack;

// Checks the summary, the sample count and the level of the demo together. The length appears
// twice: 1378000 samples at 44100 a second are 31.247 s, which the summary prints as 31.25. A
// change to the demo's length needs both figures changed.
TEST_F(Command, RendersTheDemoWithASummaryAndNoProgressOffTerminal) {
  const Outcome o = Run("render " + kDemo + " -o " + Path("demo.wav"));
  // ASSERT ends the test here when the run fails, because the checks below read a file that such a
  // run may not have written. The streamed o.err puts the command's own message in the report.
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");  // no progress when standard error is not a terminal
  EXPECT_NE(o.out.find("demo.wav: 31.25 s, peak"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("real time"), std::string::npos) << o.out;
  int rate = 0;
  const std::vector<float> samples = ReadAudio(Path("demo.wav"), &rate);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(samples.size(), 1378000u);
  EXPECT_GT(Rms(samples), 0.05);
  // ASSERT, not EXPECT: the loop covers more than a million samples, and one sample out of range
  // should end the test instead of filling the log.
  for (float s : samples) ASSERT_LE(std::fabs(s), 1.0f);
  // Leftovers skips the stdout.txt and stderr.txt that RunShell makes, so any name it returns is a
  // file the command left beside its output.
  EXPECT_TRUE(Leftovers({"demo.wav"}).empty());
}

TEST_F(Command, PcmFlacAndPresetAndSetOptions) {
  Write("song.txt", "tracks 1\npattern A\nA-5 80\n.\n.\noff\n");
  Outcome o = Run("render " + Path("song.txt") + " -o " + Path("a.flac") +
                  " --preset pwm-lead --set cutoff=200 --set resonance=240 --rate 22050 --tail 0");
  ASSERT_EQ(o.status, 0) << o.err;
  int rate = 0;
  const std::vector<float> flac = ReadAudio(Path("a.flac"), &rate);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(flac.size(), 4u * 2625u);  // 22050 × 60 / (126 × 4) samples a tick
  EXPECT_GT(Rms(flac), 0.01);

  // Louder than full scale in 16 bits at the machine's own scale: a
  // warning with the peak.
  Write("loud.txt", "tracks 8\npattern A\nA-5 FE | A-5 FE | A-5 FE | A-5 FE | E-5 FE | E-5 FE | C-5 FE | A-4 FE\n.\n.\n");
  o = Run("render " + Path("loud.txt") + " -o " + Path("loud.wav") + " --sample-format pcm16 --gain 0");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("clipped"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("dBFS"), std::string::npos) << o.err;
}

// One row of the table below: a run that must fail, and a part of the message it must print.
struct BadRun {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores. SetUp also builds the test directory's name from it.
  const char* name;
  // A string_view and not a const char*, so that a song may contain zero bytes. A plain literal
  // converts only up to its first zero byte; a row with such bytes needs the sv suffix, as
  // broken_midi has.
  std::string_view song;  // written as input.txt unless empty
  const char* arguments;  // after "render"; {in} and {out} are replaced
  // Matched as a substring of standard error, so a row may give just the part of the message that
  // matters to it.
  const char* says;
};

// Command already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class BadInput : public Command, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BadInput, FailsWithAMessageAndLeavesNoFile) {
  const BadRun& bad = GetParam();
  if (!bad.song.empty()) Write("input.txt", std::string(bad.song));
  std::string arguments = bad.arguments;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", Path("input.txt")},
                                   std::pair<std::string, std::string>{"{out}", Path("out.wav")}}) {
    // Replaces each occurrence and searches again from the start. The loop ends because the path
    // put in does not itself contain the placeholder.
    for (size_t at; (at = arguments.find(key)) != std::string::npos;) arguments.replace(at, key.size(), value);
  }
  const Outcome o = Run("render " + arguments);
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find(bad.says), std::string::npos) << o.err;
  // A failed render must not leave a partial or temporary file behind, whatever its name. Naming
  // input.txt here is harmless in missing_input, where it was not written.
  EXPECT_EQ(Leftovers({"input.txt"}), std::vector<std::string>{});
}

// Messages about a song carry its line number, counted from 1; those about an option name the
// option. In broken_midi the byte is an offset from 0: the header takes bytes 0 to 13, the track's
// tag and length 14 to 21, the delta time 22, and 0x3C at 23 is below 0x80 with no earlier status
// to continue. In not_midi_not_text the file starts like a MIDI header but breaks off, and 0xFF
// cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadRun{"missing_input", "", "{in} -o {out}", "input.txt: cannot read"},
        BadRun{"malformed_line", "pattern A\nC-4 | : :\n", "{in} -o {out}", "input.txt:2: "},
        BadRun{"unknown_parameter", "pattern A\n. : cutof=3\n", "{in} -o {out}", "input.txt:2: unknown parameter 'cutof'"},
        BadRun{"out_of_range", "set wave1=8\npattern A\n.\n", "{in} -o {out}", "input.txt:1: wave1 ranges over 0..7, not '8'"},
        BadRun{"no_such_note", "pattern A\nB#4\n", "{in} -o {out}", "input.txt:2: no such note 'B#4'"},
        BadRun{"bad_set", "pattern A\n.\n", "{in} -o {out} --set glide=200", "--set: glide ranges over 0..128, not '200'"},
        BadRun{"unknown_preset", "pattern A\n.\n", "{in} -o {out} --preset nothing", "no preset 'nothing'"},
        BadRun{"unwritable_output", "pattern A\n.\n", "{in} -o /nonexistent-dir/out.wav", "cannot write /nonexistent-dir/out.wav"},
        BadRun{"note_without_dash", "pattern A\nC4\n", "{in} -o {out}", "input.txt:2: no such note 'C4': write C-4"},
        BadRun{"more_cells_than_tracks", "pattern A\n.\nC-4 | C-4 | C-4\n", "{in} -o {out} --tracks 1",
               "input.txt:3: the row has 3 track cells, more than --tracks 1"},
        BadRun{"channels_on_a_song", "pattern A\n.\n", "{in} -o {out} --channels 1", "--channels is for MIDI files"},
        BadRun{"ticks_on_a_song", "pattern A\n.\n", "{in} -o {out} --ticks-per-beat 4", "--ticks-per-beat is for MIDI files"},
        BadRun{"machine_pitch_on_a_song", "pattern A\n.\n", "{in} -o {out} --machine-pitch", "--machine-pitch is for MIDI files"},
        BadRun{"not_midi_not_text", "MTh\xff\xfe\n", "{in} -o {out}", "neither a MIDI file nor UTF-8"},
        BadRun{"broken_midi", "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x02\x00\x3c"sv,
               "{in} -o {out}", "input.txt (byte 23): track 1: data byte without a status byte"}),
    [](const ::testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

// A MIDI file whose notes all fall on host ticks: at 48000 samples a second,
// 120 beats a minute and 8 ticks a beat, a tick is 3000 samples, 12 MIDI
// ticks of 96 a beat.
std::vector<uint8_t> TickAlignedMidi() {
  MidiTrack t;
  t.Tempo(0, 500000);
  const int melody[] = {64, 67, 72, 71, 67, 64, 62, 60};
  uint32_t pending = 0;
  // Each melody note lasts 36 MIDI ticks and is followed by a gap of 12, which is 3 host ticks on
  // and 1 off. Deltas count from the previous event, so the second voice uses 0 to start and stop
  // together with the melody.
  for (int i = 0; i < 8; ++i) {
    // Velocities run from 40 to 110 in tens, a different one for each melody note, so the recorded
    // song can be searched for a pitch with its volume. The first is 40, hexadecimal 28.
    t.Event(pending, {0x90, static_cast<uint8_t>(melody[i]), static_cast<uint8_t>(40 + 10 * i)});
    // Comes after the melody note in the file, at the same time. In mono mode the later note wins,
    // so this order decides which notes the mono case of RecordThenRender expects.
    if (i % 2 == 0) t.Event(0, {0x90, static_cast<uint8_t>(melody[i] - 12), 90});  // a second voice
    t.Event(36, {0x80, static_cast<uint8_t>(melody[i]), 0});
    if (i % 2 == 0) t.Event(0, {0x80, static_cast<uint8_t>(melody[i] - 12), 0});
    pending = 12;
  }
  // Key 49 occurs nowhere in the melody or the second voice, so finding it in a recorded song
  // means that channel 2 was played.
  t.Event(0, {0x91, 49, 100});  // channel 2: not chosen below
  return MidiFileBytes(0, 96, {t});
}

// Rising zero crossings a second between `from` and `to` (sample indices).
double Fundamental(const std::vector<float>& x, int rate, size_t from, size_t to) {
  // Negative means that no crossing has been found yet; a real position is never below 0.
  double first = -1.0;
  double last = 0.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < x.size(); ++i) {
    // Zero counts as the upper side, so a wave that lands exactly on 0 is counted once and not
    // twice.
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Places the crossing between the two samples by a straight line. From -0.25 to 0.75 it lies
      // a quarter of the way: -0.25 / (-0.25 - 0.75) = 0.25. The condition above makes the divisor
      // negative, never 0.
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 periods. With fewer than two there is no period to measure and last
  // - first could be 0, so the result is 0, which fails a comparison with a real pitch.
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// One note, MIDI 69, for a second on the given channel (0..15), and a
// drum hit on channel 10 unless `drums` is false.
std::vector<uint8_t> OneNoteMidi(uint8_t channel, bool drums) {
  MidiTrack t;
  // The low four bits of a status byte hold the channel counted from 0, so 0x99 below is channel
  // 10.
  t.Event(0, {static_cast<uint8_t>(0x90 | channel), 69, 100});
  if (drums) t.Event(0, {0x99, 36, 100});
  // 192 MIDI ticks at 96 a beat are two beats. Without a tempo event a MIDI file plays at 120
  // beats a minute, which makes this one second.
  t.Event(96 * 2, {static_cast<uint8_t>(0x80 | channel), 69, 0});
  if (drums) t.Event(0, {0x89, 36, 0});
  return MidiFileBytes(0, 96, {t});
}

// A MIDI file lasts to the host tick its last event falls in, the tick
// that starts exactly on it included. At 48000 samples a second, 120 beats
// a minute and 8 ticks a beat a host tick is 3000 samples, 12 MIDI ticks of
// 96 a beat; the last event here is a text event after the note.
TEST_F(Command, AMidiFileLastsToTheHostTickOfItsLastEvent) {
  struct Case {
    uint32_t lastTick;  // MIDI ticks
    size_t samples;
  };
  for (const Case& c : {Case{95, 24000}, Case{96, 27000}, Case{97, 27000}}) {
    SCOPED_TRACE(c.lastTick);
    MidiTrack t;
    t.Event(0, {0x90, 69, 100}).Event(48, {0x80, 69, 0}).Event(c.lastTick - 48, {0xFF, 0x01, 0x03, 'e', 'n', 'd'});
    WriteBytes("end.mid", MidiFileBytes(0, 96, {t}));
    const Outcome o = Run("render " + Path("end.mid") + " -o " + Path("end.wav") + " --rate 48000 --ticks-per-beat 8 --tail 0");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadAudio(Path("end.wav")).size(), c.samples);
  }
}

TEST_F(Command, MidiNote69SoundsAt440HzUnlessTheMachinesPitchIsAsked) {
  WriteBytes("a.mid", OneNoteMidi(0, false));
  // Both oscillators are set to sine because Fundamental counts rising zero crossings, and a
  // richer wave may cross zero more than once in a period.
  const std::string sine = " --set wave1=0 --set wave2=0 --rate 48000 --tail 0";
  for (const auto& [options, hertz] : {std::pair<std::string, double>{"", 440.0}, {" --machine-pitch", 220.0}}) {
    SCOPED_TRACE(options);
    const Outcome o = Run("render " + Path("a.mid") + " -o " + Path("a.wav") + sine + options);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<float> x = ReadAudio(Path("a.wav"));
    // The window runs from 0.25 s to 0.75 s of a one-second note, away from its start and its end.
    EXPECT_NEAR(Fundamental(x, 48000, 12000, 36000), hertz, 0.5);
  }

  // What record writes is what was heard: A-5, the machine's 440 Hz.
  ASSERT_EQ(Run("record " + Path("a.mid") + " -o " + Path("a.txt")).status, 0);
  // The volume is the velocity in hexadecimal: 100 is 64.
  EXPECT_NE(Slurp(Path("a.txt")).find("A-5 64"), std::string::npos) << Slurp(Path("a.txt"));
}

TEST_F(Command, AMistypedCommandIsNamedWithTheCommandsThereAre) {
  const Outcome o = Run("rendr x.txt -o x.wav");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no command 'rendr'; the commands are render, record, "), std::string::npos) << o.err;
}

// --normalize takes its level optionally, so an input named right after it
// would be read as the level: the message says how to write it.
TEST_F(Command, ANormalizeLevelThatIsNotANumberSaysHowToWriteIt) {
  WriteBytes("a.mid", OneNoteMidi(0, false));
  struct Case {
    std::string arguments;
    const char* says;
  };
  // In the first case the option takes the MIDI path as its level. In the second the level is a
  // number, but above the allowed range.
  const Case cases[] = {
      {"render --normalize " + Path("a.mid") + " -o " + Path("a.wav"),
       "is not a level in dBFS (name the input before --normalize, or write --normalize=-1)"},
      {"render " + Path("a.mid") + " --normalize 3 -o " + Path("a.wav"), "3 dBFS is outside -60 to 0"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.arguments);
    EXPECT_NE(o.status, 0) << c.arguments;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(Path("a.wav")));
  }
  // Must stay after the loop: this run succeeds and writes a.wav, the file the loop checks is
  // absent.
  EXPECT_EQ(Run("render " + Path("a.mid") + " -o " + Path("a.wav") + " --normalize=-3").status, 0);
}

// record writes text: under an audio name it would be a file no player reads.
TEST_F(Command, RecordRefusesAnAudioFileName) {
  WriteBytes("a.mid", OneNoteMidi(0, false));
  // The name in capitals checks that the extension is recognized in either case.
  for (const char* name : {"a.wav", "a.FLAC", "a.ogg"}) {
    const Outcome o = Run("record " + Path("a.mid") + " -o " + Path(name));
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("record writes a song (text), not audio"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(Path(name)));
  }
}

TEST_F(Command, ChannelTenIsLeftOutAsDrumsUntilChannelsNamesIt) {
  WriteBytes("drums.mid", OneNoteMidi(0, true));
  Outcome o = Run("render " + Path("drums.mid") + " -o " + Path("a.wav") + " --tail 0");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("channel 10 left out: it holds General MIDI drums (1 note)"), std::string::npos) << o.out;
  // Kept for comparison with the run that includes channel 10.
  const std::vector<float> melody = ReadAudio(Path("a.wav"));

  o = Run("render " + Path("drums.mid") + " -o " + Path("b.wav") + " --tail 0 --channels all");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("left out"), std::string::npos) << o.out;
  // The vectors differ if their lengths or any sample differ, which shows that the drum note now
  // reaches the machine.
  EXPECT_NE(ReadAudio(Path("b.wav")), melody);

  // Channels that hold no note: an error naming those that do.
  o = Run("render " + Path("drums.mid") + " -o " + Path("c.wav") + " --channels 2-4");
  // The range 2-4 is spelled out in the message as the separate channels it covers.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("channels 2, 3, 4 hold no note; the file's notes are on channels 1, 10"), std::string::npos)
      << o.err;
  // Channel 9 counted from 0 is MIDI channel 10. With drums false its one note is the file's only
  // one, so the default choice of channels leaves nothing to play.
  WriteBytes("only-drums.mid", OneNoteMidi(9, false));
  o = Run("render " + Path("only-drums.mid") + " -o " + Path("c.wav"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("notes are on channel 10 (10 holds General MIDI drums, left out unless --channels names it)"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(Path("c.wav")));
}

// Eleven notes held at once, a tick apart so that every voice has taken its
// pitch: eight find a voice, three are dropped. A twelfth strikes a held
// pitch again and reuses its voice. In mono mode (glide) voice 0 takes
// every note and none is dropped.
TEST_F(Command, SummaryCountsTheNoteOnsThatFoundNoFreeVoice) {
  MidiTrack t;
  // The keys are 48, 50 and so on up to 68. The first eight, up to 62, take the voices; 64, 66 and
  // 68 are the three that the summary must count.
  for (int i = 0; i < 11; ++i) t.Event(i == 0 ? 0 : 12, {0x90, static_cast<uint8_t>(48 + 2 * i), 100});
  // Key 48 is still held here. If it were counted as a new note, the summary would say 4 and not
  // 3.
  t.Event(12, {0x90, 48, 100});
  t.Event(96, {0x80, 48, 0});
  for (int i = 1; i < 11; ++i) t.Event(0, {0x80, static_cast<uint8_t>(48 + 2 * i), 0});
  WriteBytes("chord.mid", MidiFileBytes(0, 96, {t}));

  Outcome o = Run("render " + Path("chord.mid") + " -o " + Path("a.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("3 note-ons found all eight voices busy and were dropped"), std::string::npos) << o.out;
  o = Run("render " + Path("chord.mid") + " -o " + Path("a.wav") + " --set glide=3");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("every note-on found a free voice"), std::string::npos) << o.out;
}

TEST_F(Command, InspectShowsChannelsTempoMapAndPatterns) {
  MidiTrack t;
  t.Tempo(0, 500000).Event(0, {0xC1, 33});
  for (int i = 0; i < 10; ++i) t.Event(0, {0x91, static_cast<uint8_t>(40 + i), 90});  // ten held on channel 2
  t.Tempo(96, 250000).Event(0, {0x99, 36, 100}).Event(48, {0x89, 36, 0});
  WriteBytes("a.mid", MidiFileBytes(0, 96, {t}));
  Outcome o = Run("inspect " + Path("a.mid"));
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* line : {"format 0, 1 track, 96 ticks a beat", "length 0:00.62 (0.62 s)", "tempo map: 2 tempos",
                           "     0:00.50   240.000 bpm  (tick 96)",
                           "      2      10  E2   ( 40)  C#3  ( 49)       34         10",
                           "     10       1  C2   ( 36)  C2   ( 36)        -          1  General MIDI drums",
                           "  channel  2  bass-glide (Bass glide) for program 34 (bass)",
                           "10 notes, at most 1 voice at once, 0 dropped"}) {  // the preset glides: one voice
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }

  // Drum notes are not counted with the others: a drum hit that ends
  // before a nine-note chord leaves the chord's nine.
  MidiTrack drumsFirst;
  drumsFirst.Event(0, {0x99, 36, 100}).Event(24, {0x89, 36, 0});
  for (int i = 0; i < 9; ++i) drumsFirst.Event(i == 0 ? 24 : 0, {0x90, static_cast<uint8_t>(60 + i), 90});
  WriteBytes("drums-first.mid", MidiFileBytes(0, 96, {drumsFirst}));
  o = Run("inspect " + Path("drums-first.mid"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("9 notes, at most 8 voices at once, 1 dropped"), std::string::npos) << o.out;

  Write("song.txt", "bpm 120\ntracks 2\npattern a\nC-4 | E-4\n.\npattern b\nG-4 : on=C-5,9 bpm=60\norder a b a\n");
  o = Run("inspect " + Path("song.txt"));
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* line : {"120 bpm, 4 ticks a beat, 2 tracks", "length 0:01.00 (1.00 s, 5 rows played",
                           "  a                     2 rows  (line 3)", "order: 3 entries: a b a",
                           "    1      3  C-4     G-4", "    2      2  E-4     E-4",
                           "MIDI notes in rows: 1, parameter changes: 0, tempo changes: 1"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
}

TEST_F(Command, VersionPresetsAndAuditions) {
  Outcome o = Run("--version");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "kestrafon " KESTRAFON_VERSION "\n");

  o = Run("presets");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("presets in " KESTRAFON_SOURCE_DIR "/presets:\n"), std::string::npos) << o.out;
  std::vector<std::string> stems;
  for (const auto& entry : fs::directory_iterator(KESTRAFON_SOURCE_DIR "/presets")) {
    if (entry.path().extension() == ".txt") stems.push_back(entry.path().stem().string());
  }
  std::sort(stems.begin(), stems.end());
  size_t last = 0;
  for (const std::string& stem : stems) {
    const size_t at = o.out.find("\n" + stem + " ");
    EXPECT_NE(at, std::string::npos) << stem << "\n" << o.out;
    EXPECT_GT(at, last) << stem << " out of file order";
    last = at;
  }
  const size_t pad = o.out.find("\npad ");
  ASSERT_NE(pad, std::string::npos) << o.out;
  const std::string padLine = o.out.substr(pad + 1, o.out.find('\n', pad + 1) - pad - 1);
  EXPECT_NE(padLine.find(" Breathing pad "), std::string::npos) << padLine;
  EXPECT_NE(padLine.find(" Pads "), std::string::npos) << padLine;

  // A lead of two sines: the melody's first note, MIDI 72 (C5), at 523.25 Hz.
  Write("sine.txt", "name: Sine lead\ncategory: Leads\ndescription: Two sines.\nwave1 = 0\nwave2 = 0\n");
  o = Run("audition " + Path("sine.txt") + " -o " + Path("sine.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("concert pitch"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("default Volume (-15 dB)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("sine                 Sine lead"), std::string::npos) << o.out;
  const std::vector<float> sine = ReadAudio(Path("sine.wav"));
  EXPECT_NEAR(Fundamental(sine, 44100, 4410, 17640), 523.25, 0.5);

  o = Run("audition --all -o " + Path("bank.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  last = 0;
  for (const std::string& stem : stems) {
    const size_t at = o.out.find("  " + stem + " ");
    EXPECT_NE(at, std::string::npos) << stem << "\n" << o.out;
    EXPECT_GT(at, last) << stem << " out of file order";
    last = at;
  }
  EXPECT_NE(o.out.find(std::to_string(stems.size()) + " presets"), std::string::npos) << o.out;
  EXPECT_GT(ReadAudio(Path("bank.wav")).size(), stems.size() * 44100 * 3);

  for (const char* bad : {"audition", "audition pad --all", "audition nothing"}) {
    o = Run(std::string(bad) + " -o " + Path("bad.wav"));
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_NE(o.err.find(std::string(bad) == "audition nothing" ? "no preset 'nothing'" : "one PRESET or --all"),
              std::string::npos)
        << o.err;
  }
  EXPECT_FALSE(fs::exists(Path("bad.wav")));

  // audition has no --format, so its message offers only the extensions.
  o = Run("audition pad -o " + Path("bad.txt"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("end it in .wav, .flac, .ogg, .opus or .aiff"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("--format"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(Path("bad.txt")));
}

// The parameter is a piece of command line added to both runs on the MIDI file: empty for eight
// voices, or a glide setting for mono mode.
class RecordThenRender : public Command, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordThenRender, RecordedSongPlaysTheSameNotesAndSamples) {
  WriteBytes("in.mid", TickAlignedMidi());
  const std::string options = std::string(" --rate 48000 --ticks-per-beat 8 --tail 0 --channels 1 ") + GetParam();
  Outcome o = Run("record " + Path("in.mid") + " -o " + Path("song.txt") + options);
  ASSERT_EQ(o.status, 0) << o.err;
  o = Run("render " + Path("in.mid") + " -o " + Path("midi.wav") + options + " --gain 0");
  ASSERT_EQ(o.status, 0) << o.err;
  o = Run("render " + Path("song.txt") + " -o " + Path("song.wav") + " --tail 0 --gain 0");
  ASSERT_EQ(o.status, 0) << o.err;

  // The notes: each MIDI note on appears in the song as the pitch heard
  // (concert pitch: MIDI 64, E4, sounds as the machine's E-5) with its
  // velocity as the volume; in mono mode only the last of the notes that
  // start together (all on track 0).
  const std::string song = Slurp(Path("song.txt"));
  const bool mono = std::string(GetParam()).find("glide") != std::string::npos;
  const std::vector<const char*> expected =
      mono ? std::vector<const char*>{"E-4 5A", "G-5 32", "C-5 5A", "B-5 46"}
           : std::vector<const char*>{"E-5 28", "E-4 5A", "G-5 32", "C-6 3C", "B-5 46", "C-5 5A"};
  for (const char* note : expected) EXPECT_NE(song.find(note), std::string::npos) << note << "\n" << song;
  EXPECT_EQ(song.find("C#4"), std::string::npos) << "channel 2 was not chosen\n" << song;

  const std::vector<float> midi = ReadAudio(Path("midi.wav"));
  const std::vector<float> played = ReadAudio(Path("song.wav"));
  ASSERT_EQ(midi.size(), played.size());
  EXPECT_GT(Rms(midi), 0.01);
  size_t differing = 0;
  for (size_t i = 0; i < midi.size(); ++i) differing += midi[i] != played[i];
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(PolyAndMono, RecordThenRender, ::testing::Values("", "--set glide=3"));

TEST_F(Command, PipeSessionPlaysLikeTheLibraryInProcess) {
  ASSERT_EQ(Run("render " + kDemo + " -o " + Path("local.wav")).status, 0);
  const Outcome o = Run("render " + kDemo + " -o " + Path("pipe.wav") + " --remote-host " KESTRAFON_REMOTE);
  ASSERT_EQ(o.status, 0) << o.err;
  // Compares the samples exactly: the way the machine is reached must not change a single one.
  EXPECT_EQ(ReadAudio(Path("local.wav")), ReadAudio(Path("pipe.wav")));
  const Outcome info = Run("info --remote-host " KESTRAFON_REMOTE);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Tovrel Kestrafon II"), std::string::npos);
  EXPECT_NE(info.out.find("F：截止"), std::string::npos) << "GBK names shown as UTF-8";
  EXPECT_EQ(Run("describe cutoff 240 --remote-host " KESTRAFON_REMOTE).out,
            "cutoff  F：截止  Cutoff  0..240  240 → 16036 Hz  (machine: 16036 Hz)\n");
}

TEST_F(Command, InfoAndDescribeShowEnglishNamesUnitsAndEveryEnumerationValue) {
  const Outcome info = Run("info");
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* line : {"12 cutoff           Cutoff             F：截止  [global byte, 0..240, unit Hz]",
                           "   default 240 → 16036 Hz  (machine: 16036 Hz)", "     2 → Pulse  (machine: 脉冲)",
                           "     8 → Noise  (machine: 噪声)", "     7 → Band-reject ×2  (machine: 2x BR)",
                           "\nAmplitude envelope\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  }
  struct Case {
    const char* arguments;
    int status;
    const char* says;  // standard output, or standard error when it fails
  };
  // A parameter may be given by short name in any case, by its English name, or by its number, as
  // in "12 0" for cutoff. The single quotes are for the shell that runs the line. Noise is value 8
  // of wave2, but wave1 ends at 7, so the same word fails there.
  for (const Case& c : {Case{"cutoff 100", 0, "cutoff  F：截止  Cutoff  0..240  100 → 585 Hz  (machine: 585 Hz)\n"},
                        Case{"WAVE2 noise", 0, "wave2  波形 2  Osc 2 wave  0..8  8 → Noise  (machine: 噪声)\n"},
                        Case{"'Filter type' 4", 0, "4 → Low-pass ×2"},
                        Case{"12 0", 0, "0 → 55 Hz"},
                        Case{"cutoff 241", 1, "kestrafon: cutoff ranges over 0..240, not 241\n"},
                        Case{"wave1 Noise", 1, "'Noise' is not a value of wave1 (a number or one of: 'Sine'"},
                        Case{"cutof 1", 1, "unknown parameter 'cutof'"}}) {
    const Outcome o = Run(std::string("describe ") + c.arguments);
    EXPECT_EQ(o.status, c.status) << c.arguments;
    // The expected status picks the stream, so an error printed to standard output would not pass.
    EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.says), std::string::npos) << c.arguments << "\n" << o.out << o.err;
  }
}

TEST_F(Command, RealMidiFileFromADebianPackageRenders) {
  const fs::path directory = "/usr/share/games/openttd/baseset/openmsx";
  const fs::path file = directory / "5432gone_redfarn.mid";
  // The file belongs to a system package and not to this source tree, so its absence skips the
  // test.
  if (!fs::exists(file)) {
    GTEST_SKIP() << file << " is missing: install the Debian package openttd-openmsx (scripts/install-deps does)";
  }
  const Outcome o = Run("render " + file.string() + " -o " + Path("real.flac") + " --set release=300");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<float> samples = ReadAudio(Path("real.flac"));
  EXPECT_GT(samples.size(), 44100u * 10);
  EXPECT_GT(Rms(samples), 0.001);
}

// Skipped while the win32 build or wine is missing, unless
// KESTRAFON_REQUIRE_WIN32 is set (the win32 stage of scripts/test sets it).
TEST_F(Command, DemoOnTheWindowsBuildMatchesTheNativeBuild) {
  const bool required = std::getenv("KESTRAFON_REQUIRE_WIN32") != nullptr;
  const fs::path win32 = KESTRAFON_WIN32_DIR;
  for (const fs::path& needed : {win32 / "host" / "kestrafon.dll", win32 / "win32" / "remote" / "kestrafon-remote.exe"}) {
    ASSERT_FALSE(required && !fs::exists(needed)) << needed << " is missing";
    if (!fs::exists(needed)) {
      GTEST_SKIP() << needed << " is missing: the win32 build has not run (scripts/test runs this again after it)";
    }
  }
  if (std::system("command -v wine >/dev/null 2>&1") != 0) {
    ASSERT_FALSE(required) << "wine is not installed";
    GTEST_SKIP() << "wine is not installed";
  }
  ASSERT_EQ(Run("render " + kDemo + " -o " + Path("native.wav")).status, 0);
  const Outcome o = Run("render " + kDemo + " -o " + Path("win32.wav") + " --build win32");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<float> native = ReadAudio(Path("native.wav"));
  const std::vector<float> windows = ReadAudio(Path("win32.wav"));
  ASSERT_EQ(native.size(), windows.size());
  std::vector<float> difference(native.size());
  size_t differing = 0;
  for (size_t i = 0; i < native.size(); ++i) {
    difference[i] = native[i] - windows[i];
    differing += native[i] != windows[i];
  }
  const double rms = Rms(native);
  const double below = Rms(difference) > 0 ? 20.0 * std::log10(rms / Rms(difference)) : INFINITY;
  std::printf("demo on both builds: %zu of %zu samples differ; difference %.1f dB below the demo's RMS\n",
              differing, native.size(), below);
  EXPECT_GE(below, 90.0);

  // A MIDI file as an arrangement: a machine per channel, all of them in the
  // one host program under wine, with programs, a program change, pan,
  // volume and the pedal.
  MidiTrack t;
  t.Event(0, {0xC0, 0}).Event(0, {0xC1, 89}).Event(0, {0xB1, 10, 20}).Event(0, {0xB0, 7, 90});
  t.Event(0, {0xB0, 64, 127});
  for (int i = 0; i < 6; ++i) {
    t.Event(i == 0 ? 0 : 24, {0x90, static_cast<uint8_t>(60 + 2 * i), 100}).Event(0, {0x91, static_cast<uint8_t>(48 + i), 80});
    t.Event(24, {0x80, static_cast<uint8_t>(60 + 2 * i), 0}).Event(0, {0x81, static_cast<uint8_t>(48 + i), 0});
  }
  t.Event(0, {0xB0, 64, 0}).Event(0, {0xC1, 80}).Event(0, {0x91, 55, 100}).Event(96, {0x81, 55, 0});
  WriteBytes("band.mid", MidiFileBytes(1, 96, {t}));
  ASSERT_EQ(Run("render " + Path("band.mid") + " -o " + Path("band-native.wav")).status, 0);
  const Outcome band = Run("render " + Path("band.mid") + " -o " + Path("band-win32.wav") + " --build win32");
  ASSERT_EQ(band.status, 0) << band.err;
  EXPECT_NE(band.out.find("channel  2  pad (Breathing pad) for program 90 (synth pad)"), std::string::npos) << band.out;
  const std::vector<float> a = ReadAudio(Path("band-native.wav"));
  const std::vector<float> b = ReadAudio(Path("band-win32.wav"));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GT(Rms(a), 0.001);
  std::vector<float> bandDifference(a.size());
  for (size_t i = 0; i < a.size(); ++i) bandDifference[i] = a[i] - b[i];
  const double bandBelow = Rms(bandDifference) > 0 ? 20.0 * std::log10(Rms(a) / Rms(bandDifference)) : INFINITY;
  std::printf("a MIDI file's band on both builds: difference %.1f dB below its RMS\n", bandBelow);
  EXPECT_GE(bandBelow, 90.0);
}

// A usage error (an option or argument the command does not take) exits
// with 2, any other failure with 1.
TEST_F(Command, UsageErrorsExitWithTwoOtherFailuresWithOne) {
  WriteBytes("a.mid", OneNoteMidi(0, false));
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  };
  const std::string in = Path("a.mid");
  const std::string out = " -o " + Path("a.wav");
  const Case cases[] = {
      {"render " + in + out + " --no-such-option", 2, "--no-such-option"},
      {"render " + in + out + " --rate fast", 2, "--rate"},
      {"render " + in, 2, "render takes one of -o and --output-dir"},
      {"render " + in + out + " --channels 0", 2, "--channels takes MIDI channels 1..16"},
      {"render " + in + out + " --preset 17=pad", 2, "--preset takes NAME or CH=NAME"},
      {"render " + in + out + " --true-peak -2", 2, "--true-peak goes with --loudness"},
      {"render " + in + out + " --gain 1 --normalize", 2, "choose one of --gain"},
      {"inspect", 2, "FILE"},
      {"nothing", 2, "no command 'nothing'"},
      {"render " + Path("missing.mid") + out, 1, "cannot read"},
      {"render " + in + out + " --preset padd", 1, "no preset 'padd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(Path("a.wav")));
  }
}

// A preset by its file name or its display name, in any case; a miss names
// the nearest.
TEST_F(Command, PresetsAreFoundByAnyNameAUserWouldType) {
  WriteBytes("a.mid", OneNoteMidi(0, false));
  ASSERT_EQ(Run("render " + Path("a.mid") + " -o " + Path("e-piano.wav") + " --preset e-piano").status, 0);
  for (const char* name : {"E-Piano", "'Tine piano'", "TINE-PIANO", "tine_piano", "epiano"}) {
    SCOPED_TRACE(name);
    const Outcome o = Run("render " + Path("a.mid") + " -o " + Path("b.wav") + " --preset " + name);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("channel  1  e-piano (Tine piano)"), std::string::npos) << o.out;
    EXPECT_EQ(ReadAudio(Path("b.wav")), ReadAudio(Path("e-piano.wav")));
  }
  struct Miss {
    const char* name;
    const char* says;
  };
  for (const Miss& m : {Miss{"'tine pianno'", "did you mean e-piano (Tine piano)"},
                        Miss{"padd", "did you mean pad (Breathing pad)"},
                        Miss{"zzzzzzzzzzzz", "(kestrafon presets lists them)"}}) {
    SCOPED_TRACE(m.name);
    const Outcome o = Run("render " + Path("a.mid") + " -o " + Path("c.wav") + " --preset " + m.name);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(m.says), std::string::npos) << o.err;
  }
  const Outcome audition = Run("audition 'Tine Piano' -o " + Path("d.wav"));
  EXPECT_EQ(audition.status, 0) << audition.err;
}

}  // namespace
}  // namespace kestrafon
