#include "plugin/presets.h"

#include <iterator>

namespace kestrafon::plugin {
namespace {

// The generated entries, then one empty entry so that the table exists
// without presets too.
constexpr Preset kPresets[] = {
#include "kestrafon_presets.inc"
    {},
};

}  // namespace

std::span<const Preset> Presets() { return std::span<const Preset>(kPresets).first(std::size(kPresets) - 1); }

}  // namespace kestrafon::plugin
