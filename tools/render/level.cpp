/*
 * Converts between linear ratios and decibels, measures loudness with libebur128 and picks one
 * gain for a render. ChooseGain computes a gain as target minus measured level, from the peak it
 * is given or from IntegratedLoudness, and leaves the samples untouched. OverFullScaleWarning
 * words the message for a peak above 1 and suggests a gain that cures it.
 */
#include "tools/render/level.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace kestrafon::render {

namespace {

constexpr size_t kMeterChunk = 1u << 16;  // samples handed to the meter at a time

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

double ToDecibels(double ratio) { return ratio > 0.0 ? 20.0 * std::log10(ratio) : -INFINITY; }
double FromDecibels(double db) { return std::pow(10.0, db / 20.0); }

std::string Dbfs(double level) {
  // Written as a negation so that NaN also ends up here.
  if (!(level > 0.0)) return "-inf dBFS";
  return Format("%+.1f dBFS", ToDecibels(level));
}

double IntegratedLoudness(const float* samples, size_t count, int32_t rate, double fullScale) {
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
      ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!meter) return -INFINITY;
  std::vector<float> chunk(kMeterChunk);
  // The meter expects full scale 1: with `fullScale` 32768, a sample of 16384 goes in as 0.5.
  const double scale = 1.0 / fullScale;
  for (size_t at = 0; at < count; at += kMeterChunk) {
    const size_t n = std::min(kMeterChunk, count - at);
    for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>(samples[at + i] * scale);
    ebur128_add_frames_float(meter.get(), chunk.data(), n);
  }
  double loudness = -INFINITY;
  if (ebur128_loudness_global(meter.get(), &loudness) != EBUR128_SUCCESS) return -INFINITY;
  return loudness;
}

AppliedGain ChooseGain(const LevelChoice& choice, const float* samples, size_t count, int32_t rate,
                       double fullScale, double peak, std::string* warning) {
  AppliedGain applied;
  // The first option set wins: fixed gain, then peak, then loudness. With none set the gain stays
  // 0 dB.
  if (choice.gainDb) {
    applied.db = *choice.gainDb;
    applied.reason = "--gain";
  } else if (choice.peakDbfs) {
    if (!(peak > 0.0)) {
      *warning = "the render is silent: --normalize applies no gain";
      return applied;
    }
    // For a target of -1 dBFS and a peak of 0.5 (-6.02 dB) the gain is +5.02 dB.
    applied.db = *choice.peakDbfs - ToDecibels(peak);
    applied.reason = "peak " + Format("%.1f dBFS", *choice.peakDbfs);
  } else if (choice.loudnessLufs) {
    const double measured = IntegratedLoudness(samples, count, rate, fullScale);
    // A measurement of -inf would turn the subtraction below into an infinite gain.
    if (!std::isfinite(measured)) {
      *warning = "the render is silent or shorter than 0.4 s: --loudness applies no gain";
      return applied;
    }
    applied.db = *choice.loudnessLufs - measured;
    applied.reason = "loudness " + Format("%.1f LUFS", *choice.loudnessLufs) + " from " + Format("%.1f LUFS", measured);
  }
  return applied;
}

std::string OverFullScaleWarning(const std::string& output, double peak, int64_t clipped, bool pcm) {
  if (!(peak > 1.0)) return "";
  // The gain, in tenths of a decibel, that brings the peak to full scale or just below.
  const double fix = -std::ceil(ToDecibels(peak) * 10.0) / 10.0;
  // A peak of 1.5 is +3.52 dB and gives -3.6; rounding to the nearest tenth would give -3.5 and
  // leave it just over full scale.
  const std::string remedy = "--gain " + Format("%.1f", fix) + " or --normalize brings it under";
  if (pcm) {
    return "warning: " + std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped at full scale in " + output + " (peak " +
           Dbfs(peak) + "); " + remedy;
  }
  return "warning: " + output + " peaks at " + Dbfs(peak) + ", over full scale (players clip it); " + remedy;
}

}  // namespace kestrafon::render
