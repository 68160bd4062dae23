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
  // The entries' offsets (entry × 4 doubles) two lanes at a time through 64-bit moves.
  const __m128i index = _mm_slli_epi32(_mm_srli_epi32(phase, 21), 2);
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(index, 1));
  const double* e0 = terms[0] + static_cast<uint32_t>(low);
  const double* e1 = terms[1] + (low >> 32);
  const double* e2 = terms[2] + static_cast<uint32_t>(high);
  const double* e3 = terms[3] + (high >> 32);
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

// One filter stage for four lanes, lane by lane the operations of
// Filter::Process in the same order; in is the stage's input widened, the
// result its output as floats.
struct Stage {
  __m256d i1, i2, o1, o2;  // previous input, the one before; previous output, the one before

  // The first stage forms c0·in + c3·o1 + c2·i2 + c1·i1 + c4·o2; the second
  // adds its middle terms the other way round, c1·i1 before c2·i2.
  template <bool kSecond>
  __m128 Step(__m256d in, __m256d c0, __m256d c1, __m256d c2, __m256d c3, __m256d c4) {
    __m256d s = _mm256_mul_pd(in, c0);
    s = _mm256_add_pd(s, _mm256_mul_pd(c3, o1));
    s = _mm256_add_pd(s, kSecond ? _mm256_mul_pd(c1, i1) : _mm256_mul_pd(c2, i2));
    s = _mm256_add_pd(s, kSecond ? _mm256_mul_pd(c2, i2) : _mm256_mul_pd(c1, i1));
    s = _mm256_add_pd(s, _mm256_mul_pd(c4, o2));
    return Shift(in, _mm256_cvtpd_ps(s));
  }
  __m128 First(__m256d in, __m256d c0, __m256d c1, __m256d c2, __m256d c3, __m256d c4) {
    return Step<false>(in, c0, c1, c2, c3, c4);
  }
  __m128 Second(__m256d in, __m256d c0, __m256d c1, __m256d c2, __m256d c3, __m256d c4) {
    return Step<true>(in, c0, c1, c2, c3, c4);
  }
  __m128 Shift(__m256d in, __m128 out) {
    i2 = i1;
    o2 = o1;
    i1 = in;
    o1 = _mm256_cvtps_pd(out);
    return out;
  }
};

// The filters of 4 × kVectors lanes; row i of `rows` (kLanes floats) takes
// sample i's outputs. With two stages the second runs a sample behind the
// first, so the two dependent chains stand side by side in the loop; every
// lane still does its operations in the same order.
template <BankKind kKind, int kVectors>
static void Filters(FilterBank& b, const float* x, float* rows, int32_t count) {
  if (count <= 0) return;
  __m256d c0[kVectors], c1[kVectors], c2[kVectors], c3[kVectors], c4[kVectors];
  Stage first[kVectors], second[kVectors];
  __m128 firstOnly[kVectors];  // the lanes' masks as floats
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    c0[g] = _mm256_load_pd(b.c0 + l);
    c1[g] = _mm256_load_pd(b.c1 + l);
    c2[g] = _mm256_load_pd(b.c2 + l);
    c3[g] = _mm256_load_pd(b.c3 + l);
    c4[g] = _mm256_load_pd(b.c4 + l);
    first[g] = {_mm256_load_pd(b.x1 + l), _mm256_load_pd(b.x2 + l), _mm256_load_pd(b.y1 + l),
                _mm256_load_pd(b.y2 + l)};
    second[g] = {_mm256_load_pd(b.u1 + l), _mm256_load_pd(b.u2 + l), _mm256_load_pd(b.v1 + l),
                 _mm256_load_pd(b.v2 + l)};
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.firstOnly + l));
    firstOnly[g] = _mm_castsi128_ps(
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(mask, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7))));
  }
  auto input = [&](int32_t i, int g) { return _mm256_cvtps_pd(_mm_load_ps(x + i * kLanes + 4 * g)); };
  if constexpr (kKind == BankKind::kSingle) {
    for (int32_t i = 0; i < count; ++i) {
      for (int g = 0; g < kVectors; ++g) {
        _mm_store_ps(rows + i * kLanes + 4 * g, first[g].First(input(i, g), c0[g], c1[g], c2[g], c3[g], c4[g]));
      }
    }
  } else {
    // out1: the first stage's outputs of the sample before, waiting for the second.
    __m128 out1[kVectors];
    auto secondStage = [&](int32_t i, int g, __m256d in) {
      const __m128 out = second[g].Second(in, c0[g], c1[g], c2[g], c3[g], c4[g]);
      _mm_store_ps(rows + i * kLanes + 4 * g,
                   kKind == BankKind::kMixed ? _mm_blendv_ps(out, out1[g], firstOnly[g]) : out);
    };
    for (int g = 0; g < kVectors; ++g) out1[g] = first[g].First(input(0, g), c0[g], c1[g], c2[g], c3[g], c4[g]);
    for (int32_t i = 1; i < count; ++i) {
      for (int g = 0; g < kVectors; ++g) {
        // The second stage takes the first's output of the sample before.
        const __m256d in = first[g].o1;
        const __m128 next = first[g].First(input(i, g), c0[g], c1[g], c2[g], c3[g], c4[g]);
        secondStage(i - 1, g, in);
        out1[g] = next;
      }
    }
    for (int g = 0; g < kVectors; ++g) secondStage(count - 1, g, first[g].o1);
  }
  for (int g = 0; g < kVectors; ++g) {
    const int l = 4 * g;
    _mm256_store_pd(b.x1 + l, first[g].i1);
    _mm256_store_pd(b.x2 + l, first[g].i2);
    _mm256_store_pd(b.y1 + l, first[g].o1);
    _mm256_store_pd(b.y2 + l, first[g].o2);
    _mm256_store_pd(b.u1 + l, second[g].i1);
    _mm256_store_pd(b.u2 + l, second[g].i2);
    _mm256_store_pd(b.v1 + l, second[g].o1);
    _mm256_store_pd(b.v2 + l, second[g].o2);
  }
}

template <BankKind kKind>
static void Filters(FilterBank& b, int vectors, const float* x, float* rows, int32_t count) {
  if (vectors == 1) {
    Filters<kKind, 1>(b, x, rows, count);
  } else {
    Filters<kKind, 2>(b, x, rows, count);
  }
}

// Four samples of kVoices voices from the filter output rows, voice 0 first;
// each sum rounded to float.
template <int kVoices>
static void Mix(float* out, const float* rows, const float (*gain)[kChunk], int32_t count) {
  constexpr int kVectors = (kVoices + 3) / 4;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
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
  for (; i < count; ++i) {
    double o = out[i];
    for (int v = 0; v < kVoices; ++v) {
      o = static_cast<float>(o + static_cast<double>(rows[i * kLanes + v]) * static_cast<double>(gain[v][i]));
    }
    out[i] = static_cast<float>(o);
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

void FiltersAvx2(FilterBank& bank, int vectors, BankKind kind, const float* x, float* rows, int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return Filters<BankKind::kSingle>(bank, vectors, x, rows, count);
    case BankKind::kCascade: return Filters<BankKind::kCascade>(bank, vectors, x, rows, count);
    case BankKind::kMixed: return Filters<BankKind::kMixed>(bank, vectors, x, rows, count);
  }
}

void MixAvx2(float* out, const float* rows, const float (*gain)[kChunk], int n, int32_t count) {
  switch (n) {
    case 4: return Mix<4>(out, rows, gain, count);
    case 5: return Mix<5>(out, rows, gain, count);
    case 6: return Mix<6>(out, rows, gain, count);
    case 7: return Mix<7>(out, rows, gain, count);
    default: return Mix<8>(out, rows, gain, count);
  }
}

}  // namespace kestrafon
