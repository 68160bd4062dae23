// The level of a render: a fixed gain, or a gain found from the render itself
// (its peak, its integrated loudness by EBU R128 under a true-peak ceiling,
// or the default rule's ceiling), and what to tell the user about a level
// over full scale. Levels are on full scale 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <ebur128.h>

namespace kestrafon::render {

// The peak a render is lowered to when no level option is given, and the
// true peak --loudness keeps under unless --true-peak says otherwise.
constexpr double kCeilingDbfs = -1.0;

struct LevelChoice {
  std::optional<double> gainDb;        // --gain
  std::optional<double> peakDbfs;      // --normalize
  std::optional<double> loudnessLufs;  // --loudness
  double truePeakDbtp = kCeilingDbfs;  // --true-peak, with --loudness
  double defaultGainDb = 0.0;          // with no option: the plugin's Volume for MIDI files, 0 for songs
  // The gain depends on the whole render unless --gain fixes it: the render
  // is measured first and written in a second pass.
  bool FromRender() const { return !gainDb.has_value(); }
};

struct AppliedGain {
  double db = 0.0;
  std::string reason;  // "peak -1.0 dBFS", "loudness -23.0 LUFS", ...; empty for none
};

// Measures a render as it is made: integrated loudness and true peak (over
// sampled, as libebur128 measures it) of interleaved frames on `fullScale`.
class LoudnessMeter {
 public:
  LoudnessMeter(int32_t rate, int32_t channels, double fullScale);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void Add(const float* frames, size_t count);
  // LUFS; -inf when silent or shorter than one 400 ms block.
  double Loudness() const;
  // The largest over-sampled peak of any channel, full scale 1.
  double TruePeak() const;

 private:
  ebur128_state* state_ = nullptr;
  int32_t channels_;
  double scale_;
  std::unique_ptr<float[]> chunk_;
};

// What the render measured: its sample peak (full scale 1) and, for
// --loudness, its meter.
struct Measured {
  double peak = 0.0;
  const LoudnessMeter* loudness = nullptr;
};

// The gain the choice asks for. A silent render gets no gain, and `warning`
// says why.
AppliedGain ChooseGain(const LevelChoice& choice, const Measured& measured, std::string* warning);

double ToDecibels(double ratio);
double FromDecibels(double db);
// "+11.9 dBFS" for a peak on full scale 1.
std::string Dbfs(double level);
// What to tell the user when the written peak is over full scale (or, for
// PCM, `clipped` samples were clipped); empty when nothing was.
std::string OverFullScaleWarning(const std::string& output, double peak, int64_t clipped, bool pcm);

}  // namespace kestrafon::render
