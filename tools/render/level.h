// The level of a render: a fixed gain, or a gain found from the finished
// render (its peak, or its integrated loudness by EBU R128), and what to
// tell the user about a level over full scale. Levels are on full scale 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrafon::render {

struct LevelChoice {
  std::optional<double> gainDb;        // --gain
  std::optional<double> peakDbfs;      // --normalize
  std::optional<double> loudnessLufs;  // --loudness
  // The gain depends on the whole render, so it is rendered first.
  bool FromRender() const { return peakDbfs.has_value() || loudnessLufs.has_value(); }
};

struct AppliedGain {
  double db = 0.0;
  std::string reason;  // "peak -1.0 dBFS", "loudness -23.0 LUFS"; empty for none
};

// Integrated loudness in LUFS of a mono signal (one channel of weight 1) at
// `fullScale`; -inf when it is silent or shorter than one 400 ms block.
double IntegratedLoudness(const float* samples, size_t count, int32_t rate, double fullScale);

// The gain the choice asks for; `peak` is the render's peak on `fullScale`.
// A silent render gets no gain, and `warning` says why.
AppliedGain ChooseGain(const LevelChoice& choice, const float* samples, size_t count, int32_t rate,
                       double fullScale, double peak, std::string* warning);

double ToDecibels(double ratio);
double FromDecibels(double db);
// "+11.9 dBFS" for a peak on full scale 1.
std::string Dbfs(double level);
// What to tell the user when the written peak is over full scale (or, for
// PCM, `clipped` samples were clipped); empty when nothing was.
std::string OverFullScaleWarning(const std::string& output, double peak, int64_t clipped, bool pcm);

}  // namespace kestrafon::render
