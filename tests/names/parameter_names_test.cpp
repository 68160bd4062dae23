/*
 * Checks the lookup of parameters by name and the wording of their values for display. FindByName
 * turns a name into an index, or -1, and that index is what ValueText, EnumLabels and NameOf take.
 * Values outside a parameter's range give empty text instead of an error.
 */
#include "names/parameter_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrafon::names {
namespace {

struct TextCase {
  const char* field;
  int32_t value;
  int32_t rate;
  const char* text;
};

TEST(ValueText, EachParameterInItsUnit) {
  // The rate matters to cutoff alone here: 240 reads 16036 Hz at 44100 and 17454 Hz at 48000, in
  // proportion to the rate. Whole percentages are cut, not rounded, so oscMix 1, which is 0.78 %,
  // reads 0 %.
  const TextCase cases[] = {
      {"wave1", 1, 44100, "Saw"},
      {"wave2", 8, 44100, "Noise"},
      {"pwmDepth", 127, 44100, "100.0 %"},
      {"pwmRate", 254, 44100, "25.4 s"},
      {"transpose", 0, 44100, "-64 st"},
      {"transpose", 64, 44100, "+0 st"},
      {"detune", 64, 44100, "+0.500 st"},
      {"oscMix", 1, 44100, "0 %"},
      {"oscMix", 128, 44100, "100 %"},
      {"attack", 10, 44100, "10 ms"},
      {"cutoff", 0, 44100, "55 Hz"},
      {"cutoff", 100, 44100, "585 Hz"},
      {"cutoff", 240, 44100, "16036 Hz"},
      {"cutoff", 240, 48000, "17454 Hz"},
      {"resonance", 120, 44100, "50.0 %"},
      {"filterType", 7, 44100, "Band-reject ×2"},
      {"filterEnvAmount", 0, 44100, "-100.0 %"},
      {"filterEnvAmount", 254, 44100, "+100.0 %"},
      {"filterRelease", 5000, 44100, "5000 ms"},
      {"lfo1Rate", 10, 44100, "10 ticks"},
      {"lfo2Vibrato", 96, 44100, "+50.0 %"},
      {"note", 0x5A, 44100, "A-5"},
      {"note", 255, 44100, "off"},
      {"volume", 254, 44100, "198 %"},
  };
  for (const TextCase& c : cases) {
    const int index = FindByName(c.field);
    ASSERT_GE(index, 0) << c.field;
    EXPECT_EQ(ValueText(index, c.value, c.rate), c.text) << c.field << " " << c.value;
  }
}

TEST(ValueText, OutsideTheRangeOrTheTableIsEmpty) {
  EXPECT_EQ(ValueText(FindByName("wave1"), 8, 44100), "");  // noise is oscillator 2's alone
  EXPECT_EQ(ValueText(FindByName("cutoff"), 241, 44100), "");
  EXPECT_EQ(ValueText(FindByName("attack"), 4, 44100), "");
  // An index of -1 is what a failed FindByName returns, so the two calls can be chained without a
  // check between them.
  EXPECT_EQ(ValueText(-1, 0, 44100), "");
  EXPECT_EQ(ValueText(kParameterCount, 0, 44100), "");
}

TEST(Names, FoundByFieldOrEnglishNameInAnyCase) {
  EXPECT_EQ(FindByName("cutoff"), 12);
  EXPECT_EQ(FindByName("CUTOFF"), 12);
  EXPECT_EQ(FindByName("Filter type"), 14);
  EXPECT_EQ(FindByName("filterenvamount"), 15);
  // The whole name has to match; a leading part of one is not enough.
  EXPECT_EQ(FindByName("cutof"), -1);
  EXPECT_STREQ(NameOf(12)->english, "Cutoff");
  EXPECT_STREQ(UnitSymbol(NameOf(12)->unit), "Hz");
  // NameOf returns null past the end of the table, so its result needs a check before use when the
  // index is not known to be good.
  EXPECT_EQ(NameOf(30), nullptr);
}

TEST(Names, EnumerationsListEveryValue) {
  EXPECT_EQ(EnumLabels(FindByName("wave1")).size(), 8u);
  EXPECT_EQ(EnumLabels(FindByName("wave2")).size(), 9u);
  EXPECT_EQ(EnumLabels(FindByName("filterType")).size(), 8u);
  // An empty list marks a parameter whose values are numbers and not named choices.
  EXPECT_TRUE(EnumLabels(FindByName("cutoff")).empty());
}

}  // namespace
}  // namespace kestrafon::names
