// The four-point read's cubic, worked out ahead for every entry of every
// table in the bank. For entry i of a table t the read at fraction f is
//   t[i+1] + f × (slope + f × (curve + f × cubic))
// with slope, curve and cubic formed from t[i..i+3] exactly as the read forms
// them (halving is exact), so a read from these terms gives the same bits as
// FourPointRead on the table itself, in a third of the operations.
#pragma once

#include <cstdint>

#include "wave/oscillator.h"
#include "wave/wavetable_bank.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrafon {

struct alignas(32) CubicTerms {
  double y1;     // t[i+1]
  double slope;  // (t[i+2] − t[i]) × 0.5
  double curve;  // (2·t[i+2] + t[i]) − (5·t[i+1] + t[i+3]) × 0.5
  double cubic;  // (3·(t[i+1] − t[i+2]) − t[i] + t[i+3]) × 0.5
};

// Takes the memory for the terms of the process's tables once they are all
// built; later calls do nothing. Without memory for them, reads go to the
// tables themselves. Called by the bank's build, under its guard.
void BuildCubicTables(const WavetableBank& tables);

// Gives back the store and forgets every table's terms, so that the next
// build takes them again. Only while nothing reads them: the library is
// being unloaded with no machine left.
void FreeCubicTables();

// The terms of `table` (a table of `waveform`'s family in `bank`, as
// TableFor gave it), worked out on the first call for that table; null when
// there are none or another thread is still working them out (read the table
// itself then). Every built bank holds the process's tables, so the terms
// serve all of them.
const CubicTerms* CubicTermsFor(const WavetableBank& bank, int waveform, const float* table);

// TableFor(bank, waveform, pitch) and, when `withTerms`, that table's terms
// as CubicTermsFor gives them (else null), from one band lookup.
struct TableWithTerms {
  const float* table;
  const CubicTerms* terms;
};
TableWithTerms TableAndTermsFor(const WavetableBank& bank, int waveform, float pitch, bool withTerms);

// The table and terms a voice's oscillator read in its last block, kept while
// its waveform and pitch stay, so that a short block skips the band lookup.
// Kept only once the bank is built (its tables then stay where they are) and
// the terms are ready.
struct TableMemo {
  int32_t waveform = -1;
  float pitch = 0.0f;
  TableWithTerms found{};
};

// TableAndTermsFor(bank, waveform, pitch, true) through `memo`.
inline TableWithTerms TableAndTermsFor(const WavetableBank& bank, int waveform, float pitch, TableMemo& memo) {
  if (waveform == memo.waveform && pitch == memo.pitch) return memo.found;
  const TableWithTerms found = TableAndTermsFor(bank, waveform, pitch, true);
  if (found.terms && bank.built.load(std::memory_order_acquire)) memo = {waveform, pitch, found};
  return found;
}

// Reads through the tables themselves.
struct TableReader {
  const float* table;
  float Read(uint32_t phase) const { return FourPointRead(phase, table); }
  void Read2(uint32_t pa, uint32_t pb, float& a, float& b) const {
    FourPointRead2(pa, table, pb, table, a, b);
  }
};

// Reads through the precomputed terms.
struct CubicReader {
  const CubicTerms* terms;

  static double Fraction(uint32_t phase) {
    return static_cast<double>(phase & 0x1FFFFFu) * static_cast<double>(kPhaseFraction);
  }
  float Read(uint32_t phase) const {
    const CubicTerms& e = terms[phase >> 21];
    const double f = Fraction(phase);
    return static_cast<float>(e.y1 + f * (e.slope + f * (e.curve + f * e.cubic)));
  }
  void Read2(uint32_t pa, uint32_t pb, float& a, float& b) const {
#if defined(__SSE2__)
    const double* ea = &terms[pa >> 21].y1;
    const double* eb = &terms[pb >> 21].y1;
    const __m128d a01 = _mm_load_pd(ea);
    const __m128d a23 = _mm_load_pd(ea + 2);
    const __m128d b01 = _mm_load_pd(eb);
    const __m128d b23 = _mm_load_pd(eb + 2);
    const __m128d f = _mm_setr_pd(Fraction(pa), Fraction(pb));
    __m128d r = _mm_mul_pd(f, _mm_unpackhi_pd(a23, b23));
    r = _mm_mul_pd(f, _mm_add_pd(_mm_unpacklo_pd(a23, b23), r));
    r = _mm_mul_pd(f, _mm_add_pd(_mm_unpackhi_pd(a01, b01), r));
    r = _mm_add_pd(_mm_unpacklo_pd(a01, b01), r);
    const __m128 out = _mm_cvtpd_ps(r);
    a = _mm_cvtss_f32(out);
    b = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
#else
    a = Read(pa);
    b = Read(pb);
#endif
  }
};

}  // namespace kestrafon
