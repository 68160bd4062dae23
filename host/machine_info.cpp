#include "host/machine_info.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

// The texts are GBK bytes written as escaped literals, each with its UTF-8
// spelling in the comment beside it. host/tools/gen_texts.py writes a
// literal from its spelling and, with --check, verifies every one of them.

namespace kestrafon {
namespace {

// ---- Parameter names and descriptions --------------------------------------

constexpr char kWave1[] = "\xb2\xa8\xd0\xce 1";                           // 波形 1
constexpr char kPwmDepth[] = "PWM \xc9\xee\xb6\xc8";                       // PWM 深度
constexpr char kPwmRate[] = "PWM \xcb\xd9\xc2\xca";                        // PWM 速率
constexpr char kWave2[] = "\xb2\xa8\xd0\xce 2";                           // 波形 2
constexpr char kTranspose[] = "\xd7\xaa\xb5\xf7";                         // 转调
constexpr char kDetune[] = "\xca\xa7\xd0\xb3";                            // 失谐
constexpr char kOscMix[] = "Osc-\xbb\xec\xd2\xf4";                         // Osc-混音
constexpr char kGlide[] = "\xbb\xac\xd2\xf4";                             // 滑音
constexpr char kAttack[] = "\xc6\xf0\xca\xbc";                            // 起始
constexpr char kDecay[] = "\xcb\xa5\xbc\xf5";                             // 衰减
constexpr char kSustain[] = "\xb3\xd6\xd0\xf8";                           // 持续
constexpr char kRelease[] = "\xca\xcd\xb7\xc5";                           // 释放
constexpr char kCutoff[] = "F\xa3\xba\xbd\xd8\xd6\xb9";                   // F：截止
constexpr char kResonance[] = "F\xa3\xba\xb9\xb2\xc3\xf9";                // F：共鸣
constexpr char kFilterType[] = "F\xa3\xba\xc0\xe0\xd0\xcd";               // F：类型
constexpr char kFilterEnvAmount[] = "F\xa3\xba\xb0\xfc\xc2\xe7";          // F：包络
constexpr char kFilterAttack[] = "F\xa3\xba\xc6\xf0\xca\xbc";             // F：起始
constexpr char kFilterDecay[] = "F\xa3\xba\xcb\xa5\xbc\xf5";              // F：衰减
constexpr char kFilterSustain[] = "F\xa3\xba\xb3\xd6\xd0\xf8";            // F：持续
constexpr char kFilterRelease[] = "F\xa3\xba\xca\xcd\xb7\xc5";            // F：释放
constexpr char kLfo1Rate[] = "L1\xa3\xba\xc6\xb5\xc2\xca";                // L1：频率
constexpr char kLfo1Cutoff[] = "L1\xa3\xba\xbd\xd8\xd6\xb9";              // L1：截止
constexpr char kLfo1FilterEnv[] = "L1\xa3\xba\xc2\xcb\xb2\xa8\xb0\xfc\xc2\xe7";  // L1：滤波包络
constexpr char kLfo1Vibrato[] = "L1\xa3\xba\xd5\xf1\xb6\xaf";             // L1：振动
constexpr char kLfo2Rate[] = "L2\xa3\xba\xc6\xb5\xc2\xca";                // L2：频率
constexpr char kLfo2Cutoff[] = "L2\xa3\xba\xbd\xd8\xd6\xb9";              // L2：截止
constexpr char kLfo2FilterEnv[] = "L2\xa3\xba\xc2\xcb\xb2\xa8\xb0\xfc\xc2\xe7";  // L2：滤波包络
constexpr char kLfo2Vibrato[] = "L2\xa3\xba\xd5\xf1\xb6\xaf";             // L2：振动
constexpr char kNote[] = "Note";
constexpr char kVolume[] = "\xd2\xf4\xc1\xbf";                            // 音量

// The descriptions that differ from their names. Detune's is the empty text.
constexpr char kNoDescription[] = "";
constexpr char kGlideInTicks[] = "Glide in ticks";
constexpr char kAttackInMs[] = "Attack in ms";
constexpr char kDecayInMs[] = "Decay in ms";
constexpr char kReleaseInMs[] = "Release in ms";
constexpr char kLfo1CutoffEnglish[] = "L1: Cutoff";
constexpr char kLfo1FilterEnvEnglish[] = "L1: FilterEnv";
constexpr char kLfo1VibratoEnglish[] = "L1: Vibrato";

// ---- Parameter table -------------------------------------------------------

constexpr int32_t kNoteKind = KF_PARAMETER_NOTE;
constexpr int32_t kByte = KF_PARAMETER_BYTE;
constexpr int32_t kWord = KF_PARAMETER_WORD;
constexpr int32_t kNoteFlags = 0;
constexpr int32_t kFlags = 2;  // every parameter but the note

// The 28 global parameters in the order of their GlobalValues fields, then
// the 2 track parameters.
// kind, name, description, minimum, maximum, no-change value, flags, default
constexpr KfParameterDescriptor kParameters[] = {
    {kByte, kWave1, kWave1, 0, 7, 255, kFlags, 1},
    {kByte, kPwmDepth, kPwmDepth, 0, 127, 255, kFlags, 0},
    {kByte, kPwmRate, kPwmRate, 1, 254, 255, kFlags, 254},
    {kByte, kWave2, kWave2, 0, 8, 255, kFlags, 1},  // 8: the noise source
    {kByte, kTranspose, kTranspose, 0, 128, 255, kFlags, 64},
    {kByte, kDetune, kNoDescription, 0, 128, 255, kFlags, 0},
    {kByte, kOscMix, kOscMix, 0, 128, 255, kFlags, 1},
    {kByte, kGlide, kGlideInTicks, 0, 128, 255, kFlags, 0},
    {kWord, kAttack, kAttackInMs, 5, 1000, 0, kFlags, 10},
    {kWord, kDecay, kDecayInMs, 5, 1000, 0, kFlags, 10},
    {kByte, kSustain, kSustain, 0, 128, 255, kFlags, 128},
    {kWord, kRelease, kReleaseInMs, 10, 1000, 65535, kFlags, 180},
    {kByte, kCutoff, kCutoff, 0, 240, 255, kFlags, 240},
    {kByte, kResonance, kResonance, 0, 240, 255, kFlags, 0},
    {kByte, kFilterType, kFilterType, 0, 7, 255, kFlags, 0},
    {kByte, kFilterEnvAmount, kFilterEnvAmount, 0, 254, 255, kFlags, 127},
    {kWord, kFilterAttack, kFilterAttack, 5, 5000, 0, kFlags, 5},
    {kWord, kFilterDecay, kFilterDecay, 5, 5000, 0, kFlags, 5},
    {kByte, kFilterSustain, kFilterSustain, 0, 128, 255, kFlags, 128},
    {kWord, kFilterRelease, kFilterRelease, 5, 5000, 0, kFlags, 5},
    {kByte, kLfo1Rate, kLfo1Rate, 1, 254, 255, kFlags, 10},
    {kByte, kLfo1Cutoff, kLfo1CutoffEnglish, 0, 128, 255, kFlags, 64},
    {kByte, kLfo1FilterEnv, kLfo1FilterEnvEnglish, 0, 128, 255, kFlags, 64},
    {kByte, kLfo1Vibrato, kLfo1VibratoEnglish, 0, 128, 255, kFlags, 64},
    {kByte, kLfo2Rate, kLfo2Rate, 1, 254, 255, kFlags, 10},
    {kByte, kLfo2Cutoff, kLfo2Cutoff, 0, 128, 255, kFlags, 64},
    {kByte, kLfo2FilterEnv, kLfo2FilterEnv, 0, 128, 255, kFlags, 64},
    {kByte, kLfo2Vibrato, kLfo2Vibrato, 0, 128, 255, kFlags, 64},
    {kNoteKind, kNote, kNote, 1, 255, 0, kNoteFlags, 0},
    {kByte, kVolume, kVolume, 0, 254, 255, kFlags, 128},
};

constexpr int32_t kGlobalParameterCount = 28;
constexpr int32_t kTrackParameterCount = 2;
static_assert(std::size(kParameters) == kGlobalParameterCount + kTrackParameterCount);

template <std::size_t... I>
constexpr std::array<const KfParameterDescriptor*, sizeof...(I)> AddressesOfParameters(
    std::index_sequence<I...>) {
  return {&kParameters[I]...};
}

constexpr std::array<const KfParameterDescriptor*, std::size(kParameters)> kParameterTable =
    AddressesOfParameters(std::make_index_sequence<std::size(kParameters)>());

// ---- Attribute, commands, names --------------------------------------------

constexpr char kMidiChannelName[] = "Midi \xcd\xa8\xb5\xc0";  // Midi 通道
constexpr KfAttributeDescriptor kMidiChannel = {kMidiChannelName, 0, 16, 0};  // 0: every channel
constexpr const KfAttributeDescriptor* kAttributeTable[] = {&kMidiChannel};

// Command 0 shows the About box, command 1 resets the machine.
constexpr char kCommandList[] = "\xb9\xd8\xd3\xda...\n\xb3\xf5\xca\xbc\xbb\xaf";  // 关于...\n初始化

constexpr int32_t kSoundSource = 1;  // reads no audio input
constexpr int32_t kInterfaceVersion = 15;

}  // namespace

constinit const KfMachineInfo machineInfo = {
    .machineKind = kSoundSource,
    .interfaceVersion = kInterfaceVersion,
    .flags = 0,
    .minTrackCount = 1,
    .maxTrackCount = KF_MAX_TRACKS,
    .globalParameterCount = kGlobalParameterCount,
    .trackParameterCount = kTrackParameterCount,
    .parameterTable = kParameterTable.data(),
    .attributeCount = static_cast<int32_t>(std::size(kAttributeTable)),
    .attributeTable = kAttributeTable,
    .fullName = "Tovrel Kestrafon II",
    .shortName = "Kestrafon II",
    .author = "Tovrel",
    .commandList = kCommandList,
    .reserved = nullptr,
};

// ---- About box -------------------------------------------------------------

// Lines 10 to 13 (name and postal address) and line 16 (e-mail) are made up:
// the street, town and country do not exist, and the .invalid domain can
// never receive mail.
constinit const char aboutText[] =
    "Tovrel Kestrafon 2\xa3\xa1\n"  // Tovrel Kestrafon 2！
    "(\xb4\xed\xce\xf3\xd0\xde\xd5\xfd\xb0\xe6 II)\n"  // (错误修正版 II)
    "\n"
    "\xb4\xcb\xb7\xa2\xc9\xfa\xc6\xf7\xca\xc7 Pellmoor \xd0\xd4\xc4\xdc\xcc\xe1\xb8\xdf\xd0\xde\xd5\xfd\xb0\xe6\xa3\xa1\xba\xcf\xd7\xf7\xd3\xe4\xbf\xec\xa3\xa1\n"  // 此发生器是 Pellmoor 性能提高修正版！合作愉快！
    "\n"
    "\n"
    "\xc4\xe3\xbf\xc9\xd2\xd4\xb8\xf8\xce\xd2\xb7\xa2\xcb\xcd\xc4\xe3\xcf\xb2\xbb\xb6\xb5\xc4\xb6\xab\xce\xf7(\xcf\xd6\xbd\xf0\xa3\xac" "DSP \xca\xe9\xbc\xae\xa3\xac\xb5\xe7\xd7\xd3\n"  // 你可以给我发送你喜欢的东西(现金，DSP 书籍，电子
    "\xc5\xe4\xbc\xfe\xa3\xac\xc3\xf7\xd0\xc5\xc6\xac)\xc0\xb4\xd6\xa7\xb3\xd6\xce\xd2\xa3\xba\n"  // 配件，明信片)来支持我：
    "\n"
    "Tovrel\n"
    "Imaginary Lane 0\n"
    "00000 Nowhereville\n"
    "Fictionland\n"
    "\n"
    "\xc4\xe3\xd2\xb2\xbf\xc9\xd2\xd4\xcd\xa8\xb9\xfd\xb5\xe7\xd7\xd3\xd3\xca\xbc\xfe\xc0\xb4\xcc\xe1\xbd\xa8\xd2\xe9\xa3\xba\n"  // 你也可以通过电子邮件来提建议：
    "tovrel@kestrafon.invalid";

constinit const char aboutCaption[] = "\xb9\xd8\xd3\xda...";  // 关于...

}  // namespace kestrafon
