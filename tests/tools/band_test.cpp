// A MIDI file played as an arrangement: a machine per channel, each with its
// own patch, level and place in the mix, the sustain pedal as the plugin
// holds it, and the default level rule. Run as a user runs the renderer.
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/command_fixture.h"
#include "tools/midi_bytes.h"

namespace kestrafon {
namespace {

using testing::MidiFileBytes;
using testing::MidiTrack;

constexpr uint16_t kDivision = 96;  // file ticks a beat; 120 bpm, so a beat is 22050 samples

struct Audio {
  int channels = 0;
  std::vector<float> samples;  // interleaved
  std::vector<float> Side(int side) const {
    std::vector<float> one;
    for (size_t i = static_cast<size_t>(side); i < samples.size(); i += static_cast<size_t>(channels)) {
      one.push_back(samples[i]);
    }
    return one;
  }
};

Audio ReadFile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  Audio audio;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

double Peak(const std::vector<float>& x) {
  double peak = 0.0;
  for (float v : x) peak = std::fmax(peak, std::fabs(v));
  return peak;
}

// A chord of `notes` notes from `lowest` on `channel`, held for two beats
// from `start` beats.
void Chord(MidiTrack& t, uint8_t channel, int lowest, int notes, uint32_t delta) {
  for (int i = 0; i < notes; ++i) {
    t.Event(i == 0 ? delta : 0, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(lowest + 3 * i), 100});
  }
  for (int i = 0; i < notes; ++i) {
    t.Event(i == 0 ? 2 * kDivision : 0, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(lowest + 3 * i), 0});
  }
}

class Band : public Command {};

// Sixteen notes at once on two channels: each channel has its own eight
// voices, so none is dropped, and the summary says so channel by channel.
TEST_F(Band, EachChannelPlaysOnAMachineOfItsOwn) {
  MidiTrack one, two;
  Chord(one, 0, 48, 8, 0);
  Chord(two, 1, 50, 8, 0);
  WriteBytes("a.mid", MidiFileBytes(1, kDivision, {one, two}));
  const Outcome o = Run("render " + Path("a.mid") + " -o " + Path("a.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("every note-on found a free voice"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("channel  1  the default patch"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("channel  2  the default patch"), std::string::npos) << o.out;

  // The mix is the sum of the channels played alone.
  ASSERT_EQ(Run("render " + Path("a.mid") + " -o " + Path("1.wav") + " --channels 1 --gain 0").status, 0);
  ASSERT_EQ(Run("render " + Path("a.mid") + " -o " + Path("2.wav") + " --channels 2 --gain 0").status, 0);
  ASSERT_EQ(Run("render " + Path("a.mid") + " -o " + Path("both.wav") + " --gain 0").status, 0);
  const std::vector<float> a = ReadFile(Path("1.wav")).samples;
  const std::vector<float> b = ReadFile(Path("2.wav")).samples;
  const std::vector<float> both = ReadFile(Path("both.wav")).samples;
  ASSERT_EQ(a.size(), both.size());
  ASSERT_EQ(b.size(), both.size());
  double worst = 0.0;
  for (size_t i = 0; i < both.size(); ++i) worst = std::fmax(worst, std::fabs(both[i] - (a[i] + b[i])));
  EXPECT_LT(worst, 1e-6);
}

// Channel volume and expression each on a square law, 100 and 127 the
// level of a file that sends neither.
TEST_F(Band, VolumeAndExpressionScaleTheirChannel) {
  struct Case {
    uint8_t controller;
    uint8_t value;
    double db;
  };
  const Case cases[] = {
      {7, 100, 0.0},  {7, 50, Db(0.25)},   {7, 127, Db(1.27 * 1.27)},
      {11, 127, 0.0}, {11, 64, Db((64.0 / 127) * (64.0 / 127))},
  };
  MidiTrack plain;
  Chord(plain, 0, 57, 3, 0);
  WriteBytes("plain.mid", MidiFileBytes(0, kDivision, {plain}));
  ASSERT_EQ(Run("render " + Path("plain.mid") + " -o " + Path("plain.wav") + " --gain 0").status, 0);
  const double reference = Peak(ReadFile(Path("plain.wav")).samples);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.controller) + " = " + std::to_string(c.value));
    MidiTrack t;
    t.Event(0, {0xB0, c.controller, c.value});
    Chord(t, 0, 57, 3, 0);
    WriteBytes("cc.mid", MidiFileBytes(0, kDivision, {t}));
    ASSERT_EQ(Run("render " + Path("cc.mid") + " -o " + Path("cc.wav") + " --gain 0").status, 0);
    EXPECT_NEAR(Db(Peak(ReadFile(Path("cc.wav")).samples) / reference), c.db, 0.01);
  }
}

// Pan makes the output stereo and places the channel by a constant-power
// law; the centre keeps the mono level on each side.
TEST_F(Band, PanPlacesTheChannelInAStereoMix) {
  MidiTrack plain;
  Chord(plain, 0, 57, 3, 0);
  WriteBytes("plain.mid", MidiFileBytes(0, kDivision, {plain}));
  ASSERT_EQ(Run("render " + Path("plain.mid") + " -o " + Path("mono.wav") + " --gain 0").status, 0);
  const Audio mono = ReadFile(Path("mono.wav"));
  ASSERT_EQ(mono.channels, 1);
  const double level = Peak(mono.samples);

  struct Case {
    uint8_t pan;
    double left, right;  // gains against mono
  };
  const double quarter = 1.5707963267948966;
  const Case cases[] = {
      {0, std::sqrt(2.0), 0.0},
      {127, 0.0, std::sqrt(2.0)},
      {32, std::sqrt(2.0) * std::cos(quarter * 31 / 126), std::sqrt(2.0) * std::sin(quarter * 31 / 126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pan));
    MidiTrack t;
    t.Event(0, {0xB0, 10, c.pan});
    Chord(t, 0, 57, 3, 0);
    WriteBytes("pan.mid", MidiFileBytes(0, kDivision, {t}));
    ASSERT_EQ(Run("render " + Path("pan.mid") + " -o " + Path("pan.wav") + " --gain 0").status, 0);
    const Audio stereo = ReadFile(Path("pan.wav"));
    ASSERT_EQ(stereo.channels, 2);
    EXPECT_NEAR(Peak(stereo.Side(0)), c.left * level, 1e-5);
    EXPECT_NEAR(Peak(stereo.Side(1)), c.right * level, 1e-5);
  }
  // --stereo with no pan: both sides are the mono samples.
  ASSERT_EQ(Run("render " + Path("plain.mid") + " -o " + Path("centre.wav") + " --gain 0 --stereo").status, 0);
  const Audio centre = ReadFile(Path("centre.wav"));
  ASSERT_EQ(centre.channels, 2);
  EXPECT_EQ(centre.Side(0), mono.samples);
  EXPECT_EQ(centre.Side(1), mono.samples);
}

// A note-off under the pedal reaches the machine when the pedal lifts, at
// the lift's own sample, as in the plugin: the same samples as a file whose
// note-off comes there. A note struck again while held is its key's again.
// The pedal is down from a value of 64 up.
TEST_F(Band, SustainPedalHoldsNoteOffsUntilItLifts) {
  MidiTrack plain;
  plain.Event(0, {0x90, 60, 100})
      .Event(0, {0x90, 64, 100})
      .Event(kDivision, {0x90, 64, 90})
      .Event(kDivision + 7, {0x80, 60, 0})
      .Event(kDivision, {0x80, 64, 0});
  WriteBytes("plain.mid", MidiFileBytes(0, kDivision, {plain}));
  ASSERT_EQ(Run("render " + Path("plain.mid") + " -o " + Path("plain.wav") + " --gain 0").status, 0);
  for (const auto& [down, up] : {std::pair<uint8_t, uint8_t>{127, 0}, std::pair<uint8_t, uint8_t>{64, 63}}) {
    SCOPED_TRACE(::testing::Message() << "pedal " << int{down} << " then " << int{up});
    MidiTrack pedalled;
    pedalled.Event(0, {0xB0, 64, down})
        .Event(0, {0x90, 60, 100})
        .Event(0, {0x90, 64, 100})
        .Event(kDivision / 2, {0x80, 60, 0})
        .Event(0, {0x80, 64, 0})
        .Event(kDivision / 2, {0x90, 64, 90})  // struck again while held
        .Event(kDivision + 7, {0xB0, 64, up})  // lift: 60 ends here
        .Event(kDivision, {0x80, 64, 0});      // 64 ends at its own note-off
    WriteBytes("pedalled.mid", MidiFileBytes(0, kDivision, {pedalled}));
    ASSERT_EQ(Run("render " + Path("pedalled.mid") + " -o " + Path("pedalled.wav") + " --gain 0").status, 0);
    const std::vector<float> a = ReadFile(Path("pedalled.wav")).samples;
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, ReadFile(Path("plain.wav")).samples);
  }
}

// The patch: the program change through the General MIDI table, unless
// --preset names one for the channel or for all; a program change in the
// middle switches the patch from its tick on.
TEST_F(Band, ProgramsChooseEachChannelsPreset) {
  MidiTrack t;
  t.Event(0, {0xC0, 0}).Event(0, {0xC1, 89});  // channel 1 piano, channel 2 warm pad
  Chord(t, 0, 60, 3, 0);
  Chord(t, 1, 48, 3, 0);
  WriteBytes("a.mid", MidiFileBytes(0, kDivision, {t}));
  Outcome o = Run("render " + Path("a.mid") + " -o " + Path("gm.wav") + " --gain 0");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("channel  1  e-piano (Tine piano) for program 1 (piano)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("channel  2  pad (Breathing pad) for program 90 (synth pad)"), std::string::npos) << o.out;
  o = Run("render " + Path("a.mid") + " -o " + Path("named.wav") + " --gain 0 --preset 1=E-Piano --preset '2=breathing pad'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(Path("gm.wav")).samples, ReadFile(Path("named.wav")).samples);
  o = Run("render " + Path("a.mid") + " -o " + Path("all.wav") + " --gain 0 --preset sub-bass --preset 2=pad");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("channel  1  sub-bass (Sine sub)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("channel  2  pad (Breathing pad)"), std::string::npos) << o.out;

  // Program 81 (a square lead) from the third beat: the same as the piano
  // until then, another sound after.
  MidiTrack change;
  change.Event(0, {0xC0, 0});
  Chord(change, 0, 60, 3, 0);
  change.Event(0, {0xC0, 80});
  Chord(change, 0, 60, 3, 0);
  MidiTrack same;
  same.Event(0, {0xC0, 0});
  Chord(same, 0, 60, 3, 0);
  Chord(same, 0, 60, 3, 0);
  WriteBytes("change.mid", MidiFileBytes(0, kDivision, {change}));
  WriteBytes("same.mid", MidiFileBytes(0, kDivision, {same}));
  ASSERT_EQ(Run("render " + Path("change.mid") + " -o " + Path("change.wav") + " --gain 0").status, 0);
  ASSERT_EQ(Run("render " + Path("same.mid") + " -o " + Path("same.wav") + " --gain 0").status, 0);
  const std::vector<float> x = ReadFile(Path("change.wav")).samples;
  const std::vector<float> y = ReadFile(Path("same.wav")).samples;
  ASSERT_EQ(x.size(), y.size());
  const size_t switched = 2 * 22050;  // the third beat
  EXPECT_TRUE(std::equal(x.begin(), x.begin() + switched, y.begin()));
  EXPECT_FALSE(std::equal(x.begin() + switched, x.end(), y.begin() + switched));
}

// Notes an eighth of a beat apart, each held a quarter of that, with a
// long release: two keys are never down at once, yet the voices still
// releasing are busy and later notes find none. Inspect finds it by playing
// the file through the same machines as the render, and both say the same
// per channel.
TEST_F(Band, InspectCountsVoicesInTheirReleaseAsTheRenderDoes) {
  MidiTrack t;
  for (int i = 0; i < 16; ++i) {
    t.Event(i == 0 ? 0 : kDivision / 8 - kDivision / 32, {0x90, static_cast<uint8_t>(48 + i), 100});
    t.Event(kDivision / 32, {0x80, static_cast<uint8_t>(48 + i), 0});
  }
  Chord(t, 1, 60, 2, 0);
  WriteBytes("a.mid", MidiFileBytes(0, kDivision, {t}));
  const std::string options = " --preset pad --set release=1000";
  const Outcome inspect = Run("inspect " + Path("a.mid") + options);
  const Outcome render = Run("render " + Path("a.mid") + " -o " + Path("a.wav") + options);
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  ASSERT_EQ(render.status, 0) << render.err;
  const auto channelLines = [](const std::string& out) {
    std::string lines;
    for (size_t at = out.find("  channel "); at != std::string::npos; at = out.find("  channel ", at + 1)) {
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    }
    return lines;
  };
  EXPECT_EQ(channelLines(inspect.out), channelLines(render.out));
  EXPECT_NE(render.out.find("16 notes, at most 8 voices at once, "), std::string::npos) << render.out;
  EXPECT_EQ(render.out.find("16 notes, at most 8 voices at once, 0 dropped"), std::string::npos) << render.out;
  EXPECT_NE(render.out.find("2 notes, at most 2 voices at once, 0 dropped"), std::string::npos) << render.out;
}

// With no level option a MIDI file plays at the plugin's default Volume,
// -15 dB, unless that would peak over -1 dBFS: then it is lowered to peak
// there. Dense files of every kind stay under.
TEST_F(Band, NoFileIsClippedByDefault) {
  MidiTrack soft;
  soft.Event(0, {0x90, 69, 40}).Event(kDivision, {0x80, 69, 0});
  WriteBytes("soft.mid", MidiFileBytes(0, kDivision, {soft}));
  ASSERT_EQ(Run("render " + Path("soft.mid") + " -o " + Path("default.wav")).status, 0);
  ASSERT_EQ(Run("render " + Path("soft.mid") + " -o " + Path("minus15.wav") + " --gain -15").status, 0);
  EXPECT_EQ(ReadFile(Path("default.wav")).samples, ReadFile(Path("minus15.wav")).samples);

  struct Dense {
    const char* name;
    bool pedal;
    uint8_t program;  // 38: a synth bass (acid-bass), 0: piano
    uint8_t pan;
  };
  const Dense files[] = {{"pedal-chords", true, 0, 64}, {"bass-stacks", false, 38, 64}, {"panned", true, 89, 0}};
  for (const Dense& d : files) {
    SCOPED_TRACE(d.name);
    std::vector<MidiTrack> tracks(16);
    for (uint8_t ch = 0; ch < 16; ++ch) {
      MidiTrack& t = tracks[ch];
      t.Event(0, {static_cast<uint8_t>(0xC0 | ch), d.program}).Event(0, {static_cast<uint8_t>(0xB0 | ch), 7, 127});
      t.Event(0, {static_cast<uint8_t>(0xB0 | ch), 10, static_cast<uint8_t>(ch % 2 ? 127 - d.pan : d.pan)});
      if (d.pedal) t.Event(0, {static_cast<uint8_t>(0xB0 | ch), 64, 127});
      for (int bar = 0; bar < 3; ++bar) Chord(t, ch, 36 + 2 * ch, 8, bar == 0 ? 0 : kDivision / 4);
    }
    WriteBytes("dense.mid", MidiFileBytes(1, kDivision, tracks));
    const Outcome o = Run("render " + Path("dense.mid") + " -o " + Path("dense.flac") + " --channels all");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(" to peak at -1.0 dBFS)"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_LE(Db(Peak(ReadFile(Path("dense.flac")).samples)), -1.0 + 1e-3);
  }
}

// Several files into a folder, each under its own name, two at a time: one
// line each and a total; a file that fails is reported and the rest are
// written, with a non-zero exit.
TEST_F(Band, SeveralFilesRenderIntoAFolder) {
  MidiTrack one, two;
  Chord(one, 0, 48, 3, 0);
  Chord(two, 1, 55, 4, kDivision);
  WriteBytes("one.mid", MidiFileBytes(0, kDivision, {one}));
  WriteBytes("two.mid", MidiFileBytes(0, kDivision, {two}));
  Write("bad.mid", "MThd");
  fs::create_directory(Path("out"));
  const Outcome o = Run("render " + Path("one.mid") + " " + Path("bad.mid") + " " + Path("two.mid") + " -o " +
                        Path("out") + "/ --format flac -j 2 --preset pad");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find(Path("out") + "/one.flac: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(Path("out") + "/two.flac: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2 of 3 files rendered into " + Path("out") + "/ in "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2 at a time, 1 failed"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find(Path("bad.mid") + ": failed: kestrafon: "), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(Path("out/bad.flac")));
  for (const char* name : {"one", "two"}) {
    SCOPED_TRACE(name);
    const std::string single = Path(std::string(name) + ".flac");
    ASSERT_EQ(Run("render " + Path(std::string(name) + ".mid") + " -o " + single + " --preset pad").status, 0);
    EXPECT_EQ(ReadFile(Path("out/" + std::string(name) + ".flac")).samples, ReadFile(single).samples);
  }

  struct Refused {
    std::string arguments;
    int status;
    const char* says;
  };
  const Refused refused[] = {
      {Path("one.mid") + " " + Path("two.mid") + " -o " + Path("x.wav"), 2, "several inputs go into a folder"},
      {Path("one.mid") + " -o " + Path("x.wav") + " -j 2", 2, "-j is for several inputs"},
      {Path("one.mid") + " " + Path("out/../one.mid") + " --output-dir " + Path("out"), 1, "would both be written to"},
      {Path("one.mid") + " --output-dir " + Path("none"), 1, "no folder"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.arguments);
    const Outcome bad = Run("render " + r.arguments);
    EXPECT_EQ(bad.status, r.status);
    EXPECT_NE(bad.err.find(r.says), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace kestrafon
