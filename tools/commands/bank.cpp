#include "tools/commands/bank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "plugin/volume.h"
#include "tools/commands/figures.h"
#include "tools/commands/locations.h"
#include "tools/render/audio_file.h"
#include "tools/render/inputs.h"
#include "tools/render/output.h"
#include "tools/render/performance.h"
#include "tools/render/player.h"
#include "tools/songs/midi_survey.h"

namespace kestrafon::commands {

namespace {

namespace fs = std::filesystem;

constexpr int kPhraseTicksPerBeat = 480;  // fine enough for any beat fraction a phrase uses
constexpr int32_t kAuditionRate = 44100;
constexpr double kMicrosPerMinute = 60e6;

BankPreset Described(const fs::path& path) {
  auto bytes = render::ReadFileBytes(path.string());
  if (!bytes) throw CommandError(bytes.error().Format());
  auto info = songs::ParsePresetInfo(bytes.value(), path.string());
  if (!info) throw CommandError(info.error().Format());
  return {path.stem().string(), path.string(), info.value()};
}



}  // namespace

std::vector<BankPreset> Bank() {
  const fs::path directory = locations::PresetDirectory();
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error_code forms a missing directory does not throw filesystem's own exception; the
  // loop is skipped and the check below reports it.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".txt" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) throw CommandError("cannot read the presets in " + directory.string() + ": " + ec.message());
  // Directory order is unspecified, so sorting keeps the order the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<BankPreset> bank;
  for (const fs::path& f : files) bank.push_back(Described(f));
  return bank;
}

BankPreset FindPreset(const std::string& nameOrPath) {
  if (!render::IsPresetPath(nameOrPath)) {
    songs::Parsed<std::string> found = render::FindPresetFile(nameOrPath, "audition", 0);
    if (!found) throw CommandError(found.error().message);
    return Described(found.value());
  }
  std::error_code ec;
  if (!fs::is_regular_file(nameOrPath, ec)) throw CommandError(nameOrPath + ": no such preset file");
  return Described(nameOrPath);
}

std::string BankListing(const std::vector<BankPreset>& bank) {
  // The starting widths are the lengths of the headings file, name and category, so the headings
  // fit even with an empty bank.
  size_t stemWidth = 4;
  size_t nameWidth = 4;
  size_t categoryWidth = 8;
  for (const BankPreset& p : bank) {
    stemWidth = std::max(stemWidth, p.stem.size());
    nameWidth = std::max(nameWidth, p.info.name.size());
    categoryWidth = std::max(categoryWidth, p.info.category.size());
  }
  // The width must be at least the text's size, or the unsigned subtraction wraps; the maxima
  // taken above ensure that.
  auto padded = [](const std::string& text, size_t width) { return text + std::string(width - text.size() + 2, ' '); };
  std::string out = padded("file", stemWidth) + padded("name", nameWidth) + padded("category", categoryWidth) +
                    "description\n";
  for (const BankPreset& p : bank) {
    out += padded(p.stem, stemWidth) + padded(p.info.name, nameWidth) +
           padded(p.info.category.empty() ? "-" : p.info.category, categoryWidth) + p.info.description + "\n";
  }
  return out;
}

songs::MidiFile PhraseAsMidi(const songs::Phrase& phrase) {
  songs::MidiFile midi;
  midi.trackCount = 1;
  midi.ticksPerBeat = kPhraseTicksPerBeat;
  midi.tempos.push_back({0, static_cast<int32_t>(std::lround(kMicrosPerMinute / phrase.bpm)), 0.0});
  auto tick = [](double beats) { return static_cast<int64_t>(std::llround(beats * kPhraseTicksPerBeat)); };
  std::vector<songs::MidiEvent> events;
  for (const songs::PhraseNote& n : phrase.notes) {
    const auto note = static_cast<uint8_t>(n.midiNote);
    events.push_back({tick(n.startBeat), 0, songs::MidiKind::kNote, note, static_cast<uint8_t>(n.velocity)});
    events.push_back({tick(n.startBeat + n.lengthBeats), 0, songs::MidiKind::kNote, note, 0});
  }
  // In time order; at one tick a note ends before the next one starts.
  std::stable_sort(events.begin(), events.end(), [](const songs::MidiEvent& a, const songs::MidiEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return (a.data2 == 0) > (b.data2 == 0);
  });
  for (const songs::MidiEvent& e : events) midi.events.Append(e);
  midi.endTick = tick(phrase.lengthBeats);
  return midi;
}

std::string Audition(session::Session& session, const AuditionRequest& request, const songs::ParameterTable& table) {
  // Every phrase and its starting values first: the file is told its length
  // before the first sample.
  struct Take {
    const BankPreset* preset;
    const songs::Phrase* phrase;
    std::vector<songs::ParameterChange> values;
    songs::MidiFile midi;
    std::unique_ptr<render::Performance> performance;
  };
  std::vector<Take> takes(request.presets.size());
  int64_t frames = 0;
  for (size_t i = 0; i < takes.size(); ++i) {
    Take& take = takes[i];
    take.preset = &request.presets[i];
    auto values = render::LoadPreset(take.preset->path, "", table, "audition", 0);
    if (!values) throw CommandError(values.error().Format());
    take.values = values.value();
    take.phrase = &songs::PhraseForCategory(take.preset->info.category);
    take.midi = PhraseAsMidi(*take.phrase);
    songs::ToConcertPitch(take.midi);
    render::MidiPlayback playback;
    playback.samplesPerSecond = kAuditionRate;
    playback.tailSeconds = 0.0;
    take.performance = render::MidiPerformance(take.midi, playback);
    frames += render::Measure(*take.performance, INT64_MAX / 2).samples;
  }

  const double gain = std::pow(10.0, plugin::kVolumeDefaultDb / 20.0);
  std::string summary;
  int64_t written = 0;
  double loudest = 0.0;
  try {
    render::Output output(request.output, "");
    render::AudioFile file(output, render::ChooseFormat(request.output, "", "", false), kAuditionRate, frames);
    file.SetGain(gain);
    for (const Take& take : takes) {
      render::PlayOptions options;
      options.settings.samplesPerSecond = kAuditionRate;
      render::BandMachine machine;
      machine.session = &session;
      machine.initial = take.values;
      options.band.push_back(machine);
      double peak = 0.0;
      const int64_t start = written;
      const render::PlayResult result =
          render::Play(*take.performance, options, [&](const float* s, size_t n) {
            for (size_t i = 0; i < n; ++i) peak = std::fmax(peak, std::fabs(s[i] * gain));
            file.Write(s, n);
            written += static_cast<int64_t>(n);
            return true;
          });
      if (result.nonFinite) throw CommandError("the machine produced samples that are not numbers; nothing written");
      loudest = std::max(loudest, peak);
      char line[512];
      std::snprintf(line, sizeof line, "  %9s  %-20s %-28s %-24s %-17s peak %s\n",
                    Clock(static_cast<double>(start) / kAuditionRate).c_str(), take.preset->stem.c_str(),
                    take.preset->info.name.c_str(),
                    take.preset->info.category.empty() ? "-" : take.preset->info.category.c_str(), take.phrase->name,
                    Dbfs(peak).c_str());
      summary += line;
    }
    file.Commit();
  } catch (const session::SessionError& e) {
    throw CommandError(e.what());
  } catch (const render::OutputError& e) {
    throw CommandError(e.what());
  }
  char head[512];
  std::snprintf(head, sizeof head,
                "%s: %zu preset%s, %.2f s, peak %s; notes at concert pitch (MIDI 69 = 440 Hz), the output at the "
                "plugin's default Volume (%+.0f dB) so the presets are level-matched\n"
                "  %9s  %-20s %-28s %-24s %s\n",
                request.output.c_str(), request.presets.size(), request.presets.size() == 1 ? "" : "s",
                static_cast<double>(written) / kAuditionRate, Dbfs(loudest).c_str(), plugin::kVolumeDefaultDb,
                "starts", "file", "name", "category", "phrase");
  if (loudest > kFullScale) {
    std::fprintf(stderr, "warning: %s peaks at %s, over full scale: that preset is louder than the bank's level\n",
                 request.output.c_str(), Dbfs(loudest).c_str());
  }
  return head + summary;
}

}  // namespace kestrafon::commands
