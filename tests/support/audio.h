// Measurements on rendered audio, and a WAV of it for a failing test.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace kestrafon::testing {

// Frequency from the rising zero crossings between `from` and `to`, with
// linear interpolation between samples.
inline double MeasureFrequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * rate / (last - first);
}

// The frequency of every period (one rising zero crossing to the next)
// from `from` on.
inline std::vector<double> PeriodFrequencies(const std::vector<float>& x, size_t from, double rate) {
  std::vector<double> f;
  double last = -1.0;
  for (size_t i = from + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
      if (last >= 0.0) f.push_back(rate / (t - last));
      last = t;
    }
  }
  return f;
}

// Half the span of a vibrato in cents: the highest period's frequency
// against the lowest's.
inline double VibratoDepthCents(const std::vector<double>& periods) {
  double low = 0.0, high = 0.0;
  for (double f : periods) {
    low = low == 0.0 ? f : std::fmin(low, f);
    high = std::fmax(high, f);
  }
  return low > 0.0 ? 600.0 * std::log2(high / low) : 0.0;
}

// How bright a sound is: the size of its sample-to-sample differences
// against its own, from `from` on.
inline double Brightness(const std::vector<float>& x, size_t from) {
  double d = 0.0, e = 0.0;
  for (size_t i = from + 1; i < x.size(); ++i) {
    d += (static_cast<double>(x[i]) - x[i - 1]) * (static_cast<double>(x[i]) - x[i - 1]);
    e += static_cast<double>(x[i]) * x[i];
  }
  return e > 0.0 ? std::sqrt(d / e) : 0.0;
}

inline double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = from; i < to && i < x.size(); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(sum / n) : 0.0;
}

inline double Peak(const std::vector<float>& x, size_t from, size_t to) {
  double peak = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) peak = std::fmax(peak, std::fabs(x[i]));
  return peak;
}

// Writes `samples` (host scale) as a 32-bit float WAV at 1/32768 into the
// test's working directory; returns the file name or an empty string.
std::string WriteWav(const std::string& name, const std::vector<float>& samples, int rate);

}  // namespace kestrafon::testing
