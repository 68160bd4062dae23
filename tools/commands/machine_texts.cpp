/*
 * Puts two views of each parameter side by side: field name, English name and unit from the name
 * tables, and the machine's own texts converted from GBK. PrintInfo walks through the parameters
 * and prints as it goes, while DescribeLine resolves one parameter and one value and returns a
 * line. Both start the session with default settings before ValueWithTexts asks it for a value's
 * text.
 */
#include "tools/commands/machine_texts.h"

#include <cstdio>
#include <span>

#include "emulator/host_emulator.h"
#include "names/gbk.h"
#include "names/parameter_names.h"
#include "tools/songs/note_names.h"
#include "tools/songs/song.h"
#include "tools/songs/text_scan.h"

namespace kestrafon::commands {

namespace {

constexpr int32_t kTextRate = 44100;  // the rate the session starts at, for rate-dependent texts

const char* KindName(int32_t kind) {
  switch (kind) {
    case KF_PARAMETER_NOTE: return "note";
    case KF_PARAMETER_BYTE: return "byte";
    case KF_PARAMETER_WORD: return "word";
    default: return "?";
  }
}

// A parameter the name table does not know is shown by its index, a form ParameterIndex also
// accepts as input.
std::string Field(int index) {
  const names::ParameterName* name = names::NameOf(index);
  return name ? name->field : std::to_string(index);
}

std::string English(int index) {
  const names::ParameterName* name = names::NameOf(index);
  return name ? name->english : "";
}

std::string Range(const session::ParameterInfo& p) {
  return std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
}

// ", unit ms" or "" for a parameter without one.
std::string UnitNote(int index) {
  const names::ParameterName* name = names::NameOf(index);
  const char* unit = name ? names::UnitSymbol(name->unit) : "";
  return *unit ? std::string(", unit ") + unit : std::string();
}

// "100 → 585 Hz  (machine: 585 Hz)"
std::string ValueWithTexts(session::Session& s, int index, int value) {
  // Both texts are made from the same raw value. An empty text of ours is left out together with
  // its arrow, while an empty one from the machine is shown as "no text".
  const std::string ours = names::ValueText(index, value, kTextRate);
  const std::string machine = names::Utf8FromGbk(s.DescribeValue(index, value));
  std::string text = std::to_string(value);
  if (!ours.empty()) text += " → " + ours;
  text += "  (machine: " + (machine.empty() ? std::string("no text") : machine) + ")";
  return text;
}

// Tries the text as a name first and as a number second, so a name made of digits would win over
// the index it spells.
int ParameterIndex(const session::MachineDescription& d, const std::string& parameter) {
  int index = names::FindByName(parameter);
  if (index < 0) {
    const std::optional<int64_t> n = songs::ParseInteger(parameter);
    // The bound is tested on the 64-bit number, before narrowing could turn a huge index into a
    // small valid one.
    if (n && *n >= 0 && *n < static_cast<int64_t>(d.parameters.size())) index = static_cast<int>(*n);
  }
  // Also catches a name the table knows but whose index lies beyond the parameters this machine
  // describes.
  if (index < 0 || index >= static_cast<int>(d.parameters.size())) {
    throw CommandError("unknown parameter '" + parameter + "' (kestrafon info lists them)");
  }
  return index;
}

// Tries a number, then an enumeration label, then, for the note parameter, a note name. The
// parameter's own range is not checked here; DescribeLine does that with the result.
int ValueOf(int index, const std::string& parameter, const std::string& text) {
  if (const std::optional<int64_t> n = songs::ParseInteger(text)) {
    // A number that does not fit 32 bits falls through to the name searches and ends in their
    // error message.
    if (*n >= INT32_MIN && *n <= INT32_MAX) return static_cast<int>(*n);
  }
  const std::span<const char* const> labels = names::EnumLabels(index);
  // A label's position is its value: a match with the third label returns 2.
  for (size_t v = 0; v < labels.size(); ++v) {
    if (songs::SameIgnoringCase(labels[v], text)) return static_cast<int>(v);
  }
  // Note names are tried for this one parameter; elsewhere a text like "C4" is just an unknown
  // value. A failure here throws its own message about note names, not the general one below.
  if (index == emulator::ParameterIndexByName("note")) {
    if (songs::SameIgnoringCase(text, "off")) return songs::kNoteOff;
    if (const std::optional<uint8_t> note = songs::ParseNoteName(text)) return *note;
    throw CommandError(songs::NoteNameProblem(text));
  }
  std::string message = "'" + text + "' is not a value of " + parameter;
  if (!labels.empty()) {
    message += " (a number or one of:";
    for (const char* label : labels) message += std::string(" '") + label + "'";
    message += ")";
  }
  throw CommandError(message);
}

}  // namespace

void PrintInfo(session::Session& s) {
  const session::MachineDescription& d = s.Description();
  s.Start(session::SessionSettings{});
  std::printf("%s (%s) by %s\n", names::Utf8FromGbk(d.fullName).c_str(), names::Utf8FromGbk(d.shortName).c_str(),
              names::Utf8FromGbk(d.author).c_str());
  std::printf("machine kind %d, interface version %d, tracks %d..%d, %d global and %d track parameters\n",
              d.machineKind, d.interfaceVersion, d.minTrackCount, d.maxTrackCount, d.globalParameterCount,
              d.trackParameterCount);
  const std::string commands = names::Utf8FromGbk(d.commandList);
  int number = 0;
  std::printf("commands: %d ", number++);
  // The machine separates its commands with line breaks, and each break starts the next number:
  // "A", break, "B" prints as "0 A, 1 B".
  for (char ch : commands) {
    if (ch == '\n') std::printf(", %d ", number++);
    else std::putchar(ch);
  }
  std::printf("\nattribute: %s (MIDI channel), %d..%d, default %d\n", names::Utf8FromGbk(d.attributeName).c_str(),
              d.attributeMinimum, d.attributeMaximum, d.attributeDefault);
  std::printf("value texts in our units (for %d samples a second) and, in brackets, the machine's own\n", kTextRate);

  std::string group;
  for (size_t i = 0; i < d.parameters.size(); ++i) {
    const int index = static_cast<int>(i);
    const session::ParameterInfo& p = d.parameters[i];
    const names::ParameterName* name = names::NameOf(index);
    // The heading is printed when the group changes, so parameters of one group must be neighbours
    // to share it. A parameter without a name entry stays under the current heading.
    if (name && group != name->group) {
      group = name->group;
      std::printf("\n%s\n", group.c_str());
    }
    std::printf("%2d %-16s %-18s %s  [%s %s, %s%s]\n", index, Field(index).c_str(), English(index).c_str(),
                names::Utf8FromGbk(p.name).c_str(), index < d.globalParameterCount ? "global" : "track",
                KindName(p.kind), Range(p).c_str(), UnitNote(index).c_str());
    if (!p.description.empty() && p.description != p.name) {
      std::printf("   machine's description: %s\n", names::Utf8FromGbk(p.description).c_str());
    }
    std::printf("   default %s; no change %d\n", ValueWithTexts(s, index, p.defaultValue).c_str(), p.noChangeValue);
    const std::span<const char* const> labels = names::EnumLabels(index);
    // An enumeration is printed value by value; for the others the two ends stand for the range.
    if (!labels.empty()) {
      for (int v = p.minimum; v <= p.maximum; ++v) std::printf("     %s\n", ValueWithTexts(s, index, v).c_str());
    } else {
      std::printf("     lowest  %s\n     highest %s\n", ValueWithTexts(s, index, p.minimum).c_str(),
                  ValueWithTexts(s, index, p.maximum).c_str());
    }
  }
}

std::string DescribeLine(session::Session& s, const std::string& parameter, const std::string& text) {
  const session::MachineDescription& d = s.Description();
  const int index = ParameterIndex(d, parameter);
  const int value = ValueOf(index, parameter, text);
  const session::ParameterInfo& p = d.parameters[static_cast<size_t>(index)];
  // Checked before the session is started, so a wrong argument costs no start of the machine.
  if (value < p.minimum || value > p.maximum) {
    throw CommandError(Field(index) + " ranges over " + std::to_string(p.minimum) + ".." +
                       std::to_string(p.maximum) + ", not " + text);
  }
  s.Start(session::SessionSettings{});
  return Field(index) + "  " + names::Utf8FromGbk(p.name) + "  " + English(index) + "  " + Range(p) + "  " +
         ValueWithTexts(s, index, value);
}

}  // namespace kestrafon::commands
