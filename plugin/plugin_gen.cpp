// Writes what the plugin takes from the machine's description and from the
// preset files at build time:
//
//   kestrafon_plugin_gen PRESETS_INC LV2_BUNDLE_DIR [PRESET_FILE...]
//
// PRESETS_INC is the table plugin/presets.cpp compiles (every format lists
// the presets from it); LV2_BUNDLE_DIR gets manifest.ttl, kestrafon.ttl and
// presets.ttl. The LV2 ports are those the framework's LV2 wrapper connects,
// in its order (audio out, events in, one control port per parameter, then
// the event output to the window),
// with the symbols the hand-written plugin had, so saved sessions and
// presets keep loading. Port names are the English names, with the
// machine's own texts (GBK turned into UTF-8) as the Chinese translation.
//
// Preset files are read by the renderer's own reader: the describing name
// is the preset's label, parameters a preset does not name take their
// defaults.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/machine_info.h"
#include "kestrafon/version.h"
#include "machine/value_text.h"
#include "names/gbk.h"
#include "names/parameter_names.h"
#include "plugin/parameters.h"
#include "plugin/volume.h"
#include "tools/songs/phrases.h"
#include "tools/songs/song.h"

namespace kestrafon::plugin {
namespace {

// Text that does not convert ends the whole program with exit status 1, so callers can use the
// result unchecked and the build stops instead of carrying on with broken Chinese text. The
// returned string is a copy, independent of the buffer behind gbk.
std::string Utf8FromGbk(const char* gbk) {
  const std::optional<std::string> text = names::ExactUtf8FromGbk(gbk);
  if (!text) {
    std::fprintf(stderr, "kestrafon_plugin_gen: text is not GBK: %s\n", gbk);
    std::exit(1);
  }
  return *text;
}

// Makes a one-line Turtle string literal. Bytes of UTF-8 characters go through as they are, since
// Turtle files are UTF-8; CString is the counterpart for C++ source, where they are escaped.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    // The backslash goes in first and the character itself follows at the end of the loop, so a"b
    // becomes "a\"b". A line feed is replaced as a whole, hence the continue.
    if (c == '"' || c == '\\') q += '\\';
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q += c;
  }
  return q + "\"";
}

// The index is the machine's own, 0..27, not the plugin's parameter index, which is one higher
// because the output meter comes first. It is not range-checked.
const KfParameterDescriptor& Parameter(uint32_t index) { return *machineInfo.parameterTable[index]; }

// Units of the port values. The per-cent units convert to per cent by the
// factor the machine's own value texts use.
const char* UnitOf(const std::string& symbol) {
  static const std::map<std::string, const char*> units = {
      {"attack", "units:ms"},         {"decay", "units:ms"},
      {"release", "units:ms"},        {"filterAttack", "units:ms"},
      {"filterDecay", "units:ms"},    {"filterRelease", "units:ms"},
      {"oscMix", "kf:per128"},        {"glide", "kf:per128"},
      {"sustain", "kf:per128"},       {"filterSustain", "kf:per128"},
      {"pwmDepth", "kf:per127"},      {"resonance", "kf:per240"},
      {kVolumeSymbol, "units:db"},    {kOutputPeakSymbol, "units:db"},
      {"lfo1Rate", "kf:tick"},        {"lfo2Rate", "kf:tick"},
      {kBendRangeSymbol, "units:semitone12TET"},
  };
  auto it = units.find(symbol);
  return it == units.end() ? nullptr : it->second;
}

// Host views show scale point labels in place of the machine's numbers;
// the cutoff's hertz depend on the rate the plugin runs at, and a Turtle
// file is written once, so its labels are those at 48 kHz.
constexpr int32_t kRateForLabels = 48000;

// Times: hosts give them a logarithmic slider.
bool IsTime(names::Unit unit) {
  return unit == names::Unit::Milliseconds || unit == names::Unit::Seconds || unit == names::Unit::Ticks;
}
// The port's number is already the value in its unit (milliseconds,
// ticks): the unit says it, no labels are needed.
bool HasUnitOfItsOwn(names::Unit unit) { return unit == names::Unit::Milliseconds || unit == names::Unit::Ticks; }

// The factor is kept as text so that exactly these digits reach the Turtle file, with no rounding
// by stream formatting.
struct PerCentUnit {
  const char* name;
  int full;
  const char* factor;  // 100 / full, as the machine's value texts take it
};
// 0.78125 is exactly 100 / 128, so 64 converts to 50 per cent. The other two are approximations:
// 127 × 0.78740156 and 240 × 0.41666666 come out a hair below 100.
constexpr PerCentUnit kPerCentUnits[] = {
    {"kf:per128", 128, "0.78125"},
    {"kf:per127", 127, "0.78740156"},
    {"kf:per240", 240, "0.41666666"},
};

struct Port {
  std::string symbol;
  std::string name;
  std::string chineseName;  // "" when there is none
  std::string comment;
  std::string chineseComment;  // "" when there is none
  double minimum = 0, maximum = 0, defaultValue = 0;
  bool output = false;
  bool integer = true;
  bool toggled = false;
  bool logarithmic = false;
  std::vector<std::pair<int, std::pair<std::string, std::string>>> scalePoints;  // value, English, Chinese ("" for none)
};

// Sets only what every port has. The flags and scale points keep the defaults of Port, and
// ParameterPorts changes them afterwards where a port differs.
Port MakePort(std::string symbol, std::string name, std::string chineseName, std::string comment,
              double minimum, double maximum, double defaultValue) {
  Port p;
  p.symbol = std::move(symbol);
  p.name = std::move(name);
  p.chineseName = std::move(chineseName);
  p.comment = std::move(comment);
  p.minimum = minimum;
  p.maximum = maximum;
  p.defaultValue = defaultValue;
  return p;
}

std::vector<Port> ParameterPorts() {
  std::vector<Port> ports;
  Port peak = MakePort(kOutputPeakSymbol, "Output peak", "", kOutputPeakDescription,
            kOutputPeakFloorDb, kOutputPeakCeilingDb, kOutputPeakFloorDb);
  peak.output = true;
  peak.integer = false;
  ports.push_back(peak);
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
    const KfParameterDescriptor& d = Parameter(i);
    const names::ParameterName& english = *names::NameOf(static_cast<int>(i));
    Port p = MakePort(english.field, english.english, Utf8FromGbk(d.name), english.description, d.minimum,
                      d.maximum, d.defaultValue);
    p.chineseComment = Utf8FromGbk(d.description);
    // Some of the machine's descriptions are English already.
    const bool chinese = std::any_of(p.chineseComment.begin(), p.chineseComment.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (p.chineseComment == p.chineseName || !chinese) p.chineseComment.clear();
    const auto labels = names::EnumLabels(static_cast<int>(i));
    p.logarithmic = IsTime(english.unit);
    if (!labels.empty()) {
      for (int v = d.minimum; v <= d.maximum; ++v) {
        ValueText text = {};  // the names do not depend on the rate
        p.scalePoints.push_back(
            {v, {labels[static_cast<size_t>(v)],
                 Utf8FromGbk(DescribeParameterValue(text, 0, static_cast<int32_t>(i), v))}});
      }
    } else if (!HasUnitOfItsOwn(english.unit)) {
      // A value that means something else (64 is 0 st) is labelled, every
      // one, with the text the other formats show for it.
      for (int v = d.minimum; v <= d.maximum; ++v) {
        p.scalePoints.push_back({v, {names::ValueText(static_cast<int>(i), v, kRateForLabels), ""}});
      }
    }
    ports.push_back(p);
  }
  ports.push_back(MakePort(kTicksPerBeatSymbol, "Ticks per beat", "",
                           kTicksPerBeatDescription,
                           kTicksPerBeatMin, kTicksPerBeatMax, kTicksPerBeatDefault));
  Port volume = MakePort(kVolumeSymbol, "Volume", "", kVolumeDescription,
                         kVolumeMinDb, kVolumeMaxDb, kVolumeDefaultDb);
  volume.integer = false;
  ports.push_back(volume);
  Port pitch = MakePort(kConcertPitchSymbol, "Concert pitch", "",
                        kConcertPitchDescription, 0,
                        1, 1);
  pitch.toggled = true;
  ports.push_back(pitch);
  ports.push_back(MakePort(kBendRangeSymbol, "Bend range", "", kBendRangeDescription,
                           kBendRangeMin, kBendRangeMax, kBendRangeDefault));
  const auto destination = [](const char* symbol, const char* name, const char* comment, int32_t value) {
    Port p = MakePort(symbol, name, "", comment, 0, kDestinationCount - 1, value);
    for (int v = 0; v < kDestinationCount; ++v) p.scalePoints.push_back({v, {kDestinationTexts[v], ""}});
    return p;
  };
  ports.push_back(destination(kWheelDestinationSymbol, "Mod wheel to",
                              kWheelDestinationDescription, kWheelDestinationDefault));
  ports.push_back(destination(kPressureDestinationSymbol, "Pressure to", kPressureDestinationDescription,
                              kPressureDestinationDefault));
  return ports;
}

std::string PluginTtl() {
  std::ostringstream t;
  t << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
       "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
       "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
       "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
       "@prefix kf: <urn:tovrel:kestrafon-ii:> .\n"
       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
       "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
       "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
       "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
       "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
       "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
       "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
       "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
       "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n"
       "# Written by kestrafon_plugin_gen from the machine's description.\n\n";

  for (const PerCentUnit& u : kPerCentUnits) {
    const std::string full = std::to_string(u.full);
    std::string label = "per cent, ";
    label.append(full).append(" = 100 %");
    t << u.name << "\n"
      << "\ta units:Unit ;\n"
      << "\trdfs:label " << Quoted(label) << " ;\n"
      << "\tunits:symbol \"/" << full << "\" ;\n"
      << "\tunits:render \"%.0f/" << full << "\" ;\n"
      << "\tunits:conversion [\n\t\ta units:Conversion ;\n\t\tunits:factor " << u.factor
      << " ;\n\t\tunits:to units:pc\n\t] .\n\n";
  }

  t << "kf:out\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n\trdfs:label \"Out\" .\n\n";
  t << "kf:tick\n"
    << "\ta units:Unit ;\n"
    << "\trdfs:label \"ticks of the host's tempo\" ;\n"
    << "\tunits:symbol \"ticks\" ;\n"
    << "\tunits:render \"%.0f ticks\" .\n\n";

  t << "<" << kPluginUri << ">\n"
    << "\ta lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n"
    << "\tdoap:name " << Quoted(machineInfo.fullName) << " ;\n"
    << "\tdoap:shortdesc " << Quoted("Eight-voice subtractive synthesizer") << " ;\n"
    << "\tdoap:maintainer [\n\t\tfoaf:name " << Quoted(machineInfo.author) << "\n\t] ;\n"
    // The major version lives in the URI; the project's minor and patch
    // numbers are LV2's minor and micro (an even minor is a release there).
    << "\tlv2:minorVersion " << KESTRAFON_VERSION_MINOR << " ;\n\tlv2:microVersion " << KESTRAFON_VERSION_PATCH
    << " ;\n"
    << "\tlv2:requiredFeature urid:map , opts:options ;\n"
    // The state (tuning files, MIDI learn) is saved and restored without a
    // worker; the worker only carries the window's changes.
    << "\tlv2:optionalFeature lv2:hardRTCapable , bufsz:boundedBlockLength , work:schedule ;\n"
    << "\tlv2:extensionData opts:interface , state:interface , work:interface ;\n"
    << "\tui:ui <" << kPluginUri << "#UI> ;\n"
    << "\topts:supportedOption bufsz:nominalBlockLength , bufsz:maxBlockLength , param:sampleRate ;\n"
    << "\trdfs:comment " << Quoted(
           "Two wavetable oscillators with pulse-width modulation and noise, an "
           "amplitude envelope, a resonant filter in eight modes with its own "
           "envelope, two LFOs and glide. Parameter changes reach the sound at "
           "the next tick; ticks follow the host's tempo.")
    << " ;\n";

  // The stereo output: two audio ports in one group, left and right.
  constexpr const char* kSides[kOutputChannels] = {"pg:left", "pg:right"};
  t << "\tpg:mainOutput kf:out ;\n\tlv2:port [\n";
  for (uint32_t c = 0; c < kOutputChannels; ++c) {
    t << "\t\ta lv2:OutputPort , lv2:AudioPort ;\n"
      << "\t\tlv2:index " << kLv2OutputPort + c << " ;\n"
      << "\t\tlv2:symbol " << Quoted(kOutputSymbols[c]) << " ;\n"
      << "\t\tlv2:name " << Quoted(kOutputNames[c]) << " ;\n"
      << "\t\tpg:group kf:out ;\n"
      << "\t\tlv2:designation " << kSides[c] << "\n\t] , [\n";
  }
  t
    << "\t\ta lv2:InputPort , atom:AtomPort ;\n"
    << "\t\tatom:bufferType atom:Sequence ;\n"
    << "\t\tatom:supports midi:MidiEvent , time:Position ;\n"
    << "\t\tlv2:designation lv2:control ;\n"
    << "\t\tlv2:index " << kLv2EventsPort << " ;\n"
    << "\t\tlv2:symbol " << Quoted(kLv2EventsSymbol) << " ;\n"
    << "\t\tlv2:name " << Quoted("MIDI in") << "\n\t]";

  const std::vector<Port> ports = ParameterPorts();
  for (size_t i = 0; i < ports.size(); ++i) {
    const Port& p = ports[i];
    t << " , [\n\t\ta " << (p.output ? "lv2:OutputPort" : "lv2:InputPort") << " , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << kLv2FirstParameterPort + i << " ;\n"
      << "\t\tlv2:symbol " << Quoted(p.symbol) << " ;\n"
      << "\t\tlv2:name " << Quoted(p.name);
    if (!p.chineseName.empty()) t << " , " << Quoted(p.chineseName) << "@zh";
    t << " ;\n";
    if (!p.comment.empty()) {
      t << "\t\trdfs:comment " << Quoted(p.comment);
      if (!p.chineseComment.empty()) t << " , " << Quoted(p.chineseComment) << "@zh";
      t << " ;\n";
    }
    t << "\t\tlv2:default " << p.defaultValue << " ;\n"
      << "\t\tlv2:minimum " << p.minimum << " ;\n"
      << "\t\tlv2:maximum " << p.maximum << " ;\n";
    if (const char* unit = UnitOf(p.symbol)) t << "\t\tunits:unit " << unit << " ;\n";
    std::vector<std::string> properties;
    if (p.integer) properties.push_back("lv2:integer");
    if (p.toggled) properties.push_back("lv2:toggled");
    // Every value has a label: an enumeration, which hosts show as a list
    // of the labels (as a slider, some draw every label along it).
    if (!p.scalePoints.empty()) properties.push_back("lv2:enumeration");
    if (p.logarithmic) properties.push_back("pprops:logarithmic");
    if (!properties.empty()) {
      t << "\t\tlv2:portProperty ";
      for (size_t k = 0; k < properties.size(); ++k) t << (k ? " , " : "") << properties[k];
      t << " ;\n";
    }
    for (const auto& [value, labels] : p.scalePoints) {
      t << "\t\tlv2:scalePoint [ rdfs:label " << Quoted(labels.first);
      if (!labels.second.empty()) t << " , " << Quoted(labels.second) << "@zh";
      t << " ; rdf:value " << value << " ] ;\n";
    }
    // The last statement of the port ends with " ;": Turtle allows it.
    t << "\t]";
  }
  // The state's messages to the window (the tuning's names, the bindings).
  t << " , [\n"
    << "\t\ta lv2:OutputPort , atom:AtomPort ;\n"
    << "\t\tatom:bufferType atom:Sequence ;\n"
    << "\t\tlv2:index " << kLv2NotifyPort << " ;\n"
    << "\t\tlv2:symbol " << Quoted(kLv2NotifySymbol) << " ;\n"
    << "\t\tlv2:name " << Quoted("Window messages") << "\n\t]";
  t << " .\n";
  return t.str();
}

// A preset ready to be written out. After ReadPreset succeeds, values holds a number for every
// machine parameter, so the writers need not know which ones the file named.
struct PresetFile {
  std::string stem;
  songs::PresetInfo info;
  int values[kMachineParameterCount];
};

// The URI-safe form of a file name.
std::string Slug(const std::string& stem) {
  // Works byte by byte, so a Chinese character of three UTF-8 bytes turns into three hyphens.
  // Different names can give the same result: "a b" and "a-b" both become "a-b", which is why main
  // compares slugs and not stems.
  std::string s;
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    s += ok ? c : '-';
  }
  return s;
}

// On failure the reason goes to stderr and preset may be partly filled, so the caller must not use
// it.
bool ReadPreset(const std::string& path, PresetFile& preset) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened is noticed here, after the copy. An empty file is not: it
  // leaves this stream good and goes on to the parser as empty text.
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  const std::string text = bytes.str();
  // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole path is
  // taken.
  const std::string base = path.substr(path.find_last_of('/') + 1);
  // Only the last extension is removed: "a.b.txt" gives "a.b". Without a dot the whole name stays.
  preset.stem = base.substr(0, base.find_last_of('.'));
  const songs::Parsed<songs::PresetInfo> info = songs::ParsePresetInfo(text, path);
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().Format().c_str());
    return false;
  }
  preset.info = info.value();
  // The defaults have to go in before the file's changes, which overwrite them.
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) preset.values[i] = Parameter(i).defaultValue;
  const songs::Parsed<std::vector<songs::ParameterChange>> changes =
      songs::ParsePreset(text, path, songs::FromMachineInfo(machineInfo));
  if (!changes) {
    std::fprintf(stderr, "%s\n", changes.error().Format().c_str());
    return false;
  }
  // Changes are applied in file order, so the last one for a parameter wins. Indices outside 0..27
  // are skipped, which keeps the write inside the array.
  for (const songs::ParameterChange& c : changes.value()) {
    if (c.index >= 0 && c.index < static_cast<int>(kMachineParameterCount)) preset.values[c.index] = c.value;
  }
  return true;
}

// Every format and kestrafon-jack open on this entry (the first program),
// the machine's own starting values, so a new instance sounds the same
// everywhere and its name says what it is.
constexpr char kDefaultPatchStem[] = "default";

PresetFile DefaultPatch() {
  PresetFile p;
  p.stem = kDefaultPatchStem;
  p.info.name = "Default patch";
  p.info.description = "The machine's own starting values: two saws through the open low-pass filter.";
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) p.values[i] = Parameter(i).defaultValue;
  return p;
}

// Both the manifest and presets.ttl name a preset by this address, and they must agree for a host
// to find the preset's data. It comes from the file name, so renaming a preset file gives the
// preset a new identity.
std::string PresetUri(const PresetFile& p) { return std::string(kPluginUri) + ":preset:" + Slug(p.stem); }

// Presets hold the machine's parameters only; ticks per beat, volume and concert pitch are not
// mentioned, so a preset carries no value for them. The symbols come from the same name table as
// those in ParameterPorts, which is how the values find their ports.
std::string PresetsTtl(const std::vector<PresetFile>& presets) {
  std::ostringstream t;
  t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
       "# Written by kestrafon_plugin_gen from the files in presets/.\n";
  for (const PresetFile& p : presets) {
    t << "\n<" << PresetUri(p) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << kPluginUri << "> ;\n"
      << "\trdfs:label " << Quoted(p.info.name) << " ;\n";
    if (!p.info.description.empty()) t << "\trdfs:comment " << Quoted(p.info.description) << " ;\n";
    t << "\tlv2:port ";
    for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
      // Decimal values: hosts take them as the floats control ports hold.
      t << "[\n\t\tlv2:symbol " << Quoted(names::NameOf(static_cast<int>(i))->field) << " ;\n\t\tpset:value "
        << p.values[i] << ".0\n\t]" << (i + 1 < kMachineParameterCount ? " , " : " .\n");
    }
  }
  return t.str();
}

// The manifest is what LV2 hosts read first to discover the bundle, so it only names the plugin,
// its interface and the presets, and points to the files holding the rest. The two binary names
// must match the files put into the bundle.
std::string ManifestTtl(const std::vector<PresetFile>& presets) {
  std::ostringstream t;
  t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
    << "<" << kPluginUri << ">\n"
    << "\ta lv2:Plugin , lv2:InstrumentPlugin ;\n"
    << "\tlv2:binary <kestrafon_lv2.so> ;\n"
    << "\trdfs:seeAlso <kestrafon.ttl> .\n"
    << "\n<" << kPluginUri << "#UI>\n"
    << "\ta <http://lv2plug.in/ns/extensions/ui#X11UI> ;\n"
    << "\t<http://lv2plug.in/ns/extensions/ui#binary> <kestrafon_ui.so> ;\n"
    << "\trdfs:seeAlso <kestrafon_ui.ttl> .\n";
  for (const PresetFile& p : presets) {
    t << "\n<" << PresetUri(p) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << kPluginUri << "> ;\n"
      << "\trdfs:seeAlso <presets.ttl> .\n";
  }
  return t.str();
}

// A C++ string literal of UTF-8 text.
std::string CString(const std::string& text) {
  std::string q = "\"";
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and print as
  // long sign-extended octal numbers that do not fit the buffer.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      char octal[8];
      // Always three digits, the most an octal escape can take, so a digit that follows in the
      // text is not drawn into the escape: byte 0xE9 followed by 1 gives \3511. A hexadecimal
      // escape has no such limit.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      q += octal;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// Each preset becomes one brace initializer with a comma after it, and the including file supplies
// the array around them. The order stem, name, category, description, values has to match the
// fields of the type used there.
std::string PresetsInc(const std::vector<PresetFile>& presets) {
  std::ostringstream t;
  t << "// Written by kestrafon_plugin_gen from the files in presets/.\n";
  for (const PresetFile& p : presets) {
    t << "    {" << CString(p.stem) << ", " << CString(p.info.name) << ", " << CString(p.info.category)
      << ", " << CString(p.info.description) << ", {";
    for (uint32_t i = 0; i < kMachineParameterCount; ++i) t << (i ? ", " : "") << p.values[i];
    t << "}},\n";
  }
  return t.str();
}

// Writes only when the text changed, so the plugin is not rebuilt for nothing.
bool Write(const std::string& path, const std::string& text) {
  {
    // The inner block closes the old file before it is opened again for writing. A missing file
    // leaves this stream failed, so it never counts as unchanged.
    std::ifstream old(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << old.rdbuf();
    if (old && bytes.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check so that an error in flushing the last buffered bytes, such as a full
  // disk, is reported too. Opening does not create directories, so the target directory must exist
  // already.
  out.close();
  if (!out) {
    std::fprintf(stderr, "kestrafon_plugin_gen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace kestrafon::plugin

int main(int argc, char** argv) {
  using namespace kestrafon::plugin;
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrafon_plugin_gen PRESETS_INC LV2_BUNDLE_DIR [PRESET_FILE...]\n");
    return 2;
  }
  const std::string inc = argv[1];
  const std::string dir = argv[2];
  std::vector<std::string> files(argv + 3, argv + argc);
  std::sort(files.begin(), files.end());
  std::vector<PresetFile> presets;
  for (const std::string& file : files) {
    PresetFile p;
    if (!ReadPreset(file, p)) return 1;
    if (Slug(p.stem) == kDefaultPatchStem) {
      std::fprintf(stderr, "%s: %s is the default patch's name\n", file.c_str(), p.stem.c_str());
      return 1;
    }
    for (const PresetFile& q : presets) {
      if (Slug(q.stem) == Slug(p.stem)) {
        std::fprintf(stderr, "%s: a preset named %s exists already\n", file.c_str(), p.stem.c_str());
        return 1;
      }
    }
    presets.push_back(p);
  }
  // The list as a player reads it: the default patch first, then the
  // presets by category in the bank's order of categories (any other after
  // them), by name within each.
  const auto rank = [](const std::string& category) {
    const auto at = std::find(std::begin(kestrafon::songs::kPresetCategories), std::end(kestrafon::songs::kPresetCategories), category);
    return at - std::begin(kestrafon::songs::kPresetCategories);
  };
  std::stable_sort(presets.begin(), presets.end(), [&](const PresetFile& a, const PresetFile& b) {
    return std::tuple(rank(a.info.category), a.info.category, a.info.name) <
           std::tuple(rank(b.info.category), b.info.category, b.info.name);
  });
  presets.insert(presets.begin(), DefaultPatch());
  const bool ok = Write(inc, PresetsInc(presets)) && Write(dir + "/manifest.ttl", ManifestTtl(presets)) &&
                  Write(dir + "/kestrafon.ttl", PluginTtl()) &&
                  Write(dir + "/presets.ttl", PresetsTtl(presets));
  return ok ? 0 : 1;
}
