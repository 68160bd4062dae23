/*
 * Checks the text the machine shows for a parameter value, down to the exact GBK bytes. All calls
 * go through a helper that writes into the one buffer of the process-wide state and reads the
 * sample rate from it, so both outlive a single test. The fixture puts the rate back to 44100
 * before each test, but the buffer keeps its last text, which one test relies on. The tests go
 * from known examples, through values without a name and texts too long for the buffer, to a sweep
 * over extreme indices, values and rates.
 */
#include "machine/value_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "gbk.h"
#include "host/machine_info.h"
#include "machine/shared_state.h"

namespace {

using kestrafon::ProcessSharedState;
using kestrafon::test::Gbk;
using kestrafon::test::Utf8;

// Taken during static initialisation, before any test has described a value.
const std::string kTextAtLoad(ProcessSharedState().valueText, sizeof ProcessSharedState().valueText);

// As the exports describe a value: into the process-wide buffer, at the
// process-wide rate.
const char* DescribeParameterValue(int32_t index, int32_t value) {
  // The rate is read anew at each call. The returned pointer is expected to be the shared buffer
  // itself, so the next description overwrites what it points to.
  kestrafon::SharedState& state = ProcessSharedState();
  return kestrafon::DescribeParameterValue(state.valueText, state.bank.Rate(), index, value);
}

// Copies the text out of the shared buffer, so that it survives later descriptions.
std::string Describe(int32_t index, int32_t value) { return DescribeParameterValue(index, value); }

class ValueText : public testing::Test {
 protected:
  // Some tests leave another rate behind, and the cutoff texts depend on it.
  void SetUp() override { ProcessSharedState().bank.sampleRate = 44100; }
};

struct Example {
  int32_t index;
  int32_t value;
  const char* text;  // UTF-8
};

// At 44100 samples per second.
const Example kExamples[] = {
    {0, 1, "锯齿波"},
    {1, 0, "0.0 %"},
    {1, 127, "100.0 %"},
    {2, 1, "0.1 刻"},
    {2, 254, "25.4 刻"},
    {3, 8, "噪声"},
    {4, 0, "-64 音符"},
    {4, 64, "0 音符"},
    {4, 128, "64 音符"},
    {5, 1, "0.008 音符"},
    {5, 64, "0.500 音符"},
    {5, 128, "1.000 音符"},
    {6, 1, "0 %"},
    {6, 127, "99 %"},
    {6, 128, "100 %"},
    {7, 128, "100 %"},
    {8, 10, "10 ms"},
    {9, 1000, "1000 ms"},
    {10, 128, "100.0 %"},
    {11, 180, "180 ms"},
    {12, 0, "55 Hz"},
    {12, 60, "227 Hz"},
    {12, 120, "939 Hz"},
    {12, 240, "16036 Hz"},
    {13, 120, "50.0 %"},
    {13, 240, "100.0 %"},
    {14, 5, "2x HP"},
    {15, 0, "-100.0 %"},
    {15, 127, "0.0 %"},
    {15, 254, "100.0 %"},
    {16, 5000, "5000 ms"},
    {17, 5, "5 ms"},
    {18, 128, "100.0 %"},
    {19, 5, "5 ms"},
    {20, 10, "10 刻"},
    {21, 0, "-100.0 %"},
    {21, 96, "50.0 %"},
    {22, 128, "100.0 %"},
    {23, 64, "0.0 %"},
    {24, 254, "254 刻"},
    {25, 0, "-100.0 %"},
    {26, 96, "50.0 %"},
    {27, 128, "100.0 %"},
    {28, 128, "100 %"},
    {29, 128, "100 %"},
    {29, 254, "198 %"},
    {30, 128, "100 %"},
    {-1, 128, "100 %"},
    {INT32_MIN, 254, "198 %"},
    // Exact halves round to even, as the C library's %f does.
    {10, 8, "6.2 %"},
    {10, 24, "18.8 %"},
    {21, 68, "6.2 %"},
    {5, 8, "0.062 音符"},
};

// Among the rules the examples pin down: whole percentages are truncated, so 1 of 128, or 0.78 %,
// prints "0 %" and 254 prints "198 %". Cutoff follows a geometric curve, so the middle value 120
// gives 939 Hz, the square root of 55 times 16036. Indices outside the table, such as 30 and -1,
// print in the same form as volume.
TEST_F(ValueText, ExamplesPrintExactly) {
  for (const Example& example : kExamples) {
    EXPECT_EQ(Describe(example.index, example.value), Gbk(example.text))
        << "index " << example.index << " value " << example.value;
  }
}

// Both oscillators use the same nine names. Value 8 is named for index 0 as well, although the
// maximum of wave1 in the parameter table is 7.
TEST_F(ValueText, NamesEveryWaveformAndFilterMode) {
  const char* const waveforms[] = {"正弦波", "锯齿波", "脉冲", "Fibonac", "元音 A",
                                   "元音 I", "HARM",   "NOIZ", "噪声"};
  const char* const modes[] = {"LP", "HP", "BP", "BR", "2x LP", "2x HP", "2x BP", "2x BR"};
  for (int32_t value = 0; value < static_cast<int32_t>(std::size(waveforms)); ++value) {
    EXPECT_EQ(Describe(0, value), Gbk(waveforms[value])) << "wave1 " << value;
    EXPECT_EQ(Describe(3, value), Gbk(waveforms[value])) << "wave2 " << value;
  }
  for (int32_t value = 0; value < static_cast<int32_t>(std::size(modes)); ++value) {
    // These names are plain ASCII, which has the same bytes in GBK, so no conversion is needed.
    EXPECT_EQ(Describe(14, value), modes[value]) << "filter mode " << value;
  }
}

// A value without a name must not touch the buffer. The cases include the first value past each
// list, 9 for the waveforms and 8 for the filter modes, as well as negative and extreme ones. The
// text left behind may come from a different parameter, as when volume's "100 %" stays after an
// unnamed waveform.
TEST_F(ValueText, ValueWithoutNameLeavesThePreviousText) {
  struct Case {
    int32_t index, value;    // described first
    int32_t unnamedIndex, unnamedValue;
    const char* text;        // what both calls return
  };
  const Case cases[] = {
      {14, 2, 14, 9, "BP"},
      {0, 3, 3, 200, "Fibonac"},
      {29, 128, 0, 9, "100 %"},
      {12, 240, 14, 8, "16036 Hz"},
      {4, 0, 3, -1, "-64 音符"},
      {14, 0, 14, INT32_MIN, "LP"},
      {3, 8, 0, INT32_MAX, "噪声"},
  };
  for (const Case& c : cases) {
    const std::string first = Describe(c.index, c.value);
    EXPECT_EQ(first, Gbk(c.text));
    // Compares addresses, not characters: even without a new text the call returns the shared
    // buffer.
    EXPECT_EQ(DescribeParameterValue(c.unnamedIndex, c.unnamedValue), ProcessSharedState().valueText);
    EXPECT_EQ(std::string(ProcessSharedState().valueText), first)
        << "index " << c.unnamedIndex << " value " << c.unnamedValue;
  }
}

TEST_F(ValueText, BufferIsEmptyUntilTheFirstText) {
  // Compares every byte of the buffer, including those after the terminator, with zero. The copy
  // dates from static initialisation, so it does not matter which tests ran before.
  EXPECT_EQ(kTextAtLoad, std::string(sizeof ProcessSharedState().valueText, '\0'));
}

// The upper end of the cutoff scales with the rate, 16036 × 48000 / 44100 being about 17454, while
// the lower end stays at 55 Hz. Going back to 44100 shows that no earlier rate is remembered.
TEST_F(ValueText, CutoffFollowsTheMostRecentSampleRate) {
  ProcessSharedState().bank.sampleRate = 48000;
  EXPECT_EQ(Describe(12, 240), "17454 Hz");
  EXPECT_EQ(Describe(12, 0), "55 Hz");
  ProcessSharedState().bank.sampleRate = 44100;
  EXPECT_EQ(Describe(12, 240), "16036 Hz");
}

// Texts too long for the buffer end after their last whole character.
TEST_F(ValueText, OverlongTextIsCutAtAWholeCharacter) {
  // At most 15 bytes of text fit before the terminator, and a Chinese character takes two.
  // INT32_MIN - 64 is -2147483712, which shows that the offset is applied in more than 32 bits;
  // its 11 characters, a space and two Chinese characters need 16 bytes, so the last character is
  // dropped whole, leaving 14.
  const Example cases[] = {
      {4, INT32_MIN, "-2147483712 音"},     // 16 bytes wanted
      {4, -999999999, "-1000000063 音"},
      {5, INT32_MAX, "16777215.992 音"},    // 17 bytes wanted
      {5, INT32_MIN, "-16777216.000 "},     // no room for the first character
      {4, INT32_MAX, "2147483583 音符"},    // just fits
  };
  for (const Example& example : cases) {
    EXPECT_EQ(Describe(example.index, example.value), Gbk(example.text))
        << "index " << example.index << " value " << example.value;
  }
}

TEST_F(ValueText, CutoffOutsideItsRangeStaysAFiniteNumber) {
  // Beyond 32-bit range (and at a rate of 0, before any reset) the
  // conversion lands on the most negative integer, like every other
  // out-of-range conversion of the machine.
  EXPECT_EQ(Describe(12, 1000), "-2147483648 Hz");
  EXPECT_EQ(Describe(12, -240), "0 Hz");
  // With a rate of 0 the upper end of the curve is 0 Hz: 240 prints 0, value 0 still prints the
  // lower end, and anything below 0 grows past the integer range.
  ProcessSharedState().bank.sampleRate = 0;
  EXPECT_EQ(Describe(12, 0), "55 Hz");
  EXPECT_EQ(Describe(12, 240), "0 Hz");
  EXPECT_EQ(Describe(12, -1), "-2147483648 Hz");
}

// Every in-range value of every parameter gives a text of at most 10 bytes.
TEST_F(ValueText, InRangeTextsAreShortAndComplete) {
  for (int32_t index = 0; index < 30; ++index) {
    const KfParameterDescriptor& parameter = *kestrafon::machineInfo.parameterTable[index];
    // The limits come from the machine's own table and both are included. The longest texts are
    // those like "1.000 音符", with 5 digits and point, a space and 4 bytes of GBK.
    for (int32_t value = parameter.minimum; value <= parameter.maximum; ++value) {
      const std::string text = Describe(index, value);
      EXPECT_FALSE(text.empty()) << "index " << index << " value " << value;
      EXPECT_LE(text.size(), 10u) << "index " << index << " value " << value;
    }
  }
}

// Whatever the index, value and rate, the text ends inside the buffer and
// holds only whole GBK characters.
TEST_F(ValueText, EveryIndexAndValueStaysInTheBuffer) {
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -2000000000, -1000000000, -999999999,
                                 -128000000, -100000000, -10000000, -65536, -1000, -129,
                                 65535, 65536, 100000, 10000000, 128000000, 1000000000,
                                 2000000000, INT32_MAX - 1, INT32_MAX};
  // Adds every value from just below zero to 5001, one past the largest maximum in the table,
  // 5000.
  for (int32_t value = -128; value <= 5001; ++value) values.push_back(value);
  for (int32_t rate : {44100, 0, -1, 192000, INT32_MAX}) {
    ProcessSharedState().bank.sampleRate = rate;
    // Goes two below and three above the valid indices 0 to 29.
    for (int32_t index = -2; index <= 32; ++index) {
      for (int32_t value : values) {
        const char* text = DescribeParameterValue(index, value);
        ASSERT_EQ(text, ProcessSharedState().valueText);
        // The search is limited to the buffer, so a missing terminator is found without reading
        // beyond it. The assertion has to come before Utf8, which reads up to the terminator.
        const void* end = std::memchr(text, '\0', sizeof ProcessSharedState().valueText);
        ASSERT_NE(end, nullptr) << "index " << index << " value " << value << " rate " << rate;
        EXPECT_NO_THROW(Utf8(text)) << "index " << index << " value " << value;
      }
    }
  }
}

}  // namespace
