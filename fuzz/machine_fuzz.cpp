// libFuzzer target: the machine as a hostile host drives it, through the two
// exports and the operation table alone.
//
// The input is a stream of host operations, each an opcode byte followed by
// its arguments; a stream that runs out reads zeros. Up to four instances live
// at once, each with its own HostTiming (any rate and samples per tick,
// changed at any time) and HostServices (any state flags, a sequence or none,
// a row or none). The target fails on a crash or sanitizer report, on a
// non-finite or unwritten sample, on a write outside the block, on a value
// text that does not end within its 16 bytes, on a default position that
// returns something else than its default, and on a host service called out
// of turn or for a track the host did not give. Work per input is bounded.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "fuzz/hostile_host.h"
#include "kestrafon/machine_abi.h"

extern "C" const KfMachineInfo* GetInfo();
extern "C" KfMachine* CreateMachine();

namespace {

using kestrafon::fuzz::GlobalField;
using kestrafon::fuzz::GlobalLayout;
using Instance = kestrafon::fuzz::HostileHost;

constexpr int kMaxInstances = 4;
constexpr int kMaxOperations = 2048;
constexpr int64_t kSampleBudget = 1 << 16;  // samples rendered per input, all instances; long runs are the sweep's
constexpr int32_t kMaxBlock = 4096;
constexpr int kValueTextSize = 16;  // the text and its terminator

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "machine_fuzz: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// MACHINE_FUZZ_TRACE=1 prints every operation, to read a finding back.
const bool tracing = std::getenv("MACHINE_FUZZ_TRACE") != nullptr;

__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
  if (!tracing) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Sequential reader; past the end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Exhausted() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  void Bytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A selector byte below 128 picks from the table, anything else reads a raw
// 32-bit value.
template <size_t N>
int32_t Pick(Input& in, const int32_t (&table)[N]) {
  const uint8_t selector = in.Byte();
  if (selector < 128) return table[selector % N];
  return in.Int32();
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

constexpr int32_t kRates[] = {44100, 48000, 22050, 8000, 96000, 0,     1,    -1,
                              100,   151,   152,   1000, 2000000, kMax, kMin, 11025};
constexpr int32_t kTicks[] = {5512, 2756, 0,     1,    -1,   99,   100,  101,
                              200,  44100, kMax, kMin, 1000, 12345, 50,  20000};
constexpr int32_t kCounts[] = {0, 1, 2, 99, 100, 101, 199, 200, 201, 256, 512, 1024, 4096, -1, kMin, -100};
constexpr int32_t kInts[] = {0,    1,    -1,   2,    7,    8,    9,     15,   16,    17,  28,
                             29,   30,   60,   64,   69,   81,   100,   120,  127,   128, 129,
                             240,  254,  255,  256,  1000, 5000, 65535, 65536, kMax, kMin, kMax - 1,
                             kMin + 1, -64, -81, 0x40000000};

// ---- The session ------------------------------------------------------------

class Session {
 public:
  explicit Session(Input& in) : in_(in) {}
  ~Session() {
    for (auto& instance : instances_) Destroy(instance);
  }

  void Run() {
    Create();  // every input starts with one instance, so the process-wide rate is its own
    Trace("\n");
    for (int op = 0; op < kMaxOperations && !in_.Exhausted(); ++op) Step();
  }

 private:
  void Step() {
    const uint8_t opcode = in_.Byte();
    Trace("op %d:", opcode % 16);
    if (opcode % 16 == 0) {
      Create();
      Trace("\n");
      return;
    }
    Instance* instance = Select();
    if (!instance) return;
    Trace(" instance %p", static_cast<void*>(instance));
    KfMachine* m = instance->machine;
    const KfMachineOps* ops = m->ops;
    switch (opcode % 16) {
      case 1: WriteGlobals(m); break;
      case 2: WriteTracks(m); break;
      case 3: ops->ProcessTick(m); break;
      case 4: Render(m); break;
      case 5: Midi(*instance); break;
      case 6: ops->SetTrackCount(m, instance->trackCount = Pick(in_, kInts)); break;
      case 7: {
        int32_t number = Pick(in_, kInts);
        if (number == 0) number = 1;  // command 0 is the About box, which waits for a user
        ops->RunCommand(m, number);
        break;
      }
      case 8: ops->StopAll(m); break;
      case 9: Describe(m); break;
      case 10: Recording(*instance); break;
      case 11: Timing(*instance); break;
      case 12: *m->attributeValue = Pick(in_, kInts); break;
      case 13: Defaults(m); break;
      case 14: {  // the host ends one instance
        const uint8_t which = in_.Byte();
        Destroy(instances_[which % kMaxInstances]);
        break;
      }
      default: {  // a tick as a tracker does it: values, tick, the blocks up to the next tick
        WriteGlobals(m);
        WriteTracks(m);
        ops->ProcessTick(m);
        Render(m);
        break;
      }
    }
    Trace("\n");
  }

  Instance* Select() {
    const uint8_t which = in_.Byte();
    for (int i = 0; i < kMaxInstances; ++i) {
      Instance* candidate = instances_[(which + i) % kMaxInstances].get();
      if (candidate) return candidate;
    }
    return nullptr;
  }

  void Create() {
    const int32_t rate = Pick(in_, kRates);
    const int32_t tick = Pick(in_, kTicks);
    const uint8_t trackCount = in_.Byte();
    for (auto& slot : instances_) {
      if (slot) continue;
      slot = std::make_unique<Instance>(rate, tick);
      Instance& host = *slot;
      kestrafon::fuzz::Attach(host, CreateMachine());
      // A host may give the track count before Initialize or only after it.
      if (trackCount & 0x80) host.machine->ops->SetTrackCount(host.machine, host.trackCount = trackCount & 15);
      host.machine->ops->Initialize(host.machine, nullptr);
      Trace(" create %p rate %d tick %d tracks %d", static_cast<void*>(&host), rate, tick, host.trackCount);
      return;
    }
  }

  void Destroy(std::unique_ptr<Instance>& slot) {
    if (!slot) return;
    KfMachine* m = slot->machine;
    KfMachine* result = m->ops->destroy(m, 1);
    Check(result == m, "destroy gave another address");
    slot.reset();
  }

  void WriteGlobals(KfMachine* m) {
    uint8_t* block = m->globalValues;
    const uint8_t mode = in_.Byte();
    switch (mode % 4) {
      case 0:  // any bytes in any field
        in_.Bytes(block, KF_GLOBAL_VALUES_SIZE);
        break;
      case 1:  // nothing changed
        layout_.WriteUnchanged(block);
        break;
      case 2:  // every parameter at its default, as a new song starts
        layout_.WriteDefaults(block);
        break;
      default: {  // one field at an edge of its range or beyond
        const GlobalField& f = layout_.fields[in_.Byte() % layout_.count];
        const KfParameterDescriptor* p = f.descriptor;
        const int32_t edges[] = {p->minimum,       p->maximum,       p->minimum - 1, p->maximum + 1,
                                 p->noChangeValue, p->defaultValue, 0,              f.width == 2 ? 65535 : 255};
        const uint8_t selector = in_.Byte();
        GlobalLayout::Write(block, f, selector < 128 ? edges[selector % 8] : in_.Word());
        break;
      }
    }
  }

  void WriteTracks(KfMachine* m) {
    uint8_t* tracks = m->trackValues;
    const uint8_t mode = in_.Byte();
    if (mode % 2 == 0) {
      in_.Bytes(tracks, KF_MAX_TRACKS * KF_TRACK_VALUES_SIZE);
    } else {
      for (int t = 0; t < KF_MAX_TRACKS; ++t) {
        tracks[t * 2] = 0;
        tracks[t * 2 + 1] = 255;
      }
      const int t = in_.Byte() % KF_MAX_TRACKS;
      tracks[t * 2] = in_.Byte();
      tracks[t * 2 + 1] = in_.Byte();
    }
  }

  void Render(KfMachine* m) {
    int32_t count = in_.Byte() < 192 ? Pick(in_, kCounts) : static_cast<int32_t>(in_.Word() % (kMaxBlock + 1));
    if (count > kMaxBlock) count = kMaxBlock;
    if (count > budget_) count = static_cast<int32_t>(budget_);
    const int32_t mode = in_.Int32();
    // Exactly as large as the block, so a write past it is an overrun; filled
    // with non-numbers, so a sample left unwritten shows.
    const size_t size = count > 0 ? static_cast<size_t>(count) : 1;
    std::unique_ptr<float[]> samples(new float[size]);
    constexpr float kUntouched = 12345.0f;
    for (size_t i = 0; i < size; ++i) samples[i] = count > 0 ? std::nanf("") : kUntouched;
    const bool sounded = m->ops->RenderBlock(m, samples.get(), count, mode);
    Trace(" render %d -> %d", count, sounded ? 1 : 0);
    if (count <= 0) {
      Check(samples[0] == kUntouched, "a block of no samples was written");
      return;
    }
    budget_ -= count;
    for (int32_t i = 0; i < count; ++i) Check(std::isfinite(samples[i]), "a sample is not finite");
  }

  void Midi(Instance& host) {
    KfMachine* m = host.machine;
    const uint8_t selector = in_.Byte();
    const int32_t channel = selector < 192 ? *m->attributeValue : Pick(in_, kInts);
    const int32_t note = in_.Byte() < 192 ? in_.Byte() % 128 : Pick(in_, kInts);
    const int32_t velocity = in_.Byte() < 160 ? in_.Byte() % 128 : Pick(in_, kInts);
    Trace(" midi %d %d %d", channel, note, velocity);
    m->ops->OnMidiNote(m, channel, note, velocity);
  }

  void Recording(Instance& host) {
    const uint8_t flags = in_.Byte();
    host.stateFlags = flags & 0x10 ? in_.Int32() : (flags & 3);
    host.giveSequence = (flags & 0x20) == 0;
    host.giveRow = (flags & 0x40) == 0;
  }

  void Timing(Instance& host) {
    // The host owns HostTiming and changes it when the tempo or rate changes.
    if (in_.Byte() % 2 == 0) {
      host.timing.samplesPerTick = Pick(in_, kTicks);
    } else {
      host.timing.samplesPerSecond = Pick(in_, kRates);
    }
  }

  void Describe(KfMachine* m) {
    const int32_t index = in_.Byte() < 160 ? in_.Byte() % 32 : Pick(in_, kInts);
    const int32_t value = Pick(in_, kInts);
    const char* text = m->ops->DescribeParameterValue(m, index, value);
    Check(text != nullptr, "a value text is a null pointer");
    Trace(" describe %d %d -> \"%.16s\"", index, value, text);
    Check(strnlen(text, kValueTextSize) < kValueTextSize, "a value text does not end within its buffer");
  }

  void Defaults(KfMachine* m) {
    const KfMachineOps* ops = m->ops;
    const int32_t a = in_.Int32(), b = in_.Int32(), c = in_.Int32(), d = in_.Int32();
    Check(!ops->op4(m, a, b, c, d), "position 4 did not give false");
    ops->op6(m, a);
    ops->op7(m);
    ops->op10(m, b);
    Check(!ops->op11(m, c), "position 11 did not give false");
    ops->op13(m, d);
    Check(ops->op15(m) == nullptr, "position 15 did not give null");
    Check(!ops->op16(m, a, b, c), "position 16 did not give false");
    ops->op17(m);
    Check(ops->op18(m, d) == -1, "position 18 did not give -1");
  }

  Input& in_;
  const GlobalLayout layout_{*GetInfo()};
  std::unique_ptr<Instance> instances_[kMaxInstances];
  int64_t budget_ = kSampleBudget;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrafon::fuzz::onFault = Fail;
  Input in(data, size);
  Session session(in);
  session.Run();
  return 0;
}
