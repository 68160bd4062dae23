// The machine's exports as the hosts inside this project call them.
//
// GetInfo and CreateMachine are the two exports of the tracker DLL and
// kestrafon.so; their machines share the process-wide state (the latest
// reset's rate governs every one, one value-text buffer).
//
// CreateMachineSharing is for plugin hosts: a machine exactly like
// CreateMachine's, operation table and all, but on the given state (from
// AcquireSharedState), with a value-text buffer of its own. The machine
// keeps the state alive until it is destroyed (operation 0), so the caller
// may drop its reference at once. Null when `state` is null or memory is
// short. Not exported from the libraries.
#pragma once

#include <memory>

#include "kestrafon/machine_abi.h"
#include "machine/shared_state.h"

extern "C" const KfMachineInfo* KF_EXPORT_CALL GetInfo();
extern "C" KfMachine* KF_EXPORT_CALL CreateMachine();

// Native entries beside the operation table (host/exports.cpp): a note at a
// fractional pitch in semitones from 440 Hz, the pitch bend in semitones,
// and the expression vibrato's depth (semitones), its sweep of the cutoff
// (share of the range) and a cutoff offset (cutoff units). Exported from
// kestrafon.so, not from the tracker DLL.
extern "C" void KestrafonNotePitch(KfMachine* m, int32_t channel, int32_t note, float pitch, int32_t velocity);
extern "C" void KestrafonBend(KfMachine* m, float semitones);
extern "C" void KestrafonExpression(KfMachine* m, float vibratoDepth, float lfoToCutoff, float cutoffOffset);
// The same three amounts for one key alone: added to the voices playing the
// note struck at `pitch` (as its note-off names it) until a note starts on
// them again.
extern "C" void KestrafonKeyExpression(KfMachine* m, float pitch, float vibratoDepth, float lfoToCutoff,
                                       float cutoffOffset);
// The voices sounding now, a note's attack, sustain or release.
extern "C" int32_t KestrafonVoicesSounding(const KfMachine* m);

namespace kestrafon {
KfMachine* CreateMachineSharing(std::shared_ptr<SharedState> state);

// The library is being unloaded (FreeLibrary, dlclose): with no machine of
// these exports left, the process's tables and their terms are freed, so a
// host that loads and unloads the library again and again keeps its memory.
// With machines left (a process ending with machines it never destroyed,
// threads perhaps still rendering) the memory stays, as at process exit.
void OnLibraryUnload();
}  // namespace kestrafon
