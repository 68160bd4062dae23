// The renderer's passes with eight voices in the lanes of a 512-bit vector
// of doubles: the sources, the filters, and the mix eight samples at a time.
// Compiled with -mavx512f on the native x86-64 build only, and run only when
// CPUID reports AVX-512: like render_avx2.cpp it holds intrinsics and its own
// static functions alone, no shared inline code. No fused multiply-add:
// every lane multiplies and adds exactly as the scalar code does, in the
// same order.
// GCC 12 takes the intrinsics' deliberately undefined inputs for uninitialized values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "voice/render_passes.h"

namespace kestrafon {

namespace {

static inline __m256i Load8(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
static inline void Store8(uint32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// Four vectors of two entries each (a: entries 0 and 2, b: 1 and 3, c: 4
// and 6, d: 5 and 7) transposed and read at the phases' fractions.
static inline __m256 Horner(__m512d a, __m512d b, __m512d c, __m512d d, __m256i phase) {
  const __m512d abLo = _mm512_unpacklo_pd(a, b);  // y1 and curve of entries 0 1 | 0 1 | 2 3 | 2 3
  const __m512d abHi = _mm512_unpackhi_pd(a, b);  // slope and cubic
  const __m512d cdLo = _mm512_unpacklo_pd(c, d);
  const __m512d cdHi = _mm512_unpackhi_pd(c, d);
  constexpr int kEven = 0x88;  // 128-bit pieces 0 and 2 of each source
  constexpr int kOdd = 0xDD;   // pieces 1 and 3
  const __m512d y1 = _mm512_shuffle_f64x2(abLo, cdLo, kEven);
  const __m512d curve = _mm512_shuffle_f64x2(abLo, cdLo, kOdd);
  const __m512d slope = _mm512_shuffle_f64x2(abHi, cdHi, kEven);
  const __m512d cubic = _mm512_shuffle_f64x2(abHi, cdHi, kOdd);
  const __m512d f = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_and_si256(phase, _mm256_set1_epi32(kFractionMask))),
                                  _mm512_set1_pd(kFraction));
  __m512d r = _mm512_mul_pd(f, cubic);
  r = _mm512_mul_pd(f, _mm512_add_pd(curve, r));
  r = _mm512_mul_pd(f, _mm512_add_pd(slope, r));
  r = _mm512_add_pd(y1, r);
  return _mm512_cvtpd_ps(r);
}

// The offsets, in doubles from `base`, of the entries the eight lanes read
// at `count` phases from `phase` on; lanes: each lane's table from base.
static inline void EntryOffsets(int32_t (*at)[8], __m256i lanes, __m256i phase, __m256i step, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[i]),
                       _mm256_add_epi32(lanes, _mm256_slli_epi32(_mm256_srli_epi32(phase, 21), 2)));
    phase = _mm256_add_epi32(phase, step);
  }
}

// Eight reads through cubic terms at offsets worked out before.
static inline __m256 ReadAt(const double* base, const int32_t* at, __m256i phase) {
  // The upper entry broadcast into the upper half (a load, no shuffle).
  const auto pair = [base](int32_t lo, int32_t hi) {
    return _mm512_mask_broadcast_f64x4(_mm512_castpd256_pd512(_mm256_load_pd(base + lo)), 0xF0, _mm256_load_pd(base + hi));
  };
  return Horner(pair(at[0], at[2]), pair(at[1], at[3]), pair(at[4], at[6]), pair(at[5], at[7]), phase);
}

// Every lane's table as an offset from the lowest of them (all tables'
// terms are in one store).
static inline const double* Lanes(const double* const* terms, int32_t* lanes) {
  const double* base = terms[0];
  for (int k = 1; k < 8; ++k) base = terms[k] < base ? terms[k] : base;
  for (int k = 0; k < 8; ++k) lanes[k] = static_cast<int32_t>(terms[k] - base);
  return base;
}

// The filters' inputs formed as they are taken: the eight lanes' sources
// one sample at a time, their entries' offsets worked out for a stretch
// ahead.
template <int32_t kPath, bool kOneRead>
struct SourceInputs {
  static constexpr int32_t kStretch = 64;  // samples whose offsets are worked out at a time
  static constexpr int32_t kAhead = 2;     // samples formed before the filters take them
  SourceLanes& s;
  alignas(32) int32_t lanes1[8], lanes2[8];
  alignas(32) int32_t atA[kStretch][8], atB[kStretch][8], atC[kStretch][8];
  const double* base1;
  const double* base2;
  __m256i p1, p2, step1, step2, offset;
  __m256 l1;
  __m512d l2;
  __m512d ring[kAhead];
  int32_t from = 0, len = 0;

  explicit SourceInputs(SourceLanes& lanes)
      : s(lanes),
        base1(kPath != SourceLanes::kOsc2 ? Lanes(s.terms1, lanes1) : nullptr),
        base2(kPath != SourceLanes::kOsc1 ? Lanes(s.terms2, lanes2) : nullptr),
        p1(Load8(s.phase1)),
        p2(Load8(s.phase2)),
        step1(Load8(s.step1)),
        step2(Load8(s.step2)),
        offset(_mm256_set1_epi32(static_cast<int32_t>(s.offset))),
        l1(_mm256_set1_ps(s.level1)),
        l2(_mm512_set1_pd(s.level2)) {}

  // The offsets of the stretch of n samples from `first` on, and its first
  // samples' sources: each sample's sources are formed two samples before
  // the filters take them, so a filter step need not wait on its reads.
  void Begin(int32_t first, int32_t n) {
    from = first;
    len = n;
    if constexpr (kPath != SourceLanes::kOsc2) {
      const __m256i l = Load8(reinterpret_cast<const uint32_t*>(lanes1));
      EntryOffsets(atA, l, p1, step1, n);
      if constexpr (!kOneRead) EntryOffsets(atB, l, _mm256_add_epi32(p1, offset), step1, n);
    }
    if constexpr (kPath != SourceLanes::kOsc1) {
      EntryOffsets(atC, Load8(reinterpret_cast<const uint32_t*>(lanes2)), p2, step2, n);
    }
    for (int32_t k = 0; k < kAhead && k < n; ++k) ring[k] = Compute(k);
  }
  __m512d At(int32_t i) {
    const int32_t k = i - from;
    const __m512d r = ring[k % kAhead];
    if (k + kAhead < len) ring[k % kAhead] = Compute(k + kAhead);
    return r;
  }
  __m512d Compute(int32_t k) {
    __m256 a, b;
    if constexpr (kPath != SourceLanes::kOsc2) {
      a = ReadAt(base1, atA[k], p1);
      if constexpr (kOneRead) {
        a = _mm256_add_ps(a, a);
      } else {
        a = _mm256_add_ps(a, ReadAt(base1, atB[k], _mm256_add_epi32(p1, offset)));
      }
      p1 = _mm256_add_epi32(p1, step1);
      if constexpr (kPath == SourceLanes::kOsc1) return _mm512_cvtps_pd(a);
    }
    b = ReadAt(base2, atC[k], p2);
    p2 = _mm256_add_epi32(p2, step2);
    if constexpr (kPath == SourceLanes::kOsc2) return _mm512_cvtps_pd(b);
    const __m512d a1 = _mm512_cvtps_pd(_mm256_mul_ps(a, l1));
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(a1, _mm512_mul_pd(_mm512_cvtps_pd(b), l2))));
  }
  // The phases moved on, back into the lanes.
  void End() const {
    Store8(s.phase1, p1);
    Store8(s.phase2, p2);
  }
};

// One filter stage for all eight lanes: lane by lane the operations of
// Filter::Process in the same order. The first stage forms
// c0·in + c3·o1 + c2·i2 + c1·i1 + c4·o2; the second adds its middle terms the
// other way round, c1·i1 before c2·i2.
template <bool kSecond>
static inline __m256 Biquad(const FilterBank& b, __m512d in, __m512d i1, __m512d i2, __m512d& o1, __m512d& o2) {
  __m512d s = _mm512_mul_pd(in, _mm512_load_pd(b.c0));
  s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_load_pd(b.c3), o1));
  const __m512d p1 = _mm512_mul_pd(_mm512_load_pd(b.c1), i1);
  const __m512d p2 = _mm512_mul_pd(_mm512_load_pd(b.c2), i2);
  s = _mm512_add_pd(s, kSecond ? p1 : p2);
  s = _mm512_add_pd(s, kSecond ? p2 : p1);
  s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_load_pd(b.c4), o2));
  const __m256 out = _mm512_cvtpd_ps(s);
  o2 = o1;
  o1 = _mm512_cvtps_pd(out);
  return out;
}

// The mix of samples i .. i + 7 of the first n voices from the filter output
// rows: voice 0 first, each sum rounded to float.
static inline void MixEight(float* out, const float* rows, const float (*gain)[kChunk], int n, int32_t i) {
  __m256 r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_load_ps(rows + (i + k) * kLanes);
  __m256 t[8], u[8], y[8];  // y[v]: voice v's eight samples
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
  }
  for (int h = 0; h < 2; ++h) {  // rows 0 to 3, 4 to 7
    u[4 * h] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0x44);
    u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0xEE);
    u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
    u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xEE);
  }
  for (int v = 0; v < 4; ++v) {
    y[v] = _mm256_permute2f128_ps(u[v], u[v + 4], 0x20);
    y[v + 4] = _mm256_permute2f128_ps(u[v], u[v + 4], 0x31);
  }
  __m512d o = _mm512_cvtps_pd(_mm256_loadu_ps(out + i));
  for (int v = 0; v < n; ++v) {
    const __m512d p = _mm512_mul_pd(_mm512_cvtps_pd(y[v]), _mm512_cvtps_pd(_mm256_load_ps(gain[v] + i)));
    o = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(o, p)));
  }
  _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(o));
}

// Samples from .. to − 1, eight at a time and the rest one by one.
static void Mix(float* out, const float* rows, const float (*gain)[kChunk], int n, int32_t from, int32_t to) {
  int32_t i = from;
  for (; i + 8 <= to; i += 8) MixEight(out, rows, gain, n, i);
  for (; i < to; ++i) {
    double o = out[i];
    for (int v = 0; v < n; ++v) {
      o = static_cast<float>(o + static_cast<double>(rows[i * kLanes + v]) * static_cast<double>(gain[v][i]));
    }
    out[i] = static_cast<float>(o);
  }
}

// The filters' inputs from rows written before.
struct RowInputs {
  static constexpr int32_t kStretch = kChunk;
  const float* x;
  void Begin(int32_t, int32_t) {}
  __m512d At(int32_t i) { return _mm512_cvtps_pd(_mm256_load_ps(x + i * kLanes)); }
  void End() const {}
};

// The filters of all eight lanes, their inputs from `src` (RowInputs or
// SourceInputs, taken a stretch at a time), and the mix of the first n
// lanes' outputs into `out`; row i of `rows` (kLanes floats) takes sample
// i's outputs, and every eight samples the loop mixes the eight before (work
// that fits in the time the filters' chains wait). Carried in registers:
// each stage's last two inputs and outputs. With two stages the second runs
// a sample behind the first, so the two dependent chains stand side by side
// in the loop.
template <BankKind kKind, class Input>
static void FiltersAndMix(FilterBank& bank, Input&& src, float* rows, const float (*gain)[kChunk], float* out, int n,
                          int32_t count) {
  if (count <= 0) return;
  __m512d x1 = _mm512_load_pd(bank.x1), x2 = _mm512_load_pd(bank.x2);
  __m512d y1 = _mm512_load_pd(bank.y1), y2 = _mm512_load_pd(bank.y2);
  __m512d u1 = _mm512_load_pd(bank.u1), u2 = _mm512_load_pd(bank.u2);
  __m512d v1 = _mm512_load_pd(bank.v1), v2 = _mm512_load_pd(bank.v2);
  const __mmask8 one = _mm512_cmpneq_epi64_mask(_mm512_load_si512(bank.firstOnly), _mm512_setzero_si512());
  const FilterBank* b = &bank;
  // The second stage of sample `row`, from the first stage's output of it.
  auto second = [&](__m512d in2, int32_t row) {
    __m256 o = Biquad<true>(*b, in2, u1, u2, v1, v2);
    u2 = u1;
    u1 = in2;
    if constexpr (kKind == BankKind::kMixed) {
      o = _mm512_mask_cvtpd_ps(o, one, in2);  // one stage: the first stage's output
    }
    _mm256_store_ps(rows + row * kLanes, o);
  };
  int32_t mixed = 0;  // samples mixed so far
  for (int32_t from = 0; from < count; from += Input::kStretch) {
    const int32_t to = count - from < Input::kStretch ? count : from + Input::kStretch;
    src.Begin(from, to - from);
    for (int32_t i = from; i < to; ++i) {
      asm("" : "+r"(b));  // the coefficients stay in memory
      const __m512d in = src.At(i);
      const __m512d in2 = y1;  // the first stage's output of sample i − 1
      const __m256 first = Biquad<false>(*b, in, x1, x2, y1, y2);
      x2 = x1;
      x1 = in;
      if constexpr (kKind == BankKind::kSingle) {
        _mm256_store_ps(rows + i * kLanes, first);
      } else if (i > 0) {
        second(in2, i - 1);
      }
      // Rows 0 .. i − 1 are complete (with two stages row i waits for the second).
      if (i % 8 == 0 && i >= 8) {
        MixEight(out, rows, gain, n, i - 8);
        mixed = i;
      }
    }
  }
  src.End();
  if constexpr (kKind != BankKind::kSingle) second(y1, count - 1);
  _mm512_store_pd(bank.x1, x1);
  _mm512_store_pd(bank.x2, x2);
  _mm512_store_pd(bank.y1, y1);
  _mm512_store_pd(bank.y2, y2);
  _mm512_store_pd(bank.u1, u1);
  _mm512_store_pd(bank.u2, u2);
  _mm512_store_pd(bank.v1, v1);
  _mm512_store_pd(bank.v2, v2);
  Mix(out, rows, gain, n, mixed, count);
}

}  // namespace

void FiltersAndMixAvx512(FilterBank& bank, BankKind kind, const float* x, float* rows, const float (*gain)[kChunk],
                         float* out, int n, int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return FiltersAndMix<BankKind::kSingle>(bank, RowInputs{x}, rows, gain, out, n, count);
    case BankKind::kCascade: return FiltersAndMix<BankKind::kCascade>(bank, RowInputs{x}, rows, gain, out, n, count);
    case BankKind::kMixed: return FiltersAndMix<BankKind::kMixed>(bank, RowInputs{x}, rows, gain, out, n, count);
  }
}

template <int32_t kPath, bool kOneRead>
static void Chunk(SourceLanes& s, FilterBank& bank, BankKind kind, float* rows, const float (*gain)[kChunk],
                  float* out, int n, int32_t count) {
  switch (kind) {
    case BankKind::kSingle:
      return FiltersAndMix<BankKind::kSingle>(bank, SourceInputs<kPath, kOneRead>(s), rows, gain, out, n, count);
    case BankKind::kCascade:
      return FiltersAndMix<BankKind::kCascade>(bank, SourceInputs<kPath, kOneRead>(s), rows, gain, out, n, count);
    case BankKind::kMixed:
      return FiltersAndMix<BankKind::kMixed>(bank, SourceInputs<kPath, kOneRead>(s), rows, gain, out, n, count);
  }
}

void ChunkAvx512(SourceLanes& s, FilterBank& bank, BankKind kind, float* rows, const float (*gain)[kChunk],
                 float* out, int n, int32_t count) {
  const bool one = s.oneRead != 0;
  switch (s.path) {
    case SourceLanes::kOsc1:
      return one ? Chunk<SourceLanes::kOsc1, true>(s, bank, kind, rows, gain, out, n, count)
                 : Chunk<SourceLanes::kOsc1, false>(s, bank, kind, rows, gain, out, n, count);
    case SourceLanes::kOsc2:
      return Chunk<SourceLanes::kOsc2, true>(s, bank, kind, rows, gain, out, n, count);
    default:
      return one ? Chunk<SourceLanes::kBoth, true>(s, bank, kind, rows, gain, out, n, count)
                 : Chunk<SourceLanes::kBoth, false>(s, bank, kind, rows, gain, out, n, count);
  }
}

}  // namespace kestrafon
