// What the machines of one engine share: the wavetable bank with the rate
// they play at, and the value-text buffer.
//
// The exports (the tracker DLL, kestrafon.so) use one object for the whole
// process, as a tracker expects: every machine reset stores its host's rate,
// so the latest reset's rate governs every machine, and all machines write
// their value texts into one buffer.
//
// Plugin hosts take one object per sample rate instead, shared by the
// instances at that rate and kept alive while any of them holds it: an
// instance plays at its own rate whatever the others do. Their machines
// write value texts into a buffer of their own (see SynthMachine).
#pragma once

#include <cstdint>
#include <memory>

#include "machine/value_text.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {

struct SharedState {
  WavetableBank bank;
  char valueText[kValueTextSize] = {};  // zero at load
  // True for the process-wide object: a machine reset stores the rate of
  // the machine's host. A per-rate object keeps the rate it was made for.
  bool rateFromReset = false;
};

// The one object of the exports. Never freed.
SharedState& ProcessSharedState();

// The object for `samplesPerSecond`, its bank built for that rate; the same
// object for every caller while any holds it. Null when memory is short.
// Takes a process-wide lock and may build the tables: call it when an
// instance is made or activated, never from the audio thread.
std::shared_ptr<SharedState> AcquireSharedState(int32_t samplesPerSecond);

// What a machine reset does to the state it refers to: stores the host's
// rate when the state follows resets, and builds the bank if it is not.
void ResetSharedState(SharedState& state, int32_t hostSamplesPerSecond);

}  // namespace kestrafon
