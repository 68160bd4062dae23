// A sweep of hostile host sessions against a built machine library, loaded
// as a host loads it (dlopen, GetInfo, CreateMachine, the operation table).
//
//   hostile_sweep <path to kestrafon.so> [random scenarios] [seed]
//
// Part one sets every byte value into every byte of the GlobalValues block in
// turn (34 × 256 sessions), part two runs random sessions: several instances
// at edge or random rates and samples per tick, random value blocks, track
// counts, MIDI notes, commands, StopAll and blocks of -1..4096 samples, the
// host's flags and rows changing under it. A last part renders long
// stretches of sound at the settings that ring longest. It stops at the first
// non-finite sample, write outside a block, overlong value text, session
// slower than a bound, or host service called out of turn.
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/hostile_host.h"
#include "kestrafon/machine_abi.h"

namespace {

// Drives every machine instance through the library's function table. main resolves the two
// exports, installs the fault handler and builds the shared parameter layout, then runs the three
// parts in order with one running scenario number. Each scenario is a Session, which owns its
// hosts and machines and checks each block it renders. Checks here and faults raised inside the
// host services both end in Fail, which names the scenario held in `current`. The layout and the
// handler must be in place before the first Session.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kSlowSession = 20.0;  // seconds; a session slower than this counts as a hang

// std::exit does not unwind the stack, so a failing session's machines are not destroyed. Not
// returning also meets the contract of FaultHandler, whose callers go on as if the check had held.
[[noreturn]] void Fail(const char* what, uint64_t scenario) {
  std::fprintf(stderr, "hostile_sweep: scenario %llu: %s\n", static_cast<unsigned long long>(scenario), what);
  std::exit(1);
}

uint64_t current = 0;  // the scenario running, for reports from the host services

void Check(bool ok, const char* what) {
  if (!ok) Fail(what, current);
}

// A xorshift generator: the same seed gives the same draws, so a scenario can be run again. The
// state must not be zero, since xorshift would then give zero forever; the + 1 keeps seed 0 from
// that.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // `n` must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  int32_t Int() { return static_cast<int32_t>(Next()); }
  bool Chance(uint32_t inPercent) { return Below(100) < inPercent; }
  // One draw in four ignores the table and takes any 32-bit value.
  template <size_t N>
  int32_t Of(const int32_t (&table)[N]) {
    return Chance(25) ? Int() : table[Below(N)];
  }
};

// 151, 152 and 153 straddle the lowest rate the filter designs accept (152), below which they pass
// the signal through. 2000000 lies where coefficients rounded to float can fail the stability
// test.
constexpr int32_t kRates[] = {44100, 48000, 22050, 8000, 96000, 192000, 0,    1,    -1,  2,
                              100,   151,   152,   153,  1000, 2000000, kMax, kMin, 11025};
constexpr int32_t kTicks[] = {5512, 2756, 0, 1, -1, 2, 99, 100, 101, 199, 200, 44100, kMax, kMin, 1000, 20000};
// 7, 8 and 9 surround the track limit of 8; the host clamps the count the same way in UsableTracks
// when it judges a recording call.
constexpr int32_t kTrackCounts[] = {0, 1, 2, 3, 7, 8, 9, 16, 255, -1, kMin, kMax};
constexpr int32_t kInts[] = {0, 1, -1, 2, 7, 8, 9, 12, 60, 64, 69, 81, 127, 128, 129, 255, 256, 65535, kMax, kMin};

using kestrafon::fuzz::GlobalField;
using kestrafon::fuzz::GlobalLayout;
using Instance = kestrafon::fuzz::HostileHost;

void OnFault(const char* what) { Fail(what, current); }

struct Library {
  KfGetInfoFn getInfo = nullptr;
  KfCreateMachineFn create = nullptr;
};

// Filled once by main; sessions read it without a null test.
std::unique_ptr<GlobalLayout> layout;

// Owns the hosts through unique_ptr because each machine holds pointers into its host's timing and
// service records, which must not move when the vector grows. The destructor body destroys the
// machines first, while those records still exist; the hosts go afterwards with the members.
class Session {
 public:
  Session(const Library& lib, uint64_t id) : lib_(lib), id_(id) { current = id; }
  ~Session() {
    for (auto& i : instances_) {
      if (i) i->machine->ops->destroy(i->machine, 1);
    }
  }

  // The order matters: the records are lent before Initialize, and the track count is stored in
  // the host before SetTrackCount runs, so a service called from inside it already checks against
  // the new count. The returned reference stays valid after further Adds.
  Instance& Add(int32_t rate, int32_t tick, int32_t tracks) {
    instances_.push_back(std::make_unique<Instance>(rate, tick));
    Instance& h = *instances_.back();
    kestrafon::fuzz::Attach(h, lib_.create());
    h.machine->ops->Initialize(h.machine, nullptr);
    h.machine->ops->SetTrackCount(h.machine, h.trackCount = tracks);
    return h;
  }

  void Defaults(Instance& h) { layout->WriteDefaults(h.machine->globalValues); }
  void Unchanged(Instance& h) { layout->WriteUnchanged(h.machine->globalValues); }

  void Render(Instance& h, int32_t count) {
    // For a zero or negative count the buffer is guard samples only, so nothing may be written at
    // all.
    const size_t size = count > 0 ? static_cast<size_t>(count) : 0;
    // The block itself is filled too: samples the machine leaves unwritten stay 777, which is
    // finite and passes.
    buffer_.assign(size + 8, 777.0f);  // 8 guard samples past the block
    KfMachine* m = h.machine;
    m->ops->RenderBlock(m, buffer_.data(), count, 0);
    for (size_t i = 0; i < size; ++i) {
      if (!std::isfinite(buffer_[i])) {
        std::fprintf(stderr, "sample %zu of a block of %d is %g\n", i, count, buffer_[i]);
        Check(false, "a sample is not finite");
      }
    }
    for (size_t i = size; i < size + 8; ++i) Check(buffer_[i] == 777.0f, "a write past the block");
    samples_ += size;
  }

  void Describe(Instance& h, int32_t index, int32_t value) {
    const char* text = h.machine->ops->DescribeParameterValue(h.machine, index, value);
    Check(text != nullptr, "a null value text");
    // strnlen reads at most 16 bytes, so a text without a terminator is caught as well: 15
    // characters pass, 16 fail.
    Check(strnlen(text, 16) < 16, "a value text longer than 15 bytes");
  }

  // Called once the session's work is done, so it judges the whole time since `start`, creation of
  // the machines included.
  void Elapsed(std::chrono::steady_clock::time_point start) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Check(s < kSlowSession, "a session took too long");
  }

  std::vector<std::unique_ptr<Instance>>& Instances() { return instances_; }
  uint64_t samples_ = 0;

 private:
  const Library& lib_;
  uint64_t id_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<float> buffer_;
};

uint64_t totalSamples = 0;

// Part one: every byte value in every byte of the block, the rest at their defaults.
void EveryByte(const Library& lib, uint64_t& scenario) {
  // main starts the count at 0, so a reported number leads back to its byte: scenario 4357 is 17 *
  // 256 + 5, offset 17 with value 5.
  for (int offset = 0; offset < KF_GLOBAL_VALUES_SIZE; ++offset) {
    for (int value = 0; value < 256; ++value, ++scenario) {
      const auto start = std::chrono::steady_clock::now();
      Session s(lib, scenario);
      Random r(scenario);
      // Every third scenario draws its rate and every fifth its tick length; multiples of 15 draw
      // both.
      Instance& h = s.Add(scenario % 3 == 0 ? kRates[r.Below(std::size(kRates))] : 44100,
                          scenario % 5 == 0 ? kTicks[r.Below(std::size(kTicks))] : 5512, 8);
      s.Defaults(h);
      // Written after the defaults, so it is the one departure from them. In a word parameter it
      // replaces only one half of the value.
      h.machine->globalValues[offset] = static_cast<uint8_t>(value);
      h.machine->trackValues[0] = 0x5A;
      h.machine->trackValues[1] = 255;
      h.machine->trackValues[2] = 0x41;
      h.machine->trackValues[3] = 200;
      h.machine->ops->ProcessTick(h.machine);
      // Blocks of 1000, 1537, 2074, 2611, 3148 and 3685 samples, 14055 in all: more than two ticks
      // at 5512, with uneven lengths.
      for (int block = 0; block < 6; ++block) s.Render(h, 1000 + 537 * block);
      // Rewrites the globals only; of the track bytes, just the first note is set again for this
      // tick.
      s.Unchanged(h);
      h.machine->trackValues[0] = 255;
      h.machine->ops->ProcessTick(h.machine);
      s.Render(h, 4096);
      s.Render(h, 4096);
      totalSamples += s.samples_;
      s.Elapsed(start);
    }
  }
}

// Part two: random sessions.
void RandomSessions(const Library& lib, uint64_t count, uint64_t seed, uint64_t& scenario) {
  for (uint64_t n = 0; n < count; ++n, ++scenario) {
    const auto start = std::chrono::steady_clock::now();
    Session s(lib, scenario);
    // Seeded from the session's place in this part, not from the scenario number. With seed 1, the
    // sixth session (n = 5) uses 1000008 whatever ran before.
    Random r(seed * 1000003 + n);
    const int instances = 1 + static_cast<int>(r.Below(3));
    for (int i = 0; i < instances; ++i) {
      Instance& h = s.Add(r.Of(kRates), r.Of(kTicks), r.Of(kTrackCounts));
      // 3 sets both the playing and the recording bit, the only state in which the machine may ask
      // for the playing sequence. Other values test that it does not ask.
      h.stateFlags = r.Chance(50) ? 3 : r.Int();
      h.giveSequence = r.Chance(80);
      h.giveRow = r.Chance(80);
      *h.machine->attributeValue = r.Chance(80) ? 0 : r.Of(kInts);
      s.Defaults(h);
    }
    const int ticks = 5 + static_cast<int>(r.Below(40));
    for (int t = 0; t < ticks; ++t) {
      for (auto& ip : s.Instances()) {
        Instance& h = *ip;
        KfMachine* m = h.machine;
        // Globals: unchanged, random bytes, or a few fields at random values.
        const uint32_t style = r.Below(4);
        // One tick in four fills the whole block with random bytes, without regard to where word
        // parameters begin.
        if (style == 0) {
          for (int b = 0; b < KF_GLOBAL_VALUES_SIZE; ++b) m->globalValues[b] = static_cast<uint8_t>(r.Next());
        } else {
          s.Unchanged(h);
          // 0 to 2 changes in style 1 and 0 to 9 in the other two, so some ticks change nothing.
          const int changes = static_cast<int>(r.Below(style == 1 ? 3 : 10));
          for (int c = 0; c < changes; ++c) {
            const GlobalField& f = layout->fields[r.Below(static_cast<uint32_t>(layout->count))];
            const KfParameterDescriptor* p = f.descriptor;
            // Write keeps only the low bytes, so a minimum of 0 less one arrives as 255 in a byte
            // field and 65535 in a word. The last entry is drawn even when another is picked.
            const int32_t edges[] = {p->minimum,      p->maximum, p->minimum - 1, p->maximum + 1,
                                     p->defaultValue, 0,          f.width == 2 ? 65535 : 255, r.Int()};
            GlobalLayout::Write(m->globalValues, f, edges[r.Below(8)]);
          }
        }
        // All eight tracks are written whatever the track count, so values also stand in tracks
        // the machine was not given.
        for (int tr = 0; tr < KF_MAX_TRACKS; ++tr) {
          const uint32_t kind = r.Below(6);
          // Two notes in three are 0, no change.
          m->trackValues[tr * 2] = kind == 0 ? static_cast<uint8_t>(r.Next()) : (kind == 1 ? 255 : 0);
          m->trackValues[tr * 2 + 1] = r.Chance(50) ? 255 : static_cast<uint8_t>(r.Next());
        }
        m->ops->ProcessTick(m);
        const int events = static_cast<int>(r.Below(6));
        for (int e = 0; e < events; ++e) {
          // Cases 0 to 7 have one chance in twelve each; MIDI notes take the remaining four, a
          // third of the events.
          switch (r.Below(12)) {
            case 0: m->ops->SetTrackCount(m, h.trackCount = r.Of(kTrackCounts)); break;
            case 1: {
              int32_t c = r.Of(kInts);
              // Command 0 is never sent; a drawn 0 becomes 2.
              if (c == 0) c = 2;
              m->ops->RunCommand(m, c);
              break;
            }
            case 2: m->ops->StopAll(m); break;
            // Indexes 0..31 cover the global parameters, 0..27, and a few beyond them.
            case 3: s.Describe(h, r.Chance(70) ? static_cast<int32_t>(r.Below(32)) : r.Int(), r.Of(kInts)); break;
            case 4: h.stateFlags = r.Chance(50) ? 3 : r.Int(); h.giveRow = r.Chance(70); h.giveSequence = r.Chance(80); break;
            // The machine holds a pointer to this record, so the new value is visible to it at
            // once, with no call to announce it.
            case 5: h.timing.samplesPerTick = r.Of(kTicks); break;
            case 6: h.timing.samplesPerSecond = r.Of(kRates); break;
            case 7: *m->attributeValue = r.Chance(80) ? 0 : r.Of(kInts); break;
            default: {
              // The attribute holds the MIDI channel, so most notes are sent on the channel the
              // machine is set to.
              const int32_t channel = r.Chance(85) ? *m->attributeValue : r.Int();
              const int32_t note = r.Chance(80) ? static_cast<int32_t>(r.Below(128)) : r.Of(kInts);
              const int32_t velocity = r.Chance(70) ? static_cast<int32_t>(r.Below(128)) : r.Of(kInts);
              m->ops->OnMidiNote(m, channel, note, velocity);
              break;
            }
          }
        }
        const int blocks = 1 + static_cast<int>(r.Below(3));
        for (int b = 0; b < blocks; ++b) {
          const uint32_t kind = r.Below(10);
          // One block in ten is -1 to -5000 samples, one is empty, one is the lowest int32_t, and
          // the rest are 0 to 4096.
          const int32_t count = kind == 0 ? -static_cast<int32_t>(r.Below(5000)) - 1
                                : kind == 1 ? 0
                                : kind == 2 ? kMin
                                            : static_cast<int32_t>(r.Below(4097));
          s.Render(h, count);
        }
      }
    }
    totalSamples += s.samples_;
    s.Elapsed(start);
  }
}

// Part three: long stretches at the settings that ring longest.
void LongRings(const Library& lib, uint64_t& scenario) {
  // Band-pass, low-pass and high-pass, each in one stage and in two (type + 4). Band-pass at
  // resonance 0 has its poles on the unit circle, so what its memory holds does not die away.
  const int types[] = {2, 6, 0, 4, 1, 5};
  const int resonances[] = {0, 1, 240};
  const int32_t rates[] = {44100, 152, 2000000, 8000};
  for (int type : types) {
    for (int res : resonances) {
      for (int32_t rate : rates) {
        const auto start = std::chrono::steady_clock::now();
        // The number moves on here, so the generator below is seeded with one more than the number
        // a failure reports.
        Session s(lib, scenario++);
        Instance& h = s.Add(rate, 5512, 8);
        s.Defaults(h);
        KfMachine* m = h.machine;
        // filterType 17, resonance 16, cutoff 15, the LFOs at full depth and rate 1.
        m->globalValues[17] = static_cast<uint8_t>(type);
        m->globalValues[16] = static_cast<uint8_t>(res);
        m->globalValues[15] = 120;
        m->globalValues[26] = 1;
        m->globalValues[27] = 128;
        m->globalValues[30] = 1;
        m->globalValues[31] = 0;
        m->globalValues[6] = 64;     // both oscillators
        m->globalValues[3] = 8;      // noise on oscillator 2
        m->globalValues[12] = 128;   // full sustain
        for (int t = 0; t < KF_MAX_TRACKS; ++t) {
          m->trackValues[t * 2] = static_cast<uint8_t>(0x11 + 0x10 * t);
          // 254 is the highest volume that can be written, as 255 means no change.
          m->trackValues[t * 2 + 1] = 254;
        }
        m->ops->ProcessTick(m);
        Random r(scenario);
        for (int block = 0; block < 600; ++block) {  // about a minute at 44100
          // Twelve times in the 600 blocks. Only the cutoff moves, and Filter::SetIfChanged keeps
          // the memory when the type stays the same, so the old ringing runs on through new
          // coefficients.
          if (block % 50 == 49) {
            s.Unchanged(h);
            m->globalValues[15] = static_cast<uint8_t>(r.Below(241));
            for (int t = 0; t < KF_MAX_TRACKS * 2; t += 2) m->trackValues[t] = 0;
            m->ops->ProcessTick(m);
          }
          s.Render(h, 4096);
        }
        totalSamples += s.samples_;
        s.Elapsed(start);
      }
    }
  }
}

}  // namespace

// Returns 2 when the arguments or the library are unusable and 0 after a full run; a finding
// leaves through Fail with 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile_sweep <machine library> [random sessions] [seed]\n");
    return 2;
  }
  // A count of 0 skips the random part.
  const uint64_t randomCount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5000;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  // RTLD_NOW resolves the library's functions at load, so a missing one is reported here and not
  // in the middle of a session. The handle is never closed, which keeps the function pointers
  // valid to the end.
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    std::fprintf(stderr, "hostile_sweep: %s\n", dlerror());
    return 2;
  }
  Library lib;
  lib.getInfo = reinterpret_cast<KfGetInfoFn>(dlsym(handle, "GetInfo"));
  lib.create = reinterpret_cast<KfCreateMachineFn>(dlsym(handle, "CreateMachine"));
  if (!lib.getInfo || !lib.create) {
    std::fprintf(stderr, "hostile_sweep: the library lacks GetInfo or CreateMachine\n");
    return 2;
  }
  // Must come before the layout, whose constructor already reports through onFault when the
  // parameters do not fill the block.
  kestrafon::fuzz::onFault = OnFault;
  layout = std::make_unique<GlobalLayout>(*lib.getInfo());

  uint64_t scenario = 0;
  const auto start = std::chrono::steady_clock::now();
  EveryByte(lib, scenario);
  std::printf("every byte in every field: %llu sessions\n", static_cast<unsigned long long>(scenario));
  const uint64_t before = scenario;
  RandomSessions(lib, randomCount, seed, scenario);
  std::printf("random sessions: %llu\n", static_cast<unsigned long long>(scenario - before));
  const uint64_t beforeLong = scenario;
  LongRings(lib, scenario);
  std::printf("long rings: %llu\n", static_cast<unsigned long long>(scenario - beforeLong));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Reached only when no check failed, since the first failure ends the process.
  std::printf("%llu sessions, %llu samples, %.1f s: no findings\n", static_cast<unsigned long long>(scenario),
              static_cast<unsigned long long>(totalSamples), s);
  return 0;
}
