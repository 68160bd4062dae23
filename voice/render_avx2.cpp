// The renderer's passes with four voices in the lanes of a 256-bit vector of
// doubles. Compiled with -mavx2 in the native x86-64 build and the 32-bit
// x86 builds (the DLL), which have a shape of the sources and the filters of
// their own (fewer registers), and run only when CPUID reports AVX2 and the
// system saves its registers: nothing here may be shared inline code (an
// inline function compiled here could be picked for the whole program), so
// this file uses intrinsics and its own static functions alone. No fused
// multiply-add: every lane multiplies and adds exactly as the scalar code
// does, in the same order.
#include <immintrin.h>

#include "voice/render_passes.h"

namespace kestrafon {

namespace {

static inline __m128i Load4(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void Store4(uint32_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Four lanes' phases, kept twice: in a vector for the fractions and in
// integer registers for the entries' offsets, so no value moves from the
// vector unit to the integer unit.
struct Phases {
  __m128i v;
  uint32_t q[4];

  static Phases Load(const uint32_t* p) { return {Load4(p), {p[0], p[1], p[2], p[3]}}; }
  Phases Plus(__m128i stepV, const uint32_t* step) const {
    return {_mm_add_epi32(v, stepV), {q[0] + step[0], q[1] + step[1], q[2] + step[2], q[3] + step[3]}};
  }
  Phases Plus(uint32_t offset) const {
    return {_mm_add_epi32(v, _mm_set1_epi32(static_cast<int32_t>(offset))),
            {q[0] + offset, q[1] + offset, q[2] + offset, q[3] + offset}};
  }
};

// Four reads through cubic terms: lane k reads the entry at e_k, with the
// fraction of its phase (the low bits, as integers). Each entry's four terms
// are loaded and transposed, two entries per 128-bit half: with kWhole each
// entry is one 32-byte load (one line, one load waiting on it) and the
// halves are paired by lane permutes, else each half is a 16-byte load
// inserted into its vector. On the AMD EPYC the whole loads make 256-sample
// chunks 2–5 % faster; the permutes' longer wait made 16-sample chunks 0–2 %
// slower (64 alike), so the x86-64 sources take them for long chunks only.
// 32-bit code, with eight vector registers, keeps the inserts (the permutes
// were 1 % slower there).
template <bool kWhole = false>
static inline __m128 ReadEntries(const double* e0, const double* e1, const double* e2, const double* e3,
                                 __m128i fraction) {
  __m256d a, b, c, d;
  if constexpr (kWhole) {
    const __m256d r0 = _mm256_load_pd(e0), r1 = _mm256_load_pd(e1), r2 = _mm256_load_pd(e2), r3 = _mm256_load_pd(e3);
    a = _mm256_permute2f128_pd(r0, r2, 0x20);  // y1 and slope of entries 0 | 2
    b = _mm256_permute2f128_pd(r1, r3, 0x20);
    c = _mm256_permute2f128_pd(r0, r2, 0x31);  // curve and cubic
    d = _mm256_permute2f128_pd(r1, r3, 0x31);
  } else {
    a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0)), _mm_load_pd(e2), 1);
    b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1)), _mm_load_pd(e3), 1);
    c = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0 + 2)), _mm_load_pd(e2 + 2), 1);
    d = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1 + 2)), _mm_load_pd(e3 + 2), 1);
  }
  const __m256d y1 = _mm256_unpacklo_pd(a, b);
  const __m256d slope = _mm256_unpackhi_pd(a, b);
  const __m256d curve = _mm256_unpacklo_pd(c, d);
  const __m256d cubic = _mm256_unpackhi_pd(c, d);
  const __m256d f = _mm256_mul_pd(_mm256_cvtepi32_pd(fraction), _mm256_set1_pd(kFraction));
  __m256d r = _mm256_mul_pd(f, cubic);
  r = _mm256_mul_pd(f, _mm256_add_pd(curve, r));
  r = _mm256_mul_pd(f, _mm256_add_pd(slope, r));
  r = _mm256_add_pd(y1, r);
  return _mm256_cvtpd_ps(r);
}

// Lane k reads terms[k] at phase k.
template <bool kWhole>
static inline __m128 ReadFour(const double* const* terms, const Phases& phase) {
  return ReadEntries<kWhole>(terms[0] + (phase.q[0] >> 21) * 4, terms[1] + (phase.q[1] >> 21) * 4,  // entry × 4 doubles
                             terms[2] + (phase.q[2] >> 21) * 4, terms[3] + (phase.q[3] >> 21) * 4,
                             _mm_and_si128(phase.v, _mm_set1_epi32(kFractionMask)));
}

// A row's sources: oscillator 1's reads a and b summed (or a doubled, with
// one read), times its level when oscillator 2 follows (rounded to float);
// then oscillator 2's read times its level added to that.
template <int32_t kPath, bool kOneRead>
static inline void StoreOsc1(float* row, __m128 a, __m128 b, __m128 l1) {
  a = kOneRead ? _mm_add_ps(a, a) : _mm_add_ps(a, b);
  if constexpr (kPath == SourceLanes::kBoth) a = _mm_mul_ps(a, l1);
  _mm_store_ps(row, a);
}

template <int32_t kPath>
static inline void StoreOsc2(float* row, __m128 b, __m256d l2) {
  if constexpr (kPath == SourceLanes::kBoth) {
    const __m256d a = _mm256_cvtps_pd(_mm_load_ps(row));
    b = _mm256_cvtpd_ps(_mm256_add_pd(a, _mm256_mul_pd(_mm256_cvtps_pd(b), l2)));
  }
  _mm_store_ps(row, b);
}

#if !defined(__i386__)
constexpr int32_t kLongChunk = 64;  // longer chunks read with whole-entry loads

template <int32_t kPath, bool kOneRead, bool kWhole>
static void Sources(SourceLanes& s, float* x, int32_t count) {
  // Everything the loop reads, in locals: the stores into x could otherwise
  // alias `s`.
  const double* t1[4];
  const double* t2[4];
  uint32_t step1[4], step2[4];
  for (int k = 0; k < 4; ++k) {
    t1[k] = s.terms1[k];
    t2[k] = s.terms2[k];
    step1[k] = s.step1[k];
    step2[k] = s.step2[k];
  }
  Phases p1 = Phases::Load(s.phase1);
  Phases p2 = Phases::Load(s.phase2);
  const __m128i step1V = Load4(s.step1);
  const __m128i step2V = Load4(s.step2);
  const uint32_t offset = s.offset;
  const __m128 l1 = _mm_set1_ps(s.level1);
  const __m256d l2 = _mm256_set1_pd(s.level2);
  // One loop per oscillator, so that each loop's phases and table pointers
  // fit in the general registers. With both, the first stores oscillator 1
  // times its level (rounded to float) and the second adds oscillator 2
  // times its level to that.
  if constexpr (kPath != SourceLanes::kOsc2) {
    for (int32_t i = 0; i < count; ++i) {
      const __m128 a = ReadFour<kWhole>(t1, p1);
      const __m128 b = kOneRead ? a : ReadFour<kWhole>(t1, p1.Plus(offset));
      StoreOsc1<kPath, kOneRead>(x + i * kLanes, a, b, l1);
      p1 = p1.Plus(step1V, step1);
    }
  }
  if constexpr (kPath != SourceLanes::kOsc1) {
    for (int32_t i = 0; i < count; ++i) {
      StoreOsc2<kPath>(x + i * kLanes, ReadFour<kWhole>(t2, p2), l2);
      p2 = p2.Plus(step2V, step2);
    }
  }
  Store4(s.phase1, p1.v);
  Store4(s.phase2, p2.v);
}

template <int32_t kPath, bool kOneRead>
static void Sources(SourceLanes& s, float* x, int32_t count) {
  if (count > kLongChunk) return Sources<kPath, kOneRead, true>(s, x, count);
  Sources<kPath, kOneRead, false>(s, x, count);
}
#else
// 32-bit x86 has eight general registers, too few for four phases and four
// table pointers: the compiler kept them on the stack, loading and storing
// them around every read. There the entries' addresses (32 bits) are formed
// in vector lanes for a stretch of samples ahead, beside the phases'
// fractions, and each read loads its lanes' addresses.
constexpr int32_t kAhead = 64;

// Four lanes' reads for a stretch of samples: the entries' addresses and
// the phases' fractions.
struct alignas(32) Planned {
  uint32_t entry[kAhead][4];
  int32_t fraction[kAhead][4];
};

// The reads of terms `base` (each lane's pointer as an integer) for n
// samples from `phase` on, `step` apart, two samples a vector; gives the
// phase after them.
static inline __m128i Plan(Planned& p, __m128i base, __m128i phase, __m128i step, int32_t n) {
  const __m256i base2 = _mm256_broadcastsi128_si256(base);
  const __m256i step2 = _mm256_broadcastsi128_si256(_mm_add_epi32(step, step));
  __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(phase), _mm_add_epi32(phase, step), 1);
  for (int32_t i = 0; i < n; i += 2) {
    const __m256i entry = _mm256_slli_epi32(_mm256_srli_epi32(pair, 21), 5);  // entry × 32 bytes
    _mm256_store_si256(reinterpret_cast<__m256i*>(p.entry[i]), _mm256_add_epi32(base2, entry));
    _mm256_store_si256(reinterpret_cast<__m256i*>(p.fraction[i]), _mm256_and_si256(pair, _mm256_set1_epi32(kFractionMask)));
    pair = _mm256_add_epi32(pair, step2);
  }
  return _mm_add_epi32(phase, _mm_mullo_epi32(step, _mm_set1_epi32(n)));  // modulo 2^32, as n steps
}

static inline __m128 ReadPlanned(const Planned& p, int32_t i) {
  auto e = [&p, i](int k) { return reinterpret_cast<const double*>(static_cast<uintptr_t>(p.entry[i][k])); };
  return ReadEntries(e(0), e(1), e(2), e(3), _mm_load_si128(reinterpret_cast<const __m128i*>(p.fraction[i])));
}

static inline __m128i Pointers(const double* const* t) {
  auto a = [t](int k) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(t[k])); };
  return _mm_setr_epi32(a(0), a(1), a(2), a(3));
}

template <int32_t kPath, bool kOneRead>
static void Sources(SourceLanes& s, float* x, int32_t count) {
  Planned a, b;
  const __m128i t1 = Pointers(s.terms1);
  const __m128i t2 = Pointers(s.terms2);
  __m128i p1 = Load4(s.phase1);
  __m128i p2 = Load4(s.phase2);
  const __m128i step1 = Load4(s.step1);
  const __m128i step2 = Load4(s.step2);
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(s.offset));
  const __m128 l1 = _mm_set1_ps(s.level1);
  const __m256d l2 = _mm256_set1_pd(s.level2);
  for (int32_t from = 0; from < count; from += kAhead) {
    const int32_t n = count - from < kAhead ? count - from : kAhead;
    float* row = x + from * kLanes;
    if constexpr (kPath != SourceLanes::kOsc2) {
      if constexpr (!kOneRead) Plan(b, t1, _mm_add_epi32(p1, offset), step1, n);
      p1 = Plan(a, t1, p1, step1, n);
      for (int32_t i = 0; i < n; ++i) {
        const __m128 r = ReadPlanned(a, i);
        StoreOsc1<kPath, kOneRead>(row + i * kLanes, r, kOneRead ? r : ReadPlanned(b, i), l1);
      }
    }
    if constexpr (kPath != SourceLanes::kOsc1) {
      p2 = Plan(a, t2, p2, step2, n);
      for (int32_t i = 0; i < n; ++i) StoreOsc2<kPath>(row + i * kLanes, ReadPlanned(a, i), l2);
    }
  }
  Store4(s.phase1, p1);
  Store4(s.phase2, p2);
}
#endif

// One filter stage for the four lanes from l on: lane by lane the
// operations of Filter::Process in the same order. The first stage forms
// c0·in + c3·o1 + c2·i2 + c1·i1 + c4·o2; the second adds its middle terms the
// other way round, c1·i1 before c2·i2. The coefficients are read from the
// bank where they are used, so the registers hold the memory that is carried
// from sample to sample.
template <bool kSecond>
static inline __m128 BiquadOut(const FilterBank& b, int l, __m256d in, __m256d i1, __m256d i2, __m256d o1,
                               __m256d o2) {
  __m256d s = _mm256_mul_pd(in, _mm256_load_pd(b.c0 + l));
  s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_load_pd(b.c3 + l), o1));
  const __m256d p1 = _mm256_mul_pd(_mm256_load_pd(b.c1 + l), i1);
  const __m256d p2 = _mm256_mul_pd(_mm256_load_pd(b.c2 + l), i2);
  s = _mm256_add_pd(s, kSecond ? p1 : p2);
  s = _mm256_add_pd(s, kSecond ? p2 : p1);
  s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_load_pd(b.c4 + l), o2));
  return _mm256_cvtpd_ps(s);
}

// The same, moving the stage's last two outputs on.
template <bool kSecond>
static inline __m128 Biquad(const FilterBank& b, int l, __m256d in, __m256d i1, __m256d i2, __m256d& o1,
                            __m256d& o2) {
  const __m128 out = BiquadOut<kSecond>(b, l, in, i1, i2, o1, o2);
  o2 = o1;
  o1 = _mm256_cvtps_pd(out);
  return out;
}

// The second stage of the four lanes from l on with its input `in`, its
// last output in o1 and the rest of its memory in the bank, all moved on.
static inline __m128 SecondInBank(FilterBank& b, int l, __m256d in, __m256d& o1) {
  const __m256d i1 = _mm256_load_pd(b.u1 + l);
  const __m128 out = BiquadOut<true>(b, l, in, i1, _mm256_load_pd(b.u2 + l), o1, _mm256_load_pd(b.v2 + l));
  _mm256_store_pd(b.u2 + l, i1);
  _mm256_store_pd(b.u1 + l, in);
  _mm256_store_pd(b.v2 + l, o1);
  o1 = _mm256_cvtps_pd(out);
  return out;
}

// The second stage of the four lanes from l on for one sample, from its
// input `in`, into the sample's row (with kMixed, the lanes of one stage
// take the input); its memory in the registers or, kInBank, the last output
// in o1 and the rest in the bank.
template <BankKind kKind, bool kInBank>
static inline void Second(FilterBank& b, int l, __m256d in, __m256d& i1, __m256d& i2, __m256d& o1, __m256d& o2,
                          const uint32_t* firstOnly, float* row) {
  __m128 out;
  if constexpr (kInBank) {
    out = SecondInBank(b, l, in, o1);
  } else {
    out = Biquad<true>(b, l, in, i1, i2, o1, o2);
    i2 = i1;
    i1 = in;
  }
  if constexpr (kKind == BankKind::kMixed) {
    out = _mm_blendv_ps(out, _mm256_cvtpd_ps(in), _mm_load_ps(reinterpret_cast<const float*>(firstOnly)));
  }
  _mm_store_ps(row + l, out);
}

// The mix of samples i .. i + 3 of kVoices voices from the filter output
// rows: voice 0 first, each sum rounded to float.
template <int kVoices>
static inline void MixFour(float* out, const float* rows, const float (*gain)[kChunk], int32_t i) {
  constexpr int kVectors = (kVoices + 3) / 4;
  __m128 y[4 * kVectors];  // y[v]: voice v's four samples
  for (int g = 0; g < kVectors; ++g) {
    __m128 r0 = _mm_load_ps(rows + i * kLanes + 4 * g);
    __m128 r1 = _mm_load_ps(rows + (i + 1) * kLanes + 4 * g);
    __m128 r2 = _mm_load_ps(rows + (i + 2) * kLanes + 4 * g);
    __m128 r3 = _mm_load_ps(rows + (i + 3) * kLanes + 4 * g);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    y[4 * g] = r0;
    y[4 * g + 1] = r1;
    y[4 * g + 2] = r2;
    y[4 * g + 3] = r3;
  }
  __m256d o = _mm256_cvtps_pd(_mm_loadu_ps(out + i));
  for (int v = 0; v < kVoices; ++v) {
    const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(y[v]), _mm256_cvtps_pd(_mm_load_ps(gain[v] + i)));
    o = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(o, p)));
  }
  _mm_storeu_ps(out + i, _mm256_cvtpd_ps(o));
}

// Samples from .. to − 1, four at a time and the rest one by one.
template <int kVoices>
static void Mix(float* out, const float* rows, const float (*gain)[kChunk], int32_t from, int32_t to) {
  int32_t i = from;
  for (; i + 4 <= to; i += 4) MixFour<kVoices>(out, rows, gain, i);
  for (; i < to; ++i) {
    double o = out[i];
    for (int v = 0; v < kVoices; ++v) {
      o = static_cast<float>(o + static_cast<double>(rows[i * kLanes + v]) * static_cast<double>(gain[v][i]));
    }
    out[i] = static_cast<float>(o);
  }
}

// The filters of kVoices lanes and the mix of their outputs into `out`;
// row i of `rows` (kLanes floats) takes sample i's outputs, and every four
// samples the loop mixes the four before (work that fits in the time the
// filters' chains wait). Carried in registers: each stage's last two outputs
// and the second stage's last two inputs (in 32-bit code, with eight vector
// registers, only each stage's last output, the chains; the rest stays in
// the bank: left to the compiler, its spills put a chain through memory and
// copied values from slot to slot); the first stage's earlier inputs are
// read again from x. With two stages the second runs a sample behind the
// first, so the two dependent chains stand side by side in the loop.
template <BankKind kKind, int kVoices>
static void FiltersAndMix(FilterBank& bank, const float* x, float* rows, const float (*gain)[kChunk], float* out,
                          int32_t count) {
  constexpr int kVectors = (kVoices + 3) / 4;
  constexpr bool kInBank = sizeof(void*) == 4;
  if (count <= 0) return;
  __m256d y1[kVectors], y2[kVectors], u1[kVectors], u2[kVectors], v1[kVectors], v2[kVectors];
  alignas(16) uint32_t firstOnly[kVectors][4];  // the lanes' masks as floats
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    y1[g] = _mm256_load_pd(bank.y1 + l);
    v1[g] = _mm256_load_pd(bank.v1 + l);
    if constexpr (!kInBank) {
      y2[g] = _mm256_load_pd(bank.y2 + l);
      u1[g] = _mm256_load_pd(bank.u1 + l);
      u2[g] = _mm256_load_pd(bank.u2 + l);
      v2[g] = _mm256_load_pd(bank.v2 + l);
    }
    for (int k = 0; k < 4; ++k) firstOnly[g][k] = static_cast<uint32_t>(bank.firstOnly[l + k]);
  }
  FilterBank* b = &bank;
  auto row = [x](int32_t i, int g) { return _mm256_cvtps_pd(_mm_load_ps(x + i * kLanes + 4 * g)); };
  auto before = [b](const double* memory, int g) { return _mm256_load_pd(memory + 4 * g); };
  // Sample i through the first stage and, with two, sample i − 1 through
  // the second; i1(g), i2(g): the first stage's two previous inputs.
  auto round = [&](int32_t i, auto i1, auto i2) {
    // The coefficients stay in memory: the compiler may not keep them.
    asm("" : "+r"(b));
#pragma GCC unroll 2
    for (int g = 0; g < kVectors; ++g) {
      const int l = 4 * g;
      const __m256d in2 = y1[g];  // the first stage's output of sample i − 1
      if constexpr (kInBank) {
        // The second stage first, so that the first stage's last output
        // needs no copy beside its next one.
        if (kKind != BankKind::kSingle && i > 0) {
          Second<kKind, true>(*b, l, in2, u1[g], u2[g], v1[g], v2[g], firstOnly[g], rows + (i - 1) * kLanes);
        }
        const __m128 out = BiquadOut<false>(*b, l, row(i, g), i1(g), i2(g), in2, _mm256_load_pd(b->y2 + l));
        _mm256_store_pd(b->y2 + l, in2);
        y1[g] = _mm256_cvtps_pd(out);
        if constexpr (kKind == BankKind::kSingle) _mm_store_ps(rows + i * kLanes + l, out);
      } else {
        const __m128 out = Biquad<false>(*b, l, row(i, g), i1(g), i2(g), y1[g], y2[g]);
        if constexpr (kKind == BankKind::kSingle) {
          _mm_store_ps(rows + i * kLanes + l, out);
        } else if (i > 0) {
          Second<kKind, false>(*b, l, in2, u1[g], u2[g], v1[g], v2[g], firstOnly[g], rows + (i - 1) * kLanes);
        }
      }
    }
  };
  round(0, [&](int g) { return before(b->x1, g); }, [&](int g) { return before(b->x2, g); });
  if (count > 1) round(1, [&](int g) { return row(0, g); }, [&](int g) { return before(b->x1, g); });
  int32_t mixed = 0;  // samples mixed so far
  for (int32_t i = 2; i < count; ++i) {
    round(i, [&](int g) { return row(i - 1, g); }, [&](int g) { return row(i - 2, g); });
    // Rows 0 .. i − 1 are complete (with two stages row i waits for the second).
    if (i % 4 == 0) {
      MixFour<kVoices>(out, rows, gain, i - 4);
      mixed = i;
    }
  }
  if constexpr (kKind != BankKind::kSingle) {
    // The second stage's last sample.
    for (int g = 0; g < kVectors; ++g) {
      Second<kKind, kInBank>(*b, 4 * g, y1[g], u1[g], u2[g], v1[g], v2[g], firstOnly[g], rows + (count - 1) * kLanes);
    }
  }
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    const __m256d x2 = count > 1 ? row(count - 2, g) : _mm256_load_pd(bank.x1 + l);
    _mm256_store_pd(bank.x1 + l, row(count - 1, g));
    _mm256_store_pd(bank.x2 + l, x2);
    _mm256_store_pd(bank.y1 + l, y1[g]);
    _mm256_store_pd(bank.v1 + l, v1[g]);
    if constexpr (!kInBank) {
      _mm256_store_pd(bank.y2 + l, y2[g]);
      _mm256_store_pd(bank.u1 + l, u1[g]);
      _mm256_store_pd(bank.u2 + l, u2[g]);
      _mm256_store_pd(bank.v2 + l, v2[g]);
    }
  }
  Mix<kVoices>(out, rows, gain, mixed, count);
}

template <BankKind kKind>
static void FiltersAndMix(FilterBank& b, const float* x, float* rows, const float (*gain)[kChunk], float* out,
                          int n, int32_t count) {
  switch (n) {
    case 4: return FiltersAndMix<kKind, 4>(b, x, rows, gain, out, count);
    case 5: return FiltersAndMix<kKind, 5>(b, x, rows, gain, out, count);
    case 6: return FiltersAndMix<kKind, 6>(b, x, rows, gain, out, count);
    case 7: return FiltersAndMix<kKind, 7>(b, x, rows, gain, out, count);
    default: return FiltersAndMix<kKind, 8>(b, x, rows, gain, out, count);
  }
}

}  // namespace

void SourcesAvx2(SourceLanes& s, float* x, int32_t count) {
  const bool one = s.oneRead != 0;
  switch (s.path) {
    case SourceLanes::kOsc1:
      return one ? Sources<SourceLanes::kOsc1, true>(s, x, count) : Sources<SourceLanes::kOsc1, false>(s, x, count);
    case SourceLanes::kOsc2:
      return Sources<SourceLanes::kOsc2, true>(s, x, count);
    default:
      return one ? Sources<SourceLanes::kBoth, true>(s, x, count) : Sources<SourceLanes::kBoth, false>(s, x, count);
  }
}

void FiltersAndMixAvx2(FilterBank& bank, BankKind kind, const float* x, float* rows, const float (*gain)[kChunk],
                       float* out, int n, int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return FiltersAndMix<BankKind::kSingle>(bank, x, rows, gain, out, n, count);
    case BankKind::kCascade: return FiltersAndMix<BankKind::kCascade>(bank, x, rows, gain, out, n, count);
    case BankKind::kMixed: return FiltersAndMix<BankKind::kMixed>(bank, x, rows, gain, out, n, count);
  }
}

}  // namespace kestrafon
