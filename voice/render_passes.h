// The renderer's passes over a chunk and the instruction sets it can take
// them with. A chunk is rendered in separate passes: every voice's envelope
// into its gains, the sources of all voices side by side (voice v in lane v of
// each sample's row), the filters of all voices side by side, and the mix of
// the filter outputs into the block, voice 0 to 7, several samples at a time.
// Every lane does exactly its own voice's arithmetic, so every path gives the
// same bits.
//
// This header holds only plain data and declarations: render_avx2.cpp is
// compiled for AVX2 and must not share inline code with the rest of the machine.
#pragma once

#include <cstdint>

namespace kestrafon {

enum class RenderPath : int32_t { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };

// The fastest path this build offers on this processor (AVX2 in the native
// x86-64 and the 32-bit builds, AVX-512 in the native x86-64 build only,
// checked with CPUID and XGETBV once).
RenderPath FastestRenderPath();
// The path blocks are rendered with, process-wide; the fastest unless tests
// or benchmarks asked for a slower one (UseRenderPath, or the environment
// variable KESTRAFON_RENDER_PATH=scalar, sse2 or avx2 read when the machine
// is loaded).
RenderPath CurrentRenderPath();
// Tests and benchmarks: render with `path` from the next block on (a path
// the processor lacks gives the fastest it has).
void UseRenderPath(RenderPath path);

constexpr int kLanes = 8;        // the most voices a block renders
constexpr int32_t kChunk = 256;  // samples per pass

// A phase's fraction as the vector passes form it: its low 21 bits times
// kPhaseFraction (a hair below 2^-21), widened to double.
constexpr int32_t kFractionMask = 0x1FFFFF;
constexpr double kFraction = static_cast<double>(4.7683699e-7f);

// Which outputs the filters give: the first stage's in every lane, the
// second's in every lane, or per lane (`firstOnly` marks the single-stage
// voices when voices differ).
enum class BankKind : int32_t { kSingle, kCascade, kMixed };

// Every lane's filter, coefficients and memory widened to double (exactly:
// they are floats). Lanes past the last voice hold zeros and give zeros.
struct alignas(64) FilterBank {
  double c0[kLanes], c1[kLanes], c2[kLanes], c3[kLanes], c4[kLanes];
  double x1[kLanes], x2[kLanes], y1[kLanes], y2[kLanes];  // first stage
  double u1[kLanes], u2[kLanes], v1[kLanes], v2[kLanes];  // second stage: input, output
  uint64_t firstOnly[kLanes];  // all ones: the voice has one stage
};

// Four voices' oscillators for the AVX2 source pass, or eight for the
// AVX-512 one: oscillator 1 alone, oscillator 2 alone or both mixed (the
// paths without noise), read through cubic terms (four doubles per table
// entry).
struct alignas(32) SourceLanes {
  enum Path : int32_t { kOsc1, kOsc2, kBoth };
  const double* terms1[kLanes];
  const double* terms2[kLanes];
  uint32_t phase1[kLanes], step1[kLanes];
  uint32_t phase2[kLanes], step2[kLanes];
  int32_t path;
  int32_t oneRead;  // no pulse-width offset: oscillator 1 reads once, twice that read
  uint32_t offset;
  float level1;
  double level2;
};

#if defined(KESTRAFON_AVX2_RENDER)
// x: the first lane of the group in row 0 (rows of kLanes floats); the
// phases in `s` move on by `count` samples.
void SourcesAvx2(SourceLanes& s, float* x, int32_t count);
// The filters of lanes 0 .. n − 1 (4 ≤ n ≤ 8), their outputs of sample i in
// rows[i × kLanes + v], and the mix: out[i] += rows[i × kLanes + v] × gain[v][i]
// for v = 0 .. n − 1 in order, each sum rounded to float.
void FiltersAndMixAvx2(FilterBank& bank, BankKind kind, const float* x, float* rows, const float (*gain)[kChunk],
                       float* out, int n, int32_t count);
#endif

#if defined(KESTRAFON_AVX512_RENDER)
// A whole chunk of the n voices (6 ≤ n ≤ 8) whose sources are the eight
// lanes of `s` (whose terms all lie in the one store of cubic terms: the
// reads take offsets from the lowest of them): their sources, filters and
// the mix into out, in one loop; rows as for FiltersAndMixAvx2.
void ChunkAvx512(SourceLanes& s, FilterBank& bank, BankKind kind, float* rows, const float (*gain)[kChunk],
                 float* out, int n, int32_t count);
// The same as FiltersAndMixAvx2 for all eight lanes, 6 ≤ n ≤ 8.
void FiltersAndMixAvx512(FilterBank& bank, BankKind kind, const float* x, float* rows, const float (*gain)[kChunk],
                         float* out, int n, int32_t count);
#endif

}  // namespace kestrafon
