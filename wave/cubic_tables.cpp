#include "wave/cubic_tables.h"

#include <atomic>
#include <new>

#include "wave/build_wave_family.h"

namespace kestrafon {

namespace {

constexpr int kBankTables = 1 + 7 * kFamilySize;

// kBankTables × kCycleLength terms, freed only when the library is unloaded
// with no machine left (FreeCubicTables). The memory is taken with
// the bank but each table's terms are worked out the first time a voice reads
// that table: a few microseconds, once per table and process, instead of the
// whole store's first touch inside the first Initialize.
//
// Machines of one process may render on several threads (a plugin host's
// workers): a table's terms are claimed by the first reader, and a reader
// that finds them still being filled reads the table itself for that block,
// which gives the same samples. Nobody waits.
//
// The store is published with release when it is taken (under the bank's
// guard, before any bank is marked built) and read with acquire.
std::atomic<CubicTerms*> termsStore{nullptr};
enum : uint8_t { kEmpty, kFilling, kReady };
std::atomic<uint8_t> termsState[kBankTables];
bool storeTaken = false;  // only under the bank's guard

// The bank's tables in a fixed order: the sine, then each family.
int SlotOf(int waveform, int band) { return 1 + (waveform - Saw) * kFamilySize + band; }

void FillTerms(const float* t, CubicTerms* terms) {
  for (int i = 0; i < kCycleLength; ++i) {
    const double y0 = t[i];
    const double y1 = t[i + 1];
    const double y2 = t[i + 2];
    const double y3 = t[i + 3];
    terms[i].y1 = y1;
    terms[i].slope = (y2 - y0) * 0.5;
    terms[i].curve = (2.0 * y2 + y0) - (5.0 * y1 + y3) * 0.5;
    terms[i].cubic = (3.0 * (y1 - y2) - y0 + y3) * 0.5;
  }
}

// The first reader of a table's terms fills them; a reader that finds them
// being filled reads the table itself.
const CubicTerms* FillFirst(CubicTerms* terms, std::atomic<uint8_t>& state, uint8_t seen, const float* table) {
  if (seen == kEmpty && state.compare_exchange_strong(seen, kFilling, std::memory_order_acquire)) {
    FillTerms(table, terms);
    state.store(kReady, std::memory_order_release);
    return terms;
  }
  return nullptr;  // another thread is filling them
}

inline const CubicTerms* Ready(CubicTerms* store, int slot, const float* table) {
  CubicTerms* terms = store + static_cast<size_t>(slot) * kCycleLength;
  std::atomic<uint8_t>& state = termsState[slot];
  const uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kReady) return terms;
  return FillFirst(terms, state, seen, table);
}

}  // namespace

void BuildCubicTables(const WavetableBank& tables) {
  if (storeTaken || !tables.built.load(std::memory_order_relaxed)) return;
  storeTaken = true;  // one attempt; without memory the tables are read directly
  termsStore.store(new (std::nothrow) CubicTerms[static_cast<size_t>(kBankTables) * kCycleLength],
                   std::memory_order_release);
}

void FreeCubicTables() {
  delete[] termsStore.exchange(nullptr, std::memory_order_acq_rel);
  for (std::atomic<uint8_t>& state : termsState) state.store(kEmpty, std::memory_order_relaxed);
  storeTaken = false;
}

TableWithTerms TableAndTermsFor(const WavetableBank& bank, int waveform, float pitch, bool withTerms) {
  const float* const* family = FamilyOf(bank, waveform);
  const int band = BandOf(pitch);
  const float* table = waveform == Sine ? bank.sineTable : (family ? family[band] : nullptr);
  if (!table) return {silentTable, nullptr};
  CubicTerms* store = withTerms ? termsStore.load(std::memory_order_acquire) : nullptr;
  if (!store) return {table, nullptr};
  return {table, Ready(store, waveform == Sine ? 0 : SlotOf(waveform, band), table)};
}

const CubicTerms* CubicTermsFor(const WavetableBank& bank, int waveform, const float* table) {
  CubicTerms* store = termsStore.load(std::memory_order_acquire);
  if (!store) return nullptr;
  if (waveform == Sine) return table == bank.sineTable ? Ready(store, 0, table) : nullptr;
  const float* const* family = FamilyOf(bank, waveform);
  if (!family) return nullptr;
  for (int k = 0; k < kFamilySize; ++k) {
    if (family[k] == table) return Ready(store, SlotOf(waveform, k), table);
  }
  return nullptr;
}

}  // namespace kestrafon
