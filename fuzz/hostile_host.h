// The host's side of one machine instance for the fuzz target and the sweep:
// the HostTiming and HostServices records the host lends, and the four host
// services the machine may call, each of which checks that it is called in
// turn (a handle this host gave, playing and recording, a track the host
// gave). Every other service position reports a fault.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrafon/machine_abi.h"

namespace kestrafon::fuzz {

// Called with a description of the fault; does not return.
using FaultHandler = void (*)(const char* what);
inline FaultHandler onFault = nullptr;

inline void Expect(bool ok, const char* what) {
  if (!ok) onFault(what);
}

struct HostileHost;

struct HostServicesRecord {
  KfHostServices base;  // first, as the machine sees it
  HostileHost* owner;
};

constexpr int32_t kRecordGroup = 2;  // the host's group of track parameters

struct HostileHost {
  HostServicesRecord services{};
  KfHostTiming timing{};
  KfMachine* machine = nullptr;
  int32_t stateFlags = 0;
  bool giveSequence = true;  // position 36 gives a sequence, or null
  bool giveRow = true;       // position 37 gives the track's bytes, or null
  bool handleGiven = false;
  int32_t trackCount = 0;  // the last count given; the machine starts with none
  int sequenceToken = 0;   // its address is the sequence
  std::unique_ptr<uint8_t[]> rows[KF_MAX_TRACKS];  // 2 bytes each, so ASan sees an overrun

  HostileHost(int32_t samplesPerSecond, int32_t samplesPerTick);

  // Tracks the machine may record into: the count given, within 0..8.
  int32_t UsableTracks() const {
    return trackCount < 0 ? 0 : (trackCount > KF_MAX_TRACKS ? KF_MAX_TRACKS : trackCount);
  }
};

inline HostileHost* Owner(KfHostServices* self) { return reinterpret_cast<HostServicesRecord*>(self)->owner; }

inline void* KF_THISCALL ServiceMachineHandle(KfHostServices* self) {
  HostileHost* host = Owner(self);
  host->handleGiven = true;
  return host;
}

inline void* KF_THISCALL ServicePlayingSequence(KfHostServices* self, void* handle) {
  HostileHost* host = Owner(self);
  Expect(host->handleGiven && handle == host, "sequence asked for with a handle the host never gave");
  Expect((host->stateFlags & 3) == 3, "sequence asked for while not playing and recording");
  return host->giveSequence ? &host->sequenceToken : nullptr;
}

inline uint8_t* KF_THISCALL ServiceRowTrackBytes(KfHostServices* self, void* sequence, int32_t group,
                                                 int32_t track) {
  HostileHost* host = Owner(self);
  Expect(sequence == &host->sequenceToken, "row asked for with a sequence the host never gave");
  Expect(group == kRecordGroup, "row asked for in a group other than the tracks");
  Expect(track >= 0 && track < host->UsableTracks(), "row asked for a track the host did not give");
  return host->giveRow ? host->rows[track].get() : nullptr;
}

inline int32_t KF_THISCALL ServiceStateFlags(KfHostServices* self) { return Owner(self)->stateFlags; }

inline void KF_THISCALL ServiceUnexpected(KfHostServices*) {
  onFault("a host service the machine has no use for was called");
}

struct ServiceTable {
  void* entries[KF_SERVICE_COUNT];
  ServiceTable() {
    for (void*& e : entries) e = reinterpret_cast<void*>(&ServiceUnexpected);
    entries[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&ServiceMachineHandle);
    entries[KF_SERVICE_PLAYING_SEQUENCE] = reinterpret_cast<void*>(&ServicePlayingSequence);
    entries[KF_SERVICE_ROW_TRACK_BYTES] = reinterpret_cast<void*>(&ServiceRowTrackBytes);
    entries[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&ServiceStateFlags);
  }
};
inline const ServiceTable serviceTable;

inline HostileHost::HostileHost(int32_t samplesPerSecond, int32_t samplesPerTick) {
  timing.samplesPerSecond = samplesPerSecond;
  timing.samplesPerTick = samplesPerTick;
  services.base.table = serviceTable.entries;
  services.owner = this;
  for (auto& row : rows) {
    row = std::make_unique<uint8_t[]>(KF_TRACK_VALUES_SIZE);
    row[0] = 0;
    row[1] = 255;
  }
}

// Lends the records to a new machine and initializes it, as a host does.
inline void Attach(HostileHost& host, KfMachine* machine) {
  Expect(machine != nullptr, "CreateMachine gave no machine");
  host.machine = machine;
  machine->hostTiming = &host.timing;
  machine->hostServices = &host.services.base;
}

// Where each global parameter lives in the GlobalValues block, worked out
// from the machine's description as a host does.
struct GlobalField {
  int offset = 0;
  int width = 1;
  const KfParameterDescriptor* descriptor = nullptr;
};

struct GlobalLayout {
  GlobalField fields[KF_GLOBAL_VALUES_SIZE];
  int count = 0;

  explicit GlobalLayout(const KfMachineInfo& info) {
    int offset = 0;
    for (int i = 0; i < info.globalParameterCount && count < KF_GLOBAL_VALUES_SIZE; ++i) {
      const KfParameterDescriptor* p = info.parameterTable[i];
      const int width = p->kind == KF_PARAMETER_WORD ? 2 : 1;
      fields[count++] = {offset, width, p};
      offset += width;
    }
    Expect(offset == KF_GLOBAL_VALUES_SIZE, "the global parameters do not fill the block");
  }

  // Every field at its no-change value, or at its default.
  void WriteUnchanged(uint8_t* block) const {
    for (int i = 0; i < count; ++i) Write(block, fields[i], fields[i].descriptor->noChangeValue);
  }
  void WriteDefaults(uint8_t* block) const {
    for (int i = 0; i < count; ++i) Write(block, fields[i], fields[i].descriptor->defaultValue);
  }

  static void Write(uint8_t* block, const GlobalField& f, int32_t value) {
    block[f.offset] = static_cast<uint8_t>(value);
    if (f.width == 2) block[f.offset + 1] = static_cast<uint8_t>(value >> 8);
  }
};

}  // namespace kestrafon::fuzz
