// Builders of the band-limited tables. They run only while the bank is built.
#pragma once

#include "wave/wavetable_bank.h"

namespace kestrafon {

// One cycle of silence, never written. A slot whose table could not be
// allocated points here, and TableFor hands it out before the first build.
extern float silentTable[kTableLength];

// Takes one Wavetable of kTableLength floats, or gives null when memory is
// short. AllocateTable uses the allocation operator without throwing.
using TableAllocator = float* (*)();
float* AllocateTable();

// Fills the 30 slots of `family` from one 2048-sample `source` cycle: table k
// keeps the harmonics that stay at or below 27500 Hz at pitch 4k - 62. A slot
// that already holds a table of its own is rewritten in place; an empty or
// silent slot gets a new table, or the silent table if allocation fails.
void BuildWaveFamily(WaveFamily& family, const float* source, TableAllocator allocate = AllocateTable);

// The whole first build: the sine table and the seven families, into `bank`
// (sampleRate and built are left alone; no guard is taken: the caller owns
// `bank`). Reports whether every one of the
// 211 tables is a table of its own.
bool BuildAllTables(WavetableBank& bank, TableAllocator allocate = AllocateTable);

}  // namespace kestrafon
