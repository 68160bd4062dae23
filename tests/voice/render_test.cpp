// The voice renderer against a literal one-voice-at-a-time reading of the
// per-sample order: envelope step, gain, source, filter, add. The machine
// renders voices in chunks and runs several voices side by side in vector
// lanes; on every render path (AVX-512, AVX2, SSE2, scalar) the samples must come out
// the same to the bit.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/machine_fixture.h"
#include "voice/render_passes.h"
#include "wave/cubic_tables.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

namespace at = global_offset;
using testing::MachineUnderTest;

float LiteralSource(Voice& v, const SynthMachine& m, const float* t1, const float* t2) {
  const double l1 = m.osc1Level;
  const double l2 = m.osc2Level;
  const bool noise = m.wave2 == Noise;
  auto osc1 = [&] {
    const float a = FourPointRead(v.osc1.phase, t1);
    const float b = FourPointRead(v.osc1.phase + static_cast<uint32_t>(m.pwmOffset), t1);
    v.osc1.phase += v.osc1Step;
    return static_cast<float>(static_cast<double>(a) + b);
  };
  auto osc2 = [&] {
    const float r = FourPointRead(v.osc2.phase, t2);
    v.osc2.phase += v.osc2Step;
    return r;
  };
  if (l2 == 0.0) return osc1();
  if (l2 == 1.0 && noise) return static_cast<float>(v.noise.Next());
  if (l2 == 1.0) return osc2();
  if (noise) {
    const double a = osc1() * l1;
    return static_cast<float>(a + v.noise.Next() * l2);
  }
  const float a = static_cast<float>(osc1() * l1);
  return static_cast<float>(a + osc2() * l2);
}

void LiteralRenderVoice(Voice& v, const SynthMachine& m, float* samples, int32_t count) {
  const float* t1 = TableFor(m.shared->bank, m.wave1, v.osc1Pitch);
  const float* t2 = m.wave2 == Noise ? nullptr : TableFor(m.shared->bank, m.wave2, v.osc2Pitch);
  for (int32_t i = 0; i < count; ++i) {
    const float e = v.ampEnvelope.Step();
    const float g = static_cast<float>(static_cast<double>(e) * v.volumeNow);
    const float x = LiteralSource(v, m, t1, t2);
    const float y = v.filter.Process(x);
    samples[i] = static_cast<float>(samples[i] + static_cast<double>(y) * g);
  }
  if (!v.Active()) v.filter.Reset();
}

struct Scenario {
  uint8_t wave1, wave2, oscMix, filterType;
  int voices;
  uint8_t pwmDepth = 90;  // 0: both reads of oscillator 1 at one phase
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << "waves " << int{s.wave1} << "/" << int{s.wave2} << " mix " << int{s.oscMix} << " filter "
      << int{s.filterType} << ", " << s.voices << " voices, PWM depth " << int{s.pwmDepth};
}

const char* NameOf(RenderPath p) {
  return p == RenderPath::kAvx512 ? "AVX512" : p == RenderPath::kAvx2 ? "AVX2" : p == RenderPath::kSse2 ? "SSE2" : "scalar";
}

constexpr RenderPath kAllPaths[] = {RenderPath::kAvx512, RenderPath::kAvx2, RenderPath::kSse2, RenderPath::kScalar};

// The paths this build has on this processor: every test below runs on each
// of them (the ones it lacks are named once, by RenderPaths.AllRunHere).
std::vector<RenderPath> PathsHere() {
  std::vector<RenderPath> paths;
  for (RenderPath p : kAllPaths) {
    if (p <= FastestRenderPath()) paths.push_back(p);
  }
  return paths;
}

TEST(RenderPaths, AllRunHere) {
  std::string missing;
  for (RenderPath p : kAllPaths) {
    if (p > FastestRenderPath()) missing += std::string(missing.empty() ? "" : ", ") + NameOf(p);
  }
  if (!missing.empty()) {
    GTEST_SKIP() << "this processor or build lacks " << missing
                 << ": that path is not compared with the literal renderer here";
  }
}

// Renders with the given path and puts the fastest back afterwards.
class OnRenderPath {
 public:
  explicit OnRenderPath(RenderPath p) { UseRenderPath(p); }
  ~OnRenderPath() { UseRenderPath(FastestRenderPath()); }
};

class RenderAgainstLiteral : public ::testing::TestWithParam<std::tuple<RenderPath, Scenario>> {};

TEST_P(RenderAgainstLiteral, SameSamples) {
  const auto [path, s] = GetParam();
  const OnRenderPath on(path);
  ASSERT_EQ(CurrentRenderPath(), path);
  MachineUnderTest t(44100, 2205);
  SynthMachine& m = *t.machine;
  m.SetTrackCount(8);
  t.SetByte(at::kWave1, s.wave1);
  t.SetByte(at::kWave2, s.wave2);
  t.SetByte(at::kOscMix, s.oscMix);
  t.SetByte(at::kFilterType, s.filterType);
  t.SetByte(at::kCutoff, 120);
  t.SetByte(at::kResonance, 180);
  t.SetByte(at::kFilterEnvAmount, 220);
  t.SetByte(at::kPwmDepth, s.pwmDepth);
  t.SetByte(at::kPwmRate, 5);
  t.SetByte(at::kDetune, 30);
  t.SetByte(at::kLfo1Rate, 3);
  t.SetByte(at::kLfo1Cutoff, 100);
  t.SetByte(at::kLfo1Vibrato, 80);
  t.SetWord(at::kAttack, 7);
  t.SetWord(at::kDecay, 30);
  t.SetByte(at::kSustain, 70);
  t.SetWord(at::kRelease, 15);
  t.SetWord(at::kFilterAttack, 40);
  t.SetWord(at::kFilterDecay, 200);
  for (int v = 0; v < s.voices; ++v) m.trackValues[v * 2] = static_cast<uint8_t>(0x31 + v * 0x11 % 0x60);
  t.Tick();

  std::mt19937 random(s.voices * 131 + s.wave2);
  std::uniform_int_distribution<int32_t> blockSize(0, 700);
  for (int block = 0; block < 60; ++block) {
    if (block == 20) {
      // Other waveforms mid-note: each voice reads new tables from the next
      // block on (the renderer keeps the last block's tables while the
      // waveform and pitch stay).
      t.SetByte(at::kWave1, static_cast<uint8_t>((s.wave1 + 3) % 8));
      if (s.wave2 != Noise) t.SetByte(at::kWave2, static_cast<uint8_t>((s.wave2 + 5) % 8));
      t.Tick();
    }
    if (block == 40) {
      for (int v = 0; v < s.voices; v += 2) m.voices[v].ampEnvelope.Release();
    }
    const int32_t n = blockSize(random);
    SynthMachine reference = *t.machine;
    for (Voice& v : reference.voices) v.owner = &reference;
    std::vector<float> expected(static_cast<size_t>(n), 0.0f);
    // The control steps of this block, then each active voice literally.
    int64_t counter = int64_t{reference.controlCounter} + n;
    while (counter > 100) {
      reference.ControlStep();
      counter -= 100;
    }
    for (Voice& v : reference.voices) {
      if (v.Active()) LiteralRenderVoice(v, reference, expected.data(), n);
    }
    const std::vector<float> actual = t.Render(n);
    ASSERT_EQ(actual, expected) << "block " << block << " of " << n << " samples";
    for (int v = 0; v < kTrackCount; ++v) {
      ASSERT_EQ(m.voices[v].osc1.phase, reference.voices[v].osc1.phase) << "voice " << v << ", block " << block;
      ASSERT_EQ(m.voices[v].osc2.phase, reference.voices[v].osc2.phase) << "voice " << v << ", block " << block;
      for (int w = 0; w < 4; ++w) ASSERT_EQ(m.voices[v].noise.words[w], reference.voices[v].noise.words[w]);
      ASSERT_EQ(m.voices[v].filter.stage2.y1, reference.voices[v].filter.stage2.y1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RenderAgainstLiteral,
    ::testing::Combine(::testing::ValuesIn(PathsHere()),
                       ::testing::Values(Scenario{Saw, Saw, 0, 0, 8},        // oscillator 1 alone
                                         Scenario{Pulse, Noise, 128, 1, 5},  // noise alone
                                         Scenario{Saw, VowelA, 128, 6, 3},   // oscillator 2 alone
                                         Scenario{Harm, Noise, 50, 3, 7},    // oscillator 1 and noise
                                         Scenario{Saw, Pulse, 64, 4, 8},     // both, cascaded
                                         Scenario{Sine, Fibonac, 90, 5, 1},  // both, a lone voice
                                         Scenario{Noiz, VowelI, 20, 7, 6},
                                         Scenario{Pulse, Saw, 100, 2, 2},
                                         Scenario{Saw, Saw, 0, 4, 4, 0},
                                         Scenario{VowelA, Pulse, 70, 0, 8, 0},
                                         Scenario{Saw, Pulse, 128, 5, 7, 0},  // osc 2 alone, 7 voices
                                         // A lone voice on every mixing path, both oscillators with
                                         // and without a pulse-width offset.
                                         Scenario{Saw, Pulse, 0, 2, 1},
                                         Scenario{Pulse, Noise, 128, 0, 1},
                                         Scenario{Harm, VowelI, 128, 4, 1},
                                         Scenario{VowelA, Noise, 70, 1, 1},
                                         Scenario{Saw, Pulse, 64, 4, 1, 0})),
    [](const ::testing::TestParamInfo<RenderAgainstLiteral::ParamType>& info) {
      return std::string(NameOf(std::get<0>(info.param))) + "_" + std::to_string(info.index);
    });

// Eight voices sounding both oscillators through a resonant single-stage
// low-pass, 300 samples into their notes.
void SoundEightVoices(MachineUnderTest& t) {
  SynthMachine& m = *t.machine;
  m.SetTrackCount(8);
  t.SetByte(at::kWave1, Saw);
  t.SetByte(at::kWave2, Pulse);
  t.SetByte(at::kOscMix, 64);
  t.SetByte(at::kFilterType, 0);
  t.SetByte(at::kResonance, 150);
  t.SetByte(at::kPwmDepth, 50);
  for (int v = 0; v < 8; ++v) m.trackValues[v * 2] = static_cast<uint8_t>(0x31 + v * 5);
  t.Tick();
  t.Render(300);
}

// Two copies of a machine, each one's voices owned by it: `rendered` for
// RenderVoices, `reference` for the literal reading.
struct SideBySide {
  SynthMachine rendered;
  SynthMachine reference;
  Voice* voices[kTrackCount];

  explicit SideBySide(const SynthMachine& m) : rendered(m), reference(m) {
    for (int v = 0; v < kTrackCount; ++v) {
      rendered.voices[v].owner = &rendered;
      reference.voices[v].owner = &reference;
      voices[v] = &rendered.voices[v];
    }
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // The first n voices, `length` samples each way.
  void Render(int n, int32_t length, std::vector<float>& actual, std::vector<float>& expected) {
    expected.assign(static_cast<size_t>(length), 0.0f);
    for (int v = 0; v < n; ++v) LiteralRenderVoice(reference.voices[v], reference, expected.data(), length);
    actual.assign(static_cast<size_t>(length), 0.0f);
    RenderVoices(voices, n, actual.data(), length);
  }
};

// Voices whose filters differ in their stage count in one block: a voice
// that was silent while the filter type changed keeps its old filter until
// the first control step of its new note. The single-stage voices' second
// stage is left alone.
TEST(RenderVoices, VoicesWithOneAndTwoStagesSideBySide) {
  MachineUnderTest t(44100, 2205);
  SynthMachine& m = *t.machine;
  SoundEightVoices(t);
  for (int v = 0; v < 8; ++v) {
    Filter& f = m.voices[v].filter;
    if (v % 3 == 1) f.Set(f.cutoff, f.resonance, 4, 44100);  // two stages
    f.stage2.y1 = v % 3 == 2 ? 0.25f : f.stage2.y1;   // a single-stage voice's idle second stage
  }
  for (RenderPath path : PathsHere()) {
    const OnRenderPath on(path);
    for (int n : {2, 3, 5, 6, 7, 8}) {
      SideBySide pair(m);
      std::vector<float> actual, expected;
      pair.Render(n, 90, actual, expected);
      EXPECT_EQ(actual, expected) << NameOf(path) << ", " << n << " voices";
      for (int v = 0; v < n; ++v) {
        const Filter& a = pair.rendered.voices[v].filter;
        const Filter& e = pair.reference.voices[v].filter;
        EXPECT_EQ(a.stage1.y1, e.stage1.y1) << NameOf(path) << " voice " << v;
        EXPECT_EQ(a.stage2.x1, e.stage2.x1) << NameOf(path) << " voice " << v;
        EXPECT_EQ(a.stage2.y1, e.stage2.y1) << NameOf(path) << " voice " << v;
      }
    }
  }
}

// Short blocks one after another: the vector filters start each block with
// rounds that take the earlier inputs from the filter memory, run the second
// stage a sample behind the first and mix four samples at a time behind
// them (eight at a time with AVX-512), so blocks of one to a few samples take
// paths a long block does not.
TEST(RenderVoices, ShortBlocksOneAfterAnother) {
  struct StageCase {
    const char* stages;  // voice v has two filter stages where stages[v] is '2'
  };
  const StageCase cases[] = {{"11111111"}, {"22222222"}, {"12212112"}};
  const int32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 257};
  MachineUnderTest t(44100, 2205);
  SynthMachine& m = *t.machine;
  SoundEightVoices(t);
  for (const StageCase& c : cases) {
    SynthMachine patched = m;
    for (int v = 0; v < 8; ++v) {
      Filter& f = patched.voices[v].filter;
      f.Set(f.cutoff, f.resonance, c.stages[v] == '2' ? 4 : 0, 44100);
    }
    for (RenderPath path : PathsHere()) {
      const OnRenderPath on(path);
      for (int n : {4, 5, 6, 7, 8}) {
        SideBySide pair(patched);
        for (int32_t length : lengths) {
          std::vector<float> actual, expected;
          pair.Render(n, length, actual, expected);
          ASSERT_EQ(actual, expected) << c.stages << ", " << NameOf(path) << ", " << n << " voices, block of "
                                      << length;
        }
        for (int v = 0; v < n; ++v) {
          const Filter& a = pair.rendered.voices[v].filter;
          const Filter& e = pair.reference.voices[v].filter;
          EXPECT_EQ(a.stage1.x2, e.stage1.x2) << "voice " << v;
          EXPECT_EQ(a.stage2.y2, e.stage2.y2) << "voice " << v;
        }
      }
    }
  }
}

// A machine keeps a block's set-up (paths, tables, levels, the filters and
// source lanes side by side) for its next block while nothing it rests on
// changes. Short blocks with every kind of change between them (ticks that
// change the waveforms, the mix and the pulse width, notes that start and
// end, voices that fall silent, all stopped, fewer tracks, a reset, another
// render path) come out the same as from a machine that sets up every block.
TEST(RenderBlock, KeptSetUpGivesTheSamplesOfAFreshOne) {
  namespace at = global_offset;
  using Change = void (*)(MachineUnderTest&);
  const struct {
    int block;
    Change change;
  } changes[] = {
      {4, [](MachineUnderTest& t) { t.SetByte(at::kWave1, VowelA); t.SetByte(at::kOscMix, 90); t.Tick(); }},
      {8, [](MachineUnderTest& t) { t.SetByte(at::kPwmDepth, 0); t.Tick(); }},
      {11, [](MachineUnderTest& t) { t.machine->OnMidiNote(0, 70, 0); }},
      {13, [](MachineUnderTest& t) { t.SetByte(at::kWave2, Noise); t.SetByte(at::kOscMix, 128); t.Tick(); }},
      {16, [](MachineUnderTest& t) { t.SetByte(at::kWave2, Saw); t.SetByte(at::kOscMix, 40); t.Tick(); }},
      {19, [](MachineUnderTest& t) { t.machine->trackValues[2] = kNoteOff; t.Tick(); }},
      {23, [](MachineUnderTest& t) { t.machine->SetTrackCount(5); t.machine->OnMidiNote(0, 62, 90); }},
      {27, [](MachineUnderTest& t) { t.machine->StopAll(); }},
      {31, [](MachineUnderTest& t) { t.machine->trackValues[0] = 0x40; t.machine->trackValues[4] = 0x47; t.Tick(); }},
      {36, [](MachineUnderTest& t) { t.machine->RunCommand(1); t.machine->OnMidiNote(0, 65, 100); }},
  };
  const int32_t lengths[] = {16, 1, 16, 3, 64, 16, 7, 16, 40, 2, 16, 16};
  for (RenderPath path : PathsHere()) {
    const OnRenderPath on(path);
    MachineUnderTest kept(44100, 2205), fresh(44100, 2205);
    for (MachineUnderTest* t : {&kept, &fresh}) {
      SoundEightVoices(*t);
      t->SetWord(at::kRelease, 300);  // voices that end fall silent within a few blocks
      t->Tick();
      t->machine->OnMidiNote(0, 70, 100);
    }
    for (int block = 0; block < 44; ++block) {
      for (const auto& c : changes) {
        if (c.block != block) continue;
        c.change(kept);
        c.change(fresh);
      }
      // Halfway, the next slower path from the next block on.
      if (block == 22 && path != RenderPath::kScalar) UseRenderPath(static_cast<RenderPath>(static_cast<int>(path) - 1));
      const int32_t length = lengths[block % std::size(lengths)];
      fresh.machine->ForgetSetUp();
      ASSERT_EQ(kept.Render(length), fresh.Render(length)) << NameOf(path) << ", block " << block;
    }
    for (int v = 0; v < kTrackCount; ++v) {
      EXPECT_EQ(kept.machine->voices[v].osc1.phase, fresh.machine->voices[v].osc1.phase) << NameOf(path);
      EXPECT_EQ(kept.machine->voices[v].filter.stage1.y1, fresh.machine->voices[v].filter.stage1.y1) << NameOf(path);
    }
  }
}

// The renderer reads the bank through precomputed cubic terms: every entry
// of every table must read the same as the four-point read of the table.
TEST(CubicTerms, EveryTableReadsLikeTheFourPointRead) {
  MachineUnderTest t;  // builds the bank and the terms
  const uint32_t fractions[] = {0u, 1u, 0x100000u, 0x0ABCDEu, 0x1FFFFFu};
  for (int w = Sine; w <= Noiz; ++w) {
    for (int k = 0; k < (w == Sine ? 1 : kFamilySize); ++k) {
      const WavetableBank& bank = t.machine->shared->bank;
      const float* table = TableFor(bank, w, static_cast<float>(4 * k - 70));
      const CubicTerms* terms = CubicTermsFor(bank, w, table);
      ASSERT_NE(terms, nullptr) << "waveform " << w << " table " << k;
      const CubicReader reader{terms};
      for (uint32_t i = 0; i < kCycleLength; ++i) {
        for (uint32_t f : fractions) {
          const uint32_t phase = i << 21 | f;
          float a, b;
          reader.Read2(phase, phase ^ 0x55555u, a, b);
          ASSERT_EQ(a, FourPointRead(phase, table)) << w << " " << k << " " << i;
          ASSERT_EQ(b, FourPointRead(phase ^ 0x55555u, table));
          ASSERT_EQ(reader.Read(phase), a);
        }
      }
    }
  }
}

// A voice's block takes its table and the table's terms from one band
// lookup: the same as TableFor and CubicTermsFor for every waveform number
// (those without tables too) across the bands and odd pitches, and no terms
// when none are asked for.
TEST(CubicTerms, TableAndTermsForGivesTableForAndItsTerms) {
  MachineUnderTest t;  // builds the bank and the terms
  const WavetableBank& bank = t.machine->shared->bank;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int w : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255}) {
    for (float pitch : {-1e30f, -80.0f, -66.0f, -12.5f, 0.0f, 45.99f, 46.0f, 1e30f, inf, -inf, nan}) {
      const float* table = TableFor(bank, w, pitch);
      const TableWithTerms with = TableAndTermsFor(bank, w, pitch, true);
      EXPECT_EQ(with.table, table) << "waveform " << w << " pitch " << pitch;
      EXPECT_EQ(with.terms, CubicTermsFor(bank, w, table)) << "waveform " << w << " pitch " << pitch;
      const TableWithTerms without = TableAndTermsFor(bank, w, pitch, false);
      EXPECT_EQ(without.table, table);
      EXPECT_EQ(without.terms, nullptr);
    }
  }
}

// The renderer steps the amplitude envelope a stage at a time; it must take
// exactly the steps Step() takes, through every stage change.
TEST(EnvelopeRun, TakesTheSameStepsAsStep) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> length(-1, 40);
  std::uniform_int_distribution<int32_t> chunk(0, 50);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 2000; ++round) {
    Envelope stepped;
    stepped.SetAttack(length(random));
    stepped.SetDecay(length(random));
    stepped.SetRelease(length(random));
    stepped.SetSustain(round % 7 == 0 ? 0.0f : unit(random));
    stepped.level = round % 5 == 0 ? 0.0f : unit(random);
    Envelope run = stepped;
    const float scale = unit(random);
    for (int event = 0; event < 6; ++event) {
      if (event % 3 == 0) {
        stepped.Trigger();
        run.Trigger();
      } else if (event % 3 == 2) {
        stepped.Release();
        run.Release();
      }
      const int32_t n = chunk(random);
      std::vector<float> expected(static_cast<size_t>(n));
      for (float& g : expected) g = stepped.Step() * scale;
      std::vector<float> actual(static_cast<size_t>(n));
      run.Run(actual.data(), n, scale);
      ASSERT_EQ(actual, expected) << "round " << round << " event " << event;
      ASSERT_EQ(run.level, stepped.level);
      ASSERT_EQ(run.stage, stepped.stage);
      ASSERT_EQ(run.counter, stepped.counter);
      ASSERT_EQ(run.remaining, stepped.remaining);
    }
  }
}

TEST(EnvelopeRun, FallingBelowZeroInsideAStageEndsInIdle) {
  for (float level : {0.5f, NAN}) {
    Envelope stepped;
    stepped.stage = Envelope::kRelease;
    stepped.level = level;
    stepped.increment = -0.3f;
    stepped.counter = stepped.remaining = 10;
    Envelope run = stepped;
    std::vector<float> expected(6);
    for (float& g : expected) g = stepped.Step() * 2.0f;
    std::vector<float> actual(6);
    run.Run(actual.data(), 6, 2.0f);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(run.stage, Envelope::kIdle);
    EXPECT_EQ(run.counter, stepped.counter);
  }
}

}  // namespace
}  // namespace kestrafon
