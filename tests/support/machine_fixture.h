// A SynthMachine built directly, with host records of the test's own, for
// tests of the machine's inner steps (tick conversion, note input, control
// step). End-to-end tests go through the host emulator instead.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrafon/machine_abi.h"
#include "machine/global_values.h"
#include "machine/synth_machine.h"

namespace kestrafon::testing {

class FakeHost {
 public:
  FakeHost(int32_t samplesPerSecond, int32_t samplesPerTick) {
    timing.samplesPerSecond = samplesPerSecond;
    timing.samplesPerTick = samplesPerTick;
    table.fill(nullptr);
    table[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&Handle);
    table[KF_SERVICE_PLAYING_SEQUENCE] = reinterpret_cast<void*>(&Sequence);
    table[KF_SERVICE_ROW_TRACK_BYTES] = reinterpret_cast<void*>(&RowBytes);
    table[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&Flags);
    services.base.table = table.data();
    services.host = this;
  }

  KfHostTiming timing{};
  int32_t flags = 0;
  bool sequenceAttached = true;
  bool nullRow = false;
  std::array<uint8_t, 16> row{};  // the row being played: 8 tracks of (note, volume)
  std::array<int, KF_SERVICE_COUNT> calls{};
  std::vector<int32_t> rowTracks;  // track index of every call to position 37

  struct Services {
    KfHostServices base;
    FakeHost* host;
  } services{};
  std::array<void*, KF_SERVICE_COUNT> table{};

 private:
  static FakeHost* Of(KfHostServices* s) { return reinterpret_cast<Services*>(s)->host; }
  static void* KF_THISCALL Handle(KfHostServices* s) {
    ++Of(s)->calls[KF_SERVICE_MACHINE_HANDLE];
    return Of(s);
  }
  static void* KF_THISCALL Sequence(KfHostServices* s, void*) {
    ++Of(s)->calls[KF_SERVICE_PLAYING_SEQUENCE];
    return Of(s)->sequenceAttached ? Of(s)->row.data() : nullptr;
  }
  static uint8_t* KF_THISCALL RowBytes(KfHostServices* s, void*, int32_t, int32_t track) {
    FakeHost* h = Of(s);
    ++h->calls[KF_SERVICE_ROW_TRACK_BYTES];
    h->rowTracks.push_back(track);
    return h->nullRow ? nullptr : h->row.data() + track * 2;
  }
  static int32_t KF_THISCALL Flags(KfHostServices* s) {
    ++Of(s)->calls[KF_SERVICE_STATE_FLAGS];
    return Of(s)->flags;
  }
};

// A machine after Initialize, with every value block at its no-change value.
struct MachineUnderTest {
  explicit MachineUnderTest(int32_t samplesPerSecond = 44100, int32_t samplesPerTick = 5000)
      : host(samplesPerSecond, samplesPerTick), machine(std::make_unique<SynthMachine>(nullptr)) {
    machine->header.hostTiming = &host.timing;
    machine->header.hostServices = &host.services.base;
    machine->Initialize();
    ClearValues();
  }

  // Every field at its no-change value, as the host writes an empty row.
  void ClearValues() {
    namespace at = global_offset;
    std::memset(machine->globalValues, kByteNoChange, kGlobalValuesSize);
    for (int offset : {at::kAttack, at::kDecay, at::kFilterAttack, at::kFilterDecay,
                       at::kFilterRelease}) {
      machine->globalValues[offset] = 0;
      machine->globalValues[offset + 1] = 0;
    }
    for (int t = 0; t < kTrackCount; ++t) {
      machine->trackValues[t * 2] = kNoteNone;
      machine->trackValues[t * 2 + 1] = 255;
    }
  }
  void SetByte(int offset, uint8_t v) { machine->globalValues[offset] = v; }
  void SetWord(int offset, uint16_t v) {
    machine->globalValues[offset] = static_cast<uint8_t>(v & 0xFF);
    machine->globalValues[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Tick() {
    machine->ProcessTick();
    ClearValues();
  }
  std::vector<float> Render(int32_t count) {
    std::vector<float> out(static_cast<size_t>(count));
    machine->RenderBlock(out.data(), count);
    return out;
  }

  FakeHost host;
  std::unique_ptr<SynthMachine> machine;
};

}  // namespace kestrafon::testing
