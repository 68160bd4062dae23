// Writes the Turtle files of the kestrafon.lv2 bundle from the machine's own
// description, so the ports carry exactly the machine's names (GBK turned
// into UTF-8), ranges and defaults, and turns the preset files of presets/
// into LV2 presets.
//
//   kestrafon_lv2_ttl OUTDIR [PRESET_FILE...]
//
// writes OUTDIR/manifest.ttl, OUTDIR/kestrafon.ttl and OUTDIR/presets.ttl.
// Preset files are read by the renderer's own preset reader (`field = value`
// lines and comments); parameters a preset does not name take their
// defaults. A preset's label is the text before the colon of its first line
// when that line is a comment like "# Bass with glide: ...", else its file
// name without extension.
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine_info.h"
#include "lv2/ports.h"
#include "machine/value_text.h"
#include "tools/songs/song.h"

namespace kestrafon::lv2 {
namespace {

// Positions in the machine's parameter table, which double as port numbers. These three parameters
// pick from named choices, so PluginTtl writes a name for each of their values. Reordering
// kParameters means changing these too.
constexpr int kWave1Index = 0;
constexpr int kWave2Index = 3;
constexpr int kFilterTypeIndex = 14;

// Opens a converter for each text, which is fast enough for a tool that runs once. On failure it
// ends the program, so callers get a complete text and check nothing.
std::string Utf8FromGbk(const char* gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open GBK");
    std::exit(1);
  }
  std::string in(gbk);
  // Four output bytes for each input byte leave more room than GBK text needs in UTF-8. The name
  // of Transpose, for example, is 4 GBK bytes, gets a 20-byte buffer and fills 6 of them.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "kestrafon_lv2_ttl: text is not GBK: %s\n", gbk);
    std::exit(1);
  }
  iconv_close(cd);
  // iconv lowers dstLeft by what it writes, so the difference is the length of the result. In the
  // same example 20 - 14 = 6, and the unused zero bytes are cut off.
  out.resize(out.size() - dstLeft);
  return out;
}

// Makes a Turtle string literal. Text has to be UTF-8 or ASCII by now: the second byte of a GBK
// character can equal a backslash and would be escaped by mistake, while the bytes of a multi-byte
// UTF-8 character are all 0x80 or above. Line breaks are passed through as they are, so the text
// must hold none.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Performs no range check. Callers pass port numbers below kParameterPortCount, and port i is
// described by table entry i.
const KfParameterDescriptor& Parameter(int index) { return *machineInfo.parameterTable[index]; }

// Units of the port values. The per-cent units convert to per cent by the
// factor the machine's own value texts use.
const char* UnitOf(const std::string& symbol) {
  // Keyed by port symbol, so a symbol renamed in kParameterSymbols has to be renamed here too, or
  // its port silently loses its unit.
  static const std::map<std::string, const char*> units = {
      {"attack", "units:ms"},         {"decay", "units:ms"},
      {"release", "units:ms"},        {"filterAttack", "units:ms"},
      {"filterDecay", "units:ms"},    {"filterRelease", "units:ms"},
      {"oscMix", "kf:per128"},        {"glide", "kf:per128"},
      {"sustain", "kf:per128"},       {"filterSustain", "kf:per128"},
      {"pwmDepth", "kf:per127"},      {"resonance", "kf:per240"},
  };
  auto it = units.find(symbol);
  // Null tells PluginTtl to leave the unit line out, as for the cutoff or the wave choices.
  return it == units.end() ? nullptr : it->second;
}

// The factor is kept as text so that its digits reach the Turtle file exactly as written here.
struct PerCentUnit {
  const char* name;
  int full;
  const char* factor;  // 100 / full, as the machine's value texts take it
};
// The names must match the kf: names in UnitOf, since a port refers to its unit by that name. With
// the first row a sustain of 96 is shown as 96/128 and converts to 96 * 0.78125 = 75 per cent.
constexpr PerCentUnit kPerCentUnits[] = {
    {"kf:per128", 128, "0.78125"},
    {"kf:per127", 127, "0.78740156"},
    {"kf:per240", 240, "0.41666666"},
};

// Builds the whole of kestrafon.ttl in memory: prefixes, the per-cent units, then one long
// statement about the plugin with all its ports. Port numbers and symbols come from lv2/ports.h,
// which plugin.cpp includes too, so both sides agree on them.
std::string PluginTtl() {
  std::ostringstream t;
  t << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
       "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
       "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
       "@prefix kf: <urn:tovrel:kestrafon-ii:> .\n"
       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
       "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
       "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n"
       "# Written by kestrafon_lv2_ttl from the machine's description.\n\n";

  // Each unit is a statement of its own, closed by a full stop, and so has to come before the
  // plugin statement is opened.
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

  // This statement stays open, its parts joined by semicolons, until the full stop after the audio
  // output port. The full name and the author go out without conversion because they are plain
  // ASCII, which is the same in GBK and UTF-8.
  t << "<" << kPluginUri << ">\n"
    << "\ta lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n"
    << "\tdoap:name " << Quoted(machineInfo.fullName) << " ;\n"
    << "\tdoap:shortdesc " << Quoted("Eight-voice subtractive synthesizer") << " ;\n"
    << "\tdoap:maintainer [\n\t\tfoaf:name " << Quoted(machineInfo.author) << "\n\t] ;\n"
    << "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 1 ;\n"
    << "\tlv2:requiredFeature urid:map ;\n"
    << "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
    << "\trdfs:comment " << Quoted(
           "Two wavetable oscillators with pulse-width modulation and noise, an "
           "amplitude envelope, a resonant filter in eight modes with its own "
           "envelope, two LFOs and glide. Parameter changes reach the sound at "
           "the next tick; ticks follow the host's tempo.")
    << " ;\n";

  t << "\tlv2:port ";
  // The loop index serves as port number, symbol index and parameter index at once. Run in
  // plugin.cpp relies on the same numbering when it hands control i to the driver as parameter i.
  for (uint32_t i = 0; i < kParameterPortCount; ++i) {
    const KfParameterDescriptor& d = Parameter(static_cast<int>(i));
    const std::string symbol = kParameterSymbols[i];
    const std::string name = Utf8FromGbk(d.name);
    const std::string description = Utf8FromGbk(d.description);
    t << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << i << " ;\n"
      << "\t\tlv2:symbol " << Quoted(symbol) << " ;\n"
      << "\t\tlv2:name " << Quoted(name) << " ;\n";
    // Skips a comment that would say nothing new. Detune has an empty description and Wave 1
    // repeats its name, while Attack gets "Attack in ms".
    if (!description.empty() && description != name) {
      t << "\t\trdfs:comment " << Quoted(description) << " ;\n";
    }
    t << "\t\tlv2:default " << d.defaultValue << " ;\n"
      << "\t\tlv2:minimum " << d.minimum << " ;\n"
      << "\t\tlv2:maximum " << d.maximum << " ;\n";
    if (const char* unit = UnitOf(symbol)) t << "\t\tunits:unit " << unit << " ;\n";
    const bool enumeration = i == kWave1Index || i == kWave2Index || i == kFilterTypeIndex;
    // Written without a closing semicolon, because scale points may follow. Each of them therefore
    // starts with its own semicolon, and the port block is closed after them.
    t << "\t\tlv2:portProperty lv2:integer" << (enumeration ? " , lv2:enumeration" : "");
    if (enumeration) {
      // Both ends of the range are included: Wave 1 runs from 0 to 7 and gets 8 scale points, Wave
      // 2 from 0 to 8 and gets 9.
      for (int v = d.minimum; v <= d.maximum; ++v) {
        ValueText text = {};  // the names do not depend on the rate
        const std::string label = Utf8FromGbk(DescribeParameterValue(text, 0, static_cast<int32_t>(i), v));
        t << " ;\n\t\tlv2:scalePoint [\n\t\t\trdfs:label " << Quoted(label)
          << " ;\n\t\t\trdf:value " << v << "\n\t\t]";
      }
    }
    // A comma is right even after the last parameter, since the ticks-per-beat port follows.
    t << "\n\t] , ";
  }
  // The three ports that are not machine parameters. The last one ends the port list and the
  // plugin statement with a full stop.
  t << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
    << "\t\tlv2:index " << kTicksPerBeatPort << " ;\n"
    << "\t\tlv2:symbol " << Quoted(kTicksPerBeatSymbol) << " ;\n"
    << "\t\tlv2:name " << Quoted("Ticks per beat") << " ;\n"
    << "\t\trdfs:comment "
    << Quoted("Ticks per beat of the host's tempo; parameter changes are taken at each tick.")
    << " ;\n"
    << "\t\tlv2:default " << kTicksPerBeatDefault << " ;\n"
    << "\t\tlv2:minimum " << kTicksPerBeatMin << " ;\n"
    << "\t\tlv2:maximum " << kTicksPerBeatMax << " ;\n"
    << "\t\tlv2:portProperty lv2:integer\n\t] , [\n"
    << "\t\ta lv2:InputPort , atom:AtomPort ;\n"
    << "\t\tatom:bufferType atom:Sequence ;\n"
    << "\t\tatom:supports midi:MidiEvent , time:Position ;\n"
    << "\t\tlv2:designation lv2:control ;\n"
    << "\t\tlv2:index " << kEventsPort << " ;\n"
    << "\t\tlv2:symbol " << Quoted(kEventsSymbol) << " ;\n"
    << "\t\tlv2:name " << Quoted("MIDI in") << "\n\t] , [\n"
    << "\t\ta lv2:OutputPort , lv2:AudioPort ;\n"
    << "\t\tlv2:index " << kOutputPort << " ;\n"
    << "\t\tlv2:symbol " << Quoted(kOutputSymbol) << " ;\n"
    << "\t\tlv2:name " << Quoted("Out") << "\n\t] .\n";
  return t.str();
}

// One preset file after reading. The stem gives the URI, the label is what users see, and values
// holds one number for each parameter port, in port order.
struct Preset {
  std::string stem;
  std::string label;
  int values[kParameterPortCount];
};

// The URI-safe form of a file name.
std::string Slug(const std::string& stem) {
  // Works byte by byte, so "Warm Pad" becomes "Warm-Pad" and a character of several UTF-8 bytes
  // becomes several dashes. Different stems can give the same slug, which is why main compares
  // slugs and not stems.
  std::string s;
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    s += ok ? c : '-';
  }
  return s;
}

// Returns an empty string when the line has no usable label, and ReadPreset then falls back to the
// file name. For "# Bass with glide: ..." start is 2 and colon is 17, which gives the 15
// characters between them.
std::string LabelFromFirstLine(const std::string& text) {
  constexpr size_t kLongestLabel = 48;
  const std::string line = text.substr(0, text.find('\n'));
  if (line.size() < 2 || line[0] != '#') return "";
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  const size_t start = line.find_first_not_of(" #");
  // An empty label, as in "#: text", has start equal to colon and is refused. So is one longer
  // than 48 bytes, which is more likely a sentence than a name.
  if (start >= colon || colon - start > kLongestLabel) return "";
  return line.substr(start, colon - start);
}

// Fills the preset and returns true, or prints the reason and returns false, in which case the
// preset may be half filled and must be dropped.
bool ReadPreset(const std::string& path, Preset& preset) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Tests the input stream, which has already failed if the file could not be opened. An empty
  // file sets the fail bit of bytes only, so it goes on as empty text.
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  const std::string text = bytes.str();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  // Only the last extension is cut: "presets/bass.v2.txt" gives the stem "bass.v2".
  const std::string base = path.substr(path.find_last_of('/') + 1);
  preset.stem = base.substr(0, base.find_last_of('.'));
  const std::string label = LabelFromFirstLine(text);
  preset.label = label.empty() ? preset.stem : label;
  // Defaults go in first, so the changes read below only have to overwrite what the file names.
  for (uint32_t i = 0; i < kParameterPortCount; ++i) {
    preset.values[i] = Parameter(static_cast<int>(i)).defaultValue;
  }
  const songs::Parsed<std::vector<songs::ParameterChange>> changes =
      songs::ParsePreset(text, path, songs::FromMachineInfo(machineInfo));
  if (!changes) {
    std::fprintf(stderr, "%s\n", changes.error().Format().c_str());
    return false;
  }
  for (const songs::ParameterChange& c : changes.value()) {
    // The parser works from the full machine description, which also has track parameters. An
    // index without a parameter port is dropped, which keeps the write inside the values array.
    if (c.index >= 0 && c.index < static_cast<int>(kParameterPortCount)) preset.values[c.index] = c.value;
  }
  return true;
}

// The manifest and presets.ttl both take the URI from here. They have to agree, because a host
// finds the URI in the manifest and looks up its values in the other file.
std::string PresetUri(const Preset& p) { return std::string(kPluginUri) + ":preset:" + Slug(p.stem); }

std::string PresetsTtl(const std::vector<Preset>& presets) {
  std::ostringstream t;
  t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
       "# Written by kestrafon_lv2_ttl from the files in presets/.\n";
  for (const Preset& p : presets) {
    t << "\n<" << PresetUri(p) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << kPluginUri << "> ;\n"
      << "\trdfs:label " << Quoted(p.label) << " ;\n"
      << "\tlv2:port ";
    // Writes every parameter, also those left at their default, so that loading a preset leaves no
    // value over from the sound before it.
    for (uint32_t i = 0; i < kParameterPortCount; ++i) {
      // Decimal values: hosts take them as the floats control ports hold.
      t << "[\n\t\tlv2:symbol " << Quoted(kParameterSymbols[i]) << " ;\n\t\tpset:value "
        << p.values[i] << ".0\n\t]" << (i + 1 < kParameterPortCount ? " , " : " .\n");
    }
  }
  return t.str();
}

// Hosts read the manifest first to learn what the bundle holds. It names only the plugin, its
// binary and the presets, and points to the other two files for the rest; those file names must
// match the ones main writes.
std::string ManifestTtl(const std::vector<Preset>& presets) {
  std::ostringstream t;
  t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
    << "<" << kPluginUri << ">\n"
    << "\ta lv2:Plugin , lv2:InstrumentPlugin ;\n"
    << "\tlv2:binary <" << kPluginBinary << "> ;\n"
    << "\trdfs:seeAlso <kestrafon.ttl> .\n";
  for (const Preset& p : presets) {
    t << "\n<" << PresetUri(p) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << kPluginUri << "> ;\n"
      << "\trdfs:seeAlso <presets.ttl> .\n";
  }
  return t.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a failure at that late point, such as a full
  // disk, is also reported.
  out.close();
  if (!out) {
    std::fprintf(stderr, "kestrafon_lv2_ttl: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace kestrafon::lv2

// Exits with 2 for wrong usage, 1 for a failure and 0 for success. All presets are read and
// compared before the first file is written, so a bad preset leaves the output directory
// untouched.
int main(int argc, char** argv) {
  using namespace kestrafon::lv2;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrafon_lv2_ttl OUTDIR [PRESET_FILE...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> files(argv + 2, argv + argc);
  // Makes the output independent of the order in which the files were passed.
  std::sort(files.begin(), files.end());
  std::vector<Preset> presets;
  for (const std::string& file : files) {
    Preset p;
    if (!ReadPreset(file, p)) return 1;
    for (const Preset& q : presets) {
      // Two presets with one slug would share a URI, and their statements would merge into a
      // single preset.
      if (Slug(q.stem) == Slug(p.stem)) {
        std::fprintf(stderr, "%s: a preset named %s exists already\n", file.c_str(), p.stem.c_str());
        return 1;
      }
    }
    presets.push_back(p);
  }
  // Stops at the first file that cannot be written; those written before it stay.
  const bool ok = Write(dir + "/manifest.ttl", ManifestTtl(presets)) &&
                  Write(dir + "/kestrafon.ttl", PluginTtl()) &&
                  Write(dir + "/presets.ttl", PresetsTtl(presets));
  return ok ? 0 : 1;
}
