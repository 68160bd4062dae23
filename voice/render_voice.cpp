#include <algorithm>
#include <array>
#include <utility>

#include "machine/synth_machine.h"
#include "wave/cubic_tables.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {

namespace {

// Voices are rendered in chunks of this many samples: first every voice's
// envelope and sources, then the filters of several voices in lockstep (each
// filter is a long chain of dependent sums; interleaving independent voices
// lets the processor overlap them), each sample added into the block in
// voice order. Every voice still does exactly its own arithmetic in its own
// order, and the block receives the voices' contributions in the order 0 to 7.
constexpr int32_t kChunk = 256;

enum class Path { kOsc1, kNoise, kOsc2, kOsc1AndNoise, kBoth };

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

VoiceBlock SetUp(Voice& voice) {
  const SynthMachine& m = *voice.owner;
  VoiceBlock b{};
  b.voice = &voice;
  const bool noise2 = m.wave2 == Noise;
  const WavetableBank& bank = m.shared->bank;
  b.table1 = TableFor(bank, m.wave1, voice.osc1Pitch);
  b.table2 = noise2 ? nullptr : TableFor(bank, m.wave2, voice.osc2Pitch);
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
  const bool reads1 = b.path != Path::kNoise && b.path != Path::kOsc2;
  const bool reads2 = b.path == Path::kOsc2 || b.path == Path::kBoth;
  b.terms1 = reads1 ? CubicTermsFor(bank, m.wave1, b.table1) : nullptr;
  b.terms2 = reads2 ? CubicTermsFor(bank, m.wave2, b.table2) : nullptr;
  return b;
}

// gain[i] = envelope × volume, one envelope step per sample. (The product of
// two floats formed in double and rounded is the float product.)
void Gains(Voice& voice, float* gain, int32_t count) {
  Envelope envelope = voice.ampEnvelope;
  const float volume = voice.volumeNow;
  envelope.Run(gain, count, volume);
  voice.ampEnvelope = envelope;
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

// x[i] = the filter input of the chosen path. Every source advances only on
// the samples it is read for; oscillator 2 is read two samples at a time.
template <class Reader, bool kOneRead>
void Sources(const VoiceBlock& b, const Reader r1, const Reader r2, float* x, int32_t count) {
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
      for (; i + 2 <= count; i += 2) osc1.NextTwo(x[i], x[i + 1]);
      for (; i < count; ++i) x[i] = osc1.Next();
      break;
    case Path::kNoise:
      for (; i < count; ++i) x[i] = static_cast<float>(n.Next());
      break;
    case Path::kOsc2:
      for (; i + 2 <= count; i += 2, p2 += step2 + step2) r2.Read2(p2, p2 + step2, x[i], x[i + 1]);
      for (; i < count; ++i, p2 += step2) x[i] = r2.Read(p2);
      break;
    case Path::kOsc1AndNoise:
      for (; i < count; ++i) {
        const double a = static_cast<double>(osc1.Next()) * l1;
        x[i] = static_cast<float>(a + static_cast<double>(n.Next()) * l2);
      }
      break;
    case Path::kBoth:
      // The first product is rounded to float before oscillator 2 is added.
      for (; i + 2 <= count; i += 2, p2 += step2 + step2) {
        float a0, a1, b0, b1;
        osc1.NextTwo(a0, a1);
        r2.Read2(p2, p2 + step2, b0, b1);
        x[i] = static_cast<float>(static_cast<double>(a0 * l1) + static_cast<double>(b0) * l2);
        x[i + 1] = static_cast<float>(static_cast<double>(a1 * l1) + static_cast<double>(b1) * l2);
      }
      for (; i < count; ++i, p2 += step2) {
        const float a = osc1.Next() * l1;
        x[i] = static_cast<float>(static_cast<double>(a) + static_cast<double>(r2.Read(p2)) * l2);
      }
      break;
  }
  v.osc1.phase = osc1.phase;
  v.osc2.phase = p2;
  v.noise = n;
}

template <class Reader>
void Sources(const VoiceBlock& b, const Reader& r1, const Reader& r2, float* x, int32_t count) {
  if (b.offset == 0) {
    Sources<Reader, true>(b, r1, r2, x, count);
  } else {
    Sources<Reader, false>(b, r1, r2, x, count);
  }
}

void Sources(const VoiceBlock& b, float* x, int32_t count) {
  const bool reads1 = b.path != Path::kNoise && b.path != Path::kOsc2;
  const bool reads2 = b.path == Path::kOsc2 || b.path == Path::kBoth;
  if ((b.terms1 || !reads1) && (b.terms2 || !reads2)) {
    Sources(b, CubicReader{b.terms1}, CubicReader{b.terms2}, x, count);
  } else {
    Sources(b, TableReader{b.table1}, TableReader{b.table2}, x, count);
  }
}

// What one voice brings to a chunk: its filter inputs and its gains.
struct Strip {
  const float* x;
  const float* gain;
};

// out[i] + y × gain, the sum formed in double and stored as float.
inline float Mix(float out, double y, float gain) {
  return static_cast<float>(static_cast<double>(out) + y * gain);
}

// One voice's filter, mixed into the block.
void FilterAndMix(Voice& voice, const Strip& strip, float* out, int32_t count) {
  Filter f = voice.filter;
  for (int32_t i = 0; i < count; ++i) out[i] = Mix(out[i], f.Process(strip.x[i]), strip.gain[i]);
  voice.filter = f;
}

#if defined(__SSE2__)
// Two filters in the two lanes of a vector: lane by lane the operations of
// Filter::Process in the same order, so the same bits.
struct FilterLanes {
  __m128d c0, c1, c2, c3, c4;
  __m128d x1, x2, y1, y2;  // first stage
  __m128d u1, u2, v1, v2;  // second stage: input and output memory

  FilterLanes(const Filter& a, const Filter& b)
      : c0(_mm_setr_pd(a.c0, b.c0)), c1(_mm_setr_pd(a.c1, b.c1)), c2(_mm_setr_pd(a.c2, b.c2)),
        c3(_mm_setr_pd(a.c3, b.c3)), c4(_mm_setr_pd(a.c4, b.c4)),
        x1(_mm_setr_pd(a.stage1.x1, b.stage1.x1)), x2(_mm_setr_pd(a.stage1.x2, b.stage1.x2)),
        y1(_mm_setr_pd(a.stage1.y1, b.stage1.y1)), y2(_mm_setr_pd(a.stage1.y2, b.stage1.y2)),
        u1(_mm_setr_pd(a.stage2.x1, b.stage2.x1)), u2(_mm_setr_pd(a.stage2.x2, b.stage2.x2)),
        v1(_mm_setr_pd(a.stage2.y1, b.stage2.y1)), v2(_mm_setr_pd(a.stage2.y2, b.stage2.y2)) {}

  static float Lane(__m128d v, int lane) {
    return static_cast<float>(lane == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
  }
  void Store(Filter& a, Filter& b) const {
    a.stage1 = {Lane(x1, 0), Lane(x2, 0), Lane(y1, 0), Lane(y2, 0)};
    b.stage1 = {Lane(x1, 1), Lane(x2, 1), Lane(y1, 1), Lane(y2, 1)};
    a.stage2 = {Lane(u1, 0), Lane(u2, 0), Lane(v1, 0), Lane(v2, 0)};
    b.stage2 = {Lane(u1, 1), Lane(u2, 1), Lane(v1, 1), Lane(v2, 1)};
  }

  // Both lanes' doubles rounded to float and back.
  static __m128d Round(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

  template <bool kCascade>
  __m128d Process(__m128d x) {
    __m128d y = _mm_mul_pd(x, c0);
    y = _mm_add_pd(y, _mm_mul_pd(c3, y1));
    y = _mm_add_pd(y, _mm_mul_pd(c2, x2));
    y = _mm_add_pd(y, _mm_mul_pd(c1, x1));
    y = _mm_add_pd(y, _mm_mul_pd(c4, y2));
    y = Round(y);
    x2 = x1;
    y2 = y1;
    x1 = x;
    y1 = y;
    if constexpr (!kCascade) return y;
    __m128d z = _mm_mul_pd(y, c0);
    z = _mm_add_pd(z, _mm_mul_pd(c3, v1));
    z = _mm_add_pd(z, _mm_mul_pd(c1, u1));
    z = _mm_add_pd(z, _mm_mul_pd(c2, u2));
    z = _mm_add_pd(z, _mm_mul_pd(c4, v2));
    z = Round(z);
    u2 = u1;
    v2 = v1;
    v1 = z;
    u1 = y;
    return z;
  }
};

inline __m128d LoadLanes(const float* a, const float* b) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b)));
}

template <size_t... P>
std::array<FilterLanes, sizeof...(P)> LanesOf(Voice* const* voices, std::index_sequence<P...>) {
  return {FilterLanes(voices[2 * P]->filter, voices[2 * P + 1]->filter)...};
}

// Two or four voices' filters with the same stage count as pairs of lanes,
// each sample mixed into the block in voice order.
template <int kPairs, bool kCascade>
void FilterPairsAndMix(Voice* const* voices, const Strip* strips, float* out, int32_t count) {
  auto lanes = LanesOf(voices, std::make_index_sequence<kPairs>{});
  for (int32_t i = 0; i < count; ++i) {
    float o = out[i];
    for (int p = 0; p < kPairs; ++p) {
      const Strip& a = strips[2 * p];
      const Strip& b = strips[2 * p + 1];
      const __m128d y = lanes[p].template Process<kCascade>(LoadLanes(a.x + i, b.x + i));
      o = Mix(o, _mm_cvtsd_f64(y), a.gain[i]);
      o = Mix(o, _mm_cvtsd_f64(_mm_unpackhi_pd(y, y)), b.gain[i]);
    }
    out[i] = o;
  }
  for (int p = 0; p < kPairs; ++p) lanes[p].Store(voices[2 * p]->filter, voices[2 * p + 1]->filter);
}
#endif

// Filters every voice's chunk and adds it into the block, voice by voice.
void FiltersAndMix(Voice* const* voices, const Strip* strips, int n, float* out, int32_t count) {
  int v = 0;
#if defined(__SSE2__)
  // Voices are taken four (or two) at a time while they agree on the stage
  // count, which they do whenever they share the machine's filter type.
  while (v < n) {
    const bool cascade = voices[v]->filter.cascade;
    int same = 1;
    while (v + same < n && same < 4 && voices[v + same]->filter.cascade == cascade) ++same;
    if (same == 4) {
      cascade ? FilterPairsAndMix<2, true>(voices + v, strips + v, out, count)
              : FilterPairsAndMix<2, false>(voices + v, strips + v, out, count);
    } else if (same >= 2) {
      same = 2;
      cascade ? FilterPairsAndMix<1, true>(voices + v, strips + v, out, count)
              : FilterPairsAndMix<1, false>(voices + v, strips + v, out, count);
    } else {
      FilterAndMix(*voices[v], strips[v], out, count);
    }
    v += same;
  }
#else
  for (; v < n; ++v) FilterAndMix(*voices[v], strips[v], out, count);
#endif
}

}  // namespace

void RenderVoices(Voice* const* voices, int n, float* samples, int32_t count) {
  VoiceBlock blocks[kTrackCount];
  for (int v = 0; v < n; ++v) blocks[v] = SetUp(*voices[v]);

  alignas(64) float x[kTrackCount][kChunk];
  alignas(64) float gain[kTrackCount][kChunk];
  Strip strips[kTrackCount];
  for (int v = 0; v < n; ++v) strips[v] = {x[v], gain[v]};

  for (int32_t start = 0; start < count; start += kChunk) {
    const int32_t len = std::min(kChunk, count - start);
    for (int v = 0; v < n; ++v) {
      Gains(*voices[v], gain[v], len);
      Sources(blocks[v], x[v], len);
    }
    FiltersAndMix(voices, strips, n, samples + start, len);
  }

  // The filter memory is cleared once a voice has fallen silent in this
  // block, so its next note starts from rest; a sounding voice keeps it.
  for (int v = 0; v < n; ++v) {
    if (!voices[v]->Active()) voices[v]->filter.Reset();
  }
}

void Voice::RenderVoice(float* samples, int32_t count) {
  Voice* self = this;
  RenderVoices(&self, 1, samples, count);
}

}  // namespace kestrafon
