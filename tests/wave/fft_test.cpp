#include "wave/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrafon {
namespace {

constexpr uint32_t kCount = 2048;  // the tables' transform

// Above 2048 points each block of the last stages works out its twiddle
// factors as it goes, one butterfly at a time (the shared vector butterflies
// stop at 2048): nothing in the machine uses that size, but it must be right.
constexpr uint32_t kCounts[] = {kCount, 8192};

struct Spectrum {
  explicit Spectrum(uint32_t count = kCount) : real(count), imag(count) {}
  std::vector<float> real;
  std::vector<float> imag;
};

Spectrum Forward(const std::vector<float>& input) {
  Spectrum s(static_cast<uint32_t>(input.size()));
  Fft(static_cast<uint32_t>(input.size()), false, input.data(), nullptr, s.real.data(), s.imag.data());
  return s;
}

std::vector<float> Partial(int harmonic, double amplitude, bool sine, uint32_t count = kCount) {
  std::vector<float> x(count);
  for (uint32_t n = 0; n < count; ++n) {
    const double t = 2.0 * M_PI * harmonic * n / count;
    x[n] = static_cast<float>(amplitude * (sine ? std::sin(t) : std::cos(t)));
  }
  return x;
}

// A partial of amplitude A lands in exactly the two bins h and N - h with
// value A * N / 2; every other bin is rounding noise. The sign of the
// imaginary parts fixes the forward sign convention, e^(+2 pi i m n / N).
TEST(Fft, PurePartialGivesTwoBins) {
  constexpr double kAmplitude = 10000.0;
  for (uint32_t n : kCounts) {
    const double peak = kAmplitude * (n / 2);
    for (uint32_t h : {1u, 2u, 3u, 55u, 511u, 1023u, 3001u}) {
      if (h >= n / 2) continue;
      for (bool sine : {false, true}) {
        SCOPED_TRACE(testing::Message() << n << " points, harmonic " << h << (sine ? " sine" : " cosine"));
        const Spectrum s = Forward(Partial(static_cast<int>(h), kAmplitude, sine, n));
        const double expectedReal = sine ? 0.0 : peak;
        const double expectedImag = sine ? peak : 0.0;
        EXPECT_NEAR(s.real[h], expectedReal, peak * 2e-6);
        EXPECT_NEAR(s.imag[h], expectedImag, peak * 2e-6);
        EXPECT_NEAR(s.real[n - h], expectedReal, peak * 2e-6);
        EXPECT_NEAR(s.imag[n - h], -expectedImag, peak * 2e-6);
        double largestOther = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
          if (i == h || i == n - h) continue;
          largestOther = std::fmax(largestOther, std::hypot(s.real[i], s.imag[i]));
        }
        EXPECT_LT(largestOther, peak * 2e-6);
      }
    }
  }
}

TEST(Fft, InverseOfForwardGivesInputBack) {
  for (uint32_t count : kCounts) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-32768.0f, 32768.0f);
    std::vector<float> real(count), imag(count);
    for (uint32_t i = 0; i < count; ++i) {
      real[i] = value(rng);
      imag[i] = value(rng);
    }
    Spectrum s(count);
    Fft(count, false, real.data(), imag.data(), s.real.data(), s.imag.data());
    Spectrum back(count);
    Fft(count, true, s.real.data(), s.imag.data(), back.real.data(), back.imag.data());
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_NEAR(back.real[i], real[i], 0.05) << count << " points, " << i;
      ASSERT_NEAR(back.imag[i], imag[i], 0.05) << count << " points, " << i;
    }
  }
}

TEST(Fft, ForwardOfImpulseIsFlatAndConstantIsOneBin) {
  std::vector<float> impulse(kCount, 0.0f);
  impulse[0] = 3.0f;
  const Spectrum flat = Forward(impulse);
  for (uint32_t i = 0; i < kCount; ++i) {
    // Exact equality holds because only sample 0 is nonzero and its factor is 1 in every bin, so
    // nothing gets rounded.
    ASSERT_EQ(flat.real[i], 3.0f);
    ASSERT_EQ(flat.imag[i], 0.0f);
  }
  const Spectrum dc = Forward(std::vector<float>(kCount, 2.0f));
  // 2048 samples of 2 add up to 4096, with exact float sums on the way.
  EXPECT_EQ(dc.real[0], 4096.0f);
  for (uint32_t i = 1; i < kCount; ++i) ASSERT_NEAR(std::hypot(dc.real[i], dc.imag[i]), 0.0, 1e-3) << i;
}

TEST(Fft, InputsAreLeftUnchanged) {
  std::vector<float> real = Partial(7, 100.0, false);
  std::vector<float> imag = Partial(3, 50.0, true);
  const std::vector<float> realCopy = real, imagCopy = imag;
  Spectrum s;
  Fft(kCount, true, real.data(), imag.data(), s.real.data(), s.imag.data());
  EXPECT_EQ(real, realCopy);
  EXPECT_EQ(imag, imagCopy);
}

// A size that is not a power of two computes no transform but stays inside
// the arrays (run under the address sanitizer to see it).
TEST(Fft, CountThatIsNotAPowerOfTwoStaysInBounds) {
  // With count 0 the vectors are empty and the check loop does not run, so only the call itself is
  // exercised.
  for (uint32_t count : {0u, 1u, 6u, 12u, 100u}) {
    std::vector<float> in(count, 1.0f), re(count), im(count);
    Fft(count, true, in.data(), nullptr, re.data(), im.data());
    // re and im start as zeros, so this also holds where Fft writes nothing.
    for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(std::isfinite(re[i]) && std::isfinite(im[i]));
  }
}

}  // namespace
}  // namespace kestrafon
