#include "emulator/host_emulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kestrafon::emulator {

namespace {

// The position of a name is the index the lookups below work with, so the order matters: "cutoff"
// is 12.
constexpr const char* kFieldNames[] = {
    "wave1",        "pwmDepth",      "pwmRate",     "wave2",         "transpose",
    "detune",       "oscMix",        "glide",       "attack",        "decay",
    "sustain",      "release",       "cutoff",      "resonance",     "filterType",
    "filterEnvAmount", "filterAttack", "filterDecay", "filterSustain", "filterRelease",
    "lfo1Rate",     "lfo1Cutoff",    "lfo1FilterEnv", "lfo1Vibrato", "lfo2Rate",
    "lfo2Cutoff",   "lfo2FilterEnv", "lfo2Vibrato", "note",          "volume",
};
constexpr int kFieldCount = sizeof(kFieldNames) / sizeof(kFieldNames[0]);
constexpr int32_t kTrackGroup = 2;

// Services a machine has no business calling: a host would misbehave, the
// emulator stops at once and says which position was called.
template <int N>
void* KF_THISCALL Unexpected(KfHostServices*) {
  std::fprintf(stderr, "host emulator: machine called host service %d, which it must not use\n", N);
  // As this never returns, it does not matter that the service really called may take other
  // arguments or give another result.
  std::abort();
}

// Each slot gets its own instantiation, since the call itself does not carry the slot number.
template <size_t... N>
void FillUnexpected(std::array<void*, KF_SERVICE_COUNT>& table, std::index_sequence<N...>) {
  ((table[N] = reinterpret_cast<void*>(&Unexpected<static_cast<int>(N)>)), ...);
}

}  // namespace

// ---- MachineLibrary ---------------------------------------------------------

MachineLibrary::MachineLibrary(const std::string& path) : path_(path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) throw LoadError("cannot load machine library " + path);
  handle_ = module;
  // Through void*: a FARPROC has the wrong type for either export.
  auto getInfo = reinterpret_cast<KfGetInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetInfo")));
  create_ = reinterpret_cast<KfCreateMachineFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateMachine")));
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw LoadError("cannot load machine library " + path + ": " + dlerror());
  auto getInfo = reinterpret_cast<KfGetInfoFn>(dlsym(handle_, "GetInfo"));
  create_ = reinterpret_cast<KfCreateMachineFn>(dlsym(handle_, "CreateMachine"));
#endif
  if (!getInfo || !create_) throw LoadError(path + " does not export GetInfo and CreateMachine");
  info_ = getInfo();
  if (!info_) throw LoadError(path + ": GetInfo returned null");
}

MachineLibrary::~MachineLibrary() {
#if defined(_WIN32)
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
  // With RTLD_NODELETE this gives up the reference but leaves the library mapped.
  if (handle_) dlclose(handle_);
#endif
}

void* MachineLibrary::Symbol(const char* name) const {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::string MachineLibrary::DefaultPath() {
#if defined(KESTRAFON_MACHINE_PATH)
  return KESTRAFON_MACHINE_PATH;
#elif defined(_WIN32)
  return "kestrafon.dll";
#else
  // A name without a slash makes dlopen search the loader's library paths, not the current
  // directory.
  return "kestrafon.so";
#endif
}

// ---- Layout -----------------------------------------------------------------

std::vector<ParameterLayout> GlobalLayout(const KfMachineInfo& info) {
  std::vector<ParameterLayout> layout;
  int offset = 0;
  for (int i = 0; i < info.globalParameterCount; ++i) {
    const KfParameterDescriptor* d = info.parameterTable[i];
    // Fields are packed without padding: a byte, a word and a byte land at offsets 0, 1 and 3, so
    // a word may start at an odd offset.
    const int width = d->kind == KF_PARAMETER_WORD ? 2 : 1;
    layout.push_back({i, offset, width, d});
    offset += width;
  }
  return layout;
}

int ParameterIndexByName(const std::string& name) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (name == kFieldNames[i]) return i;
  }
  return -1;
}

const char* ParameterFieldName(int index) {
  return index >= 0 && index < kFieldCount ? kFieldNames[index] : nullptr;
}

// Added rows start with the kEmpty pair in every track; rows already there keep their bytes, and a
// smaller count drops rows from the end.
void Pattern::Resize(size_t count) {
  std::array<uint8_t, KF_MAX_TRACKS * 2> empty{};
  for (int t = 0; t < KF_MAX_TRACKS; ++t) {
    empty[t * 2] = kEmpty[0];
    empty[t * 2 + 1] = kEmpty[1];
  }
  rows.resize(count, empty);
}

// ---- Host -------------------------------------------------------------------

Host::Host(const MachineLibrary& library, int32_t samplesPerSecond, int32_t samplesPerTick)
    : library_(library) {
  timing_.samplesPerSecond = samplesPerSecond;
  timing_.samplesPerTick = samplesPerTick;
  FillUnexpected(serviceTable_, std::make_index_sequence<KF_SERVICE_COUNT>{});
  // These four have to follow the fill, which writes every slot and would put the aborting stubs
  // back over them.
  serviceTable_[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&Host::MachineHandle);
  serviceTable_[KF_SERVICE_PLAYING_SEQUENCE] = reinterpret_cast<void*>(&Host::PlayingSequence);
  serviceTable_[KF_SERVICE_ROW_TRACK_BYTES] = reinterpret_cast<void*>(&Host::RowTrackBytes);
  serviceTable_[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&Host::StateFlags);
  services_.base.table = serviceTable_.data();
  services_.host = this;

  layout_ = GlobalLayout(library.Info());
  for (const ParameterLayout& p : layout_) values_.push_back(p.descriptor->defaultValue);
  pending_.assign(layout_.size(), true);
  for (int t = 0; t < KF_MAX_TRACKS; ++t) {
    tracks_[t * 2] = 0;
    tracks_[t * 2 + 1] = 255;
  }
  pattern_.Resize(1);

  machine_ = library.Create();
  if (!machine_) throw LoadError("CreateMachine returned null");
  // The machine is handed addresses of members of this Host, so the Host must stay at the same
  // place while the machine lives.
  machine_->hostTiming = &timing_;
  machine_->hostServices = &services_.base;
}

Host::~Host() {
  if (machine_) machine_->ops->destroy(machine_, 1);
}

void Host::SetParameter(int index, int value) {
  // An index outside the layout throws, including the -1 of a failed name lookup, which turns into
  // a huge unsigned value. Setting a parameter twice before a tick sends just the later value.
  values_.at(index) = value;
  pending_.at(index) = true;
}

void Host::SetTrack(int track, uint8_t note, uint8_t volume) {
  tracks_.at(track * 2) = note;
  tracks_.at(track * 2 + 1) = volume;
}

void Host::Tick() {
  uint8_t* block = machine_->globalValues;
  for (const ParameterLayout& p : layout_) {
    const bool send = firstTick_ || pending_[p.index];
    // A parameter not set since the last tick sends its descriptor's no-change value, not the
    // value it holds.
    const int value = send ? values_[p.index] : p.descriptor->noChangeValue;
    // Low byte first, written singly because the offset may be odd: 0x1234 is stored as 0x34,
    // 0x12.
    block[p.offset] = static_cast<uint8_t>(value & 0xFF);
    if (p.width == 2) block[p.offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
  std::memcpy(machine_->trackValues, tracks_.data(), tracks_.size());
  machine_->ops->ProcessTick(machine_);
  firstTick_ = false;
  // Cleared only after the machine has read the blocks, so a parameter or track entry is delivered
  // in one tick and not repeated in the next.
  pending_.assign(layout_.size(), false);
  for (int t = 0; t < KF_MAX_TRACKS; ++t) {
    tracks_[t * 2] = 0;
    tracks_[t * 2 + 1] = 255;
  }
}

void Host::Initialize() { machine_->ops->Initialize(machine_, nullptr); }
void Host::SetTrackCount(int32_t count) { machine_->ops->SetTrackCount(machine_, count); }

bool Host::RenderBlock(float* samples, int32_t count) {
  return machine_->ops->RenderBlock(machine_, samples, count, 0);
}

bool Host::Render(float* samples, int64_t count) {
  bool sounded = false;
  // A block size that is not positive falls back to 256; 600 samples then go out as 256, 256 and
  // 88.
  const int32_t block = blockSize_ > 0 ? blockSize_ : 256;
  while (count > 0) {
    const int32_t n = count < block ? static_cast<int32_t>(count) : block;
    // RenderBlock stands on the left of the or: the other way round, the first block that sounded
    // would keep the later ones from being rendered.
    sounded = RenderBlock(samples, n) || sounded;
    samples += n;
    count -= n;
  }
  return sounded;
}

void Host::RenderTick(std::vector<float>& out) {
  Tick();
  const int32_t n = timing_.samplesPerTick > 0 ? timing_.samplesPerTick : 0;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(n));
  // The address is taken after the resize, which may have moved the buffer; earlier samples in it
  // are kept.
  Render(out.data() + start, n);
}

void Host::MidiNote(int32_t channel, int32_t note, int32_t velocity) {
  machine_->ops->OnMidiNote(machine_, channel, note, velocity);
}
void Host::StopAll() { machine_->ops->StopAll(machine_); }
void Host::RunCommand(int32_t number) { machine_->ops->RunCommand(machine_, number); }

const char* Host::DescribeRaw(int32_t index, int32_t value) {
  return machine_->ops->DescribeParameterValue(machine_, index, value);
}

std::string Host::Describe(int32_t index, int32_t value) {
  const char* text = DescribeRaw(index, value);
  // Null becomes an empty string here; a caller that must tell the two apart uses DescribeRaw.
  return text ? std::string(text) : std::string();
}

void* KF_THISCALL Host::MachineHandle(KfHostServices* self) {
  Host* host = Of(self);
  ++host->serviceCalls_[KF_SERVICE_MACHINE_HANDLE];
  // The Host's own address serves as the handle, which lets PlayingSequence recognise a foreign
  // one.
  return host;
}

void* KF_THISCALL Host::PlayingSequence(KfHostServices* self, void* handle) {
  Host* host = Of(self);
  ++host->serviceCalls_[KF_SERVICE_PLAYING_SEQUENCE];
  if (handle != host) {
    std::fprintf(stderr, "host emulator: service 36 called with a foreign machine handle\n");
    std::abort();
  }
  // Only the token's address counts, as the identity RowTrackBytes compares; null means no
  // sequence is attached.
  return host->sequenceAttached_ ? &host->sequenceToken_ : nullptr;
}

uint8_t* KF_THISCALL Host::RowTrackBytes(KfHostServices* self, void* sequence, int32_t group,
                                         int32_t track) {
  Host* host = Of(self);
  ++host->serviceCalls_[KF_SERVICE_ROW_TRACK_BYTES];
  if (sequence != &host->sequenceToken_ || group != kTrackGroup || track < 0 ||
      track >= KF_MAX_TRACKS) {
    std::fprintf(stderr, "host emulator: service 37 called with sequence %p, group %d, track %d\n",
                 sequence, static_cast<int>(group), static_cast<int>(track));
    std::abort();
  }
  // Tested after the argument checks, so a wrong call still aborts when null rows are being
  // simulated.
  if (host->nullRowBytes_) return nullptr;
  // Reading past the end grows the pattern: row 3 of a one-row pattern makes it four rows long.
  // Growth may move the rows, so a pointer returned earlier should not be kept across it.
  if (host->row_ >= host->pattern_.rows.size()) host->pattern_.Resize(host->row_ + 1);
  return host->pattern_.rows[host->row_].data() + track * 2;
}

int32_t KF_THISCALL Host::StateFlags(KfHostServices* self) {
  Host* host = Of(self);
  ++host->serviceCalls_[KF_SERVICE_STATE_FLAGS];
  return host->stateFlags_;
}

}  // namespace kestrafon::emulator
