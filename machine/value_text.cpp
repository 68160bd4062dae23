#include "machine/value_text.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/numeric.h"
#include "filter/designs.h"

// The texts are GBK bytes written as escaped literals, each with its UTF-8
// spelling in the comment beside it (host/tools/gen_texts.py writes and
// checks them).

namespace kestrafon {

namespace {

constexpr float kPercentPer127th = 0.78740156f;   // 100/127
constexpr float kTicksPerStep = 0.1f;             // pulse-width rate in tenths of a tick
constexpr float kNotesPerStep = 0.0078125f;       // 1/128: detune in notes
constexpr float kPercentPer128th = 0.78125f;      // 100/128
constexpr float kPercentPer240th = 0.41666666f;   // 100/240
constexpr float kPercentPer64th = 1.5625f;        // 100/64: LFO amounts either side of 64
constexpr long long kTransposeCentre = 64;        // no transposition
constexpr double kEnvAmountCentre = 127.0;        // no filter-envelope amount
constexpr double kLfoAmountCentre = 64.0;         // no LFO amount

constexpr char kPerCent[] = "%2.1f %%";
constexpr char kWholePerCent[] = "%lld %%";
constexpr char kMilliseconds[] = "%lld ms";
constexpr char kHertz[] = "%lld Hz";
constexpr char kTicks[] = "%lld \xbf\xcc";                    // %lld 刻
constexpr char kTenthTicks[] = "%3.1f \xbf\xcc";              // %3.1f 刻
constexpr char kNotes[] = "%lld \xd2\xf4\xb7\xfb";            // %lld 音符
constexpr char kFractionalNotes[] = "%1.3f \xd2\xf4\xb7\xfb";  // %1.3f 音符

// By Waveform number; 8 (the noise source) only ever reaches the second
// oscillator, but both waveform parameters share the list.
constexpr const char* kWaveformNames[] = {
    "\xd5\xfd\xcf\xd2\xb2\xa8",  // 正弦波
    "\xbe\xe2\xb3\xdd\xb2\xa8",  // 锯齿波
    "\xc2\xf6\xb3\xe5",          // 脉冲
    "Fibonac",
    "\xd4\xaa\xd2\xf4 A",        // 元音 A
    "\xd4\xaa\xd2\xf4 I",        // 元音 I
    "HARM",
    "NOIZ",
    "\xd4\xeb\xc9\xf9",          // 噪声
};

// By filter mode: the four designs, then each run as two stages.
constexpr const char* kFilterModeNames[] = {
    "LP", "HP", "BP", "BR", "2x LP", "2x HP", "2x BP", "2x BR",
};

template <std::size_t N>
constexpr bool AllFit(const char* const (&names)[N]) {
  for (const char* name : names) {
    if (std::char_traits<char>::length(name) >= kValueTextSize) return false;
  }
  return true;
}
static_assert(AllFit(kWaveformNames) && AllFit(kFilterModeNames));

// A name, or nothing at all for a value that has none.
template <std::size_t N>
void ShowName(ValueText& valueText, const char* const (&names)[N], int32_t value) {
  if (value < 0 || value >= static_cast<int32_t>(N)) return;
  const char* name = names[value];
  std::memcpy(valueText, name, std::char_traits<char>::length(name) + 1);
}

constexpr unsigned char kGbkLeadByteMin = 0x81;  // first byte of a two-byte character

// A text cut short by the buffer ends after its last whole character, so no
// two-byte character is left half written.
void EndAtWholeCharacter(ValueText& valueText) {
  constexpr int kLastText = kValueTextSize - 1;  // room before the terminator
  int end = 0;
  while (end < kLastText) {
    const int width = static_cast<unsigned char>(valueText[end]) >= kGbkLeadByteMin ? 2 : 1;
    if (end + width > kLastText) break;
    end += width;
  }
  valueText[end] = '\0';
}

// Formats into the buffer, never past it. On mingw this calls the runtime's
// own C99 formatter rather than msvcrt's, which rounds halves and prints %f
// differently, so both builds produce the same digits.
template <typename Number>
void Print(ValueText& valueText, const char* format, Number number) {
#ifdef __MINGW32__
  const int length = __mingw_snprintf(valueText, sizeof valueText, format, number);
#else
  const int length = std::snprintf(valueText, sizeof valueText, format, number);
#endif
  if (length < 0) {
    valueText[0] = '\0';
  } else if (length >= kValueTextSize) {
    EndAtWholeCharacter(valueText);
  }
}

void PrintReal(ValueText& text, const char* format, double number) { Print(text, format, number); }
void PrintWhole(ValueText& text, const char* format, long long number) { Print(text, format, number); }

}  // namespace

const char* DescribeParameterValue(ValueText& valueText, int32_t sampleRate, int32_t index, int32_t value) {
  const double v = value;
  switch (index) {
    case 0:  // wave1
    case 3:  // wave2
      ShowName(valueText, kWaveformNames, value);
      break;
    case 14:  // filterType
      ShowName(valueText, kFilterModeNames, value);
      break;
    case 1:  // pwmDepth
      PrintReal(valueText, kPerCent, v * static_cast<double>(kPercentPer127th));
      break;
    case 2:  // pwmRate
      PrintReal(valueText, kTenthTicks, v * static_cast<double>(kTicksPerStep));
      break;
    case 4:  // transpose; 64-bit so that no value overflows
      PrintWhole(valueText, kNotes, value - kTransposeCentre);
      break;
    case 5:  // detune
      PrintReal(valueText, kFractionalNotes, v * static_cast<double>(kNotesPerStep));
      break;
    case 8:   // attack
    case 9:   // decay
    case 11:  // release
    case 16:  // filterAttack
    case 17:  // filterDecay
    case 19:  // filterRelease
      PrintWhole(valueText, kMilliseconds, value);
      break;
    case 10:  // sustain
    case 18:  // filterSustain
      PrintReal(valueText, kPerCent, v * static_cast<double>(kPercentPer128th));
      break;
    case 12:  // cutoff
      PrintWhole(valueText, kHertz, TruncToInt32(CutoffToHz(sampleRate, value)));
      break;
    case 13:  // resonance
      PrintReal(valueText, kPerCent, v * static_cast<double>(kPercentPer240th));
      break;
    case 15:  // filterEnvAmount
      PrintReal(valueText, kPerCent, (v - kEnvAmountCentre) * static_cast<double>(kPercentPer127th));
      break;
    case 20:  // lfo1Rate
    case 24:  // lfo2Rate
      PrintWhole(valueText, kTicks, value);
      break;
    case 21:  // lfo1Cutoff
    case 22:  // lfo1FilterEnv
    case 23:  // lfo1Vibrato
    case 25:  // lfo2Cutoff
    case 26:  // lfo2FilterEnv
    case 27:  // lfo2Vibrato
      PrintReal(valueText, kPerCent, (v - kLfoAmountCentre) * static_cast<double>(kPercentPer64th));
      break;
    default:  // oscMix, glide, the note, the volume and every other index
      PrintWhole(valueText, kWholePerCent, TruncToInt32(v * static_cast<double>(kPercentPer128th)));
      break;
  }
  return valueText;
}

}  // namespace kestrafon
