// The cross-built kestrafon.dll as a 32-bit Windows host sees it, run under
// wine: the undecorated exports, the machine description, the panel
// resources, and one instance driven through its operation table with the
// thiscall convention, lent a HostTiming and HostServices of our own.
//
// Usage: kestrafon_wine_test [path to kestrafon.dll]
// Exits 0 when every check passes, 1 otherwise; prints each failure.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrafon/machine_abi.h"

namespace {

int failures = 0;
int checks = 0;

void Fail(const char* file, int line, const char* what) {
  ++failures;
  std::printf("%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stdout);
}

#define CHECK(cond)                                  \
  do {                                               \
    ++checks;                                        \
    if (!(cond)) Fail(__FILE__, __LINE__, #cond);    \
  } while (0)

#define CHECK_EQ(a, b)                                                       \
  do {                                                                       \
    ++checks;                                                                \
    const long long check_a_ = static_cast<long long>(a);                    \
    const long long check_b_ = static_cast<long long>(b);                    \
    if (check_a_ != check_b_) {                                              \
      char check_msg_[256];                                                  \
      std::snprintf(check_msg_, sizeof check_msg_, "%s == %s (%lld vs %lld)", \
                    #a, #b, check_a_, check_b_);                             \
      Fail(__FILE__, __LINE__, check_msg_);                                  \
    }                                                                        \
  } while (0)

#define CHECK_STREQ(a, b)                                                    \
  do {                                                                       \
    ++checks;                                                                \
    const char* check_a_ = (a);                                              \
    const char* check_b_ = (b);                                              \
    if (check_a_ == nullptr || std::strcmp(check_a_, check_b_) != 0) {       \
      char check_msg_[256];                                                  \
      std::snprintf(check_msg_, sizeof check_msg_, "%s == \"%s\" (got \"%s\")", \
                    #a, check_b_, check_a_ ? check_a_ : "(null)");           \
      Fail(__FILE__, __LINE__, check_msg_);                                  \
    }                                                                        \
  } while (0)

// Stops the run when a later step cannot go on without this one.
#define REQUIRE(cond)                            \
  do {                                           \
    CHECK(cond);                                 \
    if (!(cond)) return;                         \
  } while (0)

// ---- Texts in GBK -------------------------------------------------------

constexpr const char kCommandList[] = "\xB9\xD8\xD3\xDA...\n\xB3\xF5\xCA\xBC\xBB\xAF";  // 关于...\n初始化
constexpr const char kAttributeName[] = "Midi \xCD\xA8\xB5\xC0";                       // Midi 通道
constexpr const char kSawName[] = "\xBE\xE2\xB3\xDD\xB2\xA8";                           // 锯齿波
constexpr const char kNoiseName[] = "\xD4\xEB\xC9\xF9";                                 // 噪声

// ---- The host's side: timing and services ----------------------------------

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kSamplesPerTick = 5512;  // 120 beats per minute, 4 ticks a beat

struct FakeHost {
  KfHostServices services;
  void* table[KF_SERVICE_COUNT];
  int handleToken = 0;   // its address is the machine's handle
  int sequenceToken = 0; // its address is the playing sequence
  int32_t stateFlags = 0;
  uint8_t rows[KF_MAX_TRACKS][2] = {};
  int handleCalls = 0;
  int sequenceCalls = 0;
  int rowCalls = 0;
  int flagCalls = 0;
  bool badArguments = false;
};

FakeHost host;

FakeHost* HostOf(KfHostServices* self) {
  if (self != &host.services) host.badArguments = true;
  return &host;
}

void* KF_THISCALL ServiceMachineHandle(KfHostServices* self) {
  FakeHost* h = HostOf(self);
  ++h->handleCalls;
  return &h->handleToken;
}

void* KF_THISCALL ServicePlayingSequence(KfHostServices* self, void* handle) {
  FakeHost* h = HostOf(self);
  ++h->sequenceCalls;
  if (handle != &h->handleToken) h->badArguments = true;
  return &h->sequenceToken;
}

uint8_t* KF_THISCALL ServiceRowTrackBytes(KfHostServices* self, void* sequence, int32_t group,
                                          int32_t track) {
  FakeHost* h = HostOf(self);
  ++h->rowCalls;
  if (sequence != &h->sequenceToken || group != 2 || track < 0 || track >= KF_MAX_TRACKS) {
    h->badArguments = true;
    return h->rows[0];
  }
  return h->rows[track];
}

int32_t KF_THISCALL ServiceStateFlags(KfHostServices* self) {
  FakeHost* h = HostOf(self);
  ++h->flagCalls;
  return h->stateFlags;
}

// Any other position: the machine has no business calling it. It does not
// return, so its (unknown) arguments never unbalance the stack.
void KF_THISCALL ServiceUnexpected(KfHostServices*) {
  std::printf("the machine called a host service it does not use\n");
  std::fflush(stdout);
  ExitProcess(3);
}

void SetUpHost() {
  for (void*& entry : host.table) entry = reinterpret_cast<void*>(&ServiceUnexpected);
  host.table[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&ServiceMachineHandle);
  host.table[KF_SERVICE_PLAYING_SEQUENCE] = reinterpret_cast<void*>(&ServicePlayingSequence);
  host.table[KF_SERVICE_ROW_TRACK_BYTES] = reinterpret_cast<void*>(&ServiceRowTrackBytes);
  host.table[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&ServiceStateFlags);
  host.services.table = host.table;
}

// ---- Exports and description -----------------------------------------------

struct Library {
  HMODULE module = nullptr;
  KfGetInfoFn getInfo = nullptr;
  KfCreateMachineFn createMachine = nullptr;
};

// wine runs us with a Unix path; drive Z: is the Unix root.
std::string WindowsPath(const char* path) {
  std::string out = path[0] == '/' ? std::string("Z:") + path : std::string(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void CheckExports(Library& lib, const char* path) {
  lib.module = LoadLibraryA(WindowsPath(path).c_str());
  if (lib.module == nullptr) {
    std::printf("LoadLibraryA(%s) failed, error %lu\n", path, GetLastError());
  }
  REQUIRE(lib.module != nullptr);
  lib.getInfo = reinterpret_cast<KfGetInfoFn>(GetProcAddress(lib.module, "GetInfo"));
  lib.createMachine =
      reinterpret_cast<KfCreateMachineFn>(GetProcAddress(lib.module, "CreateMachine"));
  CHECK(lib.getInfo != nullptr);
  CHECK(lib.createMachine != nullptr);
  // Decorated spellings must not be what the host finds.
  CHECK(GetProcAddress(lib.module, "_GetInfo") == nullptr);
  CHECK(GetProcAddress(lib.module, "GetInfo@0") == nullptr);
  CHECK(GetProcAddress(lib.module, "_CreateMachine@0") == nullptr);
}

// Kind of each of the 30 parameters: word parameters are the six lengths,
// the note is kind 0, everything else a byte.
int32_t ExpectedKind(int index) {
  switch (index) {
    case 8: case 9: case 11: case 16: case 17: case 19: return KF_PARAMETER_WORD;
    case 28: return KF_PARAMETER_NOTE;
    default: return KF_PARAMETER_BYTE;
  }
}

void CheckDescription(const Library& lib) {
  REQUIRE(lib.getInfo != nullptr);
  const KfMachineInfo* info = lib.getInfo();
  REQUIRE(info != nullptr);
  CHECK(lib.getInfo() == info);
  CHECK_EQ(info->machineKind, 1);
  CHECK_EQ(info->interfaceVersion, 15);
  CHECK_EQ(info->flags, 0);
  CHECK_EQ(info->minTrackCount, 1);
  CHECK_EQ(info->maxTrackCount, 8);
  CHECK_EQ(info->globalParameterCount, 28);
  CHECK_EQ(info->trackParameterCount, 2);
  CHECK_EQ(info->attributeCount, 1);
  CHECK_STREQ(info->fullName, "Tovrel Kestrafon II");
  CHECK_STREQ(info->shortName, "Kestrafon II");
  CHECK_STREQ(info->author, "Tovrel");
  CHECK_STREQ(info->commandList, kCommandList);
  CHECK(info->reserved == nullptr);

  REQUIRE(info->parameterTable != nullptr);
  for (int i = 0; i < 30; ++i) {
    const KfParameterDescriptor* p = info->parameterTable[i];
    CHECK(p != nullptr);
    if (p == nullptr) continue;
    CHECK_EQ(p->kind, ExpectedKind(i));
    CHECK_EQ(p->flags, i == 28 ? 0 : 2);
    CHECK(p->name != nullptr);
    CHECK(p->description != nullptr);
    CHECK(p->minimum <= p->defaultValue || i == 28);
    CHECK(p->defaultValue <= p->maximum);
  }
  REQUIRE(info->attributeTable != nullptr && info->attributeTable[0] != nullptr);
  const KfAttributeDescriptor* midi = info->attributeTable[0];
  CHECK_STREQ(midi->name, kAttributeName);
  CHECK_EQ(midi->minimum, 0);
  CHECK_EQ(midi->maximum, 16);
  CHECK_EQ(midi->defaultValue, 0);
}

// ---- Resources -------------------------------------------------------------

const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// The bytes of one resource in language 2052, or an empty vector.
std::vector<uint8_t> ResourceBytes(HMODULE module, LPCSTR type, LPCSTR name) {
  HRSRC found = FindResourceExA(module, type, name, kChinesePrc);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + size);
}

struct BitmapCase {
  const char* name;
  LONG width;
  LONG height;
};

void CheckResources(const Library& lib) {
  REQUIRE(lib.module != nullptr);
  CHECK_EQ(kChinesePrc, 2052);
  const BitmapCase bitmaps[] = {{"SKIN", 100, 50}, {"SKINLED", 15, 15}};
  for (const BitmapCase& c : bitmaps) {
    const std::vector<uint8_t> dib = ResourceBytes(lib.module, MAKEINTRESOURCEA(2), c.name);
    CHECK(dib.size() >= sizeof(BITMAPINFOHEADER));
    if (dib.size() < sizeof(BITMAPINFOHEADER)) {
      std::printf("  bitmap %s missing in language 2052\n", c.name);
      continue;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    CHECK_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
    CHECK_EQ(header.biWidth, c.width);
    CHECK_EQ(header.biHeight, c.height);  // positive: rows bottom-up
    CHECK_EQ(header.biPlanes, 1);
    CHECK_EQ(header.biBitCount, 8);
    CHECK_EQ(header.biCompression, BI_RGB);
    CHECK_EQ(header.biClrUsed, 256);
    // Header, a full palette and the padded rows, nothing missing.
    const size_t stride = (static_cast<size_t>(c.width) + 3) & ~size_t{3};
    CHECK_EQ(dib.size(), sizeof(BITMAPINFOHEADER) + 256 * 4 + stride * c.height);
  }

  CHECK(ResourceBytes(lib.module, "POSITION", "SKINLEDPOS") == (std::vector<uint8_t>{0, 0}));
  CHECK(ResourceBytes(lib.module, "COLOR", "TEXTCOLOR") == (std::vector<uint8_t>{0, 0, 0}));
}

// ---- One machine through its operation table -------------------------------

// Writes every parameter's default into the value blocks, at the offsets
// that follow from the widths in the parameter table.
void WriteDefaults(const KfMachineInfo* info, KfMachine* m) {
  int offset = 0;
  for (int i = 0; i < info->globalParameterCount; ++i) {
    const KfParameterDescriptor* p = info->parameterTable[i];
    const uint32_t v = static_cast<uint32_t>(p->defaultValue);
    m->globalValues[offset] = static_cast<uint8_t>(v & 0xFF);
    if (p->kind == KF_PARAMETER_WORD) m->globalValues[offset + 1] = static_cast<uint8_t>(v >> 8);
    offset += p->kind == KF_PARAMETER_WORD ? 2 : 1;
  }
  CHECK_EQ(offset, KF_GLOBAL_VALUES_SIZE);
  for (int t = 0; t < KF_MAX_TRACKS; ++t) {
    m->trackValues[2 * t] = 0;        // no note
    m->trackValues[2 * t + 1] = 255;  // volume unchanged
  }
}

// Renders blocks of 256 samples; returns how many of them reported sound and
// folds every sample's bits into an FNV-1a digest.
struct RenderResult {
  int soundingBlocks = 0;
  bool allFinite = true;
  float peak = 0.0f;
};

RenderResult Render(KfMachine* m, int blocks, uint32_t& digest) {
  RenderResult r;
  float block[256];
  for (int b = 0; b < blocks; ++b) {
    for (float& s : block) s = 12345.0f;  // the machine overwrites the block
    if (m->ops->RenderBlock(m, block, 256, 0)) ++r.soundingBlocks;
    for (float s : block) {
      if (!std::isfinite(s)) r.allFinite = false;
      r.peak = std::fmax(r.peak, std::fabs(s));
      uint32_t bits;
      std::memcpy(&bits, &s, sizeof bits);
      for (int k = 0; k < 4; ++k) digest = (digest ^ ((bits >> (8 * k)) & 0xFF)) * 16777619u;
    }
  }
  return r;
}

void CheckMachine(const Library& lib) {
  REQUIRE(lib.createMachine != nullptr && lib.getInfo != nullptr);
  const KfMachineInfo* info = lib.getInfo();
  KfMachine* m = lib.createMachine();
  REQUIRE(m != nullptr);
  REQUIRE(m->ops != nullptr);
  CHECK(m->globalValues != nullptr);
  CHECK(m->trackValues != nullptr);
  CHECK(m->attributeValue != nullptr);

  KfHostTiming timing = {};
  timing.samplesPerSecond = kSampleRate;
  timing.samplesPerTick = kSamplesPerTick;
  m->hostTiming = &timing;
  m->hostServices = &host.services;
  *m->attributeValue = 0;

  m->ops->Initialize(m, nullptr);
  CHECK_EQ(host.handleCalls, 1);
  m->ops->SetTrackCount(m, 2);

  uint32_t digest = 2166136261u;
  // Nothing plays yet: silence, and the block is overwritten with zeros.
  float block[64];
  for (float& s : block) s = 1.0f;
  CHECK(!m->ops->RenderBlock(m, block, 64, 0));
  bool zeros = true;
  for (float s : block) zeros = zeros && s == 0.0f;
  CHECK(zeros);

  // A tick with the defaults and the A at 440 Hz on track 0.
  WriteDefaults(info, m);
  m->trackValues[0] = 0x5A;
  m->ops->ProcessTick(m);
  m->trackValues[0] = 0;
  RenderResult playing = Render(m, 20, digest);
  CHECK_EQ(playing.soundingBlocks, 20);
  CHECK(playing.allFinite);
  CHECK(playing.peak > 100.0f);      // the host's scale, full scale about 32768
  CHECK(playing.peak < 65536.0f);

  // StopAll lets the voice fade over its release (180 ms) and fall idle.
  m->ops->StopAll(m);
  int blocks = 0;
  uint32_t tail = 0;
  while (blocks < 1000 && Render(m, 1, tail).soundingBlocks == 1) ++blocks;
  CHECK(blocks > 0);
  CHECK(blocks < 1000);
  std::printf("render digest %08lx, peak %.3f, %d blocks of release\n",
              static_cast<unsigned long>(digest), static_cast<double>(playing.peak), blocks);

  // MIDI recording through host services 38, 36 and 37 while playing and
  // recording: middle C on voice 0 is written into track 0 as 0x41.
  host.stateFlags = KF_STATE_PLAYING | KF_STATE_RECORDING;
  m->ops->OnMidiNote(m, 0, 60, 100);
  CHECK_EQ(host.flagCalls, 1);
  CHECK_EQ(host.sequenceCalls, 1);
  CHECK_EQ(host.rowCalls, 1);
  CHECK_EQ(host.rows[0][0], 0x41);
  CHECK_EQ(host.rows[0][1], 100);
  m->ops->OnMidiNote(m, 0, 60, 0);
  CHECK_EQ(host.rows[0][0], 255);
  CHECK_EQ(host.rows[0][1], 0);
  // Another channel: ignored before any host service is asked.
  const int flagCallsBefore = host.flagCalls;
  m->ops->OnMidiNote(m, 5, 64, 100);
  CHECK_EQ(host.flagCalls, flagCallsBefore);
  CHECK(!host.badArguments);
  host.stateFlags = 0;

  // Value texts come back as GBK.
  CHECK_STREQ(m->ops->DescribeParameterValue(m, 0, 1), kSawName);
  CHECK_STREQ(m->ops->DescribeParameterValue(m, 3, 8), kNoiseName);
  CHECK_STREQ(m->ops->DescribeParameterValue(m, 12, 240), "16036 Hz");
  CHECK_STREQ(m->ops->DescribeParameterValue(m, 29, 128), "100 %");

  // Command 1 resets while a note sounds; the note goes on sounding.
  m->trackValues[0] = 0x5A;
  m->ops->ProcessTick(m);
  m->trackValues[0] = 0;
  uint32_t scratch = 0;
  Render(m, 4, scratch);
  m->ops->RunCommand(m, 1);
  m->ops->RunCommand(m, 7);  // unknown: nothing
  const RenderResult afterReset = Render(m, 4, scratch);
  CHECK_EQ(afterReset.soundingBlocks, 4);
  CHECK(afterReset.allFinite);

  // The default positions answer as the table says.
  CHECK(!m->ops->op4(m, 1, 2, 3, 4));
  CHECK(!m->ops->op11(m, 1));
  CHECK(m->ops->op15(m) == nullptr);
  CHECK(!m->ops->op16(m, 1, 2, 3));
  CHECK_EQ(m->ops->op18(m, 1), -1);

  // Position 0 with bit 0 set runs the destructor and frees the memory.
  KfMachine* returned = m->ops->destroy(m, 1);
  CHECK(returned == m);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "kestrafon.dll";
  SetUpHost();
  Library lib;
  CheckExports(lib, path);
  CheckDescription(lib);
  CheckResources(lib);
  CheckMachine(lib);
  std::printf("wine test: %d of %d checks failed\n", failures, checks);
  return failures == 0 ? 0 : 1;
}
