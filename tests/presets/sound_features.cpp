/*
 * Reduces a rendered phrase to four numbers that do not depend on its overall gain, since each
 * threshold is relative to the loudest frame or the note's peak. Brightness and pitch movement
 * come from overlapping spectral frames across the whole phrase. Attack and decay come from the 10
 * ms level between the two onsets. The spectral pair is stored first, so it survives the early
 * return taken when no level window lies between the onsets.
 */
#include "presets/sound_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "wave/fft.h"

namespace kestrafon::testing {
namespace {

constexpr uint32_t kFrame = 2048;           // 46 ms at 44100 Hz, 21.5 Hz per bin
constexpr double kLoudFrameDb = -30.0;      // frames quieter than this below the loudest are left out
constexpr double kAttackFraction = 0.9;
constexpr double kDecayDb = -10.0;
constexpr double kLargestMoveSemitones = 2.0;  // a larger jump is a new note, counted as this much

struct Frame {
  double power = 0.0;     // mean square of the windowed frame
  double centroid = 0.0;  // Hz
  double peakHz = 0.0;    // the strongest partial, parabolically interpolated
};

std::vector<Frame> Frames(const std::vector<float>& x, int32_t rate) {
  std::vector<float> window(kFrame), re(kFrame), im(kFrame);
  std::vector<Frame> frames;
  const double binHz = static_cast<double>(rate) / kFrame;
  // Frames overlap by half. A tail shorter than a frame is dropped, and input under 2048 samples
  // gives no frames.
  for (size_t start = 0; start + kFrame <= x.size(); start += kFrame / 2) {
    Frame f;
    for (uint32_t n = 0; n < kFrame; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFrame);
      window[n] = static_cast<float>(x[start + n] * hann);
      f.power += static_cast<double>(window[n]) * window[n] / kFrame;
    }
    Fft(kFrame, false, window.data(), nullptr, re.data(), im.data());
    std::vector<double> magnitude(kFrame / 2);
    double sum = 0.0, weighted = 0.0;
    uint32_t strongest = 1;
    // Bin 0 is skipped so that a constant offset does not pull the centroid down; starting at 1
    // also keeps strongest - 1 a valid index.
    for (uint32_t k = 1; k < kFrame / 2; ++k) {
      magnitude[k] = std::hypot(re[k], im[k]);
      sum += magnitude[k];
      weighted += magnitude[k] * k * binHz;
      if (magnitude[k] > magnitude[strongest]) strongest = k;
    }
    f.centroid = sum > 0.0 ? weighted / sum : 0.0;
    double offset = 0.0;
    if (strongest + 1 < kFrame / 2 && magnitude[strongest - 1] > 0.0 && magnitude[strongest + 1] > 0.0) {
      const double a = std::log(magnitude[strongest - 1]), b = std::log(magnitude[strongest]),
                   c = std::log(magnitude[strongest + 1]);
      // Vertex of the parabola through three log magnitudes: 0, 2, 1 around bin 10 give an offset
      // of 0.17, so bin 10.17. A zero denominator means no curvature, and the bin centre stands.
      if (a - 2 * b + c != 0.0) offset = 0.5 * (a - c) / (a - 2 * b + c);
    }
    f.peakHz = (strongest + offset) * binHz;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace

std::vector<double> LevelEnvelope(const std::vector<float>& samples, int32_t rate) {
  const size_t width = static_cast<size_t>(rate / 100);
  std::vector<double> level;
  for (size_t start = 0; start + width <= samples.size(); start += width) {
    double sum = 0.0;
    for (size_t i = start; i < start + width; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    level.push_back(std::sqrt(sum / width));
  }
  return level;
}

SoundFeatures MeasureFeatures(const std::vector<float>& samples, int32_t rate, int64_t firstOnset,
                              int64_t nextOnset) {
  SoundFeatures out;
  const std::vector<Frame> frames = Frames(samples, rate);
  double loudest = 0.0;
  for (const Frame& f : frames) loudest = std::max(loudest, f.power);
  // Power takes dB / 10, so -30 dB is 0.001 of the loudest frame; the decay threshold below is on
  // RMS and takes dB / 20.
  const double floor = loudest * std::pow(10.0, kLoudFrameDb / 10.0);
  double power = 0.0, weighted = 0.0, moves = 0.0;
  int pairs = 0;
  const Frame* previous = nullptr;
  for (const Frame& f : frames) {
    if (f.power <= floor || f.power == 0.0) {
      // Forgetting the previous frame keeps a move from being measured across a quiet gap.
      previous = nullptr;
      continue;
    }
    power += f.power;
    weighted += f.power * f.centroid;
    if (previous && previous->peakHz > 0.0 && f.peakHz > 0.0) {
      // An octave jump from 440 to 880 Hz is 12 semitones but adds only 2.
      moves += std::min(std::fabs(12.0 * std::log2(f.peakHz / previous->peakHz)), kLargestMoveSemitones);
      ++pairs;
    }
    previous = &f;
  }
  out.centroidHz = power > 0.0 ? weighted / power : 0.0;
  out.pitchMovement = pairs ? moves / pairs : 0.0;

  // Attack and decay of the first note (or chord), on the 10 ms level.
  const std::vector<double> level = LevelEnvelope(samples, rate);
  const double windowMs = 10.0;
  const size_t width = static_cast<size_t>(rate / 100);
  const size_t from = static_cast<size_t>(firstOnset) / width;
  // The window holding the next onset is excluded, so that note cannot raise the peak: at 44100
  // Hz, onset 1000 falls in window 2, and windows before it count.
  const size_t to = std::min(level.size(), static_cast<size_t>(nextOnset) / width);
  if (from >= to) return out;
  const size_t peakAt = static_cast<size_t>(std::max_element(level.begin() + from, level.begin() + to) - level.begin());
  const double peak = level[peakAt];
  size_t rise = from;
  while (rise < peakAt && level[rise] < kAttackFraction * peak) ++rise;
  out.attackMs = (rise - from) * windowMs;
  const double quiet = peak * std::pow(10.0, kDecayDb / 20.0);
  // The last window still within 10 dB of the peak: a dip of two beating
  // oscillators does not end the note.
  size_t fall = to;
  while (fall > peakAt && level[fall - 1] <= quiet) --fall;
  // With the peak in window 5 and window 12 the last one above the threshold, fall is 13 and the
  // decay 80 ms.
  out.decayMs = (fall - peakAt) * windowMs;
  return out;
}

}  // namespace kestrafon::testing
