// `kestrafon info` and `kestrafon describe`: the machine's parameters with
// the renderer's English names, units and value texts (names/) beside the
// machine's own GBK texts shown as UTF-8.
#pragma once

#include <string>

#include "tools/commands/command_error.h"
#include "tools/session/session.h"

namespace kestrafon::commands {

// The description, then one block per parameter: field name, the machine's
// name, English name, group, range and unit, the default's text, and every
// value of an enumeration (the lowest and highest of the others).
void PrintInfo(session::Session& session);

// One line for a value of a parameter (field name, English name or index;
// the value as a number, a note name for `note`, or an enumeration label):
//   cutoff  F：截止  Cutoff  0..240  100 → 585 Hz  (machine: 585 Hz)
// Throws CommandError for an unknown parameter or a value outside its range.
std::string DescribeLine(session::Session& session, const std::string& parameter, const std::string& value);

}  // namespace kestrafon::commands
