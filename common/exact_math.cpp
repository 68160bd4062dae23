#include "common/exact_math.h"

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/double_double.h"
#include "common/exact_math_constants.h"

namespace kestrafon {

namespace {

using namespace exact_math;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
// Below 2^-27 sin, tan and sinh round to x and cos to 1: the next term of each
// series is under a quarter of an ulp.
constexpr double kTiny = 0x1p-27;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
// Up to here the quadrant count stays below 2^20 and the reduction by pi/2 is
// exact to about 150 bits; beyond, arguments are first folded by a double near
// 2 pi, which keeps the results bounded and deterministic but not accurate.
constexpr double kLargestReduced = 0x1p20;
// Exponent arguments are clamped here: far past overflow and underflow, and
// the step count stays below 2^21 so the reduction products are exact.
constexpr double kExpClamp = 1100.0;
constexpr double kSinhFromExp = 0.0625;  // below, the series; above, (e^x - e^-x) / 2
constexpr double kSinhOneSided = 40.0;  // above, e^-x is below 2^-115 of e^x

// The nearest integer (ties to even) for |v| < 2^51: adding 1.5 * 2^52 leaves
// no fraction bits.
double Nearest(double v) {
  constexpr double kShift = 6755399441055744.0;
  return (v + kShift) - kShift;
}

double Magnitude(double v) { return v < 0.0 ? -v : v; }

double PowerOfTwo(int32_t e) {  // -1022 <= e <= 1023
  return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

// 2^e for |e| <= 126, built as a float: 32-bit code would pass a double's
// bits through memory in two halves, which the processor cannot forward to
// the load that follows.
double SmallPowerOfTwo(int32_t e) { return std::bit_cast<float>(static_cast<uint32_t>(e + 127) << 23); }

// v * 2^e with a single rounding wherever the result is a normal double.
double Scale(double v, int32_t e) {
  if (e > 1023) {
    v *= PowerOfTwo(1023);
    e -= 1023;
    if (e > 1023) e = 1023;
  } else if (e < -1022) {
    v *= PowerOfTwo(-1000);
    e += 1000;
    if (e < -1022) e = -1022;
  }
  return v * PowerOfTwo(e);
}

// x - n * c as a double-double, c given in four parts whose first two times n
// are exact (n below 2^21). x is within c of n * c, so x - n * c0 is exact.
DoubleDouble ReduceBy(double x, double n, const double (&c)[4]) {
  const double a = x - n * c[0];
  DoubleDouble r = TwoSum(a, -(n * c[1]));
  const DoubleDouble p = TwoProduct(n, c[2]);
  r = Add(r, DoubleDouble{-p.hi, -p.lo});
  return Add(r, -(n * c[3]));
}

// sum of c[i] z^i for i < count: the terms from `exactTerms` on are small
// enough to be summed in double, the rest in double-double.
DoubleDouble Series(const DoubleDouble* c, int count, int exactTerms, DoubleDouble z) {
  double tail = 0.0;
  for (int i = count - 1; i >= exactTerms; --i) tail = tail * z.hi + c[i].hi;
  DoubleDouble p{tail, 0.0};
  for (int i = exactTerms - 1; i >= 0; --i) p = Add(Multiply(p, z), c[i]);
  return p;
}

template <int N>
DoubleDouble Series(const DoubleDouble (&c)[N], int exactTerms, DoubleDouble z) {
  return Series(c, N, exactTerms, z);
}

// |x| reduced to r in about [-pi/4, pi/4] and its quadrant: |x| = r + q pi/2.
struct Reduced {
  DoubleDouble r;
  uint32_t quadrant;
};

Reduced ReduceQuadrant(double ax) {
  if (ax <= kQuarterPi) return {{ax, 0.0}, 0};
  if (!(ax < kLargestReduced)) {
    constexpr double kNearTwoPi = 2.0 * 2.0 * kHalfPiParts[0];
    for (int i = 0; i < 64 && ax >= kLargestReduced; ++i) {
      ax = Magnitude(ax - Nearest(ax / kNearTwoPi) * kNearTwoPi);
    }
    if (!(ax < kLargestReduced)) ax = 0.0;
    if (ax <= kQuarterPi) return {{ax, 0.0}, 0};
  }
  const double n = Nearest(ax * kTwoOverPi);
  return {ReduceBy(ax, n, kHalfPiParts), static_cast<uint32_t>(n)};
}

DoubleDouble SinOfReduced(DoubleDouble r) {
  return Multiply(Series(kSinSeries, 9, Multiply(r, r)), r);
}

DoubleDouble CosOfReduced(DoubleDouble r) { return Series(kCosSeries, 9, Multiply(r, r)); }

// A value m * 2^exponent, m about 0.7..1.5.
struct Scaled {
  DoubleDouble m;
  int32_t exponent;
};

// 2^(n/64) * exp(r), |r| at most about ln(2)/128.
Scaled ExpOfSteps(double n, DoubleDouble r) {
  const int32_t steps = static_cast<int32_t>(n);
  const DoubleDouble m = Multiply(kExp2Steps[steps & 63], Series(kExpSeries, 6, r));
  return {m, steps >> 6};
}

// The first try at every result: the value as a double-double good to about
// 2^-65 of itself, from few exact products. Its high part is the nearest
// double unless the low part lies so near half an ulp that this error could
// carry it across; the test below asks exactly that, with a margin of 2^-8
// (room for an error up to 2^-62), and only then is the full evaluation run.
constexpr double kRoundingTest = 1.0 + 0x1p-8;
// Tan divides two such values: room for an error up to 2^-61.
constexpr double kQuotientRoundingTest = 1.0 + 0x1p-7;

bool Decided(DoubleDouble v, double test) { return v.hi == v.hi + v.lo * test; }

// 2^(n/64) * exp(r) as ExpOfSteps gives it, good to about 2^-65.
Scaled QuickExpOfSteps(double n, DoubleDouble r) {
  const double a = r.hi;
  const double t =
      a * a *
      (kExpSeries[2].hi +
       a * (kExpSeries[3].hi + a * (kExpSeries[4].hi + a * (kExpSeries[5].hi +
                                                            a * (kExpSeries[6].hi + a * kExpSeries[7].hi)))));
  const double u = t + (r.lo + a * r.lo);  // exp(r) = 1 + a + u
  const int32_t steps = static_cast<int32_t>(n);
  const DoubleDouble step = kExp2Steps[steps & 63];
  const DoubleDouble p = TwoProduct(step.hi, a);
  const DoubleDouble h = QuickTwoSum(step.hi, p.hi);
  return {QuickTwoSum(h.hi, h.lo + (p.lo + (step.hi * u + step.lo * (1.0 + a)))), steps >> 6};
}

// The same, rounded, when the rounding is decided.
bool TryExpOfSteps(double n, DoubleDouble r, double& result) {
  const Scaled v = QuickExpOfSteps(n, r);
  if (!Decided(v.m, kRoundingTest)) return false;
  result = Scale(v.m.hi, v.exponent);
  return true;
}

// sin r and cos r from r = j/64 + t: sin and cos of j/64 from the tables,
// those of t (|t| <= 1/128) from short series in double. Good to about 2^-65.
struct SinCos {
  DoubleDouble s, c;  // sin(j/64), cos(j/64)
  double th, cm1, st3;  // t's high part, cos t - 1, sin t - th
};

SinCos Split(DoubleDouble r) {
  const double j = Nearest(r.hi * 64.0);
  const double th = r.hi - j / 64.0;  // exact
  const double z = th * th;
  SinCos q;
  const int32_t index = static_cast<int32_t>(Magnitude(j));
  q.s = j < 0.0 ? Negate(kSinSteps[index]) : kSinSteps[index];
  q.c = kCosSteps[index];
  q.th = th;
  q.cm1 = z * (kCosSeries[1].hi + z * (kCosSeries[2].hi + z * (kCosSeries[3].hi + z * kCosSeries[4].hi))) -
          r.lo * th;
  q.st3 = r.lo + th * z * (kSinSeries[1].hi + z * (kSinSeries[2].hi + z * (kSinSeries[3].hi + z * kSinSeries[4].hi)));
  return q;
}

DoubleDouble QuickSin(const SinCos& q) {  // sin(j/64) cos t + cos(j/64) sin t
  const DoubleDouble p = TwoProduct(q.c.hi, q.th);
  const DoubleDouble h = TwoSum(q.s.hi, p.hi);
  return QuickTwoSum(h.hi, h.lo + (p.lo + (q.s.lo + (q.c.lo * q.th + (q.s.hi * q.cm1 + q.c.hi * q.st3)))));
}

DoubleDouble QuickCos(const SinCos& q) {  // cos(j/64) cos t - sin(j/64) sin t
  const DoubleDouble p = TwoProduct(q.s.hi, q.th);
  const DoubleDouble h = QuickTwoSum(q.c.hi, -p.hi);
  return QuickTwoSum(h.hi, h.lo + (-p.lo + (q.c.lo + (-(q.s.lo * q.th) + (q.c.hi * q.cm1 - q.s.hi * q.st3)))));
}

// sin r, or cos r when `cosine`, rounded: the first try, else the full series.
double SinOrCos(DoubleDouble r, bool cosine) {
  const SinCos q = Split(r);
  const DoubleDouble quick = cosine ? QuickCos(q) : QuickSin(q);
  if (Decided(quick, kRoundingTest)) return quick.hi;
  return cosine ? CosOfReduced(r).hi : SinOfReduced(r).hi;
}

// a / b for two such values: one quotient digit and its exact remainder.
DoubleDouble QuickDivide(DoubleDouble a, DoubleDouble b) {
  const double q = a.hi / b.hi;
  const DoubleDouble p = TwoProduct(q, b.hi);
  return QuickTwoSum(q, (((a.hi - p.hi) - p.lo) + (a.lo - q * b.lo)) / b.hi);
}

Scaled ExpScaled(DoubleDouble x) {  // |x.hi| <= kExpClamp
  const double n = Nearest(x.hi * kSixtyFourOverLn2);
  return ExpOfSteps(n, Add(ReduceBy(x.hi, n, kLn2Over64Parts), x.lo));
}

double Round(const Scaled& s) { return Scale(s.m.hi, s.exponent); }

double Clamp(double x, double limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

// ln(x) for a positive finite x: x = m 2^e with m in [0.75, 1.5), m = c (1 + u)
// with c = 1 + j/64, and ln(1 + u) = 2 atanh(s), s = (m - c) / (m + c).
void LogParts(double x, int32_t& e, double& m, double& j, double& c) {
  constexpr double kSubnormalLift = 0x1p54;
  e = 0;
  if (x < 0x1p-1022) {
    x *= kSubnormalLift;
    e = -54;
  }
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  e += static_cast<int32_t>((bits >> 52) & 0x7ff) - 1023;
  m = std::bit_cast<double>((bits & 0x000fffffffffffffull) | (1023ull << 52));
  if (m >= 1.5) {
    m *= 0.5;
    e += 1;
  }
  j = Nearest((m - 1.0) * 64.0);
  c = 1.0 + j / 64.0;
}

DoubleDouble Log(double x) {
  int32_t e;
  double m, c, j;
  LogParts(x, e, m, j, c);
  const DoubleDouble s = Divide({m - c, 0.0}, TwoSum(m, c));
  const DoubleDouble atanh = Multiply(Series(kAtanhSeries, 4, Multiply(s, s)), s);
  const DoubleDouble logM =
      Add(kLogSteps[static_cast<int32_t>(j) - kLogStepLow], DoubleDouble{2.0 * atanh.hi, 2.0 * atanh.lo});
  return Add(Multiply(kLn2, static_cast<double>(e)), logM);
}

// ln(x) as Log, with the atanh series past its first term in double: good
// to about 2^-75 of ln 2, enough for the first try at a power.
DoubleDouble QuickLog(double x) {
  int32_t e;
  double m, c, j;
  LogParts(x, e, m, j, c);
  const double num = m - c;  // exact
  const DoubleDouble den = TwoSum(m, c);
  const double sh = num / den.hi;
  const DoubleDouble p = TwoProduct(sh, den.hi);
  const double sl = (((num - p.hi) - p.lo) - sh * den.lo) / den.hi;
  const double z = sh * sh;
  const double odd = sh * z *
                     (2.0 * kAtanhSeries[1].hi +
                      z * (2.0 * kAtanhSeries[2].hi + z * (2.0 * kAtanhSeries[3].hi + z * 2.0 * kAtanhSeries[4].hi)));
  const DoubleDouble el = TwoProduct(kLn2.hi, static_cast<double>(e));
  DoubleDouble sum = Add(QuickTwoSum(el.hi, el.lo + static_cast<double>(e) * kLn2.lo),
                         kLogSteps[static_cast<int32_t>(j) - kLogStepLow]);
  return Add(sum, QuickTwoSum(2.0 * sh, 2.0 * sl + odd));
}

// The bounds: a plain evaluation within 2^-51 of the true value (relative
// for the exponentials, absolute for the sine), widened by 2^-44 of it, so the
// correctly rounded value, within 2^-53 of the true one, lies inside.
constexpr double kBoundsMargin = 0x1p-44;

void Widen(double v, double margin, double& lo, double& hi) {
  lo = v - margin;
  hi = v + margin;
}

// 2^(n/64) e^a for |a| <= ln(2)/128 + 2^-60 in plain double: the series to
// a^6 (the rest below 2^-65), then 1 + its sum and the product by the table
// entry's high part, three roundings of 2^-53 each; within 2^-51.
double NearExpOfSteps(double n, double a) {
  const double c =
      kExpSeries[2].hi +
      a * (kExpSeries[3].hi + a * (kExpSeries[4].hi + a * (kExpSeries[5].hi + a * kExpSeries[6].hi)));
  const double e = 1.0 + (a + a * a * c);
  const int32_t steps = static_cast<int32_t>(n);
  return kExp2Steps[steps & 63].hi * e * SmallPowerOfTwo(steps >> 6);  // exact
}

// sin r, or cos r when `cosine`, for |r| <= pi/4 as the first try forms them
// but in plain double: the table entries' roundings and two of the sum,
// each under 2^-53; within 2^-51.
double NearSinOrCos(double r, bool cosine) {
  const SinCos q = Split({r, 0.0});
  if (cosine) return q.c.hi + (-(q.s.hi * q.th) + (q.c.lo + (q.c.hi * q.cm1 - q.s.hi * q.st3)));
  return q.s.hi + (q.c.hi * q.th + (q.s.lo + (q.s.hi * q.cm1 + q.c.hi * q.st3)));
}

}  // namespace

constexpr double kExp2BoundsRange = 64.0;  // results stay normal: the scaling is exact

bool Exp2Bounds(double x, double& lo, double& hi) {
  if (!(Magnitude(x) <= kExp2BoundsRange)) return false;
  const double n = Nearest(x * 64.0);
  const double r = x - n / 64.0;  // exact
  const double v = NearExpOfSteps(n, r * kLn2.hi);
  Widen(v, v * kBoundsMargin, lo, hi);
  return true;
}

int Exp2Bounds2(const double (&x)[2], double (&lo)[2], double (&hi)[2]) {
#if defined(__SSE2__)
  if (Magnitude(x[0]) <= kExp2BoundsRange && Magnitude(x[1]) <= kExp2BoundsRange) {
    // Exp2Bounds and NearExpOfSteps, each lane in their order.
    // Two loads: callers store the arguments one at a time, and a load as
    // wide as both would wait for the stores to reach the cache.
    const __m128d v = _mm_setr_pd(x[0], x[1]);
    const __m128d shift = _mm_set1_pd(6755399441055744.0);  // Nearest's
    const __m128d n = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(64.0)), shift), shift);
    const __m128d a = _mm_mul_pd(_mm_sub_pd(v, _mm_mul_pd(n, _mm_set1_pd(1.0 / 64.0))), _mm_set1_pd(kLn2.hi));
    const auto term = [](int i) { return _mm_set1_pd(kExpSeries[i].hi); };
    __m128d c = _mm_add_pd(term(5), _mm_mul_pd(a, term(6)));
    c = _mm_add_pd(term(4), _mm_mul_pd(a, c));
    c = _mm_add_pd(term(3), _mm_mul_pd(a, c));
    c = _mm_add_pd(term(2), _mm_mul_pd(a, c));
    const __m128d e = _mm_add_pd(_mm_set1_pd(1.0), _mm_add_pd(a, _mm_mul_pd(_mm_mul_pd(a, a), c)));
    const __m128i steps = _mm_cvttpd_epi32(n);
    const int32_t s0 = _mm_cvtsi128_si32(steps), s1 = _mm_cvtsi128_si32(_mm_srli_si128(steps, 4));
    const __m128d table = _mm_setr_pd(kExp2Steps[s0 & 63].hi, kExp2Steps[s1 & 63].hi);
    const __m128d scale = _mm_cvtps_pd(_mm_castsi128_ps(
        _mm_slli_epi32(_mm_add_epi32(_mm_srai_epi32(steps, 6), _mm_set1_epi32(127)), 23)));
    const __m128d near = _mm_mul_pd(_mm_mul_pd(table, e), scale);
    const __m128d margin = _mm_mul_pd(near, _mm_set1_pd(kBoundsMargin));
    _mm_storeu_pd(lo, _mm_sub_pd(near, margin));
    _mm_storeu_pd(hi, _mm_add_pd(near, margin));
    return 3;
  }
#endif
  return (Exp2Bounds(x[0], lo[0], hi[0]) ? 1 : 0) | (Exp2Bounds(x[1], lo[1], hi[1]) ? 2 : 0);
}

bool ExpBounds(double x, double& lo, double& hi) {
  constexpr double kRange = 32.0;  // step counts below 3000: n * ln(2)/64 in two parts is off by under 2^-58
  if (!(Magnitude(x) <= kRange)) return false;
  const double n = Nearest(x * kSixtyFourOverLn2);
  const double a = (x - n * kLn2Over64Parts[0]) - n * kLn2Over64Parts[1];  // the first difference exact
  const double v = NearExpOfSteps(n, a);
  Widen(v, v * kBoundsMargin, lo, hi);
  return true;
}

bool SinBounds(double x, double& lo, double& hi) {
  constexpr double kRange = 8.0;  // quadrants 0..5: pi/2 in two parts is off by under 2^-66
  const double ax = Magnitude(x);
  if (!(ax <= kRange)) return false;
  const double n = Nearest(ax * kTwoOverPi);
  const double r = (ax - n * kHalfPiParts[0]) - n * kHalfPiParts[1];  // the first difference exact
  const uint32_t quadrant = static_cast<uint32_t>(n);
  double v = NearSinOrCos(r, (quadrant & 1) != 0);
  if (((quadrant & 2) != 0) != (x < 0.0)) v = -v;
  Widen(v, kBoundsMargin, lo, hi);
  return true;
}

double Sin(double x) {
  const double ax = Magnitude(x);
  if (!(ax < kInfinity)) return x - x;
  if (ax < kTiny) return x;
  const Reduced red = ReduceQuadrant(ax);
  const double v = SinOrCos(red.r, (red.quadrant & 1) != 0);
  const bool negative = ((red.quadrant & 2) != 0) != (x < 0.0);
  return negative ? -v : v;
}

double Cos(double x) {
  const double ax = Magnitude(x);
  if (!(ax < kInfinity)) return x - x;
  if (ax < kTiny) return 1.0;
  const Reduced red = ReduceQuadrant(ax);
  const double v = SinOrCos(red.r, (red.quadrant & 1) == 0);
  const bool negative = ((red.quadrant + 1) & 2) != 0;
  return negative ? -v : v;
}

double Tan(double x) {
  const double ax = Magnitude(x);
  if (!(ax < kInfinity)) return x - x;
  if (ax < kTiny) return x;
  const Reduced red = ReduceQuadrant(ax);
  const bool odd = (red.quadrant & 1) != 0;
  const SinCos q = Split(red.r);
  const DoubleDouble qs = QuickSin(q), qc = QuickCos(q);
  const DoubleDouble quick = odd ? QuickDivide(qc, qs) : QuickDivide(qs, qc);
  double v;
  if (Decided(quick, kQuotientRoundingTest)) {
    v = quick.hi;
  } else {
    const DoubleDouble s = SinOfReduced(red.r);
    const DoubleDouble c = CosOfReduced(red.r);
    v = odd ? Divide(c, s).hi : Divide(s, c).hi;
  }
  if (odd) v = -v;
  return x < 0.0 ? -v : v;
}

double Sinh(double x) {
  const double ax = Magnitude(x);
  if (ax != ax) return x + x;
  if (ax < kTiny) return x;
  double v;
  if (ax < kSinhFromExp) {
    v = Multiply(Series(kSinhSeries, 5, TwoProduct(ax, ax)), ax).hi;
  } else if (ax < kSinhOneSided) {
    // e^x - e^-x loses up to 4 bits to cancellation at 1/16: the first try
    // leaves room for 16 times the error of its exponential.
    constexpr double kDifferenceRoundingTest = 1.0 + 0x1p-4;
    const double n = Nearest(ax * kSixtyFourOverLn2);
    const DoubleDouble r = ReduceBy(ax, n, kLn2Over64Parts);
    const Scaled q = QuickExpOfSteps(n, r);
    const DoubleDouble qe{Scale(q.m.hi, q.exponent), Scale(q.m.lo, q.exponent)};
    const DoubleDouble quick = Add(qe, Negate(QuickDivide({1.0, 0.0}, qe)));
    if (Decided(quick, kDifferenceRoundingTest)) {
      v = 0.5 * quick.hi;
    } else {
      const Scaled s = ExpOfSteps(n, r);
      const DoubleDouble e{Scale(s.m.hi, s.exponent), Scale(s.m.lo, s.exponent)};
      v = 0.5 * Add(e, Negate(Divide({1.0, 0.0}, e))).hi;
    }
  } else {
    Scaled s = ExpScaled({Clamp(ax, kExpClamp), 0.0});
    s.exponent -= 1;
    v = Round(s);
  }
  return x < 0.0 ? -v : v;
}

double Exp(double x) {
  if (x != x) return x + x;
  x = Clamp(x, kExpClamp);
  const double n = Nearest(x * kSixtyFourOverLn2);
  const DoubleDouble r = ReduceBy(x, n, kLn2Over64Parts);
  double result;
  if (TryExpOfSteps(n, r, result)) return result;
  return Round(ExpOfSteps(n, r));
}

double Exp2(double x) {
  if (x != x) return x + x;
  x = Clamp(x, kExpClamp);
  const double n = Nearest(x * 64.0);
  const double r = x - n / 64.0;  // exact: both are multiples of ulp(x) or of 1/64
  const DoubleDouble p = TwoProduct(r, kLn2.hi);
  const DoubleDouble t = QuickTwoSum(p.hi, p.lo + r * kLn2.lo);
  double result;
  if (TryExpOfSteps(n, t, result)) return result;
  return Round(ExpOfSteps(n, t));
}

double Pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  if (y == 1.0) return x;
  if (x < 0.0) return kQuietNaN;
  if (x == 2.0) return Exp2(y);
  const bool grows = (x > 1.0) == (y > 0.0);
  constexpr double kHugeExponent = 0x1p900;  // |y ln x| is then past any overflow
  if (x == 0.0 || x == kInfinity || Magnitude(y) > kHugeExponent) return grows ? kInfinity : 0.0;
  const DoubleDouble quick = Multiply(QuickLog(x), y);
  if (Magnitude(quick.hi) > kExpClamp) return grows ? kInfinity : 0.0;
  const double n = Nearest(quick.hi * kSixtyFourOverLn2);
  double result;
  if (TryExpOfSteps(n, Add(ReduceBy(quick.hi, n, kLn2Over64Parts), quick.lo), result)) return result;
  const DoubleDouble t = Multiply(Log(x), y);
  if (Magnitude(t.hi) > kExpClamp) return grows ? kInfinity : 0.0;
  return Round(ExpScaled(t));
}

}  // namespace kestrafon
