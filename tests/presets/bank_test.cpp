// The factory bank in presets/: every preset plays its category's standard
// phrase through the machine library, as a plugin plays it (MIDI at concert
// pitch, the plugin's default Volume), and must come out level-matched and
// clean; and no two presets may sound too much alike. A failing preset's
// audio is left as <file stem>.wav in the test directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/host_emulator.h"
#include "plugin/volume.h"
#include "presets/sound_features.h"
#include "support/audio.h"
#include "tools/songs/phrases.h"
#include "tools/songs/song.h"

namespace kestrafon::testing {
namespace {

namespace fs = std::filesystem;
using songs::Phrase;

constexpr int32_t kRate = 44100;
constexpr int32_t kTicksPerBeat = 4;
constexpr int32_t kControlInterval = 100;  // the plugins cut their blocks here, so do we
constexpr int kConcertPitch = 12;          // the machine sounds MIDI note n + 12 at n's pitch
constexpr double kPeakLowestDb = -12.0;
constexpr double kPeakHighestDb = -3.0;
constexpr double kNoteHeardDb = -40.0;  // every note's start must be at least this loud
constexpr double kNoteHeardMs = 250.0;
constexpr size_t kBankSize = 33;
// Least distance between two presets' normalised features (see Scaled).
constexpr double kLeastDistance = 0.4;
// The five presets that came before the bank keep their file names.
constexpr const char* kFirstFive[] = {"bass-glide", "pad", "pwm-lead", "noise-perc", "pluck-sweep"};

emulator::MachineLibrary& Library() {
  static emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  return library;
}

std::vector<std::string> PresetStems() {
  std::vector<std::string> stems;
  for (const auto& entry : fs::directory_iterator(KESTRAFON_PRESET_DIR)) {
    if (entry.path().extension() == ".txt") stems.push_back(entry.path().stem().string());
  }
  std::sort(stems.begin(), stems.end());
  return stems;
}

struct Preset {
  std::string stem;
  songs::PresetInfo info;
  std::vector<songs::ParameterChange> values;
};

Preset ReadPreset(const std::string& stem) {
  const std::string path = std::string(KESTRAFON_PRESET_DIR) + "/" + stem + ".txt";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const auto info = songs::ParsePresetInfo(text.str(), path);
  const auto values = songs::ParsePreset(text.str(), path, songs::FromMachineInfo(Library().Info()));
  if (!info) throw std::runtime_error(info.error().Format());
  if (!values) throw std::runtime_error(values.error().Format());
  return {stem, info.value(), values.value()};
}

struct Render {
  std::vector<float> out;  // as the plugin gives it at its default Volume: full scale is ±1
  int64_t firstOnset = 0;
  int64_t nextOnset = 0;  // the first note-on after the first, or the end
  std::vector<int64_t> onsets;
};

// The phrase through a fresh machine: a tick every samplesPerTick samples
// (ticks per beat 4 at the phrase's tempo), each MIDI event at its sample,
// note-offs before note-ons at the same sample. A beat of silence comes
// first and is left out of the result: a fresh machine's cutoff glides from
// the top to the preset's value over its first tick, and a player who picks
// a preset in a plugin and then plays hears the settled filter, not the glide.
Render PlayPhrase(const std::vector<songs::ParameterChange>& values, const Phrase& phrase) {
  const double samplesPerBeat = kRate * 60.0 / phrase.bpm;
  const auto samplesPerTick = static_cast<int32_t>(kRate * 60.0 / (phrase.bpm * kTicksPerBeat));
  struct Event {
    int64_t at;
    int note;
    int velocity;
  };
  std::vector<Event> events;
  for (const songs::PhraseNote& n : phrase.notes) {
    events.push_back({std::llround(n.startBeat * samplesPerBeat), n.midiNote + kConcertPitch, n.velocity});
    events.push_back({std::llround((n.startBeat + n.lengthBeats) * samplesPerBeat), n.midiNote + kConcertPitch, 0});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.at != b.at ? a.at < b.at : (a.velocity == 0) > (b.velocity == 0);
  });

  Render r;
  const int64_t total = std::llround(phrase.lengthBeats * samplesPerBeat);
  r.out.assign(static_cast<size_t>(total), 0.0f);
  for (const Event& e : events) {
    if (e.velocity > 0 && (r.onsets.empty() || r.onsets.back() != e.at)) r.onsets.push_back(e.at);
  }
  r.firstOnset = r.onsets.front();
  r.nextOnset = r.onsets.size() > 1 ? r.onsets[1] : total;

  const int64_t leadIn = static_cast<int64_t>(kTicksPerBeat) * samplesPerTick;
  for (Event& e : events) e.at += leadIn;
  std::vector<float> played(static_cast<size_t>(leadIn + total), 0.0f);
  emulator::Host host(Library(), kRate, samplesPerTick);
  host.Initialize();
  for (const songs::ParameterChange& c : values) host.SetParameter(c.index, c.value);
  int64_t at = 0, nextTick = 0;
  size_t next = 0;
  while (at < leadIn + total) {
    if (at == nextTick) {
      host.Tick();
      nextTick += samplesPerTick;
    }
    for (; next < events.size() && events[next].at == at; ++next) {
      host.MidiNote(0, events[next].note, events[next].velocity);
    }
    int64_t end = std::min({leadIn + total, nextTick, (at / kControlInterval + 1) * kControlInterval});
    if (next < events.size()) end = std::min(end, events[next].at);
    host.RenderBlock(played.data() + at, static_cast<int32_t>(end - at));
    at = end;
  }
  const double gain = std::pow(10.0, plugin::kVolumeDefaultDb / 20.0) / 32768.0;
  for (size_t i = 0; i < r.out.size(); ++i) r.out[i] = static_cast<float>(played[leadIn + i] * gain);
  return r;
}

double Db(double amplitude) { return 20.0 * std::log10(amplitude); }

// The bank rendered once for all the tests below.
struct Entry {
  Preset preset;
  Render render;
  SoundFeatures features;
};
const std::vector<Entry>& Bank() {
  static const std::vector<Entry> bank = [] {
    std::vector<Entry> entries;
    for (const std::string& stem : PresetStems()) {
      Preset preset = ReadPreset(stem);
      Render render = PlayPhrase(preset.values, songs::PhraseForCategory(preset.info.category));
      const SoundFeatures features = MeasureFeatures(render.out, kRate, render.firstOnset, render.nextOnset);
      entries.push_back({std::move(preset), std::move(render), features});
    }
    return entries;
  }();
  return bank;
}

void LeaveAudio(const Entry& e) {
  std::vector<float> hostScale(e.render.out.size());
  for (size_t i = 0; i < hostScale.size(); ++i) hostScale[i] = e.render.out[i] * 32768.0f;
  const std::string path = WriteWav(e.preset.stem, hostScale, kRate);
  if (!path.empty()) std::printf("audio of %s: %s\n", e.preset.stem.c_str(), path.c_str());
}

TEST(FactoryBank, HasItsDescribedPresetsInTheKnownCategories) {
  std::map<std::string, int> perCategory;
  std::set<std::string> names;
  for (const Entry& e : Bank()) {
    SCOPED_TRACE(e.preset.stem);
    EXPECT_NE(e.preset.info.name, e.preset.stem) << "no 'name:' line";
    EXPECT_LE(e.preset.info.name.size(), 24u) << "a short name: " << e.preset.info.name;
    EXPECT_TRUE(names.insert(e.preset.info.name).second) << "name used twice: " << e.preset.info.name;
    EXPECT_FALSE(e.preset.info.description.empty());
    EXPECT_NE(&songs::PhraseForCategory(e.preset.info.category), &songs::PhraseForCategory(""))
        << "unknown category '" << e.preset.info.category << "'";
    ++perCategory[e.preset.info.category];
  }
  EXPECT_EQ(Bank().size(), kBankSize);
  EXPECT_EQ(perCategory.size(), std::size(songs::kPresetCategories));
  const std::vector<std::string> stems = PresetStems();
  for (const char* stem : kFirstFive) EXPECT_TRUE(std::count(stems.begin(), stems.end(), stem)) << stem;
}

// The features on scales where equal steps sound like equal differences:
// brightness in octaves, attack and decay in doublings of time, pitch
// movement in doublings of semitones per frame. The small offsets keep a
// 0 ms attack or a steady pitch finite.
std::array<double, 4> Scaled(const SoundFeatures& f) {
  return {std::log2(f.centroidHz), std::log2(f.attackMs + 10.0), std::log2(f.decayMs + 10.0),
          std::log2(f.pitchMovement + 0.05)};
}

TEST(FactoryBank, NoTwoPresetsSoundAlike) {
  const auto& bank = Bank();
  // Normalised over the bank: each feature's mean 0 and spread 1.
  std::vector<std::array<double, 4>> points;
  for (const Entry& e : bank) points.push_back(Scaled(e.features));
  for (size_t k = 0; k < 4; ++k) {
    double mean = 0.0, square = 0.0;
    for (const auto& p : points) mean += p[k] / points.size();
    for (const auto& p : points) square += (p[k] - mean) * (p[k] - mean) / points.size();
    const double spread = square > 0.0 ? std::sqrt(square) : 1.0;
    for (auto& p : points) p[k] = (p[k] - mean) / spread;
  }
  std::printf("%-16s %-24s %6s %9s %8s %8s %6s %8s\n", "preset", "category", "peak", "centroid", "attack", "decay",
              "pitch", "nearest");
  for (size_t i = 0; i < bank.size(); ++i) {
    double nearest = 1e9;
    size_t other = i;
    for (size_t j = 0; j < bank.size(); ++j) {
      if (j == i) continue;
      double d = 0.0;
      for (size_t k = 0; k < 4; ++k) d += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
      d = std::sqrt(d);
      if (d < nearest) nearest = d, other = j;
      if (j > i && d < kLeastDistance) {
        ADD_FAILURE() << bank[i].preset.stem << " and " << bank[j].preset.stem << " are " << d
                      << " apart, less than " << kLeastDistance;
        LeaveAudio(bank[i]);
        LeaveAudio(bank[j]);
      }
    }
    const SoundFeatures& f = bank[i].features;
    std::printf("%-16s %-24s %6.1f %6.0f Hz %5.0f ms %5.0f ms %6.3f %5.2f %s\n", bank[i].preset.stem.c_str(),
                bank[i].preset.info.category.c_str(), Db(Peak(bank[i].render.out, 0, bank[i].render.out.size())),
                f.centroidHz, f.attackMs, f.decayMs, f.pitchMovement, nearest, bank[other].preset.stem.c_str());
  }
}

// The README's bank table has a row for every preset, as its file describes it.
TEST(FactoryBank, ReadmeListsEveryPreset) {
  std::ifstream in(KESTRAFON_README);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty()) << KESTRAFON_README;
  for (const Entry& e : Bank()) {
    const songs::PresetInfo& i = e.preset.info;
    const std::string row = "| `" + e.preset.stem + "` | " + i.name + " | " + i.category + " | " + i.description + " |";
    EXPECT_NE(text.str().find(row), std::string::npos) << "README.md has no row\n" << row;
  }
}

class PresetLevel : public ::testing::TestWithParam<std::string> {};

TEST_P(PresetLevel, PeaksBetweenMinus12AndMinus3DbfsWithEveryNoteHeardAndNothingClipped) {
  const auto& bank = Bank();
  const auto it = std::find_if(bank.begin(), bank.end(), [](const Entry& e) { return e.preset.stem == GetParam(); });
  ASSERT_NE(it, bank.end());
  const Entry& e = *it;
  const std::vector<float>& out = e.render.out;
  const bool finite = std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); });
  const double peak = Peak(out, 0, out.size());
  const double peakDb = Db(peak);
  // 16-bit PCM clips once a sample rounds past 32767.
  const bool clips = std::any_of(out.begin(), out.end(), [](float x) { return std::fabs(x) * 32768.0 >= 32767.5; });
  std::string quietNotes;
  const auto heard = static_cast<size_t>(kRate * kNoteHeardMs / 1000.0);
  for (int64_t onset : e.render.onsets) {
    const double db = Db(Peak(out, static_cast<size_t>(onset), static_cast<size_t>(onset) + heard));
    if (!(db >= kNoteHeardDb)) quietNotes += " " + std::to_string(onset) + " (" + std::to_string(db) + " dBFS)";
  }
  EXPECT_TRUE(finite);
  EXPECT_GE(peakDb, kPeakLowestDb);
  EXPECT_LE(peakDb, kPeakHighestDb);
  EXPECT_FALSE(clips);
  EXPECT_TRUE(quietNotes.empty()) << "notes starting at these samples are not heard:" << quietNotes;
  if (HasFailure()) {
    std::printf("%s (%s, %s): peak %.2f dBFS, RMS %.2f dBFS\n", e.preset.stem.c_str(), e.preset.info.name.c_str(),
                e.preset.info.category.c_str(), peakDb, Db(Rms(out, 0, out.size())));
    LeaveAudio(e);
  }
}

INSTANTIATE_TEST_SUITE_P(FactoryBank, PresetLevel, ::testing::ValuesIn(PresetStems()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kestrafon::testing
