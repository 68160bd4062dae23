/*
 * Saves rendered audio as a mono WAV through libsndfile.
 */
#include "support/audio.h"

#include <sndfile.h>

namespace kestrafon::testing {

std::string WriteWav(const std::string& name, const std::vector<float>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const std::string path = name + ".wav";
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return {};
  std::vector<float> scaled(samples.size());
  // Full scale is 32768 here, so 16384 becomes 0.5. The float format keeps samples beyond ±1
  // unclipped, so overshoot stays visible.
  for (size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] / 32768.0f;
  sf_write_float(file, scaled.data(), static_cast<sf_count_t>(scaled.size()));
  sf_close(file);
  return path;
}

}  // namespace kestrafon::testing
