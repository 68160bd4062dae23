// A MIDI file played as an instrument is: the pitch wheel, the mod wheel,
// controllers bound with --cc, and tuning files, each measured in the
// rendered sound; a file whose controllers stay at rest renders the same
// samples as one without them. Run as a user runs the renderer.
#include <cmath>
#include <string>
#include <vector>

#include "support/audio.h"
#include "tools/command_fixture.h"
#include "tools/midi_bytes.h"

namespace kestrafon {
namespace {

using testing::MidiFileBytes;
using testing::MidiTrack;

constexpr uint16_t kDivision = 96;  // 120 beats per minute: a beat is 22050 samples at 44100
constexpr int kRate = 44100;
// A sine alone, at the machine's own level: one pitch, easy to measure.
const std::string kSine = " --set wave1=0 --set oscMix=0 --gain 0";

double Cents(double f, double g) { return 1200.0 * std::log2(f / g); }

// Note `note` held four beats on channel 1, with `during` sent a beat in.
std::vector<uint8_t> HeldNote(int note, std::initializer_list<std::initializer_list<uint8_t>> during = {}) {
  MidiTrack t;
  t.Event(0, {0x90, static_cast<uint8_t>(note), 100});
  uint32_t delta = kDivision;
  for (const auto& bytes : during) {
    t.Event(delta, bytes);
    delta = 0;
  }
  t.Event(delta + 3 * kDivision, {0x80, static_cast<uint8_t>(note), 0});
  return MidiFileBytes(0, kDivision, {t});
}

class Playing : public Command {
 protected:
  // Renders `bytes` with `options`; the sound from two beats in (a second).
  std::vector<float> Render(const std::vector<uint8_t>& bytes, const std::string& options) {
    WriteBytes("in.mid", bytes);
    const Outcome o = Run("render " + Path("in.mid") + " -o " + Path("out.wav") + options);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<float> x = ReadAudio(Path("out.wav"));
    return std::vector<float>(x.begin() + std::min<size_t>(x.size(), kRate), x.end());
  }
  double Frequency(const std::vector<uint8_t>& bytes, const std::string& options) {
    const std::vector<float> x = Render(bytes, options);
    return kestrafon::testing::MeasureFrequency(x, 0, kRate / 2, kRate);
  }
};

// The wheel at its ends bends note 69 (440 Hz) two semitones either way.
TEST_F(Playing, PitchWheelBendsByTwoSemitones) {
  EXPECT_NEAR(Cents(Frequency(HeldNote(69, {{0xE0, 0x7F, 0x7F}}), kSine), 440.0), 200.0, 0.5);
  EXPECT_NEAR(Cents(Frequency(HeldNote(69, {{0xE0, 0x00, 0x00}}), kSine), 440.0), -200.0, 0.5);
}

// The mod wheel at its top: the vibrato swings 50 cents either way.
TEST_F(Playing, ModWheelAddsVibrato) {
  std::vector<float> x = Render(HeldNote(69, {{0xB0, 1, 127}}), kSine);
  x.resize(kRate);  // the held note, not its release
  EXPECT_NEAR(kestrafon::testing::VibratoDepthCents(kestrafon::testing::PeriodFrequencies(x, 0, kRate)), 50.0, 1.5);
}

// A chord of 392 and 587 Hz with the upper key pressed, its pressure to
// vibrato: the pressed note swings 50 cents, the other holds its pitch.
// Each note is measured where the other is filtered away: the render less
// the render of the other note alone on the same voice.
TEST_F(Playing, KeyPressureMovesOnlyItsNote) {
  const auto chord = [](std::vector<uint8_t> first, std::vector<uint8_t> second, bool press) {
    MidiTrack t;
    t.Event(0, {0x90, first[0], 100});
    if (!second.empty()) t.Event(0, {0x90, second[0], 100});
    t.Event(kDivision, {0xA0, 74, static_cast<uint8_t>(press ? 127 : 0)});
    t.Event(3 * kDivision, {0xB0, 123, 0});
    return MidiFileBytes(0, kDivision, {t});
  };
  const std::string options = kSine + " --pressure-to vibrato";
  const auto depth = [](std::vector<float> x, const std::vector<float>& less) {
    for (size_t i = 0; i < x.size(); ++i) x[i] -= less[i];
    x.resize(kRate);  // the held chord, not its release
    return kestrafon::testing::VibratoDepthCents(kestrafon::testing::PeriodFrequencies(x, 0, kRate));
  };
  EXPECT_NEAR(depth(Render(chord({67}, {74}, true), options), Render(chord({67}, {}, false), options)), 50.0, 1.5);
  EXPECT_LT(depth(Render(chord({74}, {67}, true), options), Render(chord({74}, {}, true), options)), 1.0);
  EXPECT_EQ(Render(chord({67}, {74}, true), kSine), Render(chord({67}, {74}, false), kSine))
      << "pressure goes nowhere by default";
}

// Controllers at rest (the wheel centred, mod wheel, pressure, key
// pressure at 0, a reset) change nothing: the same samples as without them.
TEST_F(Playing, ControllersAtRestLeaveTheSamples) {
  const std::vector<float> plain = Render(HeldNote(60), "");
  const std::vector<float> rest =
      Render(HeldNote(60, {{0xE0, 0x00, 0x40}, {0xB0, 1, 0}, {0xD0, 0}, {0xA0, 60, 0}, {0xB0, 121, 0}}), "");
  EXPECT_EQ(plain, rest);
}

// --cc 74=cutoff: controller 74 at 0 closes the filter over a sine an
// octave above it; without the binding controller 74 does nothing.
TEST_F(Playing, BoundControllerMovesItsControl) {
  const double open = kestrafon::testing::Rms(Render(HeldNote(69, {{0xB0, 74, 0}}), kSine), 0, kRate);
  const double closed = kestrafon::testing::Rms(Render(HeldNote(69, {{0xB0, 74, 0}}), kSine + " --cc 74=cutoff"), 0, kRate);
  EXPECT_LT(closed, open / 8);
}

// 19 equal steps: note 70 one step above 440 Hz (within 0.5 cent of
// 456.25 Hz), note 88 at 880 Hz. A just scale on the white keys plays its
// ratios over C (264 Hz).
TEST_F(Playing, TuningFilesGiveTheirPitches) {
  std::string nineteen = "! 19.scl\n19 equal steps\n 19\n";
  for (int k = 1; k <= 19; ++k) nineteen += std::to_string(1200.0 * k / 19) + "\n";
  Write("19.scl", nineteen);
  const std::string tuned = kSine + " --tuning " + Path("19.scl");
  EXPECT_NEAR(Cents(Frequency(HeldNote(70), tuned), 440.0 * std::exp2(1.0 / 19)), 0.0, 0.1);
  EXPECT_LT(std::fabs(Cents(Frequency(HeldNote(70), tuned), 456.25)), 0.5);
  EXPECT_NEAR(Cents(Frequency(HeldNote(88), tuned), 880.0), 0.0, 0.1);

  Write("just.scl", "! just.scl\nJust major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n");
  Write("white.kbm", "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
  const std::string just = kSine + " --tuning " + Path("just.scl") + " --keyboard-map " + Path("white.kbm");
  for (const auto& [note, ratio] : {std::pair{60, 1.0}, std::pair{64, 5.0 / 4}, std::pair{67, 3.0 / 2},
                                    std::pair{69, 5.0 / 3}, std::pair{71, 15.0 / 8}}) {
    EXPECT_NEAR(Cents(Frequency(HeldNote(note), just), 264.0 * ratio), 0.0, 0.5) << note;
  }
  EXPECT_EQ(kestrafon::testing::Peak(Render(HeldNote(61), just), 0, kRate), 0.0) << "a black key plays nothing";
}

struct Refused {
  const char* options;
  int status;
  const char* message;
};

TEST_F(Playing, BadTuningAndBindingsAreRefused) {
  Write("bad.scl", "bad\n2\n100.0\nfifth\n");
  Write("x.kbm", "12\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n");
  Write("ok.scl", "ok\n1\n2/1\n");
  WriteBytes("in.mid", HeldNote(60));
  const Refused cases[] = {
      {"--tuning {bad}", 1, "bad.scl:4: 'fifth' is not a pitch"},
      {"--tuning {ok} --keyboard-map {x}", 1, "x.kbm:5: the reference note 69 is a key the map leaves unmapped"},
      {"--tuning {none}", 1, "none.scl"},
      {"--keyboard-map {x}", 2, "--keyboard-map requires --tuning"},
      {"--cc 64=cutoff", 2, "--cc takes CC=CONTROL"},
      {"--cc 74", 2, "--cc takes CC=CONTROL"},
      {"--cc 74=brightness", 2, "no control 'brightness'"},
      {"--pressure-to wobble", 2, "--pressure-to: wobble not in {cutoff,lfo-cutoff,off,vibrato}"},
  };
  for (const Refused& c : cases) {
    std::string options = c.options;
    // The files' places are written in braces, which no folder name of
    // the fixture holds, so a path put in never matches a later word.
    for (const auto& [word, file] : {std::pair{"{bad}", "bad.scl"}, std::pair{"{ok}", "ok.scl"},
                                     std::pair{"{x}", "x.kbm"}, std::pair{"{none}", "none.scl"}}) {
      const size_t at = options.find(word);
      if (at != std::string::npos) options.replace(at, std::string(word).size(), Path(file));
    }
    const Outcome o = Run("render " + Path("in.mid") + " -o " + Path("out.wav") + " " + options);
    EXPECT_EQ(o.status, c.status) << c.options << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.options << "\n" << o.err;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.options;
  }
}

}  // namespace
}  // namespace kestrafon
