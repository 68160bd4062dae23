// The renderer's passes with four voices in the lanes of a 256-bit vector of
// doubles. Compiled with -mavx2 on the native x86-64 build only, and run
// only when CPUID reports AVX2: nothing here may be shared inline code (an
// inline function compiled here could be picked for the whole program), so
// this file uses intrinsics and its own static functions alone. No fused
// multiply-add: every lane multiplies and adds exactly as the scalar code
// does, in the same order.
#include <immintrin.h>

#include "voice/render_passes.h"

namespace kestrafon {

namespace {

constexpr double kFraction = static_cast<double>(4.7683699e-7f);  // kPhaseFraction, a hair below 2^-21
constexpr int32_t kFractionMask = 0x1FFFFF;                        // the low 21 bits of a phase

// Four reads through cubic terms: lane k reads terms[k] at phase[k]. Each
// entry's four terms are loaded whole and transposed, two entries per
// 128-bit half.
static inline __m128 ReadFour(const double* const* terms, __m128i phase) {
  alignas(16) uint32_t index[4];  // entry × 4 doubles
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_slli_epi32(_mm_srli_epi32(phase, 21), 2));
  const double* e0 = terms[0] + index[0];
  const double* e1 = terms[1] + index[1];
  const double* e2 = terms[2] + index[2];
  const double* e3 = terms[3] + index[3];
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0)), _mm_load_pd(e2), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1)), _mm_load_pd(e3), 1);
  const __m256d c = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0 + 2)), _mm_load_pd(e2 + 2), 1);
  const __m256d d = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1 + 2)), _mm_load_pd(e3 + 2), 1);
  const __m256d y1 = _mm256_unpacklo_pd(a, b);
  const __m256d slope = _mm256_unpackhi_pd(a, b);
  const __m256d curve = _mm256_unpacklo_pd(c, d);
  const __m256d cubic = _mm256_unpackhi_pd(c, d);
  const __m256d f = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(phase, _mm_set1_epi32(kFractionMask))),
                                  _mm256_set1_pd(kFraction));
  __m256d r = _mm256_mul_pd(f, cubic);
  r = _mm256_mul_pd(f, _mm256_add_pd(curve, r));
  r = _mm256_mul_pd(f, _mm256_add_pd(slope, r));
  r = _mm256_add_pd(y1, r);
  return _mm256_cvtpd_ps(r);
}

static inline __m128i Load4(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void Store4(uint32_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Oscillator 1: the sum of its two reads, or twice its one read.
template <bool kOneRead>
static inline __m128 Osc1(const double* const* terms, __m128i phase, __m128i offset) {
  const __m128 a = ReadFour(terms, phase);
  if constexpr (kOneRead) {
    return _mm_add_ps(a, a);
  } else {
    return _mm_add_ps(a, ReadFour(terms, _mm_add_epi32(phase, offset)));
  }
}

template <int32_t kPath, bool kOneRead>
static void Sources(SourceLanes& s, float* x, int32_t count) {
  // Everything the loop reads, in locals: the stores into x could otherwise
  // alias `s`.
  const double* t1[4];
  const double* t2[4];
  for (int k = 0; k < 4; ++k) {
    t1[k] = s.terms1[k];
    t2[k] = s.terms2[k];
  }
  __m128i p1 = Load4(s.phase1);
  __m128i p2 = Load4(s.phase2);
  const __m128i step1 = Load4(s.step1);
  const __m128i step2 = Load4(s.step2);
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(s.offset));
  const __m128 l1 = _mm_set1_ps(s.level1);
  const __m256d l2 = _mm256_set1_pd(s.level2);
  for (int32_t i = 0; i < count; ++i) {
    __m128 out;
    if constexpr (kPath == SourceLanes::kOsc1) {
      out = Osc1<kOneRead>(t1, p1, offset);
    } else if constexpr (kPath == SourceLanes::kOsc2) {
      out = ReadFour(t2, p2);
    } else {
      // The first product is rounded to float before oscillator 2 is added.
      const __m128 a = _mm_mul_ps(Osc1<kOneRead>(t1, p1, offset), l1);
      const __m256d b = _mm256_mul_pd(_mm256_cvtps_pd(ReadFour(t2, p2)), l2);
      out = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(a), b));
    }
    _mm_store_ps(x + i * kLanes, out);
    if constexpr (kPath != SourceLanes::kOsc2) p1 = _mm_add_epi32(p1, step1);
    if constexpr (kPath != SourceLanes::kOsc1) p2 = _mm_add_epi32(p2, step2);
  }
  Store4(s.phase1, p1);
  Store4(s.phase2, p2);
}

// Lane by lane the operations of Filter::Process in the same order.
template <BankKind kKind, int kVectors>
static void Filters(FilterBank& b, const float* x, float (*y)[kChunk], int32_t count) {
  __m256d c0[kVectors], c1[kVectors], c2[kVectors], c3[kVectors], c4[kVectors];
  __m256d x1[kVectors], x2[kVectors], y1[kVectors], y2[kVectors];
  __m256d u1[kVectors], u2[kVectors], v1[kVectors], v2[kVectors];
  __m128 firstOnly[kVectors];  // the lanes' masks as floats
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    c0[g] = _mm256_load_pd(b.c0 + l);
    c1[g] = _mm256_load_pd(b.c1 + l);
    c2[g] = _mm256_load_pd(b.c2 + l);
    c3[g] = _mm256_load_pd(b.c3 + l);
    c4[g] = _mm256_load_pd(b.c4 + l);
    x1[g] = _mm256_load_pd(b.x1 + l);
    x2[g] = _mm256_load_pd(b.x2 + l);
    y1[g] = _mm256_load_pd(b.y1 + l);
    y2[g] = _mm256_load_pd(b.y2 + l);
    u1[g] = _mm256_load_pd(b.u1 + l);
    u2[g] = _mm256_load_pd(b.u2 + l);
    v1[g] = _mm256_load_pd(b.v1 + l);
    v2[g] = _mm256_load_pd(b.v2 + l);
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.firstOnly + l));
    firstOnly[g] = _mm_castsi128_ps(
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(mask, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7))));
  }
  for (int32_t i = 0; i < count; ++i) {
    for (int g = 0; g < kVectors; ++g) {
      const __m256d in = _mm256_cvtps_pd(_mm_load_ps(x + i * kLanes + 4 * g));
      __m256d s = _mm256_mul_pd(in, c0[g]);
      s = _mm256_add_pd(s, _mm256_mul_pd(c3[g], y1[g]));
      s = _mm256_add_pd(s, _mm256_mul_pd(c2[g], x2[g]));
      s = _mm256_add_pd(s, _mm256_mul_pd(c1[g], x1[g]));
      s = _mm256_add_pd(s, _mm256_mul_pd(c4[g], y2[g]));
      __m128 out = _mm256_cvtpd_ps(s);
      const __m256d one = _mm256_cvtps_pd(out);
      x2[g] = x1[g];
      y2[g] = y1[g];
      x1[g] = in;
      y1[g] = one;
      if constexpr (kKind != BankKind::kSingle) {
        // The second stage adds its terms in a different order from the first.
        __m256d t = _mm256_mul_pd(one, c0[g]);
        t = _mm256_add_pd(t, _mm256_mul_pd(c3[g], v1[g]));
        t = _mm256_add_pd(t, _mm256_mul_pd(c1[g], u1[g]));
        t = _mm256_add_pd(t, _mm256_mul_pd(c2[g], u2[g]));
        t = _mm256_add_pd(t, _mm256_mul_pd(c4[g], v2[g]));
        const __m128 second = _mm256_cvtpd_ps(t);
        u2[g] = u1[g];
        v2[g] = v1[g];
        v1[g] = _mm256_cvtps_pd(second);
        u1[g] = one;
        if constexpr (kKind == BankKind::kMixed) {
          out = _mm_blendv_ps(second, out, firstOnly[g]);
        } else {
          out = second;
        }
      }
      _mm_store_ss(y[4 * g] + i, out);
      _mm_store_ss(y[4 * g + 1] + i, _mm_movehdup_ps(out));
      _mm_store_ss(y[4 * g + 2] + i, _mm_movehl_ps(out, out));
      _mm_store_ss(y[4 * g + 3] + i, _mm_shuffle_ps(out, out, 3));
    }
  }
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    _mm256_store_pd(b.x1 + l, x1[g]);
    _mm256_store_pd(b.x2 + l, x2[g]);
    _mm256_store_pd(b.y1 + l, y1[g]);
    _mm256_store_pd(b.y2 + l, y2[g]);
    _mm256_store_pd(b.u1 + l, u1[g]);
    _mm256_store_pd(b.u2 + l, u2[g]);
    _mm256_store_pd(b.v1 + l, v1[g]);
    _mm256_store_pd(b.v2 + l, v2[g]);
  }
}

template <BankKind kKind>
static void Filters(FilterBank& b, int vectors, const float* x, float (*y)[kChunk], int32_t count) {
  if (vectors == 1) {
    Filters<kKind, 1>(b, x, y, count);
  } else {
    Filters<kKind, 2>(b, x, y, count);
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

void FiltersAvx2(FilterBank& bank, int vectors, BankKind kind, const float* x, float (*y)[kChunk],
                 int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return Filters<BankKind::kSingle>(bank, vectors, x, y, count);
    case BankKind::kCascade: return Filters<BankKind::kCascade>(bank, vectors, x, y, count);
    case BankKind::kMixed: return Filters<BankKind::kMixed>(bank, vectors, x, y, count);
  }
}

// Four samples at a time, voice 0 first; each sum rounded to float.
void MixAvx2(float* out, const float (*y)[kChunk], const float (*gain)[kChunk], int n, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m256d o = _mm256_cvtps_pd(_mm_loadu_ps(out + i));
    for (int v = 0; v < n; ++v) {
      const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(_mm_load_ps(y[v] + i)), _mm256_cvtps_pd(_mm_load_ps(gain[v] + i)));
      o = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(o, p)));
    }
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(o));
  }
  for (; i < count; ++i) {
    double o = out[i];
    for (int v = 0; v < n; ++v) {
      o = static_cast<float>(o + static_cast<double>(y[v][i]) * static_cast<double>(gain[v][i]));
    }
    out[i] = static_cast<float>(o);
  }
}

}  // namespace kestrafon
