#include "filter/designs.h"

#include <cmath>

#include "common/exact_math.h"

namespace kestrafon {

namespace {

// 55 Hz * 11/4 = 151.25: from 152 samples per second up the cutoff mapping
// rises from 55 Hz and every design below is finite and stable.
constexpr int32_t kLowestDesignRate = 152;
constexpr int32_t kMaxSetting = 240;  // cutoff and resonance run 0..240

constexpr double kFourElevenths = 4.0 / 11.0;  // the top cutoff as a share of the rate
constexpr double kOneFiftyFifth = 1.0 / 55.0;
constexpr double kOne240th = 1.0 / 240.0;
constexpr double kOne310th = 1.0 / 310.0;
constexpr double kLowestHz = 55.0;
constexpr double kPi = 3.14159265358979323846;
// The low-pass and band-pass prewarp uses these short decimal forms of pi/2
// and pi, not the full-precision values.
constexpr double kShortHalfPi = 1.5707963;
constexpr double kShortPi = 3.1415926;

constexpr float kResonanceToQ = 0.005f;  // LP: q runs 1.5..2.7
constexpr float kLowestQ = 1.5f;
constexpr float kCutoffLimit = 0.4f;  // LP/BP: fc never above 0.4 * rate
constexpr float kBandwidthHz = 240.0f;  // BP: band 240 Hz per resonance step
constexpr float kHighPassQScale = 150.0f;
constexpr float kNotchWidthScale = 4.0f;
constexpr float kQFloor = 0.1f;  // HP and BR: Q and the notch width never below 0.1

int32_t ClampSetting(int32_t value) {
  return value < 0 ? 0 : (value > kMaxSetting ? kMaxSetting : value);
}

double CutoffToHzAt(double rate, int32_t cutoff) {
  return Pow(rate * kFourElevenths * kOneFiftyFifth, cutoff * kOne240th) * kLowestHz;
}

struct Section {
  float c0, c1, c2, c3, c4;
};

// The coefficients of a wire.
constexpr Section kPassThrough{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// Rounded to float at very high rates (above about 1.2 million samples per
// second) the poles of a low cutoff can land on or outside the unit circle, and
// such a section would grow without bound. The test is the stability triangle
// of the feedback terms; `onCircle` admits poles on the circle (BP at
// resonance 0, whose input terms are all zero).
bool Stable(const Section& s, bool onCircle) {
  const double a1 = -static_cast<double>(s.c3);
  const double a2 = -static_cast<double>(s.c4);
  if (onCircle) return std::fabs(a2) <= 1.0 && std::fabs(a1) <= 1.0 + a2;
  return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

void Store(const Section& s, bool onCircle, float& c0, float& c1, float& c2, float& c3,
           float& c4) {
  const Section& out = Stable(s, onCircle) ? s : kPassThrough;
  c0 = out.c0;
  c1 = out.c1;
  c2 = out.c2;
  c3 = out.c3;
  c4 = out.c4;
}

// Shared by LP and BP: the prewarped cotangent of the cutoff, formed with the
// short constants. fc is rounded to float from a mapping on the float rate.
double PrewarpedCotangent(int32_t cutoff, int32_t rate) {
  const double r = rate;
  float fc = static_cast<float>(CutoffToHzAt(static_cast<float>(rate), cutoff));
  const double limit = static_cast<double>(kCutoffLimit) * r;
  if (fc > limit) fc = static_cast<float>(limit);
  return Tan(kShortHalfPi - static_cast<double>(fc) * kShortPi / r);
}

// Shared by HP and BR: the angle of the cutoff at full precision.
double CutoffAngle(int32_t cutoff, int32_t rate) {
  return CutoffToHzAt(rate, cutoff) * kPi * 2.0 / rate;
}

Section LowPass(int32_t cutoff, int32_t resonance, int32_t rate) {
  const float q = static_cast<float>(resonance * static_cast<double>(kResonanceToQ) +
                                     static_cast<double>(kLowestQ));
  const double t = PrewarpedCotangent(cutoff, rate);
  const double qd = q;
  const double s = std::sqrt(qd * qd - 1.0) / qd;
  const float a = static_cast<float>(2.0 * (1.0 - s) * s * t);
  const double b = s * (t * t);
  const double n = 1.0 / (b + a + 1.0);
  return {static_cast<float>(n), static_cast<float>(2.0 * n), static_cast<float>(n),
          static_cast<float>(-2.0 * n * (1.0 - b)), static_cast<float>(-n * (1.0 - a + b))};
}

Section HighPass(int32_t cutoff, int32_t resonance, int32_t rate) {
  const double w0 = CutoffAngle(cutoff, rate);
  const double cs = static_cast<float>(Cos(w0));
  const double sn = Sin(w0);
  const int32_t k = (cutoff + 70) * resonance;  // the same resonance is weaker at low cutoffs
  const double x = k * kOne310th * kOne240th;
  const double q = x * x * x * x * static_cast<double>(kHighPassQScale) + static_cast<double>(kQFloor);
  const double alpha = sn / q;
  const double d = 1.0 + alpha;
  const float b0 = static_cast<float>((1.0 + cs) * 0.5 / d);
  return {b0, static_cast<float>(-(1.0 + cs) / d), b0, static_cast<float>(2.0 * cs / d),
          static_cast<float>(-(1.0 - alpha) / d)};
}

Section BandPass(int32_t cutoff, int32_t resonance, int32_t rate) {
  const float w =
      static_cast<float>(resonance * static_cast<double>(kBandwidthHz) * kPi * 2.0 / rate);
  const double t = PrewarpedCotangent(cutoff, rate);
  const double p = static_cast<float>(t * w);
  const double tt = t * t;
  const double n = 1.0 / (tt + p + 1.0);
  return {static_cast<float>(p * n), 0.0f, static_cast<float>(-p * n),
          static_cast<float>(-2.0 * n * (1.0 - tt)), static_cast<float>(-n * (1.0 - p + tt))};
}

Section BandReject(int32_t cutoff, int32_t resonance, int32_t rate) {
  const double w0 = CutoffAngle(cutoff, rate);
  const double w0f = static_cast<float>(w0);
  const double sn = static_cast<float>(Sin(w0));  // from the unrounded angle
  const double cs = static_cast<float>(Cos(w0f));  // from the rounded one
  const double r = resonance * kOne240th;
  const double g = r * r * r * r * static_cast<double>(kNotchWidthScale) + static_cast<double>(kQFloor);
  const double alpha = Sinh(g * w0f / sn) * sn;
  const double d = 1.0 + alpha;
  const float b0 = static_cast<float>(1.0 / d);
  const float a1 = static_cast<float>(-2.0 * cs / d);
  return {b0, a1, b0, -a1, static_cast<float>(-(1.0 - alpha) / d)};
}

using DesignFn = Section (*)(int32_t cutoff, int32_t resonance, int32_t rate);

// The common frame of the four designs: the rate test, the setting clamp and
// the stability test.
void Run(DesignFn design, int32_t rate, int32_t cutoff, int32_t resonance, bool onCircleAtZero,
         float& c0, float& c1, float& c2, float& c3, float& c4) {
  if (rate < kLowestDesignRate) return Store(kPassThrough, false, c0, c1, c2, c3, c4);
  cutoff = ClampSetting(cutoff);
  resonance = ClampSetting(resonance);
  const bool onCircle = onCircleAtZero && resonance == 0;
  Store(design(cutoff, resonance, rate), onCircle, c0, c1, c2, c3, c4);
}

}  // namespace

double CutoffToHz(int32_t rate, int32_t cutoff) { return CutoffToHzAt(rate, cutoff); }

void DesignLowPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                   float& c4) {
  Run(LowPass, rate, cutoff, resonance, false, c0, c1, c2, c3, c4);
}

void DesignHighPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                    float& c4) {
  Run(HighPass, rate, cutoff, resonance, false, c0, c1, c2, c3, c4);
}

// At resonance 0 the band has no width: nothing enters and the poles sit on the
// unit circle, holding whatever the memory has until it is cleared.
void DesignBandPass(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2, float& c3,
                    float& c4) {
  Run(BandPass, rate, cutoff, resonance, true, c0, c1, c2, c3, c4);
}

void DesignBandReject(int32_t rate, int32_t cutoff, int32_t resonance, float& c0, float& c1, float& c2,
                      float& c3, float& c4) {
  Run(BandReject, rate, cutoff, resonance, false, c0, c1, c2, c3, c4);
}

}  // namespace kestrafon
