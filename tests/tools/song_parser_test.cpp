// The song, preset and assignment readers, and the song writer.
#include <gtest/gtest.h>

#include <string>

#include "host/machine_info.h"
#include "tools/songs/note_names.h"
#include "tools/songs/song.h"
#include "tools/songs/song_writer.h"

namespace kestrafon::songs {
namespace {

// Reads short texts with the song, preset and note-name readers and compares the results with
// values worked out by hand; errors are checked for file, line, offending value and wording.
// Parameter names and ranges come from the machine's own description through this table, which is
// built at first use and then shared. Notes appear as a name, as a byte with the octave in the
// high nibble and the semitone plus one in the low nibble, and as a MIDI number. The writer's test
// goes full circle by parsing what was written.
const ParameterTable& Table() {
  static const ParameterTable table = FromMachineInfo(machineInfo);
  return table;
}

// SongErrors expects this same file name at the start of each message.
Parsed<Song> Parse(const std::string& text) { return ParseSong(text, "song.txt", Table()); }

// A pattern's rows are held packed; the tests read them back whole.
std::vector<Row> RowsOf(const SongPattern& pattern) { return {pattern.rows.begin(), pattern.rows.end()}; }

// The packed rows give back what was read, where the numbers take more
// than a byte: all eight cells, a row far below the one before, a run of
// hundreds of empty rows, a late offset and a high channel.
TEST(SongParser, RowsComeBackWholeFromTheirPackedForm) {
  std::string text = "tracks 8\npattern a\nC-1 01 | D-2 | off | ... 7F | E-3 10 | F-4 | G-5 20 | A-6 FE\n";
  for (int i = 0; i < 200; ++i) text += "# a comment\n";
  text += ". : on=127,127@100000 off=60,15\n";
  for (int i = 0; i < 300; ++i) text += ".\n";
  text += "C-4 : cutoff=0 resonance=127 bpm=123.456\n";
  const Parsed<Song> parsed = Parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  const std::vector<Row> rows = RowsOf(parsed.value().patterns[0]);
  ASSERT_EQ(rows.size(), 4u);
  const uint8_t cells[8][2] = {{0x11, 0x01}, {0x23, kNoVolume}, {kNoteOff, kNoVolume}, {kNoNote, 0x7F},
                               {0x35, 0x10}, {0x46, kNoVolume}, {0x58, 0x20}, {0x6A, 0xFE}};
  for (size_t t = 0; t < 8; ++t) {
    EXPECT_EQ(rows[0].tracks[t].note, cells[t][0]) << t;
    EXPECT_EQ(rows[0].tracks[t].volume, cells[t][1]) << t;
  }
  EXPECT_EQ(rows[1].line, 204);
  ASSERT_EQ(rows[1].events.size(), 2u);
  EXPECT_EQ(rows[1].events[0].offset, 100000);
  EXPECT_EQ(rows[1].events[0].velocity, 127);
  EXPECT_EQ(rows[1].events[1].channel, 15);
  EXPECT_EQ(rows[2].repeat, 300);
  EXPECT_TRUE(rows[2].Empty());
  EXPECT_EQ(rows[3].line, 505);
  ASSERT_EQ(rows[3].changes.size(), 2u);
  EXPECT_EQ(rows[3].changes[0].value, 0);
  EXPECT_EQ(rows[3].changes[1].value, 127);
  EXPECT_DOUBLE_EQ(rows[3].bpm, 123.456);
  EXPECT_EQ(rows[3].tracks[0].note, 0x41);
}

TEST(SongParser, ReadsHeaderPatternsRowsEventsAndOrder) {
  const Parsed<Song> parsed = Parse(
      "# a comment\n"
      "rate 48000\n"
      "bpm 140.5\n"
      "ticks-per-beat 6   # trailing comment\n"
      "tracks 3\n"
      "midi-channel 2\n"
      "preset pad\n"
      "set cutoff=100\n"
      "pattern A\n"
      "  C-4 40 | C#5 | off : resonance=30 on=A-5,100@12 off=60,3\n"
      "  . : bpm=90\n"
      "  ... 7F\n"
      "pattern B\n"
      "  B-15 FE\n"
      "order B A B\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  const Song& song = parsed.value();
  EXPECT_EQ(song.rate, 48000);
  EXPECT_DOUBLE_EQ(song.bpm, 140.5);
  EXPECT_EQ(song.ticksPerBeat, 6);
  EXPECT_EQ(song.tracks, 3);
  EXPECT_EQ(song.midiChannel, 2);
  EXPECT_EQ(song.preset, "pad");
  ASSERT_EQ(song.initial.size(), 1u);
  EXPECT_EQ(song.initial[0].index, 12);
  EXPECT_EQ(song.initial[0].value, 100);
  EXPECT_EQ(song.order, (std::vector<int>{1, 0, 1}));

  const std::vector<Row> rows = RowsOf(song.patterns[0]);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].tracks[0].note, 0x41);
  EXPECT_EQ(rows[0].tracks[0].volume, 0x40);
  EXPECT_EQ(rows[0].tracks[1].note, 0x52);
  EXPECT_EQ(rows[0].tracks[1].volume, kNoVolume);
  EXPECT_EQ(rows[0].tracks[2].note, kNoteOff);
  ASSERT_EQ(rows[0].changes.size(), 1u);
  EXPECT_EQ(rows[0].changes[0].index, 13);
  ASSERT_EQ(rows[0].events.size(), 2u);
  EXPECT_EQ(rows[0].events[0].note, 81);
  EXPECT_EQ(rows[0].events[0].velocity, 100);
  EXPECT_EQ(rows[0].events[0].offset, 12);
  EXPECT_EQ(rows[0].events[0].channel, -1);
  EXPECT_EQ(rows[0].events[1].note, 60);
  EXPECT_EQ(rows[0].events[1].velocity, 0);
  EXPECT_EQ(rows[0].events[1].channel, 3);
  EXPECT_DOUBLE_EQ(rows[1].bpm, 90.0);
  EXPECT_EQ(rows[2].tracks[0].note, kNoNote);
  EXPECT_EQ(rows[2].tracks[0].volume, 0x7F);
  EXPECT_EQ(RowsOf(song.patterns[1])[0].tracks[0].note, 0xFC);
  EXPECT_EQ(rows[0].line, 10);
}

struct BadSong {
  const char* text;
  // 0 when the error belongs to the file as a whole, like a song without a pattern; the message
  // then gives no line.
  int64_t line;
  // Empty when there is no single value to quote.
  const char* value;
  const char* says;  // part of the message
};

class SongErrors : public ::testing::TestWithParam<BadSong> {};

TEST_P(SongErrors, NameFileLineAndValue) {
  const BadSong& bad = GetParam();
  const Parsed<Song> parsed = Parse(bad.text);
  ASSERT_FALSE(parsed.ok()) << bad.text;
  const InputError& e = parsed.error();
  EXPECT_EQ(e.file, "song.txt");
  EXPECT_EQ(e.line, bad.line);
  EXPECT_EQ(e.value, bad.value);
  const std::string text = e.Format();
  const std::string where = bad.line > 0 ? "song.txt:" + std::to_string(bad.line) + ": " : "song.txt: ";
  // rfind from position 0 tests whether the text starts with the place, so a match further in does
  // not count.
  EXPECT_EQ(text.rfind(where, 0), 0u) << text;
  EXPECT_NE(text.find(bad.says), std::string::npos) << text;
  if (*bad.value) {
    EXPECT_NE(text.find(std::string("'") + bad.value + "'"), std::string::npos) << text;
  }
}

// Many cases sit one step outside a limit: cutoff 241 against 240, attack 4 against 5, and G#9,
// which would be MIDI note 108 + 12 + 8 = 128. C4 is also a valid hex volume, so its message
// offers both readings. The line is that of the offending text, even when an earlier line gives
// the reason, as with a second pattern A.
INSTANTIATE_TEST_SUITE_P(
    Table, SongErrors,
    ::testing::Values(
        BadSong{"set cutof=3\npattern A\n.\n", 1, "cutof", "unknown parameter"},
        BadSong{"pattern A\n. : cutoff=241\n", 2, "241", "0..240"},
        BadSong{"pattern A\n. : attack=4\n", 2, "4", "5..1000"},
        BadSong{"pattern A\n. : release=x\n", 2, "x", "whole number"},
        BadSong{"set volume=3\npattern A\n.\n", 1, "volume", "track parameter"},
        BadSong{"pattern A\nH-4\n", 2, "H-4", "a letter A..G, then '-', '#' or 'b'"},
        BadSong{"pattern A\nE#4\n", 2, "E#4", "no such note 'E#4': write F-4"},
        BadSong{"pattern A\nCb4\n", 2, "Cb4", "write B-3"},
        BadSong{"pattern A\nC-16\n", 2, "C-16", "octaves run from 0 to 15"},
        BadSong{"pattern A\nC4\n", 2, "C4", "no such note 'C4': write C-4 (or '. C4' for a volume"},
        BadSong{"pattern A\nC4 40\n", 2, "C4", "write C-4"},
        BadSong{"pattern A\nc#-4\n", 2, "c#-4", "write C#4"},
        BadSong{"pattern A\nDb45\n", 2, "Db45", "octaves run"},
        BadSong{"pattern A\n. : on=C5,100\n", 2, "C5", "write C-5"},
        BadSong{"pattern A\n. : on=200,100\n", 2, "200", "a MIDI note number is 0..127"},
        BadSong{"pattern A\n. : off=-1\n", 2, "-1", "a MIDI note number is 0..127"},
        BadSong{"pattern A\n. : on=C-12,100\n", 2, "C-12", "is no MIDI note: MIDI notes are 0..127, named C-0 to G-9"},
        BadSong{"pattern A\n. : on=G#9,100\n", 2, "G#9", "is no MIDI note"},
        BadSong{"pattern A\nC-4 FF\n", 2, "FF", "00..FE"},
        BadSong{"pattern A\nC-4 1G\n", 2, "1G", "two hex digits"},
        BadSong{"pattern A\nC-4 40 40\n", 2, "C-4 40 40", "a note and a volume"},
        BadSong{"tracks 2\npattern A\nC-4 | C-4 | C-4\n", 3, "C-4 | C-4 | C-4", "3 track cells"},
        BadSong{"pattern A\n. : on=C-4\n", 2, "C-4", "NOTE,VELOCITY"},
        BadSong{"pattern A\n. : on=C-4,128\n", 2, "128", "velocity"},
        BadSong{"pattern A\n. : on=C-4,100,17\n", 2, "17", "channel"},
        BadSong{"pattern A\n. : off=C-4@-1\n", 2, "-1", "offset"},
        BadSong{"pattern A\n. : cutoff\n", 2, "cutoff", "name=value"},
        BadSong{"pattern A\n. : bpm=0.5\n", 2, "0.5", "bpm"},
        BadSong{"bpm fast\npattern A\n.\n", 1, "fast", "bpm"},
        BadSong{"rate 100\npattern A\n.\n", 1, "100", "rate"},
        BadSong{"tracks 9\npattern A\n.\n", 1, "9", "tracks"},
        BadSong{"tempo 120\n", 1, "tempo", "unknown line"},
        BadSong{"pattern A\n.\npattern A\n.\n", 3, "A", "already defined"},
        BadSong{"pattern A\n.\norder A B\n", 3, "B", "unknown pattern"},
        BadSong{"pattern A\nrate 48000\n", 2, "rate", "header lines"},
        BadSong{"pattern A\n.\norder A\nrate 8000\n", 4, "rate", "before the first pattern"},
        BadSong{"rate 44100\n", 0, "", "no pattern"}),
    [](const ::testing::TestParamInfo<BadSong>& info) { return "case" + std::to_string(info.index); });

// What people write from memory reads as what they meant.
TEST(SongParser, FlatsCaseByteOrderMarkAndBlanksAroundEquals) {
  const Parsed<Song> parsed = Parse(
      "\xEF\xBB\xBFtracks 3\nset Cutoff = 100\npattern A\n"
      "  Eb4 | db-5 40 | a-5 : CUTOFF = 120  resonance= 30 on = bb4,90 OFF=A-5\n"
      "  OFF | . A0\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  const Song& song = parsed.value();
  ASSERT_EQ(song.initial.size(), 1u);
  EXPECT_EQ(song.initial[0].value, 100);
  const Row row = RowsOf(song.patterns[0])[0];
  EXPECT_EQ(row.tracks[0].note, 0x44);  // D#4
  EXPECT_EQ(row.tracks[1].note, 0x52);  // C#5
  EXPECT_EQ(row.tracks[1].volume, 0x40);
  EXPECT_EQ(row.tracks[2].note, 0x5A);
  ASSERT_EQ(row.changes.size(), 2u);
  EXPECT_EQ(row.changes[0].value, 120);
  EXPECT_EQ(row.changes[1].value, 30);
  ASSERT_EQ(row.events.size(), 2u);
  EXPECT_EQ(row.events[0].note, 70);  // A#4
  EXPECT_EQ(row.events[1].velocity, 0);
  EXPECT_EQ(RowsOf(song.patterns[0])[1].tracks[0].note, kNoteOff);
  EXPECT_EQ(RowsOf(song.patterns[0])[1].tracks[1].volume, 0xA0);
  EXPECT_EQ(song.widestRow, 3);
  EXPECT_EQ(song.widestRowLine, 4);
}

TEST(SongParser, LineEndingsAndSharpsAreNotComments) {
  const Parsed<Song> parsed = Parse("pattern A\r\n  F#3 | G#3 # chord\r\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  EXPECT_EQ(RowsOf(parsed.value().patterns[0])[0].tracks[0].note, 0x37);
  EXPECT_EQ(RowsOf(parsed.value().patterns[0])[0].tracks[1].note, 0x39);
}

TEST(NoteNames, NameByteAndMidiAgree) {
  struct Case {
    const char* name;
    uint8_t byte;
    int midi;
  };
  // Octave 15 stands for the octave below 0, so C-15 is MIDI note 0 and B-15 is 11. B-9 would be
  // 108 + 12 + 11 = 131, above 127, and gives -1.
  for (const Case& c : {Case{"C-4", 0x41, 60}, Case{"A-5", 0x5A, 81}, Case{"A-4", 0x4A, 69},
                        Case{"C#0", 0x02, 13}, Case{"G-9", 0x98, 127}, Case{"B-9", 0x9C, -1}, Case{"C-15", 0xF1, 0},
                        Case{"B-15", 0xFC, 11}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNoteName(c.name), std::optional<uint8_t>(c.byte));
    EXPECT_EQ(NoteName(c.byte), c.name);
    EXPECT_EQ(MidiForNoteByte(c.byte), c.midi);
    if (c.midi >= 0 && c.midi <= 127) {
      EXPECT_EQ(NoteByteForMidi(c.midi), c.byte);
    }
  }
  // Each MIDI number has a byte that leads back to it. The reverse does not hold, since the bytes
  // from G#9 to B-9 have no number.
  for (int n = 0; n <= 127; ++n) EXPECT_EQ(MidiForNoteByte(NoteByteForMidi(n)), n) << n;
}

TEST(Presets, AssignmentsWithCommentsAndTheirErrors) {
  // Comment lines and blank lines give no entry, so two assignments come out of four lines.
  const auto preset = ParsePreset("# bass\nwave1 = 2  # pulse\n\ncutoff=80\n", "bass.txt", Table());
  ASSERT_TRUE(preset.ok()) << preset.error().Format();
  ASSERT_EQ(preset.value().size(), 2u);
  EXPECT_EQ(preset.value()[0].index, 0);
  EXPECT_EQ(preset.value()[1].value, 80);

  const auto bad = ParsePreset("wave1 = 2\nwave2 = 9\n", "bass.txt", Table());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Format(), "bass.txt:2: wave2 ranges over 0..8, not '9'");
}

TEST(Presets, DescribingLinesAreReadApartFromTheValues) {
  const std::string text =
      "name: Warm pad\ncategory: Pads\ndescription: Two saws # and a filter\nwave1 = 1\n";
  // The same text goes through both readers. This one has to pass over the describing lines and
  // not take them for unknown parameters.
  const auto values = ParsePreset(text, "presets/pad.txt", Table());
  ASSERT_TRUE(values.ok()) << values.error().Format();
  ASSERT_EQ(values.value().size(), 1u);

  const auto info = ParsePresetInfo(text, "presets/pad.txt");
  ASSERT_TRUE(info.ok()) << info.error().Format();
  EXPECT_EQ(info.value().name, "Warm pad");
  EXPECT_EQ(info.value().category, "Pads");
  // In a describing line the # is part of the text, unlike in an assignment.
  EXPECT_EQ(info.value().description, "Two saws # and a filter");

  const auto unnamed = ParsePresetInfo("wave1 = 1\n", "presets/bass-glide.txt");
  ASSERT_TRUE(unnamed.ok());
  // Without a name line, the file's name serves, less its folder and extension.
  EXPECT_EQ(unnamed.value().name, "bass-glide");
  EXPECT_EQ(unnamed.value().category, "");

  const auto twice = ParsePresetInfo("name: A\nname: B\n", "x.txt");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Format(), "x.txt:2: 'name:' given twice");
}

TEST(SongWriter, WrittenSongReadsBackAsTheSameRows) {
  RecordedSong recorded;
  recorded.rate = 48000;
  recorded.ticksPerBeat = 8;
  recorded.tracks = 3;
  recorded.initial = {{7, 3}};
  std::array<uint8_t, kMaxTracks * 2> empty{};
  for (int t = 0; t < kMaxTracks; ++t) empty[t * 2 + 1] = kNoVolume;
  for (int r = 0; r < 70; ++r) {
    auto row = empty;
    if (r % 5 == 0) row[2] = NoteByteForMidi(40 + r % 50), row[3] = static_cast<uint8_t>(1 + r);
    if (r % 7 == 0) row[0] = kNoteOff, row[1] = 0;
    recorded.rows.push_back(row);
    recorded.bpm.push_back(r < 40 ? 120.0 : 126.00012600012600);
  }
  const Parsed<Song> parsed = Parse(WriteSong(recorded, Table()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Format();
  const Song& song = parsed.value();
  EXPECT_EQ(song.rate, 48000);
  EXPECT_EQ(song.ticksPerBeat, 8);
  EXPECT_EQ(song.tracks, 3);
  ASSERT_EQ(song.initial.size(), 1u);
  EXPECT_EQ(song.initial[0].index, 7);
  size_t r = 0;
  double bpm = song.bpm;
  for (int index : song.order) {
    for (const Row& row : song.patterns[index].rows) {
      for (int64_t again = 0; again < row.repeat; ++again) {  // empty rows in a run are held once
        ASSERT_LT(r, recorded.rows.size());
        if (row.bpm > 0) bpm = row.bpm;
        EXPECT_EQ(bpm, recorded.bpm[r]) << "row " << r;
        for (int t = 0; t < 3; ++t) {
          EXPECT_EQ(row.tracks[t].note, recorded.rows[r][t * 2]) << "row " << r;
          EXPECT_EQ(row.tracks[t].volume, recorded.rows[r][t * 2 + 1]) << "row " << r;
        }
        ++r;
      }
    }
  }
  EXPECT_EQ(r, recorded.rows.size());
}

TEST(SamplesPerTick, TruncatesAndNeverGoesBelowOne) {
  // The length is rate * 60 / (bpm * ticks per beat): 2,646,000 / 504 is exactly 5250, 2,646,000 /
  // 960 = 2756.25 is cut to 2756, and 60,000 / 960,000 = 0.0625 is raised to 1, so that each tick
  // still moves time forward.
  EXPECT_EQ(SamplesPerTick(44100, 126.0, 4), 5250);
  EXPECT_EQ(SamplesPerTick(44100, 120.0, 8), 2756);
  EXPECT_EQ(SamplesPerTick(1000, 10000.0, 96), 1);
}

}  // namespace
}  // namespace kestrafon::songs
