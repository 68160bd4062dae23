#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "machine/synth_machine.h"
#include "voice/render_passes.h"
#include "wave/cubic_tables.h"
#include "wave/wavetable_bank.h"

#if defined(KESTRAFON_AVX2_RENDER)
#include <cpuid.h>
#endif

namespace kestrafon {

namespace {

enum class Path { kOsc1, kNoise, kOsc2, kOsc1AndNoise, kBoth };

bool ReadsOsc1(Path p) { return p != Path::kNoise && p != Path::kOsc2; }
bool ReadsOsc2(Path p) { return p == Path::kOsc2 || p == Path::kBoth; }

// Everything about a voice that holds for the whole block.
struct VoiceBlock {
  Voice* voice;
  Path path;
  const float* table1;
  const float* table2;
  const CubicTerms* terms1;  // null when the table has no precomputed terms
  const CubicTerms* terms2;
  double level1;
  double level2;
  int32_t offset;
};

// (Written in place: a copy of the whole is a cost a short block notices.)
void SetUp(VoiceBlock& b, Voice& voice) {
  const SynthMachine& m = *voice.owner;
  b.voice = &voice;
  const bool noise2 = m.wave2 == Noise;
  b.level1 = m.osc1Level;
  b.level2 = m.osc2Level;
  b.offset = m.pwmOffset;
  if (b.level2 == 0.0) {
    b.path = Path::kOsc1;  // no level factor, oscillator 2 and noise stand still
  } else if (b.level2 == 1.0) {
    b.path = noise2 ? Path::kNoise : Path::kOsc2;
  } else {
    b.path = noise2 ? Path::kOsc1AndNoise : Path::kBoth;
  }
  const WavetableBank& bank = m.shared->bank;
  const TableWithTerms osc1 = ReadsOsc1(b.path) ? TableAndTermsFor(bank, m.wave1, voice.osc1Pitch, voice.tables1)
                                                : TableAndTermsFor(bank, m.wave1, voice.osc1Pitch, false);
  b.table1 = osc1.table;
  b.terms1 = osc1.terms;
  if (!noise2) {
    const TableWithTerms osc2 = ReadsOsc2(b.path) ? TableAndTermsFor(bank, m.wave2, voice.osc2Pitch, voice.tables2)
                                                  : TableAndTermsFor(bank, m.wave2, voice.osc2Pitch, false);
    b.table2 = osc2.table;
    b.terms2 = osc2.terms;
  } else {
    b.table2 = nullptr;
    b.terms2 = nullptr;
  }
}

// gain[i] = envelope × volume, one envelope step per sample. (The product of
// two floats formed in double and rounded is the float product.)
[[gnu::noinline]] void MovingGains(Voice& voice, float* gain, int32_t count) {
  Envelope envelope = voice.ampEnvelope;
  const float volume = voice.volumeNow;
  envelope.Run(gain, count, volume);
  voice.ampEnvelope = envelope;
}

// A sustaining envelope (most of a held note) stands still: one value for
// the whole chunk, without the envelope's round of stages.
inline void Gains(Voice& voice, float* gain, int32_t count) {
  const Envelope& e = voice.ampEnvelope;
  if (e.stage == Envelope::kSustain) return Envelope::Fill(gain, count, e.level * voice.volumeNow);
  MovingGains(voice, gain, count);
}

// Oscillator 1, two samples at a time. Its two reads are summed (the float
// sum is the double sum rounded). With no pulse-width offset both reads fall
// on the same phase and the sum is exactly twice one read, so one read per
// sample serves.
template <class Reader, bool kOneRead>
struct Osc1 {
  const Reader reader;
  uint32_t phase;
  const uint32_t step;
  const uint32_t offset;

  float Next() {
    float a, c;
    if constexpr (kOneRead) {
      a = c = reader.Read(phase);
    } else {
      reader.Read2(phase, phase + offset, a, c);
    }
    phase += step;
    return a + c;
  }
  void NextTwo(float& first, float& second) {
    if constexpr (kOneRead) {
      float a, c;
      reader.Read2(phase, phase + step, a, c);
      first = a + a;
      second = c + c;
      phase += step + step;
    } else {
      first = Next();
      second = Next();
    }
  }
};

#if defined(__SSE2__)
// Both oscillators mixed, two samples at a time: oscillator 1's reads at the
// phase in one vector (and, with a pulse-width offset, those at the offset
// phase in another), so that its sum, the products by the levels and
// oscillator 2's sum are formed for both samples at once, lane by lane in the
// scalar order. The entries' offsets come from the phases in general
// registers, the fractions from the phases in vector lanes; every vector
// operation counts, the 32-bit loop being bound by them. Returns the samples
// done (pairs only); the phases move on by as many.
template <int32_t kStride, bool kOneRead>
int32_t BothSse2(const CubicTerms* t1, const CubicTerms* t2, uint32_t& phase1, uint32_t step1, uint32_t offset,
                 uint32_t& phase2, uint32_t step2, float level1, double level2, float* x, int32_t count) {
  const __m128i mask = _mm_set1_epi32(0x1FFFFF);
  const __m128d fraction = _mm_set1_pd(static_cast<double>(kPhaseFraction));
  const __m128 l1 = _mm_set1_ps(level1);
  const __m128d l2 = _mm_set1_pd(level2);
  const auto lanes = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return _mm_setr_epi32(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                          static_cast<int32_t>(d));
  };
  uint32_t p = phase1, q = phase2;
  // With one read: oscillator 1's phase and the next, oscillator 2's and the
  // next. With an offset: oscillator 1's two phases, the two offset phases;
  // oscillator 2's in a vector of its own.
  __m128i v1 = kOneRead ? lanes(p, p + step1, q, q + step2) : lanes(p, p + step1, p + offset, p + step1 + offset);
  __m128i v2 = lanes(q, q + step2, 0, 0);
  const __m128i advance1 = kOneRead ? lanes(step1 + step1, step1 + step1, step2 + step2, step2 + step2)
                                    : _mm_set1_epi32(static_cast<int32_t>(step1 + step1));
  const __m128i advance2 = _mm_set1_epi32(static_cast<int32_t>(step2 + step2));
  // One Horner evaluation for two entries, as CubicReader::Read2 forms it.
  const auto horner = [](const CubicTerms& ea, const CubicTerms& eb, __m128d f) {
    const __m128d a01 = _mm_load_pd(&ea.y1), a23 = _mm_load_pd(&ea.curve);
    const __m128d b01 = _mm_load_pd(&eb.y1), b23 = _mm_load_pd(&eb.curve);
    __m128d r = _mm_mul_pd(f, _mm_unpackhi_pd(a23, b23));
    r = _mm_mul_pd(f, _mm_add_pd(_mm_unpacklo_pd(a23, b23), r));
    r = _mm_mul_pd(f, _mm_add_pd(_mm_unpackhi_pd(a01, b01), r));
    return _mm_cvtpd_ps(_mm_add_pd(_mm_unpacklo_pd(a01, b01), r));
  };
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i m1 = _mm_and_si128(v1, mask);
    const __m128d fa = _mm_mul_pd(_mm_cvtepi32_pd(m1), fraction);
    const __m128d fhigh = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(m1, 0xEE)), fraction);
    const uint32_t pn = p + step1, qn = q + step2;
    const __m128 a = horner(t1[p >> 21], t1[pn >> 21], fa);
    __m128 osc1, b;
    if constexpr (kOneRead) {
      osc1 = _mm_add_ps(a, a);  // both reads on one phase
      b = horner(t2[q >> 21], t2[qn >> 21], fhigh);
    } else {
      const uint32_t po = p + offset;
      const __m128d fb = _mm_mul_pd(_mm_cvtepi32_pd(_mm_and_si128(v2, mask)), fraction);
      osc1 = _mm_add_ps(a, horner(t1[po >> 21], t1[(pn + offset) >> 21], fhigh));
      b = horner(t2[q >> 21], t2[qn >> 21], fb);
      v2 = _mm_add_epi32(v2, advance2);
    }
    // oscillator 1 × level 1 in float, then + b × level 2 in double.
    const __m128d sum = _mm_add_pd(_mm_cvtps_pd(_mm_mul_ps(osc1, l1)), _mm_mul_pd(_mm_cvtps_pd(b), l2));
    const __m128 out = _mm_cvtpd_ps(sum);
    _mm_store_ss(x + i * kStride, out);
    _mm_store_ss(x + (i + 1) * kStride, _mm_shuffle_ps(out, out, 1));
    p = pn + step1;
    q = qn + step2;
    v1 = _mm_add_epi32(v1, advance1);
  }
  phase1 = p;
  phase2 = q;
  return i;
}
#endif

// x[i × kStride] = the filter input of the chosen path (x points at the
// voice's lane of the first row, or at a column of its own for a lone
// voice). Every source advances only on the samples it is read for;
// oscillator 2 is read two samples at a time.
// (Flattened: the reads must be inlined into the loops, which the compiler
// stops doing on its own once there are this many instances.)
template <class Reader, bool kOneRead, int32_t kStride>
[[gnu::flatten]] void Sources(const VoiceBlock& b, const Reader r1, const Reader r2, float* x, int32_t count) {
  constexpr int32_t stride = kStride;
  Voice& v = *b.voice;
  uint32_t p2 = v.osc2.phase;
  NoiseSource n = v.noise;
  const uint32_t step2 = v.osc2Step;
  const float l1 = static_cast<float>(b.level1);
  const double l2 = b.level2;
  Osc1<Reader, kOneRead> osc1{r1, v.osc1.phase, v.osc1Step, static_cast<uint32_t>(b.offset)};
  int32_t i = 0;
  switch (b.path) {
    case Path::kOsc1:
      for (; i + 2 <= count; i += 2) osc1.NextTwo(x[i * stride], x[(i + 1) * stride]);
      for (; i < count; ++i) x[i * stride] = osc1.Next();
      break;
    case Path::kNoise:
      for (; i < count; ++i) x[i * stride] = static_cast<float>(n.Next());
      break;
    case Path::kOsc2:
      for (; i + 2 <= count; i += 2, p2 += step2 + step2) r2.Read2(p2, p2 + step2, x[i * stride], x[(i + 1) * stride]);
      for (; i < count; ++i, p2 += step2) x[i * stride] = r2.Read(p2);
      break;
    case Path::kOsc1AndNoise:
      for (; i < count; ++i) {
        const double a = static_cast<double>(osc1.Next()) * l1;
        x[i * stride] = static_cast<float>(a + static_cast<double>(n.Next()) * l2);
      }
      break;
    case Path::kBoth:
      // The first product is rounded to float before oscillator 2 is added.
#if defined(__SSE2__)
      if constexpr (std::is_same_v<Reader, CubicReader>) {
        i = BothSse2<stride, kOneRead>(r1.terms, r2.terms, osc1.phase, osc1.step, osc1.offset, p2, step2, l1, l2, x,
                                       count);
      }
#endif
      for (; i + 2 <= count; i += 2, p2 += step2 + step2) {
        float a0, a1, b0, b1;
        osc1.NextTwo(a0, a1);
        r2.Read2(p2, p2 + step2, b0, b1);
        x[i * stride] = static_cast<float>(static_cast<double>(a0 * l1) + static_cast<double>(b0) * l2);
        x[(i + 1) * stride] = static_cast<float>(static_cast<double>(a1 * l1) + static_cast<double>(b1) * l2);
      }
      for (; i < count; ++i, p2 += step2) {
        const float a = osc1.Next() * l1;
        x[i * stride] = static_cast<float>(static_cast<double>(a) + static_cast<double>(r2.Read(p2)) * l2);
      }
      break;
  }
  v.osc1.phase = osc1.phase;
  v.osc2.phase = p2;
  v.noise = n;
}

template <class Reader>
void Sources(const VoiceBlock& b, const Reader& r1, const Reader& r2, float* x, int32_t stride, int32_t count) {
  if (stride == 1) {
    b.offset == 0 ? Sources<Reader, true, 1>(b, r1, r2, x, count) : Sources<Reader, false, 1>(b, r1, r2, x, count);
  } else {
    b.offset == 0 ? Sources<Reader, true, kLanes>(b, r1, r2, x, count)
                  : Sources<Reader, false, kLanes>(b, r1, r2, x, count);
  }
}

// Reads one phase at a time, with no vector instructions: the scalar path.
template <class Reader>
struct OneAtATime {
  Reader reader;
  float Read(uint32_t phase) const { return reader.Read(phase); }
  void Read2(uint32_t pa, uint32_t pb, float& a, float& b) const {
    a = reader.Read(pa);
    b = reader.Read(pb);
  }
};

template <class Reader>
void Sources(const VoiceBlock& b, bool vector, const Reader r1, const Reader r2, float* x, int32_t stride,
             int32_t count) {
  if (vector) {
    Sources(b, r1, r2, x, stride, count);
  } else {
    Sources(b, OneAtATime<Reader>{r1}, OneAtATime<Reader>{r2}, x, stride, count);
  }
}

bool HasTerms(const VoiceBlock& b) {
  return (b.terms1 || !ReadsOsc1(b.path)) && (b.terms2 || !ReadsOsc2(b.path));
}

void Sources(const VoiceBlock& b, bool vector, float* x, int32_t stride, int32_t count) {
  if (HasTerms(b)) {
    Sources(b, vector, CubicReader{b.terms1}, CubicReader{b.terms2}, x, stride, count);
  } else {
    Sources(b, vector, TableReader{b.table1}, TableReader{b.table2}, x, stride, count);
  }
}

// out[i] + y × gain, the sum formed in double and stored as float.
inline float Mix(float out, double y, float gain) {
  return static_cast<float>(static_cast<double>(out) + y * gain);
}

// The scalar path: one voice's filter over its column of the chunk. (The
// filter is worked on in a local copy: the stores could alias its memory.)
void FilterColumn(Filter& filter, const float* x, float* y, int32_t count) {
  Filter f = filter;
  for (int32_t i = 0; i < count; ++i) y[i] = f.Process(x[i * kLanes]);
  filter = f;
}

// A lone voice: its filter is one dependent chain however it is laid out,
// so its outputs go straight into the block.
void FilterAndMix(Filter& filter, const float* x, const float* gain, float* out, int32_t count) {
  Filter f = filter;
  for (int32_t i = 0; i < count; ++i) out[i] = Mix(out[i], f.Process(x[i]), gain[i]);
  filter = f;
}

#if defined(__i386__)
// A lone voice of two stages in 32-bit code: the stages side by side in the
// two lanes of a vector, the second a sample behind the first, each lane
// doing its stage's operations in its order (as two scalar chains the eight
// registers could not hold both stages' memory, and the compiler put the
// second stage's last output through memory every sample). count ≥ 2.
void FilterPairAndMix(Filter& filter, const float* x, const float* gain, float* out, int32_t count) {
  Filter f = filter;
  f.ProcessSingle(x[0]);
  // Lane 0 the first stage, lane 1 the second.
  __m128d x1 = _mm_set_pd(f.stage2.x1, f.stage1.x1);
  __m128d x2 = _mm_set_pd(f.stage2.x2, f.stage1.x2);
  __m128d y1 = _mm_set_pd(f.stage2.y1, f.stage1.y1);
  __m128d y2 = _mm_set_pd(f.stage2.y2, f.stage1.y2);
  const __m128d c0 = _mm_set1_pd(f.c0), c3 = _mm_set1_pd(f.c3), c4 = _mm_set1_pd(f.c4);
  const __m128d third = _mm_set_pd(f.c1, f.c2);   // c2·x2 in the first stage, c1·x1 in the second
  const __m128d fourth = _mm_set_pd(f.c2, f.c1);  // then c1·x1, c2·x2
  for (int32_t i = 1; i < count; ++i) {
    // The first stage's input x[i], the second's the first's output of sample i − 1.
    const __m128d in = _mm_unpacklo_pd(_mm_cvtps_pd(_mm_load_ss(x + i)), y1);
    __m128d s = _mm_mul_pd(in, c0);
    s = _mm_add_pd(s, _mm_mul_pd(c3, y1));
    s = _mm_add_pd(s, _mm_mul_pd(third, _mm_shuffle_pd(x2, x1, 2)));
    s = _mm_add_pd(s, _mm_mul_pd(fourth, _mm_shuffle_pd(x1, x2, 2)));
    s = _mm_add_pd(s, _mm_mul_pd(c4, y2));
    const __m128 o = _mm_cvtpd_ps(s);
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = _mm_cvtps_pd(o);
    out[i - 1] = Mix(out[i - 1], _mm_cvtsd_f64(_mm_unpackhi_pd(y1, y1)), gain[i - 1]);
  }
  auto low = [](__m128d v) { return static_cast<float>(_mm_cvtsd_f64(v)); };
  auto high = [](__m128d v) { return static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v))); };
  f.stage1 = {low(x1), low(x2), low(y1), low(y2)};
  f.stage2 = {high(x1), high(x2), high(y1), high(y2)};
  out[count - 1] = Mix(out[count - 1], f.ProcessSecond(f.stage1.y1), gain[count - 1]);
  filter = f;
}
#endif

// out[i] receives voice 0's contribution first, then voice 1's, ...; each
// sum is rounded to float.
void MixScalar(float* out, const float (*y)[kChunk], const float (*gain)[kChunk], int n, int32_t from,
               int32_t count) {
  for (int32_t i = from; i < count; ++i) {
    float o = out[i];
    for (int v = 0; v < n; ++v) o = Mix(o, y[v][i], gain[v][i]);
    out[i] = o;
  }
}

BankKind LoadBank(FilterBank& bank, Voice* const* voices, int n) {
  if (n < kLanes) {
    // Only the lanes without a voice are cleared: every array's tail.
    double* const arrays[] = {bank.c0, bank.c1, bank.c2, bank.c3, bank.c4, bank.x1, bank.x2,
                              bank.y1, bank.y2, bank.u1, bank.u2, bank.v1, bank.v2};
    for (double* a : arrays) std::fill(a + n, a + kLanes, 0.0);
    std::fill(bank.firstOnly + n, bank.firstOnly + kLanes, uint64_t{0});
  }
  int cascades = 0;
  for (int v = 0; v < n; ++v) {
    const Filter& f = voices[v]->filter;
    bank.c0[v] = f.c0;
    bank.c1[v] = f.c1;
    bank.c2[v] = f.c2;
    bank.c3[v] = f.c3;
    bank.c4[v] = f.c4;
    bank.x1[v] = f.stage1.x1;
    bank.x2[v] = f.stage1.x2;
    bank.y1[v] = f.stage1.y1;
    bank.y2[v] = f.stage1.y2;
    bank.u1[v] = f.stage2.x1;
    bank.u2[v] = f.stage2.x2;
    bank.v1[v] = f.stage2.y1;
    bank.v2[v] = f.stage2.y2;
    bank.firstOnly[v] = f.cascade ? 0 : ~uint64_t{0};
    cascades += f.cascade;
  }
  return cascades == 0 ? BankKind::kSingle : cascades == n ? BankKind::kCascade : BankKind::kMixed;
}

// A single-stage voice's second stage is left as it was.
void StoreBank(const FilterBank& bank, Voice* const* voices, int n) {
  for (int v = 0; v < n; ++v) {
    Filter& f = voices[v]->filter;
    auto f32 = [](double d) { return static_cast<float>(d); };
    f.stage1 = {f32(bank.x1[v]), f32(bank.x2[v]), f32(bank.y1[v]), f32(bank.y2[v])};
    if (f.cascade) f.stage2 = {f32(bank.u1[v]), f32(bank.u2[v]), f32(bank.v1[v]), f32(bank.v2[v])};
  }
}

#if defined(__SSE2__)
// Where a step finds the memory of the bank: kShift moves the older values
// down (x2 = x1, then x1 = the new input); two samples in a row can instead
// let the slots take turns, which saves the copies: kIntoOlder writes the
// new values over the older ones, and kFromOlder, the step after, reads the
// slots the other way round and leaves them as kShift would.
enum class Slots { kShift, kIntoOlder, kFromOlder };

// Two lanes of the bank in a vector: lane by lane the operations of
// Filter::Process in the same order, so the same bits. Only the memory is
// carried from sample to sample; the coefficients are read where they are
// used (the 32-bit build has eight vector registers).
template <BankKind kKind, Slots kSlots = Slots::kShift>
inline void FilterPair(FilterBank& b, int l, const float* row, float* y0, float* y1) {
  constexpr bool kSwapped = kSlots == Slots::kFromOlder;
  double* const x1 = (kSwapped ? b.x2 : b.x1) + l;
  double* const x2 = (kSwapped ? b.x1 : b.x2) + l;
  double* const z1 = (kSwapped ? b.y2 : b.y1) + l;
  double* const z2 = (kSwapped ? b.y1 : b.y2) + l;
  double* const u1 = (kSwapped ? b.u2 : b.u1) + l;
  double* const u2 = (kSwapped ? b.u1 : b.u2) + l;
  double* const v1 = (kSwapped ? b.v2 : b.v1) + l;
  double* const v2 = (kSwapped ? b.v1 : b.v2) + l;
  const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + l))));
  const __m128d c0 = _mm_load_pd(b.c0 + l);
  __m128d s = _mm_mul_pd(x, c0);
  s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(b.c3 + l), _mm_load_pd(z1)));
  s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(b.c2 + l), _mm_load_pd(x2)));
  s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(b.c1 + l), _mm_load_pd(x1)));
  s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(b.c4 + l), _mm_load_pd(z2)));
  __m128 out = _mm_cvtpd_ps(s);
  const __m128d first = _mm_cvtps_pd(out);
  if constexpr (kSlots == Slots::kShift) {
    _mm_store_pd(x2, _mm_load_pd(x1));
    _mm_store_pd(z2, _mm_load_pd(z1));
    _mm_store_pd(x1, x);
    _mm_store_pd(z1, first);
  } else {
    _mm_store_pd(x2, x);
    _mm_store_pd(z2, first);
  }
  if constexpr (kKind != BankKind::kSingle) {
    // The second stage adds its terms in a different order from the first.
    __m128d t = _mm_mul_pd(first, c0);
    t = _mm_add_pd(t, _mm_mul_pd(_mm_load_pd(b.c3 + l), _mm_load_pd(v1)));
    t = _mm_add_pd(t, _mm_mul_pd(_mm_load_pd(b.c1 + l), _mm_load_pd(u1)));
    t = _mm_add_pd(t, _mm_mul_pd(_mm_load_pd(b.c2 + l), _mm_load_pd(u2)));
    t = _mm_add_pd(t, _mm_mul_pd(_mm_load_pd(b.c4 + l), _mm_load_pd(v2)));
    const __m128 second = _mm_cvtpd_ps(t);
    if constexpr (kSlots == Slots::kShift) {
      _mm_store_pd(u2, _mm_load_pd(u1));
      _mm_store_pd(v2, _mm_load_pd(v1));
      _mm_store_pd(v1, _mm_cvtps_pd(second));
      _mm_store_pd(u1, first);
    } else {
      _mm_store_pd(v2, _mm_cvtps_pd(second));
      _mm_store_pd(u2, first);
    }
    if constexpr (kKind == BankKind::kMixed) {
      // Both lanes' masks squeezed to the two low floats.
      const __m128 m = _mm_castsi128_ps(
          _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b.firstOnly + l)), 0x08));
      out = _mm_or_ps(_mm_and_ps(m, out), _mm_andnot_ps(m, second));
    } else {
      out = second;
    }
  }
  _mm_store_ss(y0, out);
  _mm_store_ss(y1, _mm_shuffle_ps(out, out, 1));
}

// The first 2 × kPairs lanes, every pair one sample at a time so the
// pairs' dependent chains overlap; two samples a round, so the memory
// slots take turns instead of being copied.
template <int kPairs, BankKind kKind>
void FiltersSse2(FilterBank& bank, const float* x, float (*y)[kChunk], int32_t count) {
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    for (int p = 0; p < kPairs; ++p) {
      FilterPair<kKind, Slots::kIntoOlder>(bank, 2 * p, x + i * kLanes, y[2 * p] + i, y[2 * p + 1] + i);
    }
    for (int p = 0; p < kPairs; ++p) {
      FilterPair<kKind, Slots::kFromOlder>(bank, 2 * p, x + (i + 1) * kLanes, y[2 * p] + i + 1,
                                           y[2 * p + 1] + i + 1);
    }
  }
  for (; i < count; ++i) {
    for (int p = 0; p < kPairs; ++p) {
      FilterPair<kKind>(bank, 2 * p, x + i * kLanes, y[2 * p] + i, y[2 * p + 1] + i);
    }
  }
}

template <BankKind kKind>
void FiltersSse2(FilterBank& bank, int pairs, const float* x, float (*y)[kChunk], int32_t count) {
  switch (pairs) {
    case 1: return FiltersSse2<1, kKind>(bank, x, y, count);
    case 2: return FiltersSse2<2, kKind>(bank, x, y, count);
    case 3: return FiltersSse2<3, kKind>(bank, x, y, count);
    default: return FiltersSse2<4, kKind>(bank, x, y, count);
  }
}

void FiltersSse2(FilterBank& bank, int pairs, BankKind kind, const float* x, float (*y)[kChunk],
                 int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return FiltersSse2<BankKind::kSingle>(bank, pairs, x, y, count);
    case BankKind::kCascade: return FiltersSse2<BankKind::kCascade>(bank, pairs, x, y, count);
    case BankKind::kMixed: return FiltersSse2<BankKind::kMixed>(bank, pairs, x, y, count);
  }
}

// Two or three voices: too few chains to fill the processor, so the
// outputs go straight into the block while the filters run (the mix fits in
// the time the chains wait), voice 0 first. The filter memory goes from
// sample to sample through a copy of the bank of this pass's own, which
// the compiler keeps in registers (through the kept set-up's bank, two
// voices took 15 % longer).
template <BankKind kKind>
void FiltersAndMixFew(FilterBank& kept, int n, const float* x, const float (*gain)[kChunk], float* out,
                      int32_t count) {
  FilterBank bank = kept;
  for (int32_t i = 0; i < count; ++i) {
    const float* row = x + i * kLanes;
    float y[4];
    FilterPair<kKind>(bank, 0, row, &y[0], &y[1]);
    if (n == 3) FilterPair<kKind>(bank, 2, row, &y[2], &y[3]);
    float o = out[i];
    for (int v = 0; v < n; ++v) o = Mix(o, y[v], gain[v][i]);
    out[i] = o;
  }
  kept = bank;
}

void FiltersAndMixFew(FilterBank& bank, int n, BankKind kind, const float* x, const float (*gain)[kChunk],
                      float* out, int32_t count) {
  switch (kind) {
    case BankKind::kSingle: return FiltersAndMixFew<BankKind::kSingle>(bank, n, x, gain, out, count);
    case BankKind::kCascade: return FiltersAndMixFew<BankKind::kCascade>(bank, n, x, gain, out, count);
    case BankKind::kMixed: return FiltersAndMixFew<BankKind::kMixed>(bank, n, x, gain, out, count);
  }
}

// Four samples at a time in two vectors, the voices in order.
void MixSse2(float* out, const float (*y)[kChunk], const float (*gain)[kChunk], int n, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 o = _mm_loadu_ps(out + i);
    __m128d lo = _mm_cvtps_pd(o);
    __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(o, o));
    for (int v = 0; v < n; ++v) {
      const __m128 yv = _mm_load_ps(y[v] + i);
      const __m128 gv = _mm_load_ps(gain[v] + i);
      lo = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(lo, _mm_mul_pd(_mm_cvtps_pd(yv), _mm_cvtps_pd(gv)))));
      hi = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(
          hi, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(yv, yv)), _mm_cvtps_pd(_mm_movehl_ps(gv, gv))))));
    }
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  MixScalar(out, y, gain, n, i, count);
}
#endif

// The AVX2 source pass takes four voices at a time (at least kMinGroup of
// them), the AVX-512 one all eight lanes (at least kMinWideGroup voices),
// when they read cubic terms on a path without noise; the others read one
// voice at a time.
struct SourceGroups {
  int count = 0;
  SourceLanes lanes[kLanes / 4];
  int first[kLanes / 4];
  int voices[kLanes / 4];
  bool wide[kLanes / 4];  // eight lanes, the AVX-512 pass
  bool grouped[kLanes] = {};
};

#if defined(KESTRAFON_AVX2_RENDER)
constexpr int kMinGroup = 3;      // two voices in four lanes cost more than the two alone (measured)
constexpr int kMinWideGroup = 6;  // five voices render faster as four lanes and one alone (measured)

void GroupSources(SourceGroups& g, const VoiceBlock* blocks, int n, bool avx512) {
  const Path path = blocks[0].path;
  if (path == Path::kNoise || path == Path::kOsc1AndNoise) return;
  const int width = avx512 && n >= kMinWideGroup ? 8 : 4;
  for (int first = 0; first < n; first += width) {
    const int voices = std::min(width, n - first);
    if (voices < kMinGroup) break;
    bool terms = true;
    for (int k = 0; k < voices; ++k) terms = terms && HasTerms(blocks[first + k]);
    if (!terms) continue;
    // Every field the passes read is set below (no clearing of the whole:
    // it is a cost a short block notices).
    SourceLanes& s = g.lanes[g.count];
    s.path = path == Path::kOsc1 ? SourceLanes::kOsc1 : path == Path::kOsc2 ? SourceLanes::kOsc2 : SourceLanes::kBoth;
    s.oneRead = blocks[first].offset == 0;
    s.offset = static_cast<uint32_t>(blocks[first].offset);
    s.level1 = static_cast<float>(blocks[first].level1);
    s.level2 = blocks[first].level2;
    for (int k = 0; k < width; ++k) {
      // Lanes past the last voice read the first voice's terms at phase 0.
      const VoiceBlock& b = blocks[first + (k < voices ? k : 0)];
      s.terms1[k] = b.terms1 ? &b.terms1->y1 : nullptr;
      s.terms2[k] = b.terms2 ? &b.terms2->y1 : nullptr;
      if (k < voices) {
        s.phase1[k] = b.voice->osc1.phase;
        s.step1[k] = b.voice->osc1Step;
        s.phase2[k] = b.voice->osc2.phase;
        s.step2[k] = b.voice->osc2Step;
        g.grouped[first + k] = true;
      } else {
        s.phase1[k] = s.step1[k] = s.phase2[k] = s.step2[k] = 0;
      }
    }
    g.first[g.count] = first;
    g.voices[g.count] = voices;
    g.wide[g.count] = width == 8;
    ++g.count;
  }
}

void StoreGroups(const SourceGroups& g, const VoiceBlock* blocks) {
  for (int k = 0; k < g.count; ++k) {
    for (int l = 0; l < g.voices[k]; ++l) {
      Voice& v = *blocks[g.first[k] + l].voice;
      v.osc1.phase = g.lanes[k].phase1[l];
      v.osc2.phase = g.lanes[k].phase2[l];
    }
  }
}
#endif

}  // namespace

struct KeptSetUp {
  bool valid = false;
  RenderPath path;
  int n;
  Voice* voices[kLanes];
  VoiceBlock blocks[kLanes];
  FilterBank bank;  // the SIMD paths' filters; their memory moves on with every block
  BankKind kind;
  SourceGroups groups;  // their lanes' phases move on with every block
};

void KeptSetUpDeleter::operator()(KeptSetUp* kept) const { delete kept; }
KeptSetUpPtr MakeKeptSetUp() { return KeptSetUpPtr(new (std::nothrow) KeptSetUp); }
void ForgetSetUp(KeptSetUp* kept) {
  if (kept) kept->valid = false;
}

namespace {

void SetUpBlock(KeptSetUp& s, Voice* const* voices, int n, RenderPath path) {
  s.path = path;
  s.n = n;
  for (int v = 0; v < n; ++v) {
    s.voices[v] = voices[v];
    SetUp(s.blocks[v], *voices[v]);
  }
  s.groups.count = 0;
  std::fill(std::begin(s.groups.grouped), std::end(s.groups.grouped), false);
#if defined(__SSE2__)
  if (path != RenderPath::kScalar && n > 1) {
    s.kind = LoadBank(s.bank, voices, n);
#if defined(KESTRAFON_AVX2_RENDER)
    if (path >= RenderPath::kAvx2) GroupSources(s.groups, s.blocks, n, path == RenderPath::kAvx512);
#endif
  }
#endif
  s.valid = true;
}

}  // namespace

void RenderVoices(Voice* const* voices, int n, float* samples, int32_t count, KeptSetUp* kept) {
  if (n <= 0) return;
  const RenderPath path = CurrentRenderPath();
  KeptSetUp own;
  KeptSetUp& s = kept ? *kept : own;
  if (!s.valid || s.path != path || s.n != n || !std::equal(voices, voices + n, s.voices)) {
    SetUpBlock(s, voices, n, path);
  }
  const VoiceBlock* const blocks = s.blocks;

  alignas(32) float x[kChunk][kLanes];       // sample i of voice v: x[i][v]
  alignas(32) float y[kLanes][kChunk];       // the filter outputs, voice by voice (AVX2, AVX-512: sample by sample)
  alignas(32) float gain[kLanes][kChunk];

  if (path == RenderPath::kScalar || n == 1) {
    const bool vector = path != RenderPath::kScalar;
    for (int32_t start = 0; start < count; start += kChunk) {
      const int32_t len = std::min(kChunk, count - start);
      for (int v = 0; v < n; ++v) {
        Gains(*voices[v], gain[v], len);
        // A lone voice's sources go to a column of their own.
        Sources(blocks[v], vector, n == 1 ? y[0] : &x[0][v], n == 1 ? 1 : kLanes, len);
      }
      if (n == 1) {
#if defined(__i386__)
        if (vector && voices[0]->filter.cascade && len > 1) {
          FilterPairAndMix(voices[0]->filter, y[0], gain[0], samples + start, len);
          continue;
        }
#endif
        FilterAndMix(voices[0]->filter, y[0], gain[0], samples + start, len);
        continue;
      }
      for (int v = 0; v < n; ++v) FilterColumn(voices[v]->filter, &x[0][v], y[v], len);
      MixScalar(samples + start, y, gain, n, 0, len);
    }
  } else {
#if defined(__SSE2__)
    const BankKind kind = s.kind;
    SourceGroups& groups = s.groups;
    const bool avx2 = path >= RenderPath::kAvx2;
    FilterBank& bank = s.bank;
    // Six to eight voices in the eight AVX-512 lanes: the whole chunk in one
    // loop, its sources going straight into the filters.
    const bool whole = groups.count == 1 && groups.wide[0];
    // Lanes with no voice that the filters read (they take two lanes at a
    // time with SSE2 and for two or three voices, four with AVX2) filter
    // zeros into zeros: the rows a chunk of this block uses are cleared (not
    // the whole chunk's, a cost a short block notices), and the voices'
    // lanes are written over.
    const int lanesRead = n <= 3 || !avx2 ? (n + 1) / 2 * 2 : (n + 3) / 4 * 4;
    if (!whole && lanesRead > n) std::memset(x, 0, sizeof x[0] * std::min(count, kChunk));
    for (int32_t start = 0; start < count; start += kChunk) {
      const int32_t len = std::min(kChunk, count - start);
      for (int v = 0; v < n; ++v) Gains(*voices[v], gain[v], len);
#if defined(KESTRAFON_AVX512_RENDER)
      if (whole) {
        ChunkAvx512(groups.lanes[0], bank, kind, &y[0][0], gain, samples + start, n, len);
        continue;
      }
#endif
      for (int v = 0; v < n; ++v) {
        if (!groups.grouped[v]) Sources(blocks[v], true, &x[0][v], kLanes, len);
      }
#if defined(KESTRAFON_AVX2_RENDER)
      for (int k = 0; k < groups.count; ++k) SourcesAvx2(groups.lanes[k], &x[0][groups.first[k]], len);
#endif
      if (n <= 3) {
        FiltersAndMixFew(bank, n, kind, &x[0][0], gain, samples + start, len);
        continue;
      }
#if defined(KESTRAFON_AVX2_RENDER)
      if (avx2) {
#if defined(KESTRAFON_AVX512_RENDER)
        if (path == RenderPath::kAvx512 && n >= kMinWideGroup) {
          FiltersAndMixAvx512(bank, kind, &x[0][0], &y[0][0], gain, samples + start, n, len);
          continue;
        }
#endif
        FiltersAndMixAvx2(bank, kind, &x[0][0], &y[0][0], gain, samples + start, n, len);
        continue;
      }
#endif
      FiltersSse2(bank, (n + 1) / 2, kind, &x[0][0], y, len);
      MixSse2(samples + start, y, gain, n, len);
    }
    StoreBank(bank, voices, n);
#if defined(KESTRAFON_AVX2_RENDER)
    StoreGroups(groups, blocks);
#endif
#endif
  }

  // The filter memory is cleared once a voice has fallen silent in this
  // block, so its next note starts from rest; a sounding voice keeps it.
  for (int v = 0; v < n; ++v) {
    if (!voices[v]->Active()) {
      voices[v]->filter.Reset();
      s.valid = false;
    }
  }
}

namespace {

#if defined(KESTRAFON_AVX2_RENDER)
// The processor must have the instructions and the system must save the
// registers they use when it switches threads: CPUID says the first (and
// whether the system has turned on XGETBV), XGETBV the second.
struct Cpu {
  bool avx2 = false;
  bool avx512f = false;
};

Cpu DetectCpu() {
  Cpu cpu;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return cpu;
  constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
  if ((c & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return cpu;
  unsigned low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kYmmState = 0x6;     // SSE and AVX registers
  constexpr unsigned kZmmState = 0xE6;    // and the AVX-512 mask and upper registers
  if ((low & kYmmState) != kYmmState || __get_cpuid_max(0, nullptr) < 7) return cpu;
  __cpuid_count(7, 0, a, b, c, d);
  cpu.avx2 = (b & (1u << 5)) != 0;
  cpu.avx512f = cpu.avx2 && (b & (1u << 16)) != 0 && (low & kZmmState) == kZmmState;
  return cpu;
}
#endif

RenderPath DetectFastestPath() {
#if defined(KESTRAFON_AVX2_RENDER)
  const Cpu cpu = DetectCpu();
#if defined(KESTRAFON_AVX512_RENDER)
  if (cpu.avx512f) return RenderPath::kAvx512;
#endif
  if (cpu.avx2) return RenderPath::kAvx2;
#endif
#if defined(__SSE2__)
  return RenderPath::kSse2;
#else
  return RenderPath::kScalar;
#endif
}

const RenderPath kFastestPath = DetectFastestPath();

// KESTRAFON_RENDER_PATH=scalar, sse2 or avx2 caps the path for the whole
// process from its start (tests and measurements of a build on a processor
// with a faster path, or a user ruling out a path); anything else leaves
// the fastest.
RenderPath PathAtStart() {
  const char* name = std::getenv("KESTRAFON_RENDER_PATH");
  if (!name) return RenderPath::kAvx512;
  const std::string_view n(name);
  return n == "scalar" ? RenderPath::kScalar
         : n == "sse2" ? RenderPath::kSse2
         : n == "avx2" ? RenderPath::kAvx2
                       : RenderPath::kAvx512;
}

std::atomic<int32_t> requestedPath{static_cast<int32_t>(PathAtStart())};

}  // namespace

RenderPath FastestRenderPath() { return kFastestPath; }

RenderPath CurrentRenderPath() {
  return static_cast<RenderPath>(
      std::min(requestedPath.load(std::memory_order_relaxed), static_cast<int32_t>(kFastestPath)));
}

void UseRenderPath(RenderPath path) { requestedPath.store(static_cast<int32_t>(path), std::memory_order_relaxed); }

void Voice::RenderVoice(float* samples, int32_t count) {
  Voice* self = this;
  RenderVoices(&self, 1, samples, count);
}

}  // namespace kestrafon
