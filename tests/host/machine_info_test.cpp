/*
 * Compares the constant description that the host reads from the machine with values written out
 * by hand. Expected Chinese texts are spelled in UTF-8 and turned into GBK by iconv before the
 * comparison, so a wrong escape in the machine's literals shows up as a byte difference. The
 * parameter table is checked by a parameterised test whose integer indexes both kExpected and
 * machineInfo.parameterTable, so the two must keep the same order. The about text is cut into
 * lines first, and separate tests then check different lines of it.
 */
#include "host/machine_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "gbk.h"

namespace {

using kestrafon::machineInfo;
using kestrafon::test::Gbk;
using kestrafon::test::Utf8;

// Keeps empty lines, so n line feeds give n + 1 lines: an empty text gives one empty line, and
// "a\n" gives "a" and "". Splitting byte by byte is sound for GBK because the second byte of a
// character is at least 0x40 and cannot equal the line feed, 0x0A.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

TEST(MachineInfo, DescribesAnEightTrackSoundSource) {
  EXPECT_EQ(machineInfo.machineKind, 1);
  EXPECT_EQ(machineInfo.interfaceVersion, 15);
  EXPECT_EQ(machineInfo.flags, 0);
  EXPECT_EQ(machineInfo.minTrackCount, 1);
  EXPECT_EQ(machineInfo.maxTrackCount, 8);
  // The 28 global and 2 track parameters together make the 30 rows of kExpected.
  EXPECT_EQ(machineInfo.globalParameterCount, 28);
  EXPECT_EQ(machineInfo.trackParameterCount, 2);
  EXPECT_NE(machineInfo.parameterTable, nullptr);
  EXPECT_EQ(machineInfo.attributeCount, 1);
  EXPECT_NE(machineInfo.attributeTable, nullptr);
  EXPECT_STREQ(machineInfo.fullName, "Tovrel Kestrafon II");
  EXPECT_STREQ(machineInfo.shortName, "Kestrafon II");
  EXPECT_STREQ(machineInfo.author, "Tovrel");
  EXPECT_EQ(machineInfo.reserved, nullptr);
}

TEST(MachineInfo, CommandListNamesAboutThenReset) {
  ASSERT_NE(machineInfo.commandList, nullptr);
  // One string holds both commands, separated by a line feed, so their order is part of the
  // expected bytes.
  EXPECT_EQ(std::string(machineInfo.commandList), Gbk("关于...\n初始化"));
}

TEST(MachineInfo, MidiChannelAttribute) {
  ASSERT_NE(machineInfo.attributeTable, nullptr);
  // Each pointer on the way to the name is asserted before it is followed, so a null ends the test
  // instead of crashing the whole run.
  const KfAttributeDescriptor* attribute = machineInfo.attributeTable[0];
  ASSERT_NE(attribute, nullptr);
  ASSERT_NE(attribute->name, nullptr);
  EXPECT_EQ(std::string(attribute->name), Gbk("Midi 通道"));
  EXPECT_EQ(attribute->minimum, 0);
  EXPECT_EQ(attribute->maximum, 16);
  EXPECT_EQ(attribute->defaultValue, 0);
}

// One row per parameter, in table order. In every row noChange lies outside minimum to maximum, so
// it cannot be mistaken for a real value: release runs from 10 to 1000 and uses 65535, attack runs
// from 5 to 1000 and uses 0. The note's default of 0 is likewise below its minimum of 1.
struct ExpectedParameter {
  // Used just to label the test instance; it is not compared with the table.
  const char* field;
  int32_t kind;
  const char* name;         // UTF-8
  const char* description;  // UTF-8
  int32_t minimum, maximum, noChange, flags, defaultValue;
};

// The parameter table as the host must see it, texts in their UTF-8 spelling.
const ExpectedParameter kExpected[] = {
    {"wave1", 2, "波形 1", "波形 1", 0, 7, 255, 2, 1},
    {"pwmDepth", 2, "PWM 深度", "PWM 深度", 0, 127, 255, 2, 0},
    {"pwmRate", 2, "PWM 速率", "PWM 速率", 1, 254, 255, 2, 254},
    {"wave2", 2, "波形 2", "波形 2", 0, 8, 255, 2, 1},
    {"transpose", 2, "转调", "转调", 0, 128, 255, 2, 64},
    {"detune", 2, "失谐", "", 0, 128, 255, 2, 0},
    {"oscMix", 2, "Osc-混音", "Osc-混音", 0, 128, 255, 2, 1},
    {"glide", 2, "滑音", "Glide in ticks", 0, 128, 255, 2, 0},
    {"attack", 3, "起始", "Attack in ms", 5, 1000, 0, 2, 10},
    {"decay", 3, "衰减", "Decay in ms", 5, 1000, 0, 2, 10},
    {"sustain", 2, "持续", "持续", 0, 128, 255, 2, 128},
    {"release", 3, "释放", "Release in ms", 10, 1000, 65535, 2, 180},
    {"cutoff", 2, "F：截止", "F：截止", 0, 240, 255, 2, 240},
    {"resonance", 2, "F：共鸣", "F：共鸣", 0, 240, 255, 2, 0},
    {"filterType", 2, "F：类型", "F：类型", 0, 7, 255, 2, 0},
    {"filterEnvAmount", 2, "F：包络", "F：包络", 0, 254, 255, 2, 127},
    {"filterAttack", 3, "F：起始", "F：起始", 5, 5000, 0, 2, 5},
    {"filterDecay", 3, "F：衰减", "F：衰减", 5, 5000, 0, 2, 5},
    {"filterSustain", 2, "F：持续", "F：持续", 0, 128, 255, 2, 128},
    {"filterRelease", 3, "F：释放", "F：释放", 5, 5000, 0, 2, 5},
    {"lfo1Rate", 2, "L1：频率", "L1：频率", 1, 254, 255, 2, 10},
    {"lfo1Cutoff", 2, "L1：截止", "L1: Cutoff", 0, 128, 255, 2, 64},
    {"lfo1FilterEnv", 2, "L1：滤波包络", "L1: FilterEnv", 0, 128, 255, 2, 64},
    {"lfo1Vibrato", 2, "L1：振动", "L1: Vibrato", 0, 128, 255, 2, 64},
    {"lfo2Rate", 2, "L2：频率", "L2：频率", 1, 254, 255, 2, 10},
    {"lfo2Cutoff", 2, "L2：截止", "L2：截止", 0, 128, 255, 2, 64},
    {"lfo2FilterEnv", 2, "L2：滤波包络", "L2：滤波包络", 0, 128, 255, 2, 64},
    {"lfo2Vibrato", 2, "L2：振动", "L2：振动", 0, 128, 255, 2, 64},
    {"note", 0, "Note", "Note", 1, 255, 0, 0, 0},
    {"volume", 2, "音量", "音量", 0, 254, 255, 2, 128},
};

class ParameterDescriptor : public testing::TestWithParam<int> {};

TEST_P(ParameterDescriptor, MatchesTheParameterTable) {
  const ExpectedParameter& want = kExpected[GetParam()];
  const KfParameterDescriptor* got = machineInfo.parameterTable[GetParam()];
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->kind, want.kind);
  ASSERT_NE(got->name, nullptr);
  // An empty description, as detune has, must still be a valid pointer to an empty string, because
  // std::string cannot be built from null.
  ASSERT_NE(got->description, nullptr);
  EXPECT_EQ(std::string(got->name), Gbk(want.name));
  EXPECT_EQ(std::string(got->description), Gbk(want.description));
  EXPECT_EQ(got->minimum, want.minimum);
  EXPECT_EQ(got->maximum, want.maximum);
  EXPECT_EQ(got->noChangeValue, want.noChange);
  EXPECT_EQ(got->flags, want.flags);
  EXPECT_EQ(got->defaultValue, want.defaultValue);
}

// Range excludes its end, so the indices are 0 to 29 and a row added to kExpected gets its own
// test without further changes.
INSTANTIATE_TEST_SUITE_P(EveryParameter, ParameterDescriptor,
                         testing::Range(0, static_cast<int>(std::size(kExpected))),
                         [](const testing::TestParamInfo<int>& info) {
                           // Gives names such as "0_wave1" and "28_note". The index keeps them
                           // unique even if two rows shared a field name.
                           return std::to_string(info.param) + "_" + kExpected[info.param].field;
                         });

// Ties the counts the host relies on to the number of rows checked above: 28 + 2 = 30. The first
// track parameter is then at index 28, right after global indices 0 to 27.
TEST(ParameterTable, HoldsAllGlobalThenTrackParameters) {
  ASSERT_EQ(machineInfo.globalParameterCount + machineInfo.trackParameterCount,
            static_cast<int32_t>(std::size(kExpected)));
  // The track group starts with the note, the only parameter of kind 0.
  EXPECT_EQ(machineInfo.parameterTable[machineInfo.globalParameterCount]->kind, 0);
}

TEST(AboutText, HasSixteenLinesAndNoFinalLineFeed) {
  const std::string text = kestrafon::aboutText;
  EXPECT_EQ(Lines(text).size(), 16u);
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // The converted text is discarded; Convert throws if the bytes are invalid or end in the middle
  // of a character.
  EXPECT_NO_THROW(Utf8(text)) << "every byte belongs to a whole GBK character";
}

TEST(AboutText, FixedLinesMatchTheirSpelling) {
  const std::vector<std::string> lines = Lines(kestrafon::aboutText);
  ASSERT_EQ(lines.size(), 16u);
  const char* const fixed[] = {
      "Tovrel Kestrafon 2！",
      "(错误修正版 II)",
      "",
      "此发生器是 Pellmoor 性能提高修正版！合作愉快！",
      "",
      "",
      "你可以给我发送你喜欢的东西(现金，DSP 书籍，电子",
      "配件，明信片)来支持我：",
      "",
  };
  for (size_t i = 0; i < std::size(fixed); ++i) {
    EXPECT_EQ(lines[i], Gbk(fixed[i])) << "line " << i + 1;
  }
  EXPECT_EQ(lines[13], "") << "line 14";
  EXPECT_EQ(lines[14], Gbk("你也可以通过电子邮件来提建议：")) << "line 15";
}

TEST(AboutText, AuthorAddressAndMailAreFictional) {
  const std::vector<std::string> lines = Lines(kestrafon::aboutText);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[9], "Tovrel");
  for (int i = 10; i <= 12; ++i) EXPECT_FALSE(lines[i].empty()) << "address line " << i + 1;
  const std::string& mail = lines[15];
  const std::string reservedDomain = ".invalid";
  // Keeps the subtraction below from wrapping around: a mail line shorter than the 8 characters of
  // ".invalid" would give a huge start position and make substr throw.
  ASSERT_GT(mail.size(), reservedDomain.size());
  EXPECT_NE(mail.find('@'), std::string::npos);
  EXPECT_EQ(mail.substr(mail.size() - reservedDomain.size()), reservedDomain);
}

TEST(AboutText, CaptionIsTheAboutCommand) {
  // The same words as the first entry of commandList, without the line feed that ends it there.
  EXPECT_EQ(std::string(kestrafon::aboutCaption), Gbk("关于..."));
}

}  // namespace
