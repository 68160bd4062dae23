// The cross-built kestrafon.dll as a 32-bit Windows host sees it, run under
// wine: the undecorated exports, the machine description, the panel
// resources, the version resource, and one instance driven through its operation table with the
// thiscall convention, lent a HostTiming and HostServices of our own.
//
// Usage: kestrafon_wine_test [kestrafon.dll [--compare native-render.f32]]
// Exits 0 when every check passes, 1 otherwise; prints each failure. With
// --compare it renders the shared scenario and compares it with the native
// build's samples instead (77 when that file is missing).

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/host_emulator.h"
#include "kestrafon/machine_abi.h"
#include "kestrafon/version.h"
#include "win32/render_scenario.h"

namespace {

namespace emulator = kestrafon::emulator;
using kestrafon::RenderScenario;
using kestrafon::ScenarioBytes;
using kestrafon::ScenarioSettings;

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

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kSamplesPerTick = 5512;  // 120 beats per minute, 4 ticks a beat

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
  // Through void*: FARPROC's own type says nothing about the real signature.
  lib.getInfo = reinterpret_cast<KfGetInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(lib.module, "GetInfo")));
  lib.createMachine = reinterpret_cast<KfCreateMachineFn>(
      reinterpret_cast<void*>(GetProcAddress(lib.module, "CreateMachine")));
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

// The version resource as Windows reads it for the file's properties: the
// project's version in the fixed words and in the texts.
void CheckVersion(const char* path) {
  const std::string file = WindowsPath(path);
  DWORD ignored = 0;
  std::vector<char> block(GetFileVersionInfoSizeA(file.c_str(), &ignored));
  CHECK(!block.empty());
  if (block.empty() || !GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
    std::printf("  no version resource in %s\n", path);
    ++failures;
    return;
  }
  void* value = nullptr;
  UINT size = 0;
  CHECK(VerQueryValueA(block.data(), "\\", &value, &size) && size == sizeof(VS_FIXEDFILEINFO));
  if (value != nullptr) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    CHECK_EQ(fixed->dwFileVersionMS, (KESTRAFON_VERSION_MAJOR << 16) | KESTRAFON_VERSION_MINOR);
    CHECK_EQ(fixed->dwFileVersionLS, KESTRAFON_VERSION_PATCH << 16);
    CHECK_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  }
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
    value = nullptr;
    const bool found = VerQueryValueA(block.data(), query.c_str(), &value, &size);
    CHECK(found && std::strcmp(static_cast<const char*>(value), KESTRAFON_VERSION) == 0);
    if (found) std::printf("  %s: %s\n", key, static_cast<const char*>(value));
  }
}


// ---- One machine through its operation table -------------------------------

struct RenderResult {
  int soundingBlocks = 0;
  bool allFinite = true;
  float peak = 0.0f;
};

// Blocks of 256 samples, each first filled with garbage the machine must
// overwrite.
RenderResult Render(emulator::Host& host, int blocks) {
  RenderResult r;
  float block[256];
  for (int b = 0; b < blocks; ++b) {
    for (float& s : block) s = 12345.0f;
    if (host.RenderBlock(block, 256)) ++r.soundingBlocks;
    for (float s : block) {
      if (!std::isfinite(s)) r.allFinite = false;
      r.peak = std::fmax(r.peak, std::fabs(s));
    }
  }
  return r;
}

void CheckMachine(const emulator::MachineLibrary& library) {
  emulator::Host host(library, kSampleRate, kSamplesPerTick);
  KfMachine* m = host.Machine();
  CHECK(m->globalValues != nullptr);
  CHECK(m->trackValues != nullptr);
  CHECK(m->attributeValue != nullptr);
  host.Initialize();
  CHECK_EQ(host.ServiceCalls(KF_SERVICE_MACHINE_HANDLE), 1);
  host.SetTrackCount(2);
  host.SetMidiChannel(0);

  // Nothing plays yet: silence, and the block is overwritten with zeros.
  float block[64];
  for (float& s : block) s = 1.0f;
  CHECK(!host.RenderBlock(block, 64));
  bool zeros = true;
  for (float s : block) zeros = zeros && s == 0.0f;
  CHECK(zeros);

  // A tick with the defaults and the A at 440 Hz on track 0.
  host.SetTrack(0, 0x5A);
  host.Tick();
  const RenderResult playing = Render(host, 20);
  CHECK_EQ(playing.soundingBlocks, 20);
  CHECK(playing.allFinite);
  CHECK(playing.peak > 100.0f);  // the host's scale, full scale about 32768
  CHECK(playing.peak < 65536.0f);

  // StopAll lets the voice fade over its release (180 ms) and fall idle.
  host.StopAll();
  int blocks = 0;
  while (blocks < 1000 && Render(host, 1).soundingBlocks == 1) ++blocks;
  CHECK(blocks > 0);
  CHECK(blocks < 1000);

  // MIDI recording through host services 38, 36 and 37 (thiscall, one to
  // three arguments): middle C takes idle voice 0 and is written into
  // track 0 as 0x41 with its velocity; its note off as 255, 0.
  host.SetTransport(true, true);
  host.AttachSequence(true);
  host.MidiNote(0, 60, 100);
  CHECK_EQ(host.ServiceCalls(KF_SERVICE_STATE_FLAGS), 1);
  CHECK_EQ(host.ServiceCalls(KF_SERVICE_PLAYING_SEQUENCE), 1);
  CHECK_EQ(host.ServiceCalls(KF_SERVICE_ROW_TRACK_BYTES), 1);
  const auto& row = host.RecordPattern().rows.at(0);
  CHECK_EQ(row[0], 0x41);
  CHECK_EQ(row[1], 100);
  host.MidiNote(0, 60, 0);
  CHECK_EQ(row[0], 255);
  CHECK_EQ(row[1], 0);
  // Another channel: ignored before any host service is asked.
  host.MidiNote(5, 64, 100);
  CHECK_EQ(host.ServiceCalls(KF_SERVICE_STATE_FLAGS), 2);
  host.SetTransport(false, false);

  // Value texts come back as GBK.
  CHECK_STREQ(host.DescribeRaw(0, 1), kSawName);
  CHECK_STREQ(host.DescribeRaw(3, 8), kNoiseName);
  CHECK_STREQ(host.DescribeRaw(12, 240), "16036 Hz");
  CHECK_STREQ(host.DescribeRaw(29, 128), "100 %");

  // Command 1 resets while a note sounds; the note goes on sounding. An
  // unknown command does nothing.
  host.SetTrack(0, 0x5A);
  host.Tick();
  Render(host, 4);
  host.RunCommand(1);
  host.RunCommand(7);
  const RenderResult afterReset = Render(host, 4);
  CHECK_EQ(afterReset.soundingBlocks, 4);
  CHECK(afterReset.allFinite);

  // The default positions answer as the table says.
  CHECK(!m->ops->op4(m, 1, 2, 3, 4));
  CHECK(!m->ops->op11(m, 1));
  CHECK(m->ops->op15(m) == nullptr);
  CHECK(!m->ops->op16(m, 1, 2, 3));
  CHECK_EQ(m->ops->op18(m, 1), -1);
  // ~Host destroys the machine through position 0 with flag 1.
}

// ---- The same song as the native build -------------------------------------

constexpr int kSkipped = 77;  // CTest's SKIP_RETURN_CODE for this test

// Renders the shared scenario through the DLL and compares it bit for bit
// with the samples the native build wrote to `referencePath`.
int CompareWithNative(const emulator::MachineLibrary& library, const char* referencePath) {
  std::FILE* file = std::fopen(WindowsPath(referencePath).c_str(), "rb");
  if (file == nullptr) {
    std::printf("no native reference render at %s: run the native tests first\n", referencePath);
    return kSkipped;
  }
  std::vector<uint8_t> reference;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) reference.insert(reference.end(), chunk, chunk + n);
  std::fclose(file);

  const std::vector<float> samples = RenderScenario(library);
  const std::vector<uint8_t> bytes = ScenarioBytes(samples);
  CHECK_EQ(bytes.size(), reference.size());
  size_t differing = 0;
  size_t first = 0;
  const size_t count = std::min(bytes.size(), reference.size()) / sizeof(float);
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(&bytes[i * 4], &reference[i * 4], 4) != 0) {
      if (differing++ == 0) first = i;
    }
  }
  if (differing > 0) {
    float native;
    std::memcpy(&native, &reference[first * 4], 4);
    std::printf("%zu of %zu samples differ from the native build; first at sample %zu "
                "(tick %zu): dll %.9g, native %.9g\n",
                differing, count, first, first / ScenarioSettings::kSamplesPerTick,
                static_cast<double>(samples[first]), static_cast<double>(native));
    std::printf("(a native build older than this DLL gives the same: run the native tests again)\n");
  }
  CHECK_EQ(differing, 0);
  std::printf("compared %zu samples with the native build\n", count);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "kestrafon.dll";
  try {
    emulator::MachineLibrary library(WindowsPath(path));
    if (argc > 3 && std::strcmp(argv[2], "--compare") == 0) {
      return CompareWithNative(library, argv[3]);
    }
    Library lib;
    CheckExports(lib, path);
    CheckDescription(lib);
    CheckResources(lib);
    CheckVersion(path);
    CheckMachine(library);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  std::printf("wine test: %d of %d checks failed\n", failures, checks);
  return failures == 0 ? 0 : 1;
}
