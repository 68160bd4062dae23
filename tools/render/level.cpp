#include "tools/render/level.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <new>

namespace kestrafon::render {

namespace {

constexpr size_t kMeterChunk = 1u << 14;  // frames handed to the meter at a time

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

LoudnessMeter::LoudnessMeter(int32_t rate, int32_t channels, double fullScale)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                          EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
      channels_(channels),
      scale_(1.0 / fullScale),
      chunk_(new float[kMeterChunk * static_cast<size_t>(channels)]) {
  if (!state_) throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() { ebur128_destroy(&state_); }

void LoudnessMeter::Add(const float* frames, size_t count) {
  const size_t channels = static_cast<size_t>(channels_);
  for (size_t at = 0; at < count; at += kMeterChunk) {
    const size_t n = std::min(kMeterChunk, count - at);
    for (size_t i = 0; i < n * channels; ++i) chunk_[i] = static_cast<float>(frames[at * channels + i] * scale_);
    ebur128_add_frames_float(state_, chunk_.get(), n);
  }
}

double LoudnessMeter::Loudness() const {
  double loudness = -INFINITY;
  if (ebur128_loudness_global(state_, &loudness) != EBUR128_SUCCESS) return -INFINITY;
  return loudness;
}

double LoudnessMeter::TruePeak() const {
  double peak = 0.0;
  for (int32_t c = 0; c < channels_; ++c) {
    double p = 0.0;
    if (ebur128_true_peak(state_, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS) peak = std::fmax(peak, p);
  }
  return peak;
}

AppliedGain ChooseGain(const LevelChoice& choice, const Measured& measured, std::string* warning) {
  AppliedGain applied;
  const double peak = measured.peak;
  if (choice.gainDb) {
    applied.db = *choice.gainDb;
    applied.reason = "--gain";
  } else if (choice.peakDbfs) {
    if (!(peak > 0.0)) {
      *warning = "the render is silent: --normalize applies no gain";
      return applied;
    }
    applied.db = *choice.peakDbfs - ToDecibels(peak);
    applied.reason = "peak " + Format("%.1f dBFS", *choice.peakDbfs);
  } else if (choice.loudnessLufs) {
    const double loudness = measured.loudness ? measured.loudness->Loudness() : -INFINITY;
    if (!std::isfinite(loudness)) {
      *warning = "the render is silent or shorter than 0.4 s: --loudness applies no gain";
      return applied;
    }
    applied.db = *choice.loudnessLufs - loudness;
    applied.reason = "loudness " + Format("%.1f LUFS", *choice.loudnessLufs) + " from " + Format("%.1f LUFS", loudness);
    const double truePeak = measured.loudness->TruePeak();
    if (truePeak > 0.0 && ToDecibels(truePeak) + applied.db > choice.truePeakDbtp) {
      applied.db = choice.truePeakDbtp - ToDecibels(truePeak);
      applied.reason += "; the true-peak ceiling " + Format("%.1f dBTP", choice.truePeakDbtp) + " kept it at " +
                        Format("%.1f LUFS", loudness + applied.db);
    }
  } else {
    // The default rule: the default gain, lowered where the render would
    // peak over the ceiling.
    applied.db = choice.defaultGainDb;
    if (peak > 0.0 && ToDecibels(peak) + choice.defaultGainDb > kCeilingDbfs) {
      applied.db = kCeilingDbfs - ToDecibels(peak);
      applied.reason = "lowered " + Format("%.1f dB", choice.defaultGainDb - applied.db) + " to peak at " +
                       Format("%.1f dBFS", kCeilingDbfs);
    } else if (choice.defaultGainDb != 0.0) {
      applied.reason = "the plugin's default Volume";
    }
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
