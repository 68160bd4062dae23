// Scale and keyboard-map files: what they say, the pitches they give the
// notes, and the messages a malformed file gets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tuning/scala.h"

namespace kestrafon::tuning {
namespace {

double Hertz(const NotePitches& p, int note) { return 440.0 * std::exp2(*p[static_cast<size_t>(note)] / 12.0); }
double Cents(double f, double g) { return 1200.0 * std::log2(f / g); }

Scale ScaleOf(const std::string& text) {
  std::string error;
  const std::optional<Scale> s = ParseScale(text, "test.scl", error);
  EXPECT_TRUE(s) << error;
  return s.value_or(Scale{"", {1200.0}});
}

NotePitches PitchesOfText(const std::string& scl, const std::string* kbm = nullptr) {
  std::string error;
  std::optional<KeyboardMap> map;
  if (kbm) {
    map = ParseKeyboardMap(*kbm, "test.kbm", error);
    EXPECT_TRUE(map) << error;
  }
  const std::optional<NotePitches> p = PitchesOf(ScaleOf(scl), map ? &*map : nullptr, "test.kbm", error);
  EXPECT_TRUE(p) << error;
  return p.value_or(NotePitches{});
}

std::string EqualSteps(int n) {
  std::string text = "! equal.scl\n" + std::to_string(n) + "-tone equal\n " + std::to_string(n) + "\n!\n";
  for (int k = 1; k <= n; ++k) text += std::to_string(1200.0 * k / n) + "\n";
  return text;
}

// Without a map note 60 is degree 0 and note 69 sounds at 440 Hz: in 19
// equal steps note 70 is one step above 440 Hz (456.35 Hz, within 0.5 cent
// of 456.25) and note 88, 19 steps above, is 880 Hz.
TEST(Tuning, NineteenEqualStepsWithoutAMap) {
  const NotePitches p = PitchesOfText(EqualSteps(19));
  // (the file's cents have six decimals)
  EXPECT_NEAR(Hertz(p, 69), 440.0, 1e-9);
  EXPECT_NEAR(Cents(Hertz(p, 70), 440.0 * std::exp2(1.0 / 19.0)), 0.0, 1e-5);
  EXPECT_LT(std::fabs(Cents(Hertz(p, 70), 456.25)), 0.5);
  EXPECT_NEAR(Hertz(p, 88), 880.0, 1e-9);
  EXPECT_NEAR(Cents(Hertz(p, 60), 440.0 * std::exp2(-9.0 / 19.0)), 0.0, 1e-5);
}

// Twelve equal steps give the machine's own semitones: note n is n − 69.
TEST(Tuning, TwelveEqualStepsAreSemitones) {
  const NotePitches p = PitchesOfText(EqualSteps(12));
  for (int note = 0; note < 128; ++note) EXPECT_NEAR(*p[static_cast<size_t>(note)], note - 69.0, 1e-12) << note;
}

// A just major scale in ratios on the white keys, the black keys unmapped,
// A above middle C at 440 Hz: every key plays its ratio over C (264 Hz).
TEST(Tuning, JustScaleOnTheWhiteKeys) {
  const std::string scl =
      "! just.scl\r\n!\r\nJust major\r\n 7\r\n!\r\n 9/8\r\n 5/4 major third\r\n 4/3\r\n 3/2\r\n 5/3\r\n 15/8\r\n 2\r\n";
  const std::string kbm =
      "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n! the pattern\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
  const NotePitches p = PitchesOfText(scl, &kbm);
  struct Key {
    int note;
    double ratio;
  };
  for (const Key k : {Key{60, 1.0}, Key{62, 9.0 / 8}, Key{64, 5.0 / 4}, Key{65, 4.0 / 3}, Key{67, 3.0 / 2},
                      Key{69, 5.0 / 3}, Key{71, 15.0 / 8}, Key{72, 2.0}, Key{57, 5.0 / 6}, Key{48, 0.5}}) {
    EXPECT_NEAR(Cents(Hertz(p, k.note), 264.0 * k.ratio), 0.0, 1e-6) << k.note;
  }
  for (const int black : {61, 63, 66, 68, 70, 49}) EXPECT_FALSE(p[static_cast<size_t>(black)]) << black;
}

// The map's range, a reference elsewhere, an entry beyond the scale's
// size, entries missing at the end, and a linear map (size 0).
TEST(Tuning, KeyboardMapRangeReferenceAndWideEntries) {
  const std::string kbm = "4\n50\n70\n60\n62\n300\n12\n0\n14\n7\n";  // fourth entry missing: unmapped
  const NotePitches p = PitchesOfText(EqualSteps(12), &kbm);
  EXPECT_FALSE(p[49]);
  EXPECT_FALSE(p[71]);
  EXPECT_NEAR(Hertz(p, 62), 300.0, 1e-9);                 // degree 7: the reference
  EXPECT_NEAR(Cents(Hertz(p, 60), 300.0), -700.0, 1e-9);  // degree 0
  EXPECT_NEAR(Cents(Hertz(p, 61), 300.0), 700.0, 1e-9);   // degree 14, in the next period
  EXPECT_FALSE(p[63]);                                     // the missing entry
  EXPECT_NEAR(Cents(Hertz(p, 64), 300.0), 500.0, 1e-9);   // the next pattern: degree 0 + 12
  const std::string linear = "0\n0\n127\n62\n62\n100\n0\n";
  const NotePitches q = PitchesOfText(EqualSteps(19), &linear);
  EXPECT_NEAR(Cents(Hertz(q, 81), 100.0), 1200.0, 1e-9);
}

struct Malformed {
  const char* what;
  const char* text;
  bool map;
  const char* message;
};

TEST(Tuning, MalformedFilesNameTheFileLineAndValue) {
  const Malformed cases[] = {
      {"empty", "", false, "bad.scl: no description line: a scale file is a description, a count, then the pitches"},
      {"no count", "! c\nname\n", false, "bad.scl: no degree count after the description"},
      {"count", "name\ntwelve\n", false, "bad.scl:2: 'twelve' is not a degree count: a whole number 1 to 4096"},
      {"count zero", "name\n0\n", false, "bad.scl:2: '0' is not a degree count: a whole number 1 to 4096"},
      {"short", "name\n3\n100.0\n2/1\n", false, "bad.scl: the count says 3 degrees, the file ends after 2"},
      {"pitch", "name\n2\n100.0\nfifth\n", false,
       "bad.scl:4: 'fifth' is not a pitch: a pitch is cents with a '.' (701.955) or a ratio of whole numbers (3/2)"},
      {"cents", "name\n1\n1.2.3\n", false, "bad.scl:3: '1.2.3' is not a pitch: cents are a number such as 701.955"},
      {"denominator", "name\n2\n3/0\n2/1\n", false,
       "bad.scl:3: '3/0' is not a pitch: a ratio needs a denominator above 0"},
      {"negative ratio", "name\n1\n-2/1\n", false, "bad.scl:3: '-2/1' is not a pitch: a ratio must be above 0"},
      {"blank", "name\n2\n\n2/1\n", false, "bad.scl:3: a blank line where degree 1 should be"},
      {"period", "name\n1\n1/1\n", false,
       "bad.scl:3: the last degree is the period the scale repeats at and must be above 1/1, not '1/1'"},
      {"extra", "name\n1\n2/1\n3/1\n", false, "bad.scl:4: '3/1' is more than the 1 degrees the count says"},
      {"map size", "twelve\n", true, "bad.kbm:1: 'twelve' is not the map's size: a whole number 0 to 4096"},
      {"first", "12\n-1\n", true, "bad.kbm:2: '-1' is not the first note to retune: a whole number 0 to 127"},
      {"last", "12\n60\n59\n", true, "bad.kbm:3: '59' is not the last note to retune: a whole number 60 to 127"},
      {"middle", "! m\n12\n0\n127\n128\n", true, "bad.kbm:5: '128' is not the middle note: a whole number 0 to 127"},
      {"frequency", "0\n0\n127\n60\n69\n-440\n", true,
       "bad.kbm:6: '-440' is not the reference frequency: hertz above 0, up to 1000000"},
      {"frequency word", "0\n0\n127\n60\n69\nA\n", true,
       "bad.kbm:6: 'A' is not the reference frequency: hertz above 0, up to 1000000"},
      {"short map", "0\n0\n127\n60\n69\n", true, "bad.kbm: ends before the reference frequency"},
      {"octave", "1\n0\n127\n60\n69\n440\n", true, "bad.kbm: ends before the formal octave's degree"},
      {"entry", "2\n0\n127\n60\n60\n440\n2\n0\n-3\n", true,
       "bad.kbm:9: '-3' is not a map entry: a degree 0 to 1048576, or x for a key that plays nothing"},
      {"entries", "1\n0\n127\n60\n60\n440\n1\n0\n1\n", true,
       "bad.kbm:9: '1' is more than the 1 entries the map's size says"},
  };
  for (const Malformed& c : cases) {
    std::string error;
    const bool read = c.map ? ParseKeyboardMap(c.text, "bad.kbm", error).has_value()
                            : ParseScale(c.text, "bad.scl", error).has_value();
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
  std::string error;
  const std::optional<KeyboardMap> map =
      ParseKeyboardMap("12\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n", "black.kbm", error);
  ASSERT_TRUE(map) << error;
  EXPECT_FALSE(PitchesOf(ScaleOf(EqualSteps(12)), &*map, "black.kbm", error));
  EXPECT_EQ(error, "black.kbm:5: the reference note 69 is a key the map leaves unmapped");
}

// The logarithm agrees with the C library's to within a few units in the
// last place, and is exact at powers of two.
TEST(Tuning, Log2) {
  for (const double x : {1.0, 2.0, 0.5, 1024.0, 3.0, 1.5, 5.0 / 4, 0.7071, 1e-300, 1e300, 440.0 / 3.0}) {
    EXPECT_NEAR(Log2(x), std::log2(x), 4e-16 * std::fmax(1.0, std::fabs(std::log2(x)))) << x;
  }
  EXPECT_EQ(Log2(8.0), 3.0);
  EXPECT_TRUE(std::isnan(Log2(0.0)));
  EXPECT_TRUE(std::isnan(Log2(-1.0)));
}

}  // namespace
}  // namespace kestrafon::tuning
