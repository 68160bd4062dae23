#include "names/parameter_names.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace kestrafon::names {

namespace {

// The bounds are inclusive. For an enumeration the maximum must stay below its label count, since
// ValueText uses the value as an index into the labels.
struct Entry {
  ParameterName name;
  int32_t minimum;
  int32_t maximum;
};

// In the machine's parameter order; the ranges are the machine's.
constexpr Entry kEntries[kParameterCount] = {
    {{"wave1", "Osc 1 wave", "Oscillator 1", Unit::None, "The cycle oscillator 1 plays."}, 0, 7},
    {{"pwmDepth", "PWM depth", "Oscillator 1", Unit::Percent, "How far the width of oscillator 1's cycle sweeps to and fro."}, 0, 127},
    {{"pwmRate", "PWM rate", "Oscillator 1", Unit::Seconds, "The time of one sweep of oscillator 1's width."}, 1, 254},
    {{"wave2", "Osc 2 wave", "Oscillator 2", Unit::None, "The cycle oscillator 2 plays, or the noise source in its place."}, 0, 8},
    {{"transpose", "Osc 2 transpose", "Oscillator 2", Unit::Semitones, "Oscillator 2's pitch against oscillator 1, in semitones."}, 0, 128},
    {{"detune", "Osc 2 detune", "Oscillator 2", Unit::Semitones, "Oscillator 2 a fraction of a semitone sharp, for beating."}, 0, 128},
    {{"oscMix", "Osc mix", "Mix", Unit::Percent, "The balance between the oscillators: 0 % all oscillator 1, 100 % all oscillator 2."}, 0, 128},
    {{"glide", "Glide", "Glide", Unit::Percent, "How slowly a new note slides from the pitch of the last one; 0 % jumps."}, 0, 128},
    {{"attack", "Attack", "Amplitude envelope", Unit::Milliseconds, "The time the volume takes to rise to full once a note starts."}, 5, 1000},
    {{"decay", "Decay", "Amplitude envelope", Unit::Milliseconds, "The time the volume takes to fall from full to the sustain level."}, 5, 1000},
    {{"sustain", "Sustain", "Amplitude envelope", Unit::Percent, "The level the volume holds while the note is held."}, 0, 128},
    {{"release", "Release", "Amplitude envelope", Unit::Milliseconds, "The time the volume takes to die away once the note ends."}, 10, 1000},
    {{"cutoff", "Cutoff", "Filter", Unit::Hertz, "The filter's corner frequency (at the rate the plugin runs at)."}, 0, 240},
    {{"resonance", "Resonance", "Filter", Unit::Percent, "How much the filter rings at its cutoff."}, 0, 240},
    {{"filterType", "Filter type", "Filter", Unit::None, "Low-, high-, band-pass or band-reject, once or twice (×2, steeper)."}, 0, 7},
    {{"filterEnvAmount", "Filter env amount", "Filter envelope", Unit::Percent, "How far the filter envelope moves the cutoff, up (+) or down (−)."}, 0, 254},
    {{"filterAttack", "Filter attack", "Filter envelope", Unit::Milliseconds, "The time the filter envelope takes to rise once a note starts."}, 5, 5000},
    {{"filterDecay", "Filter decay", "Filter envelope", Unit::Milliseconds, "The time the filter envelope takes to fall to its sustain level."}, 5, 5000},
    {{"filterSustain", "Filter sustain", "Filter envelope", Unit::Percent, "The level the filter envelope holds while the note is held."}, 0, 128},
    {{"filterRelease", "Filter release", "Filter envelope", Unit::Milliseconds, "The time the filter envelope takes to fall once the note ends."}, 5, 5000},
    {{"lfo1Rate", "LFO 1 rate", "LFO 1", Unit::Ticks, "The length of one cycle of LFO 1, in ticks of the host's tempo."}, 1, 254},
    {{"lfo1Cutoff", "LFO 1 to cutoff", "LFO 1", Unit::Percent, "How far LFO 1 moves the cutoff; 0 % none, the sign the direction."}, 0, 128},
    {{"lfo1FilterEnv", "LFO 1 to filter env", "LFO 1", Unit::Percent, "How far LFO 1 changes the filter envelope's depth."}, 0, 128},
    {{"lfo1Vibrato", "LFO 1 vibrato", "LFO 1", Unit::Percent, "How far LFO 1 moves the pitch (vibrato)."}, 0, 128},
    {{"lfo2Rate", "LFO 2 rate", "LFO 2", Unit::Ticks, "The length of one cycle of LFO 2, in ticks of the host's tempo."}, 1, 254},
    {{"lfo2Cutoff", "LFO 2 to cutoff", "LFO 2", Unit::Percent, "How far LFO 2 moves the cutoff; 0 % none, the sign the direction."}, 0, 128},
    {{"lfo2FilterEnv", "LFO 2 to filter env", "LFO 2", Unit::Percent, "How far LFO 2 changes the filter envelope's depth."}, 0, 128},
    {{"lfo2Vibrato", "LFO 2 vibrato", "LFO 2", Unit::Percent, "How far LFO 2 moves the pitch (vibrato)."}, 0, 128},
    {{"note", "Note", "Track", Unit::None, "The note a pattern row plays."}, 1, 255},
    {{"volume", "Track volume", "Track", Unit::Percent, "The loudness of a track's notes."}, 0, 254},
};

// Position is the parameter value. "Noise" must stay last, because EnumLabels drops the final
// entry for oscillator 1.
constexpr const char* kWaveforms[] = {"Sine",    "Saw",     "Pulse", "Fibonacci", "Vowel A",
                                      "Vowel I", "Harmonics", "Noise cycle", "Noise"};
constexpr const char* kFilterModes[] = {"Low-pass",     "High-pass",     "Band-pass",     "Band-reject",
                                        "Low-pass ×2", "High-pass ×2", "Band-pass ×2", "Band-reject ×2"};

// Positions in kEntries. Reordering the table means changing these and the literal case numbers in
// ValueText.
constexpr int kWave1 = 0, kWave2 = 3, kFilterType = 14, kCutoff = 12, kNote = 28;

// The format must take exactly one double; a text longer than 47 characters is cut.
std::string Printed(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so a char above 127 has to become
    // unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The octave and semitone of a pattern note byte, as songs write it: "A-5".
std::string NoteText(int32_t value) {
  // Tested before the split below, which would find semitone 15 in 255 and give no text.
  if (value == 255) return "off";
  static constexpr const char* kSemitones[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                               "F#", "G-", "G#", "A-", "A#", "B-"};
  // The low four bits are the semitone from 1, the high bits the octave: 90 is 0x5A, semitone 10
  // and octave 5, so "A-5". 93 has semitone 13 and gives "".
  const int32_t semitone = value & 15;
  if (semitone < 1 || semitone > 12) return "";
  return std::string(kSemitones[semitone - 1]) + std::to_string(value >> 4);
}

}  // namespace

const ParameterName* NameOf(int index) {
  return index >= 0 && index < kParameterCount ? &kEntries[index].name : nullptr;
}

// The first match in table order wins, so a new name that repeats an earlier one would not be
// found.
int FindByName(std::string_view name) {
  for (int i = 0; i < kParameterCount; ++i) {
    if (SameIgnoringCase(name, kEntries[i].name.field) || SameIgnoringCase(name, kEntries[i].name.english)) {
      return i;
    }
  }
  return -1;
}

const char* UnitSymbol(Unit unit) {
  switch (unit) {
    case Unit::Percent: return "%";
    case Unit::Milliseconds: return "ms";
    case Unit::Seconds: return "s";
    case Unit::Hertz: return "Hz";
    case Unit::Semitones: return "st";
    case Unit::Ticks: return "ticks";
    case Unit::None: break;
  }
  return "";
}

std::span<const char* const> EnumLabels(int index) {
  if (index == kWave1) return {kWaveforms, std::size(kWaveforms) - 1};
  if (index == kWave2) return kWaveforms;
  if (index == kFilterType) return kFilterModes;
  return {};
}

std::string ValueText(int index, int32_t value, int32_t samplesPerSecond) {
  if (index < 0 || index >= kParameterCount) return "";
  const Entry& entry = kEntries[index];
  // This check also keeps the label index below within its array.
  if (value < entry.minimum || value > entry.maximum) return "";
  const std::span<const char* const> labels = EnumLabels(index);
  if (!labels.empty()) return labels[static_cast<std::size_t>(value)];
  if (index == kNote) return NoteText(value);
  if (index == kCutoff) {
    // The filter's own mapping: 55 Hz at 0 up to 4/11 of the rate at 240.
    const double top = samplesPerSecond > 0 ? samplesPerSecond * (4.0 / 11.0) : 55.0;
    return Printed("%.0f Hz", std::trunc(55.0 * std::pow(top / 55.0, value / 240.0)));
  }
  const double v = value;
  // These have a scale or zero point that the unit alone doesn't tell. Transpose and the LFO
  // amounts are centred on 64: transpose 52 is "-12 st", an LFO amount of 96 "+50.0 %". The filter
  // envelope amount is centred on 127, so 0 is "-100.0 %" and 254 "+100.0 %". Detune only goes up,
  // 32 being "+0.250 st".
  switch (index) {
    case 1: return Printed("%.1f %%", v * 100.0 / 127.0);                 // PWM depth
    case 2: return Printed("%.1f s", v * 0.1);                            // one sweep of the width
    case 4: return Printed("%+.0f st", v - 64.0);                          // transpose
    case 5: return Printed("+%.3f st", v / 128.0);                         // detune
    case 13: return Printed("%.1f %%", v * 100.0 / 240.0);                 // resonance
    case 15: return Printed("%+.1f %%", (v - 127.0) * 100.0 / 127.0);      // filter env amount
    case 20: case 24: return Printed("%.0f ticks", v);                     // one LFO cycle
    case 21: case 22: case 23: case 25: case 26: case 27:
      return Printed("%+.1f %%", (v - 64.0) * 100.0 / 64.0);               // LFO amounts
    default: break;
  }
  // Percentages left here count 128 as 100 and drop the fraction: 127 is "99 %", and the track
  // volume's maximum of 254 is "198 %". A new percent parameter with another full scale needs its
  // own case above.
  switch (entry.name.unit) {
    case Unit::Milliseconds: return Printed("%.0f ms", v);
    case Unit::Percent: return Printed("%.0f %%", std::trunc(v * 100.0 / 128.0));
    default: return Printed("%.0f", v);
  }
}

}  // namespace kestrafon::names
