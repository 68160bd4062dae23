#include "plugin/value_texts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>

#include "names/parameter_names.h"
#include "plugin/machine_driver.h"
#include "plugin/parameters.h"
#include "plugin/volume.h"

namespace kestrafon::plugin {
namespace {

namespace kn = kestrafon::names;

constexpr char kDecibels[] = "dB";

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Lower case ASCII, and "×" as "x", so "band-reject x2" names "Band-reject ×2".
std::string Folded(std::string_view text) {
  constexpr std::string_view kTimes = "\xC3\x97";
  std::string folded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kTimes.size()) == kTimes) {
      folded += 'x';
      i += kTimes.size() - 1;
    } else {
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  return folded;
}

// The number a text starts with and the unit after it ("-12 st" gives -12
// and "st"; a leading '+' is allowed, as the signed texts write it).
struct Number {
  double value;
  std::string_view unit;
};
std::optional<Number> NumberOf(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return Number{value, Trimmed(text.substr(static_cast<size_t>(end - text.data())))};
}

bool UnitFits(std::string_view unit, const char* symbol) { return unit.empty() || Folded(unit) == Folded(symbol); }

std::string Decibels(double value, double minimum, double maximum) {
  // Rounded to the tenth shown, so that -0.04 shows 0.0, not -0.0.
  const double tenths = std::round(std::clamp(value, minimum, maximum) * 10.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", tenths == 0.0 ? 0.0 : tenths / 10.0, kDecibels);
  return text;
}

std::optional<double> DecibelsOf(std::string_view text, double minimum, double maximum) {
  const std::optional<Number> n = NumberOf(text);
  if (!n || !UnitFits(n->unit, kDecibels)) return std::nullopt;
  return std::clamp(n->value, minimum, maximum);
}

// The label among `labels` (value minimum + position) that a text names.
std::optional<double> LabelOf(std::string_view text, std::span<const char* const> labels, int32_t minimum) {
  const std::string folded = Folded(Trimmed(text));
  for (size_t i = 0; i < labels.size(); ++i) {
    if (folded == Folded(labels[i])) return minimum + static_cast<double>(i);
  }
  // The value itself, as a host may send it back.
  const std::optional<Number> n = NumberOf(text);
  if (!n || !n->unit.empty() || n->value != std::floor(n->value)) return std::nullopt;
  if (n->value < minimum || n->value >= minimum + static_cast<double>(labels.size())) return std::nullopt;
  return n->value;
}

// The number machine parameter `m` shows for value v ("585 Hz" shows 585).
double Shown(int m, int32_t v, int32_t rate) {
  return NumberOf(kn::ValueText(m, v, rate)).value_or(Number{0.0, {}}).value;
}

// Every numeric text of the English table grows with the value, so the
// value shown nearest to a typed number is found by halving the range; of
// two as near, the lower.
std::optional<double> MachineValueOf(uint32_t machineIndex, std::string_view text, int32_t rate) {
  const int m = static_cast<int>(machineIndex);
  const int32_t minimum = MachineDriver::MinimumOf(machineIndex);
  const int32_t maximum = MachineDriver::MaximumOf(machineIndex);
  const std::span<const char* const> labels = kn::EnumLabels(m);
  if (!labels.empty()) return LabelOf(text, labels, minimum);
  const std::optional<Number> n = NumberOf(text);
  if (!n || !UnitFits(n->unit, kn::UnitSymbol(kn::NameOf(m)->unit))) return std::nullopt;
  int32_t low = minimum, high = maximum;  // the first value shown at or above the number is in [low, high]
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (Shown(m, middle, rate) < n->value) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low > minimum && n->value - Shown(m, low - 1, rate) <= Shown(m, low, rate) - n->value) --low;
  return low;
}

}  // namespace

std::string ValueText(uint32_t index, double value, int32_t samplesPerSecond) {
  if (std::isnan(value)) return "";
  if (index == kOutputPeak) return Decibels(value, kOutputPeakFloorDb, kOutputPeakCeilingDb);
  if (index == kVolume) return Decibels(value, kVolumeMinDb, kVolumeMaxDb);
  if (index == kConcertPitch) return kSwitchTexts[value >= 0.5 ? 1 : 0];
  if (index == kTicksPerBeat || index == kBendRange) {
    const bool bend = index == kBendRange;
    char text[16];
    std::snprintf(text, sizeof text, bend ? "%d st" : "%d",
                  static_cast<int>(bend ? PortValueToInteger(static_cast<float>(value), kBendRangeMin, kBendRangeMax)
                                        : PortValueToInteger(static_cast<float>(value), kTicksPerBeatMin,
                                                             kTicksPerBeatMax)));
    return text;
  }
  if (index == kWheelDestination || index == kPressureDestination) {
    return kDestinationTexts[PortValueToInteger(static_cast<float>(value), 0, kDestinationCount - 1)];
  }
  if (!IsMachineParameter(index)) return "";
  const uint32_t m = index - kFirstMachineParameter;
  const int32_t v =
      PortValueToInteger(static_cast<float>(value), MachineDriver::MinimumOf(m), MachineDriver::MaximumOf(m));
  return kn::ValueText(static_cast<int>(m), v, samplesPerSecond);
}

std::optional<double> ValueOfText(uint32_t index, std::string_view text, int32_t samplesPerSecond) {
  if (index == kOutputPeak) return DecibelsOf(text, kOutputPeakFloorDb, kOutputPeakCeilingDb);
  if (index == kVolume) return DecibelsOf(text, kVolumeMinDb, kVolumeMaxDb);
  if (index == kConcertPitch) return LabelOf(text, kSwitchTexts, 0);
  if (index == kTicksPerBeat) {
    const std::optional<Number> n = NumberOf(text);
    if (!n || !n->unit.empty()) return std::nullopt;
    return PortValueToInteger(static_cast<float>(n->value), kTicksPerBeatMin, kTicksPerBeatMax);
  }
  if (index == kBendRange) {
    const std::optional<Number> n = NumberOf(text);
    if (!n || !UnitFits(n->unit, "st")) return std::nullopt;
    return PortValueToInteger(static_cast<float>(n->value), kBendRangeMin, kBendRangeMax);
  }
  if (index == kWheelDestination || index == kPressureDestination) return LabelOf(text, kDestinationTexts, 0);
  if (!IsMachineParameter(index)) return std::nullopt;
  return MachineValueOf(index - kFirstMachineParameter, text, samplesPerSecond);
}

}  // namespace kestrafon::plugin
