// kestrafon: renders songs and MIDI files through the machine, records MIDI
// files into songs, and shows the machine's description and value texts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/host_emulator.h"
#include "names/parameter_names.h"
#include "kestrafon/version.h"
#include "tools/commands/bank.h"
#include "tools/commands/batch.h"
#include "tools/commands/inspect.h"
#include "tools/commands/locations.h"
#include "tools/commands/machine_texts.h"
#include "tools/commands/midi_choice.h"
#include "tools/render/audio_file.h"
#include "tools/render/inputs.h"
#include "tools/render/level.h"
#include "tools/render/output.h"
#include "plugin/volume.h"
#include "tools/render/performance.h"
#include "tools/render/player.h"
#include "tools/render/programs.h"
#include "tools/songs/midi_survey.h"
#include "tools/session/session.h"
#include "tools/songs/note_names.h"
#include "tools/songs/quoted.h"
#include "tools/songs/song.h"
#include "tools/songs/song_writer.h"
#include "tuning/scala.h"

namespace kestrafon {
namespace {

namespace fs = std::filesystem;
using render::PlayResult;
using session::Session;

constexpr double kFullScale = 32768.0;                 // host scale of 0 dBFS
constexpr int64_t kMaxRenderSeconds = songs::kLongestSongSeconds;  // a render longer than this is a mistake
constexpr double kProgressInterval = 0.25;             // seconds between progress lines
constexpr int32_t kMaxBlockSize = 256;                 // the largest block the tracker host asks for

// Exit statuses: 0 done, 1 a failure (input, output, machine), 2 a usage
// error (an option or argument the command does not take).
constexpr int kUsageStatus = 2;

// Thrown by value and caught in Main, which prints the message and returns the status. It does not
// derive from std::exception, so the general handler there would not take it.
struct Failure {
  std::string message;
  int status = 1;  // the exit status
};

Failure UsageFailure(std::string message) { return Failure{std::move(message), kUsageStatus}; }

// ---- Which build plays ----------------------------------------------------

struct BuildOptions {
  std::string build = "native";
  // Empty means the usual place: the located library for native, the build directory's DLL for
  // win32.
  std::string machine;      // kestrafon.so or kestrafon.dll
  // Empty means that a native machine is loaded into this process, and that win32 uses the host
  // program of its build directory.
  std::string remoteHost;   // the host program of a pipe session
};

std::string Win32BuildDirectory() {
#if defined(KESTRAFON_WIN32_BUILD_DIR)
  return KESTRAFON_WIN32_BUILD_DIR;
#else
  return "build/win32";
#endif
}

// A variable that is set but empty counts as set and is kept. The change is made in this process's
// environment, from which a program started later inherits it, so the calls must come before the
// pipe session is opened.
void SetIfUnset(const char* name, const std::string& value) {
  if (!std::getenv(name)) setenv(name, value.c_str(), 1);
}

std::string NativeLibrary(const BuildOptions& o) { return o.machine.empty() ? locations::MachineLibrary() : o.machine; }

// Opens one of three arrangements: the native library in this process, the native library behind a
// host program, or the DLL and its host under wine. Session errors leave as Failure, so callers
// need no handler for the opening itself.
std::unique_ptr<Session> OpenSession(const BuildOptions& o) {
  try {
    if (o.build == "native") {
      const std::string library = NativeLibrary(o);
      if (o.remoteHost.empty()) return session::OpenLocalSession(library);
      return session::OpenPipeSession({o.remoteHost, library});
    }
    const fs::path dir = Win32BuildDirectory();
    const std::string dll = o.machine.empty() ? (dir / "host" / "kestrafon.dll").string() : o.machine;
    const std::string host =
        o.remoteHost.empty() ? (dir / "win32" / "remote" / "kestrafon-remote.exe").string() : o.remoteHost;
    // Both paths are tested whether they are defaults or came from options, so a missing file is
    // named here instead of surfacing as a failed start under wine.
    for (const std::string& needed : {dll, host}) {
      if (!fs::exists(needed)) {
        throw Failure{"the win32 build is missing " + needed +
                      " (build it with: cmake --preset win32 && cmake --build --preset win32)"};
      }
    }
    // The prefix in the build directory is used if it exists and the user has not chosen one;
    // otherwise wine picks its own default.
    if (fs::exists(dir / "wineprefix")) SetIfUnset("WINEPREFIX", (dir / "wineprefix").string());
    SetIfUnset("WINEDEBUG", "-all");
    SetIfUnset("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return session::OpenPipeSession({"wine", host, dll});
  } catch (const session::SessionError& e) {
    throw Failure{e.what()};
  }
}

// This program's executable, for the renders of a batch.
std::string SelfPath(const char* argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

// ---- Texts ------------------------------------------------------------------

std::string Decibels(double level) {
  // Written as a negation so that NaN takes this branch too, as do zero and negative levels, which
  // have no logarithm.
  if (!(level > 0.0)) return "-inf dBFS";
  char text[32];
  // Full scale, 32768, gives 0.0; half of it, 16384, gives 20 * log10(0.5) = -6.0.
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level / kFullScale));
  return text;
}

// ---- Shared options ----------------------------------------------------------

struct PlayCommand {
  std::string input;
  std::string output;
  int32_t rate = 0;
  std::string format;
  std::string sampleFormat;
  std::vector<std::string> presets;  // NAME for every channel, or CH=NAME
  std::vector<std::string> sets;
  bool stereo = false;
  int32_t midiChannel = -1;
  int32_t tracks = 0;
  int32_t blockSize = 256;
  std::string channels = "all";
  int32_t ticksPerBeat = render::kMidiTicksPerBeat;
  double tail = 1.0;
  bool machinePitch = false;
  std::string tuning;       // a .scl file
  std::string keyboardMap;  // a .kbm file
  std::vector<std::string> controls;  // --cc CC=CONTROL
  std::string wheelTo = "vibrato";  // --wheel-to
  std::string pressureTo = "off";   // --pressure-to
  std::vector<CLI::Option*> midiOnly;  // options a song does not take
  BuildOptions build;
  render::LevelChoice level;  // render only
  bool truePeakGiven = false;
};

// The destinations of the mod wheel and the pressure, as --wheel-to and
// --pressure-to name them.
const std::map<std::string, int32_t> kDestinations = {
    {"off", player::kToOff}, {"vibrato", player::kToVibrato}, {"lfo-cutoff", player::kToLfoCutoff},
    {"cutoff", player::kToCutoff}};

uint16_t ParseChannels(const std::string& text) {
  if (text == "all") return 0xFFFF;
  uint16_t mask = 0;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const size_t dash = part.find('-');
    char* end = nullptr;
    const long from = std::strtol(part.c_str(), &end, 10);
    long to = from;
    if (dash != std::string::npos) to = std::strtol(part.c_str() + dash + 1, &end, 10);
    if (part.empty() || *end != '\0' || from < 1 || to > 16 || from > to) {
      throw UsageFailure("--channels takes MIDI channels 1..16 such as 1,2,5-8 or 'all', not '" + text + "'");
    }
    for (long c = from; c <= to; ++c) mask = static_cast<uint16_t>(mask | 1u << (c - 1));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return mask;
}

// --preset as given: one name for every channel, and names for channels.
struct PresetChoice {
  std::string all;                      // empty for none
  std::array<std::string, 16> channel;  // empty for none
  bool perChannel = false;
};

PresetChoice ParsePresets(const std::vector<std::string>& given) {
  PresetChoice choice;
  for (const std::string& g : given) {
    const size_t equals = g.find('=');
    const std::string number = equals == std::string::npos ? "" : g.substr(0, equals);
    const bool channelForm = !number.empty() && number.size() <= 2 &&
                             number.find_first_not_of("0123456789") == std::string::npos;
    if (!channelForm) {
      choice.all = g;
      continue;
    }
    const int channel = std::stoi(number);
    if (channel < 1 || channel > 16 || equals + 1 == g.size()) {
      throw UsageFailure("--preset takes NAME or CH=NAME with a MIDI channel 1..16, not '" + g + "'");
    }
    choice.channel[static_cast<size_t>(channel - 1)] = g.substr(equals + 1);
    choice.perChannel = true;
  }
  return choice;
}

std::vector<songs::ParameterChange> PresetValues(const std::string& name, const songs::ParameterTable& table) {
  auto preset = render::LoadPreset(name, fs::current_path().string(), table, "--preset", 0);
  if (!preset) throw Failure{preset.error().Format()};
  return preset.value();
}

std::vector<songs::ParameterChange> SetValues(const PlayCommand& c, const songs::ParameterTable& table) {
  std::vector<songs::ParameterChange> values;
  for (const std::string& s : c.sets) {
    auto change = songs::ParseAssignment(s, "--set", table);
    if (!change) throw Failure{change.error().Format()};
    values.push_back(change.value());
  }
  return values;
}

// "pad (Breathing pad)" for a bank preset, the path for a file.
std::string PresetShown(const std::string& nameOrPath) {
  if (render::IsPresetPath(nameOrPath)) return nameOrPath;
  try {
    const commands::BankPreset preset = commands::FindPreset(nameOrPath);
    return preset.stem + " (" + preset.info.name + ")";
  } catch (const commands::CommandError&) {
    return nameOrPath;
  }
}

// Field names and ranges of the global parameters, as this machine gives them.
songs::ParameterTable TableOf(const session::MachineDescription& d) {
  songs::ParameterTable table;
  // A row's position in the table is its parameter index, so a parameter without a field name
  // still gets a row, with an empty name. Skipping it would move every later one. Track parameters
  // are left out.
  for (int i = 0; i < d.globalParameterCount && i < static_cast<int>(d.parameters.size()); ++i) {
    const char* name = emulator::ParameterFieldName(i);
    const session::ParameterInfo& p = d.parameters[static_cast<size_t>(i)];
    table.push_back({name ? name : "", p.minimum, p.maximum, p.defaultValue});
  }
  return table;
}

struct Prepared {
  std::unique_ptr<Session> session;
  std::vector<std::unique_ptr<Session>> others;  // the band's other machines
  songs::ParameterTable table;
  render::LoadedInput input;
  std::unique_ptr<render::Performance> performance;
  render::PlayOptions options;
  int32_t ticksPerBeat = 0;
  bool midi = false;
  std::string remark;  // a line for the summary: what the renderer chose
  std::vector<commands::BandChannel> channels;  // what each band machine plays, for the summary
  std::vector<songs::ParameterChange> sets;
  std::unique_ptr<tuning::NotePitches> tuning;  // what options.tuning points to
};

// --tuning and --keyboard-map: each MIDI note's pitch, or the file's message.
std::unique_ptr<tuning::NotePitches> ReadTuning(const PlayCommand& c) {
  std::string texts[2];
  const std::string* paths[2] = {&c.tuning, &c.keyboardMap};
  for (int f = 0; f < 2; ++f) {
    if (paths[f]->empty()) continue;
    songs::Parsed<std::string> bytes = render::ReadFileBytes(*paths[f]);
    if (!bytes) throw Failure{bytes.error().Format()};
    texts[f] = std::move(bytes.value());
  }
  std::string error;
  std::optional<tuning::NotePitches> pitches = tuning::PitchesOfTexts(texts[0], c.tuning, texts[1], c.keyboardMap, error);
  if (!pitches) throw Failure{error};
  return std::make_unique<tuning::NotePitches>(*pitches);
}

// --cc CC=CONTROL: the global parameter each controller moves.
std::array<int32_t, 128> ReadControls(const std::vector<std::string>& given, int32_t globalCount) {
  std::array<int32_t, 128> controls = render::PlayOptions::NoControls();
  for (const std::string& g : given) {
    const size_t equals = g.find('=');
    char* end = nullptr;
    const long cc = equals == std::string::npos ? -1 : std::strtol(g.c_str(), &end, 10);
    if (equals == std::string::npos || end != g.c_str() + equals || cc < 0 || cc > 119 || cc == 64) {
      throw UsageFailure("--cc takes CC=CONTROL, a controller 0..119 but the pedal (64) and a control such as "
                         "cutoff, not '" + g + "'");
    }
    const int index = names::FindByName(g.substr(equals + 1));
    if (index < 0 || index >= globalCount) {
      throw UsageFailure("--cc " + g + ": no control '" + g.substr(equals + 1) + "' (kestrafon info lists them)");
    }
    controls[static_cast<size_t>(cc)] = index;
  }
  return controls;
}

// A MIDI file's band: a machine for each channel that plays and holds notes,
// its patch from --preset CH=NAME, else --preset NAME, else the program in
// force at its first note through the General MIDI table, else the default
// patch; --set values after each.
void PrepareBand(Prepared& p, const PlayCommand& c, const songs::MidiFile& midi, uint16_t channels) {
  const PresetChoice presets = ParsePresets(c.presets);
  const songs::MidiSurvey survey = songs::SurveyMidi(midi);
  const std::array<int16_t, 16> starting = songs::ProgramsAtFirstNotes(midi);
  const session::SessionSettings& s = p.options.settings;
  for (int ch = 0; ch < songs::kMidiChannels; ++ch) {
    if (!(channels >> ch & 1) || survey.channels[static_cast<size_t>(ch)].noteOns == 0) continue;
    Session* session = p.session.get();
    if (!p.options.band.empty()) {
      p.others.push_back(p.session->Another());
      session = p.others.back().get();
    }
    render::BandMachine m;
    m.session = session;
    m.channels = static_cast<uint16_t>(1u << ch);
    m.sendChannel = s.midiChannel;
    m.midiChannel = s.midiChannel;
    commands::BandChannel shown;
    shown.channel = ch;
    shown.noteOns = survey.channels[static_cast<size_t>(ch)].noteOns;
    const std::string& named = !presets.channel[static_cast<size_t>(ch)].empty() ? presets.channel[static_cast<size_t>(ch)]
                                                                                  : presets.all;
    if (!named.empty()) {
      m.initial = PresetValues(named, p.table);
      shown.patch = PresetShown(named);
    } else {
      m.followsPrograms = true;
      m.program = starting[static_cast<size_t>(ch)];
      if (m.program >= 0) {
        const render::ProgramPreset gm = render::GeneralMidiPreset(m.program);
        m.initial = PresetValues(gm.preset, p.table);
        shown.patch = PresetShown(gm.preset) + " for program " + std::to_string(m.program + 1) + " (" + gm.family + ")";
      } else {
        shown.patch = "the default patch";
      }
    }
    m.initial.insert(m.initial.end(), p.sets.begin(), p.sets.end());
    p.options.band.push_back(std::move(m));
    p.channels.push_back(std::move(shown));
  }
  // Each program's patch is read once, when it is first asked for.
  auto cache = std::make_shared<std::map<int32_t, std::vector<songs::ParameterChange>>>();
  p.options.programs = [cache, table = p.table, sets = p.sets](int32_t program) {
    auto [at, fresh] = cache->try_emplace(program);
    if (fresh) {
      at->second = PresetValues(render::GeneralMidiPreset(program).preset, table);
      at->second.insert(at->second.end(), sets.begin(), sets.end());
    }
    return static_cast<const std::vector<songs::ParameterChange>*>(&at->second);
  };
}

Prepared Prepare(const PlayCommand& c, bool record) {
  Prepared p;
  if (c.blockSize > kMaxBlockSize) {
    // The machine runs every control step due at the start of a block, so a
    // larger block changes the sound, not only the speed.
    throw Failure{"--block-size " + std::to_string(c.blockSize) + " is above " + std::to_string(kMaxBlockSize) +
                  ", the largest block the tracker host asks for; larger blocks change the sound"};
  }
  p.session = OpenSession(c.build);
  p.table = TableOf(p.session->Description());
  p.sets = SetValues(c, p.table);
  auto loaded = render::LoadInput(c.input, p.table);
  if (!loaded) throw Failure{loaded.error().Format()};
  p.input = std::move(loaded.value());
  p.midi = std::holds_alternative<songs::MidiFile>(p.input);
  if (record && !p.midi) throw Failure{c.input + ": record takes a MIDI file"};

  session::SessionSettings& s = p.options.settings;
  s.blockSize = c.blockSize;
  // One machine for a song or a recording: it takes --preset NAME alone.
  const PresetChoice presets = ParsePresets(c.presets);
  const bool oneMachine = !p.midi || record;
  if (oneMachine && presets.perChannel) {
    throw UsageFailure("--preset CH=NAME is for MIDI files played through a machine per channel; " +
                       std::string(record ? "record plays one machine: give --preset NAME" : c.input + " is a song"));
  }
  p.options.outputChannels = c.stereo ? 2 : 1;
  render::BandMachine one;
  one.session = p.session.get();
  if (!presets.all.empty()) one.initial = PresetValues(presets.all, p.table);
  one.initial.insert(one.initial.end(), p.sets.begin(), p.sets.end());
  if (auto* song = std::get_if<render::LoadedSong>(&p.input)) {
    commands::CheckSongOptions(c.input, song->song, c.midiOnly, c.tracks);
    if (c.rate > 0) song->song.rate = c.rate;
    s.samplesPerSecond = song->song.rate;
    s.trackCount = c.tracks > 0 ? c.tracks : song->song.tracks;
    s.midiChannel = c.midiChannel >= 0 ? c.midiChannel : song->song.midiChannel;
    one.midiChannel = s.midiChannel;
    one.initial.insert(one.initial.begin(), song->initial.begin(), song->initial.end());
    // --preset comes after the song's own, so it is the one heard.
    const std::string preset = !presets.all.empty() ? presets.all : song->song.preset;
    if (!preset.empty()) p.remark = "preset " + PresetShown(preset);
    p.options.band.push_back(std::move(one));
    p.ticksPerBeat = song->song.ticksPerBeat;
    p.performance = render::SongPerformance(song->song, s.midiChannel, c.tail);
  } else {
    auto& midi = std::get<songs::MidiFile>(p.input);
    s.samplesPerSecond = c.rate > 0 ? c.rate : songs::kDefaultRate;
    s.trackCount = c.tracks > 0 ? c.tracks : songs::kMaxTracks;
    s.midiChannel = c.midiChannel >= 0 ? c.midiChannel : 0;
    render::MidiPlayback playback;
    playback.samplesPerSecond = s.samplesPerSecond;
    playback.ticksPerBeat = c.ticksPerBeat;
    playback.channels = commands::ChooseMidiChannels(c.input, midi, ParseChannels(c.channels),
                                                     c.midiOnly[0]->count() > 0, c.machinePitch, &p.remark);
    playback.tailSeconds = c.tail;
    p.ticksPerBeat = c.ticksPerBeat;
    p.performance = render::MidiPerformance(midi, playback);
    if (record) {
      one.channels = playback.channels;
      one.sendChannel = s.midiChannel;
      one.midiChannel = s.midiChannel;
      p.options.band.push_back(std::move(one));
    } else {
      PrepareBand(p, c, midi, playback.channels);
      if (render::AnyChannelPanned(midi, playback.channels)) p.options.outputChannels = 2;
    }
  }
  p.options.record = record;
  if (!c.tuning.empty() || !c.controls.empty()) {
    if (record) throw UsageFailure("--tuning and --cc are for render: record writes whole notes into a pattern");
  }
  if (!c.tuning.empty()) {
    if (c.build.build != "native") {
      throw UsageFailure("--tuning needs the native build: the Windows DLL plays whole notes only");
    }
    p.tuning = ReadTuning(c);
    p.options.tuning = p.tuning.get();
    p.options.noteShift = c.machinePitch ? 0 : player::kConcertShift;
  }
  p.options.controls = ReadControls(c.controls, p.session->Description().globalParameterCount);
  p.options.wheelTo = kDestinations.at(c.wheelTo);
  p.options.pressureTo = kDestinations.at(c.pressureTo);
  return p;
}

// ---- Progress ----------------------------------------------------------------

class Progress {
 public:
  // The clock starts with the construction, so the object is made right before playing; opening
  // the machine and loading the input do not count towards the speed shown.
  Progress(int64_t total, int32_t rate)
      : total_(total), rate_(rate), terminal_(isatty(STDERR_FILENO)), start_(Clock::now()), last_(start_) {}

  // Called for every block played, so it returns early when standard error is no terminal or when
  // less than a quarter of a second has passed since the last line.
  void Update(int64_t done) {
    if (!terminal_) return;
    const auto now = Clock::now();
    if (Seconds(now - last_) < kProgressInterval) return;
    last_ = now;
    const double elapsed = Seconds(now - start_);
    // The carriage return rewrites the same terminal line. The divisor is at least 1, so an empty
    // performance does not divide by zero; 22050 of 88200 samples show as 25%.
    std::fprintf(stderr, "\r  %3d%%  %6.1fx real time ", static_cast<int>(100 * done / std::max<int64_t>(total_, 1)),
                 Speed(done, elapsed));
    std::fflush(stderr);
  }
  void Finish() {
    // Overwrites the progress line, normally 26 characters, with 40 blanks and returns to the
    // line's start, so the next message begins on an empty line.
    if (terminal_) std::fprintf(stderr, "\r%40s\r", "");
  }
  double Elapsed() const { return Seconds(Clock::now() - start_); }
  // Seconds of sound per second of work: 441000 samples at 44100 in 2 seconds are 10 / 2 = 5 times
  // real time. An elapsed time of zero gives 0, not a division by zero.
  double Speed(int64_t done, double elapsed) const {
    return elapsed > 0 ? static_cast<double>(done) / rate_ / elapsed : 0.0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  int64_t total_;
  int32_t rate_;
  bool terminal_;
  Clock::time_point start_;
  // Initialized from start_, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  Clock::time_point last_;
};

// Measures the performance before it is played. The count it returns is needed ahead of the first
// sample, by the audio file and by the progress line.
render::Extent CheckedExtent(Prepared& p, const std::string& input) {
  const int32_t rate = p.options.settings.samplesPerSecond;
  const int64_t limit = kMaxRenderSeconds * rate;
  const render::Extent extent = render::Measure(*p.performance, limit);
  // Just a count above the limit is refused; a piece of exactly six hours still plays.
  if (extent.samples > limit) {
    throw Failure{input + ": lasts longer than 6 hours at this tempo; nothing was written"};
  }
  return extent;
}

// `done` counts frames over every pass, for the progress line.
PlayResult PlayWithProgress(Prepared& p, const std::function<void(const float*, size_t)>& write,
                            Progress& progress, int64_t done = 0) {
  try {
    return render::Play(*p.performance, p.options, [&](const float* samples, size_t count) {
      write(samples, count);
      done += static_cast<int64_t>(count);
      progress.Update(done);
      return true;
    });
  } catch (const session::SessionError& e) {
    progress.Finish();
    throw Failure{e.what()};
  }
}

std::string Summary(const std::string& what, const PlayResult& r, int32_t rate, int32_t channels, double elapsed) {
  char text[256];
  const double seconds = static_cast<double>(r.samples) / rate;
  const double samples = static_cast<double>(r.samples) * channels;
  const double rms = samples > 0 ? std::sqrt(r.sumSquares / samples) : 0.0;
  std::snprintf(text, sizeof text, "%s: %.2f s%s, peak %s, RMS %s, %.1fx real time", what.c_str(), seconds,
                channels == 2 ? " stereo" : "", Decibels(r.peak).c_str(), Decibels(rms).c_str(),
                elapsed > 0 ? seconds / elapsed : 0.0);
  return text;
}

// ---- Subcommands ---------------------------------------------------------------

Failure OutputFailure(const render::OutputError& e) {
  // A reader that went away is reported as 128 plus the signal number, 141 on Linux, the status a
  // shell shows for a program that SIGPIPE ended. Other output errors give 1.
  return Failure{e.what(), e.ReaderGone() ? 128 + SIGPIPE : 1};
}

// "; gain -11.2 dB (peak -1.0 dBFS)", or nothing when no gain was asked for.
std::string GainText(const render::AppliedGain& gain) {
  // The reason doubles as the marker: it is empty unless a gain was chosen, so a chosen gain of 0
  // dB is still reported.
  if (gain.reason.empty()) return "";
  char text[160];
  std::snprintf(text, sizeof text, "; gain %+.2f dB (%s)", gain.db, gain.reason.c_str());
  return text;
}

int RunRender(const PlayCommand& c) {
  const int given = c.level.gainDb.has_value() + c.level.peakDbfs.has_value() + c.level.loudnessLufs.has_value();
  if (given > 1) throw UsageFailure("choose one of --gain, --normalize and --loudness");
  if (c.truePeakGiven && !c.level.loudnessLufs) throw UsageFailure("--true-peak goes with --loudness");
  // Everything about the output is checked, and the file opened, before the
  // input is rendered.
  render::AudioFormat format;
  std::unique_ptr<render::Output> output;
  try {
    format = render::ChooseFormat(c.output, c.format, c.sampleFormat);
    output = std::make_unique<render::Output>(c.output, c.input);
  } catch (const render::OutputError& e) {
    throw OutputFailure(e);
  }
  std::FILE* messages = output->IsStandardOutput() ? stderr : stdout;
  Prepared p = Prepare(c, false);
  const render::Extent extent = CheckedExtent(p, c.input);
  const int32_t rate = p.options.settings.samplesPerSecond;
  const int32_t channels = p.options.outputChannels;
  render::LevelChoice level = c.level;
  // A MIDI file plays at the plugin's default Volume; a song at the
  // machine's own scale.
  level.defaultGainDb = p.midi ? plugin::kVolumeDefaultDb : 0.0;
  try {
    render::AudioFile file(*output, format, rate, extent.samples, channels);
    // A gain from the render itself needs the whole render first: a first
    // pass measures it (the machines give the same samples every time they
    // start), the second writes it.
    const bool measure = level.FromRender();
    Progress progress(extent.samples * (measure ? 2 : 1), rate);
    render::AppliedGain gain;
    if (measure) {
      std::unique_ptr<render::LoudnessMeter> meter;
      if (level.loudnessLufs) meter = std::make_unique<render::LoudnessMeter>(rate, channels, kFullScale);
      const PlayResult measured = PlayWithProgress(
          p, [&](const float* s, size_t n) { if (meter) meter->Add(s, n); }, progress);
      if (measured.nonFinite) throw Failure{"the machine produced samples that are not numbers; " + c.output + " not written"};
      std::string warning;
      gain = render::ChooseGain(level, {measured.peak / kFullScale, meter.get()}, &warning);
      if (!warning.empty()) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    } else {
      gain = {*level.gainDb, "--gain"};
    }
    file.SetGain(render::FromDecibels(gain.db));
    PlayResult result = PlayWithProgress(
        p, [&](const float* s, size_t n) { file.Write(s, n); }, progress, measure ? extent.samples : 0);
    progress.Finish();
    if (result.nonFinite) throw Failure{"the machine produced samples that are not numbers; " + c.output + " not written"};
    file.Commit();
    // The summary tells what was written.
    result.peak = file.Peak() * kFullScale;
    result.sumSquares = file.SumSquares() * kFullScale * kFullScale;
    std::fprintf(messages, "%s (%s build)%s\n",
                 Summary(output->Name(), result, rate, channels, progress.Elapsed()).c_str(), c.build.build.c_str(),
                 GainText(gain).c_str());
    const std::string warning =
        render::OverFullScaleWarning(output->Name(), file.Peak(), file.Clipped(), format.Clips());
    commands::PrintRemarks(p.remark, p.channels, result.dropped, result.mostBusy, p.midi, messages);
    if (result.unplayedExpression > 0) {
      std::fprintf(messages, "%lld pitch bend, mod wheel and pressure messages not played: the %s build has no entry "
                             "for them (the native build plays them)\n",
                   static_cast<long long>(result.unplayedExpression), c.build.build.c_str());
    }
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  } catch (const render::OutputError& e) {
    throw OutputFailure(e);
  }
  return 0;
}

int RunRecord(const PlayCommand& c) {
  // A song is text: an audio name would hold something no player reads.
  if (render::NamesAudioFile(c.output)) {
    throw Failure{"record writes a song (text), not audio: name the output .txt (render " + c.input +
                  " -o " + c.output + " writes the audio)"};
  }
  // Fails now, before the work, if the song cannot be written there.
  std::unique_ptr<render::Output> output;
  try {
    output = std::make_unique<render::Output>(c.output, c.input);
  } catch (const render::OutputError& e) {
    throw OutputFailure(e);
  }
  Prepared p = Prepare(c, true);
  const render::Extent extent = CheckedExtent(p, c.input);
  const int32_t rate = p.options.settings.samplesPerSecond;
  Progress progress(extent.samples, rate);
  PlayResult result = PlayWithProgress(p, [](const float*, size_t) {}, progress);
  progress.Finish();

  songs::RecordedSong song;
  song.title = "Recorded by kestrafon record from " + fs::path(c.input).filename().string();
  song.rate = rate;
  song.ticksPerBeat = p.ticksPerBeat;
  song.tracks = p.options.settings.trackCount;
  song.midiChannel = p.options.settings.midiChannel;
  song.initial = p.options.band.front().initial;
  try {
    song.rows = p.session->Recording();
  } catch (const session::SessionError& e) {
    throw Failure{e.what()};
  }
  session::PatternRow empty{};
  for (int t = 0; t < KF_MAX_TRACKS; ++t) empty[t * 2 + 1] = songs::kNoVolume;
  song.rows.resize(static_cast<size_t>(result.ticks), empty);
  song.bpm = result.bpm;
  try {
    const std::string text = songs::WriteSong(song, p.table);
    output->WriteAll(text.data(), text.size());
    output->Commit();
  } catch (const render::OutputError& e) {
    throw OutputFailure(e);
  }
  std::FILE* messages = output->IsStandardOutput() ? stderr : stdout;
  std::fprintf(messages, "%s: %lld rows recorded; %s\n", output->Name().c_str(), static_cast<long long>(result.ticks),
               Summary(c.input, result, rate, 1, progress.Elapsed()).c_str());
  commands::PrintRemarks(p.remark, p.channels, result.dropped, result.mostBusy, p.midi, messages);
  return 0;
}

int RunInfo(const BuildOptions& build) {
  std::unique_ptr<Session> s = OpenSession(build);
  // Printed before the parameters, so the path is visible even if the machine then fails to start.
  // With a host program or under win32 the line is left out.
  if (build.build == "native" && build.remoteHost.empty()) std::printf("machine library: %s\n", NativeLibrary(build).c_str());
  try {
    commands::PrintInfo(*s);
  } catch (const session::SessionError& e) {
    throw Failure{e.what()};
  }
  return 0;
}

// What the file holds; for a MIDI file then what the render will do with
// it, found by playing it through the same band without writing: each
// channel's patch, its notes, the most voices its machine has sounding at
// once (releases included) and the note-ons it drops.
int RunInspect(const PlayCommand& c) {
  bool midiWithNotes = false;
  {
    std::unique_ptr<Session> s = OpenSession(c.build);
    auto loaded = render::LoadInput(c.input, TableOf(s->Description()));
    if (!loaded) throw Failure{loaded.error().Format()};
    std::printf("%s", commands::Inspection(c.input, loaded.value()).c_str());
    if (const auto* midi = std::get_if<songs::MidiFile>(&loaded.value())) midiWithNotes = songs::SurveyMidi(*midi).used != 0;
  }
  if (!midiWithNotes) return 0;
  Prepared p = Prepare(c, false);
  const render::Extent extent = CheckedExtent(p, c.input);
  Progress progress(extent.samples, p.options.settings.samplesPerSecond);
  const PlayResult result = PlayWithProgress(p, [](const float*, size_t) {}, progress);
  progress.Finish();
  std::printf("as the render plays it, a machine of eight voices for each channel (a voice in its release is busy):\n");
  commands::PrintRemarks(p.remark, p.channels, result.dropped, result.mostBusy, true, stdout);
  return 0;
}

int RunAudition(const std::string& preset, bool all, std::string output, const BuildOptions& build) {
  // True in both wrong cases: with --all and a preset, both sides are true; with neither, both are
  // false.
  if (all == !preset.empty()) throw Failure{"audition takes one PRESET or --all"};
  commands::AuditionRequest request;
  // The presets are found before the machine is opened, so a misspelt name is reported without
  // loading it.
  request.presets = all ? commands::Bank() : std::vector<commands::BankPreset>{commands::FindPreset(preset)};
  if (request.presets.empty()) throw Failure{"no presets in " + locations::PresetDirectory()};
  // The empty-list check above is what makes the first element valid here. An audition of the
  // whole bank is named after the bank, a single one after its preset's stem.
  request.output = output.empty() ? "audition-" + (all ? std::string("bank") : request.presets[0].stem) + ".wav" : output;
  std::unique_ptr<Session> s = OpenSession(build);
  const std::string summary = commands::Audition(*s, request, TableOf(s->Description()));
  std::fprintf(request.output == "-" ? stderr : stdout, "%s", summary.c_str());
  return 0;
}

int RunDescribe(const BuildOptions& build, const std::string& parameter, const std::string& value) {
  std::unique_ptr<Session> s = OpenSession(build);
  try {
    std::printf("%s\n", commands::DescribeLine(*s, parameter, value).c_str());
  } catch (const session::SessionError& e) {
    throw Failure{e.what()};
  }
  return 0;
}

// The options write into b during the parse, so b has to live until the command runs; the callers
// pass objects that Main keeps to its end. The level and play options are bound the same way.
void AddBuildOptions(CLI::App* app, BuildOptions& b) {
  app->add_option("--build", b.build, "which build of the machine plays: native, or win32 (the DLL under wine)")
      ->check(CLI::IsMember({"native", "win32"}))
      ->capture_default_str();
  app->add_option("--machine", b.machine, "the machine library (kestrafon.so, or kestrafon.dll for win32)");
  app->add_option("--remote-host", b.remoteHost,
                  "the host program that loads the machine in a process of its own (win32: kestrafon-remote.exe)");
}

void AddLevelOptions(CLI::App* app, render::LevelChoice& level, bool& truePeakGiven) {
  app->add_option_function<double>("--gain", [&level](double db) { level.gainDb = db; },
                                   "gain in dB applied to every sample written")
      ->check(CLI::Range(-100.0, 60.0));
  app->add_option("--normalize", level.peakDbfs, "scale the finished render so that its peak is DBFS (default -1)")
      ->expected(0, 1)
      ->default_str("-1")
      ->type_name("[DBFS]")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // The level is optional, so a file name written after the flag
            // arrives here as its value.
            double db = 0.0;
            if (!CLI::detail::lexical_cast(value, db)) {
              return "'" + value + "' is not a level in dBFS (name the input before --normalize, or write --normalize=-1)";
            }
            if (!(db >= -60.0 && db <= 0.0)) return value + " dBFS is outside -60 to 0";
            return {};
          },
          "-60..0"));
  app->add_option_function<double>("--loudness", [&level](double lufs) { level.loudnessLufs = lufs; },
                                   "scale the finished render to this integrated loudness (EBU R128, LUFS)")
      ->check(CLI::Range(-70.0, 0.0));
  app->add_option_function<double>(
         "--true-peak",
         [&level, &truePeakGiven](double db) {
           level.truePeakDbtp = db;
           truePeakGiven = true;
         },
         "with --loudness: the ceiling of the true peak in dBTP (default -1); the loudness gives way to it")
      ->check(CLI::Range(-60.0, 0.0));
}

void AddPlayOptions(CLI::App* app, PlayCommand& c) {
  app->add_option("--rate", c.rate, "samples per second (default: the song's, or 44100)")
      ->check(CLI::Range(songs::kMinRate, songs::kMaxRate));
  app->add_option("--preset", c.presets,
                  "starting parameter values: a preset's name (file or display name, any case) or file; for a MIDI "
                  "file CH=NAME gives channel CH its own (repeatable)");
  app->add_option("--set", c.sets, "a starting value, name=value (repeatable; after the preset)");
  app->add_option("--midi-channel", c.midiChannel, "the machine's MIDI channel attribute (default: the song's, or 0)")
      ->check(CLI::Range(0, 16));
  app->add_option("--tracks", c.tracks, "track count (default: the song's, or 8)")->check(CLI::Range(1, 8));
  app->add_option("--block-size", c.blockSize, "largest block the host asks the machine for (1..256)")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();
  c.midiOnly = {
      app->add_option("--channels", c.channels,
                      "MIDI file: which channels play, e.g. 1,3-5 (1..16); by default all but a drum channel 10"),
      app->add_option("--ticks-per-beat", c.ticksPerBeat, "MIDI file: host ticks per beat of the file's tempo")
          ->check(CLI::Range(1, songs::kMaxTicksPerBeat))
          ->capture_default_str(),
      app->add_flag("--machine-pitch", c.machinePitch,
                    "MIDI file: the machine's own note mapping (MIDI 81 = 440 Hz) instead of concert pitch (69 = 440 Hz)"),
      app->add_option("--tuning", c.tuning, "MIDI file: play in the scale of this .scl file (without a map note 60 "
                                            "is degree 0 and note 69 sounds at 440 Hz; native build)")
          ->type_name("FILE.scl"),
      app->add_option("--keyboard-map", c.keyboardMap, "MIDI file: lay the scale out on the keys as this .kbm file says")
          ->type_name("FILE.kbm")
          ->needs("--tuning"),
      app->add_option("--cc", c.controls, "MIDI file: CC=CONTROL, controller CC (0..119, not 64) moves the control "
                                          "over its whole range, e.g. 74=cutoff (repeatable)")
          ->type_name("CC=CONTROL"),
      app->add_option("--wheel-to", c.wheelTo, "MIDI file: where the mod wheel goes: off, vibrato (the default), "
                                               "lfo-cutoff or cutoff")
          ->check(CLI::IsMember(kDestinations))
          ->type_name("DEST"),
      app->add_option("--pressure-to", c.pressureTo, "MIDI file: where channel and key pressure go: off (the "
                                                     "default), vibrato, lfo-cutoff or cutoff")
          ->check(CLI::IsMember(kDestinations))
          ->type_name("DEST")};
  app->add_flag("--stereo", c.stereo, "write stereo even when no channel is panned (a MIDI file's pan, CC10, "
                                      "makes it stereo by itself)");
  app->add_option("--tail", c.tail, "seconds of silence after the end, for releases")
      ->check(CLI::Range(0.0, 600.0))
      ->capture_default_str();
  AddBuildOptions(app, c.build);
}

int Main(int argc, char** argv) {
  CLI::App app{"kestrafon: play songs and MIDI files through the Kestrafon machine"};
  app.require_subcommand(1);

  PlayCommand renderCommand;
  std::vector<std::string> renderInputs;
  std::string outputFolder;
  int jobs = 0;
  CLI::App* renderApp = app.add_subcommand(
      "render", "render a song or MIDI file into WAV, FLAC, Ogg Vorbis, Opus or AIFF; several into a folder");
  CLI::Option* inputsOption =
      renderApp->add_option("INPUT", renderInputs, "song files or Standard MIDI Files (several go into a folder)")
          ->required();
  CLI::Option* outputOption = renderApp->add_option(
      "-o,--output", renderCommand.output,
      "the audio file to write (.wav .flac .ogg .opus .aiff), a device or FIFO, - for standard output, or FOLDER/ "
      "(ending in /) that each input is rendered into under its own name");
  CLI::Option* folderOption =
      renderApp->add_option("--output-dir", outputFolder, "the folder each input is rendered into under its own name");
  CLI::Option* jobsOption =
      renderApp->add_option("-j,--jobs", jobs, "renders at once into a folder (default: the number of processors)")
          ->check(CLI::Range(1, 256));
  renderApp->add_option("--format", renderCommand.format, "wav, flac, ogg, opus or aiff (default: from the output's "
                                                          "extension, or wav)")
      ->check(CLI::IsMember({"wav", "flac", "ogg", "opus", "aiff"}));
  renderApp->add_option("--sample-format", renderCommand.sampleFormat,
                        "float (32-bit, WAV's default), pcm16 or pcm24 (FLAC's and AIFF's default)")
      ->check(CLI::IsMember({"float", "pcm16", "pcm24"}));
  AddLevelOptions(renderApp, renderCommand.level, renderCommand.truePeakGiven);
  AddPlayOptions(renderApp, renderCommand);

  PlayCommand recordCommand;
  CLI::App* recordApp = app.add_subcommand("record", "play a MIDI file into the machine while it records; write the song");
  recordApp->add_option("MIDIFILE", recordCommand.input, "Standard MIDI File")->required();
  recordApp->add_option("-o,--output", recordCommand.output, "the song file to write")->required();
  AddPlayOptions(recordApp, recordCommand);

  BuildOptions infoBuild;
  CLI::App* infoApp = app.add_subcommand("info", "show the machine's parameters: names, ranges, units and value texts");
  AddBuildOptions(infoApp, infoBuild);

  BuildOptions describeBuild;
  std::string describeParameter;
  std::string describeValue;
  CLI::App* describeApp = app.add_subcommand("describe", "show one value in our units and in the machine's own text");
  describeApp->add_option("PARAM", describeParameter, "field name (cutoff, wave1, ...), English name or index")
      ->required();
  describeApp->add_option("VALUE", describeValue, "the value: a number, a note name for note, a label such as Saw")
      ->required();
  AddBuildOptions(describeApp, describeBuild);

  PlayCommand inspectCommand;
  CLI::App* inspectApp = app.add_subcommand(
      "inspect", "show what a MIDI file or song holds (length, tempo, channels or patterns) and, for a MIDI file, what "
                 "the render does with it: each channel's patch, voices and dropped notes (it takes render's options)");
  inspectApp->add_option("FILE", inspectCommand.input, "song file or Standard MIDI File")->required();
  AddPlayOptions(inspectApp, inspectCommand);

  CLI::App* presetsApp = app.add_subcommand("presets", "list the presets that come with kestrafon");

  std::string auditionPreset;
  std::string auditionOutput;
  bool auditionAll = false;
  BuildOptions auditionBuild;
  CLI::App* auditionApp = app.add_subcommand(
      "audition", "play a preset's phrase (a chord, a bass line, a melody, ... by its category) into a file");
  auditionApp->add_option("PRESET", auditionPreset, "a preset name (kestrafon presets lists them) or file");
  auditionApp->add_flag("--all", auditionAll, "every preset of the bank, one after another, in file order");
  auditionApp->add_option("-o,--output", auditionOutput,
                          "the audio file, as for render (default audition-PRESET.wav or audition-bank.wav; - is standard output)");
  AddBuildOptions(auditionApp, auditionBuild);

  app.set_version_flag("--version", "kestrafon " KESTRAFON_VERSION);
  // A mistyped command would otherwise read as no command at all.
  if (argc > 1 && argv[1][0] != '-') {
    std::string commands;
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      known = known || sub->get_name() == argv[1];
      commands += (commands.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) {
      const std::string message = "no command '" + std::string(argv[1]) + "'; the commands are " + commands;
      std::fprintf(stderr, "kestrafon: %s\n", songs::CutQuotedValues(message).c_str());
      return kUsageStatus;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11 has a status of its own for each kind of mistake; every one is
    // a usage error here.
    app.exit(e);
    return kUsageStatus;
  }
  render::ExitOnTerminationSignals();
  try {
    if (renderApp->parsed()) {
      if ((outputOption->count() > 0) == (folderOption->count() > 0)) {
        throw UsageFailure("render takes one of -o and --output-dir");
      }
      std::error_code ec;
      const bool toFolder =
          folderOption->count() > 0 || (!renderCommand.output.empty() && renderCommand.output.back() == '/');
      if (!toFolder) {
        if (renderInputs.size() > 1) {
          throw UsageFailure("several inputs go into a folder: give -o FOLDER/ or --output-dir FOLDER");
        }
        if (jobsOption->count() > 0) throw UsageFailure("-j is for several inputs rendered into a folder");
        renderCommand.input = renderInputs.front();
        return RunRender(renderCommand);
      }
      commands::BatchRequest batch;
      batch.program = SelfPath(argv[0]);
      batch.inputs = renderInputs;
      batch.folder = outputFolder.empty() ? renderCommand.output : outputFolder;
      if (!fs::is_directory(batch.folder, ec)) throw Failure{"no folder " + batch.folder + " to render into"};
      batch.extension = "." + (renderCommand.format.empty() ? std::string("wav") : renderCommand.format);
      batch.jobs = jobs > 0 ? jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
      // Every option as given, but the inputs and outputs and -j.
      for (const CLI::Option* option : renderApp->get_options()) {
        if (option == inputsOption || option == outputOption || option == folderOption || option == jobsOption ||
            option->count() == 0 || option->get_lnames().empty()) {
          continue;
        }
        const std::string name = "--" + option->get_lnames().front();
        if (option->get_expected_max() == 0) {  // a flag
          batch.options.push_back(name);
          continue;
        }
        const std::vector<std::string> given = option->results();
        if (given.empty()) batch.options.push_back(name);
        for (const std::string& value : given) batch.options.push_back(name + "=" + value);
      }
      return commands::RunBatch(batch);
    }
    if (recordApp->parsed()) return RunRecord(recordCommand);
    if (infoApp->parsed()) return RunInfo(infoBuild);
    if (inspectApp->parsed()) return RunInspect(inspectCommand);
    if (presetsApp->parsed()) {
      std::printf("presets in %s:\n%s", locations::PresetDirectory().c_str(), commands::BankListing(commands::Bank()).c_str());
      return 0;
    }
    if (auditionApp->parsed()) return RunAudition(auditionPreset, auditionAll, auditionOutput, auditionBuild);
    if (describeApp->parsed()) return RunDescribe(describeBuild, describeParameter, describeValue);
  } catch (const Failure& f) {
    std::fprintf(stderr, "kestrafon: %s\n", songs::CutQuotedValues(f.message).c_str());
    return f.status;
  } catch (const session::SessionError& e) {
    std::fprintf(stderr, "kestrafon: %s\n", songs::CutQuotedValues(e.what()).c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestrafon: out of memory; nothing was written\n");
    return 1;
  } catch (const commands::CommandError& e) {
    std::fprintf(stderr, "kestrafon: %s\n", songs::CutQuotedValues(e.what()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrafon: %s\n", songs::CutQuotedValues(e.what()).c_str());
    return 1;
  }
  return 2;
}

}  // namespace
}  // namespace kestrafon

int main(int argc, char** argv) { return kestrafon::Main(argc, argv); }
