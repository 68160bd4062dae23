#include "plugin/ui/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "names/parameter_names.h"
#include "plugin/machine_driver.h"
#include "plugin/parameters.h"
#include "plugin/volume.h"

namespace kestrafon::ui {

namespace kp = plugin;

namespace {
constexpr float kWheelFraction = 0.01f;  // of the range, per notch, for continuous parameters

// Valid only once IsMachineParameter has said yes: below kFirstMachineParameter the unsigned
// subtraction would wrap.
int MachineIndex(uint32_t parameter) { return static_cast<int>(parameter - kp::kFirstMachineParameter); }
}  // namespace

Range RangeOf(uint32_t parameter) {
  if (kp::IsMachineParameter(parameter)) {
    const uint32_t i = parameter - kp::kFirstMachineParameter;
    return {static_cast<float>(kp::MachineDriver::MinimumOf(i)), static_cast<float>(kp::MachineDriver::MaximumOf(i)),
            static_cast<float>(kp::MachineDriver::DefaultOf(i)), true};
  }
  switch (parameter) {
    case kp::kTicksPerBeat:
      return {kp::kTicksPerBeatMin, kp::kTicksPerBeatMax, kp::kTicksPerBeatDefault, true};
    case kp::kVolume:
      return {static_cast<float>(kp::kVolumeMinDb), static_cast<float>(kp::kVolumeMaxDb),
              static_cast<float>(kp::kVolumeDefaultDb), false};
    case kp::kConcertPitch:
      return {0.0f, 1.0f, 1.0f, true};
    case kp::kBendRange:
      return {kp::kBendRangeMin, kp::kBendRangeMax, kp::kBendRangeDefault, true};
    case kp::kWheelDestination:
      return {0.0f, kp::kDestinationCount - 1, kp::kWheelDestinationDefault, true};
    case kp::kPressureDestination:
      return {0.0f, kp::kDestinationCount - 1, kp::kPressureDestinationDefault, true};
    default:
      return {static_cast<float>(kp::kOutputPeakFloorDb), static_cast<float>(kp::kOutputPeakCeilingDb),
              static_cast<float>(kp::kOutputPeakFloorDb), false};
  }
}

const char* NameOf(uint32_t parameter) {
  if (kp::IsMachineParameter(parameter)) return names::NameOf(MachineIndex(parameter))->english;
  switch (parameter) {
    case kp::kTicksPerBeat: return "Ticks per beat";
    case kp::kVolume: return "Volume";
    case kp::kConcertPitch: return "Concert pitch";
    case kp::kBendRange: return "Bend range";
    case kp::kWheelDestination: return "Mod wheel to";
    case kp::kPressureDestination: return "Pressure to";
    default: return "Output peak";
  }
}

const char* DescriptionOf(uint32_t parameter) {
  if (kp::IsMachineParameter(parameter)) return names::NameOf(MachineIndex(parameter))->description;
  switch (parameter) {
    case kp::kTicksPerBeat: return kp::kTicksPerBeatDescription;
    case kp::kVolume: return kp::kVolumeDescription;
    case kp::kConcertPitch: return kp::kConcertPitchDescription;
    case kp::kBendRange: return kp::kBendRangeDescription;
    case kp::kWheelDestination: return kp::kWheelDestinationDescription;
    case kp::kPressureDestination: return kp::kPressureDestinationDescription;
    default: return kp::kOutputPeakDescription;
  }
}

std::string ValueTextOf(uint32_t parameter, float value, double rate) {
  if (kp::IsMachineParameter(parameter)) {
    return names::ValueText(MachineIndex(parameter), static_cast<int32_t>(std::lround(value)),
                            static_cast<int32_t>(rate));
  }
  char text[32];
  switch (parameter) {
    case kp::kTicksPerBeat:
      std::snprintf(text, sizeof text, "%ld ticks", std::lround(value));
      break;
    case kp::kConcertPitch:
      return value >= 0.5f ? "On" : "Off";
    case kp::kBendRange:
      std::snprintf(text, sizeof text, "%ld st", std::lround(value));
      break;
    case kp::kWheelDestination:
    case kp::kPressureDestination:
      return kp::kDestinationTexts[std::clamp<long>(std::lround(value), 0, kp::kDestinationCount - 1)];
    default:
      std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(value));
      break;
  }
  return text;
}

float DraggedValue(const Range& range, float start, double pixels, bool fine) {
  const double span = static_cast<double>(range.maximum) - range.minimum;
  // A 0..128 range dragged 100 units up from 0 gives 100 * 128 / 200 = 64; the fine span gives
  // 6.4, rounded to 6.
  double value = start + pixels * span / (fine ? kFineDragSpan : kDragSpan);
  if (range.integer) value = std::round(value);
  return static_cast<float>(std::clamp(value, static_cast<double>(range.minimum), static_cast<double>(range.maximum)));
}

float SteppedValue(const Range& range, float value, int notches) {
  // A continuous range of -60..0 moves by 0.6 per notch.
  const float step = range.integer ? 1.0f : (range.maximum - range.minimum) * kWheelFraction;
  float next = value + step * static_cast<float>(notches);
  if (range.integer) next = std::round(next);
  return std::clamp(next, range.minimum, range.maximum);
}

float Position(const Range& range, float value) {
  // An empty range would divide by zero below, so its pointer rests at the minimum.
  if (!(range.maximum > range.minimum)) return 0.0f;
  return std::clamp((value - range.minimum) / (range.maximum - range.minimum), 0.0f, 1.0f);
}

}  // namespace kestrafon::ui
