// The two exports and the operation table the host calls by position.
//
// The table is an explicit array of function pointers, not the compiler's
// virtual table: on 32-bit Windows the host's compiler calls position 0 as a
// destructor taking a flag word, every position with thiscall.
#include "host/exports.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "host/machine_info.h"
#include "kestrafon/machine_abi.h"
#include "machine/synth_machine.h"
#include "machine/value_text.h"

// A plugin that links these sources in keeps them inside: it defines
// KF_EXPORT as plain extern "C".
#if defined(KF_EXPORT)
#define KF_NATIVE_ENTRIES 1
#elif defined(_WIN32)
#define KF_EXPORT extern "C" __declspec(dllexport)
#else
#define KF_EXPORT extern "C" __attribute__((visibility("default")))
#define KF_NATIVE_ENTRIES 1
#endif

namespace kestrafon {
namespace {

SynthMachine* Self(KfMachine* m) { return reinterpret_cast<SynthMachine*>(m); }

// The machines made by these exports and not yet destroyed.
std::atomic<int32_t> liveMachines{0};

KfMachine* Made(SynthMachine* machine) {
  if (!machine) return nullptr;
  liveMachines.fetch_add(1, std::memory_order_relaxed);
  return &machine->header;
}

KfMachine* KF_THISCALL Destroy(KfMachine* m, uint32_t flags) {
  SynthMachine* machine = Self(m);
  machine->~SynthMachine();
  liveMachines.fetch_sub(1, std::memory_order_acq_rel);
  if (flags & 1u) ::operator delete(machine);
  return m;
}

void KF_THISCALL Initialize(KfMachine* m, void* /*dataInput*/) { Self(m)->Initialize(); }
void KF_THISCALL ProcessTick(KfMachine* m) { Self(m)->ProcessTick(); }
bool KF_THISCALL RenderBlock(KfMachine* m, float* samples, int32_t count, int32_t /*mode*/) {
  return Self(m)->RenderBlock(samples, count);
}
void KF_THISCALL StopAll(KfMachine* m) { Self(m)->StopAll(); }
void KF_THISCALL RunCommand(KfMachine* m, int32_t number) { Self(m)->RunCommand(number); }
void KF_THISCALL SetTrackCount(KfMachine* m, int32_t count) { Self(m)->SetTrackCount(count); }
void KF_THISCALL OnMidiNote(KfMachine* m, int32_t channel, int32_t note, int32_t velocity) {
  Self(m)->OnMidiNote(channel, note, velocity);
}
const char* KF_THISCALL Describe(KfMachine* m, int32_t index, int32_t value) {
  SynthMachine* machine = Self(m);
  return DescribeParameterValue(*machine->valueText, machine->SampleRate(), index, value);
}

// The positions the machine does not take over keep the base behaviour.
bool KF_THISCALL Default4(KfMachine*, int32_t, int32_t, int32_t, int32_t) { return false; }
void KF_THISCALL DefaultWord(KfMachine*, int32_t) {}
void KF_THISCALL DefaultNone(KfMachine*) {}
bool KF_THISCALL Default11(KfMachine*, int32_t) { return false; }
void* KF_THISCALL Default15(KfMachine*) { return nullptr; }
bool KF_THISCALL Default16(KfMachine*, int32_t, int32_t, int32_t) { return false; }
int32_t KF_THISCALL Default18(KfMachine*, int32_t) { return -1; }

constexpr KfMachineOps kOperations = {
    Destroy,        // 0
    Initialize,     // 1
    ProcessTick,    // 2
    RenderBlock,    // 3
    Default4,       // 4
    StopAll,        // 5
    DefaultWord,    // 6
    DefaultNone,    // 7
    RunCommand,     // 8
    SetTrackCount,  // 9
    DefaultWord,    // 10
    Default11,      // 11
    OnMidiNote,     // 12
    DefaultWord,    // 13
    Describe,       // 14
    Default15,      // 15
    Default16,      // 16
    DefaultNone,    // 17
    Default18,      // 18
};

static_assert(sizeof(KfMachineOps) == KF_OPERATION_COUNT * sizeof(void*));
static_assert(offsetof(SynthMachine, header) == 0);

}  // namespace
}  // namespace kestrafon

KF_EXPORT const KfMachineInfo* KF_EXPORT_CALL GetInfo() { return &kestrafon::machineInfo; }

KF_EXPORT KfMachine* KF_EXPORT_CALL CreateMachine() {
  return kestrafon::Made(new (std::nothrow) kestrafon::SynthMachine(&kestrafon::kOperations));
}

KfMachine* kestrafon::CreateMachineSharing(std::shared_ptr<SharedState> state) {
  if (!state) return nullptr;
  return Made(new (std::nothrow) SynthMachine(&kOperations, std::move(state)));
}

void kestrafon::OnLibraryUnload() {
  if (liveMachines.load(std::memory_order_acquire) == 0) FreeProcessTables(ProcessSharedState().bank);
}

#if !defined(_WIN32)
// dlclose runs this (and so does the end of the process, where it frees the
// tables only if every machine was destroyed). The DLL calls it from DllMain.
[[gnu::destructor]] static void Unloaded() { kestrafon::OnLibraryUnload(); }
#endif

// Entries for native hosts beside the operation table (the tracker DLL
// exports exactly GetInfo and CreateMachine; a plugin compiles them in
// unexported; the DLL has none of them): a note at a fractional pitch, the pitch bend, the
// destinations of the wheel and the channel's pressure, and one key's own pressure
// (machine/expression.h).
//
// A note's pitch is in semitones from 440 Hz, clamped to ten octaves either
// way; one that is not a number plays nothing. The note-off of a note must
// give the pitch its note-on gave.
#if defined(KF_NATIVE_ENTRIES)
KF_EXPORT void KestrafonNotePitch(KfMachine* m, int32_t channel, int32_t note, float pitch, int32_t velocity) {
  constexpr float kLowestPitch = -120.0f;
  constexpr float kHighestPitch = 120.0f;
  if (!(pitch == pitch)) return;
  pitch = pitch < kLowestPitch ? kLowestPitch : (pitch > kHighestPitch ? kHighestPitch : pitch);
  reinterpret_cast<kestrafon::SynthMachine*>(m)->OnMidiPitch(channel, note, pitch, velocity);
}

KF_EXPORT void KestrafonBend(KfMachine* m, float semitones) {
  reinterpret_cast<kestrafon::SynthMachine*>(m)->SetBend(semitones);
}

KF_EXPORT void KestrafonExpression(KfMachine* m, float vibratoDepth, float lfoToCutoff, float cutoffOffset) {
  reinterpret_cast<kestrafon::SynthMachine*>(m)->SetExpression(vibratoDepth, lfoToCutoff, cutoffOffset);
}

KF_EXPORT void KestrafonKeyExpression(KfMachine* m, float pitch, float vibratoDepth, float lfoToCutoff,
                                      float cutoffOffset) {
  reinterpret_cast<kestrafon::SynthMachine*>(m)->SetKeyExpression(pitch, vibratoDepth, lfoToCutoff, cutoffOffset);
}

KF_EXPORT int32_t KestrafonVoicesSounding(const KfMachine* m) {
  const auto* machine = reinterpret_cast<const kestrafon::SynthMachine*>(m);
  int32_t sounding = 0;
  for (const kestrafon::Voice& voice : machine->voices) sounding += voice.Active() ? 1 : 0;
  return sounding;
}
#endif

#if !defined(_WIN32)
// A diagnostic of the native library alone (the DLL exports exactly GetInfo
// and CreateMachine): the MIDI note-ons this machine dropped for want of a
// free voice.
KF_EXPORT int64_t KestrafonDroppedNoteOns(const KfMachine* m) {
  return reinterpret_cast<const kestrafon::SynthMachine*>(m)->droppedNoteOns;
}
// And the most voices it had sounding at once, releases included.
KF_EXPORT int32_t KestrafonMostVoicesBusy(const KfMachine* m) {
  return reinterpret_cast<const kestrafon::SynthMachine*>(m)->mostVoicesBusy;
}
#endif
