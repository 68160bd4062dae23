// Plays a Performance through a Session as a tracker host does: before each
// tick the tempo and the changed values, then the tick, then the tick's
// samples, split at every MIDI note so that the note reaches the machine at
// its own sample.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/render/performance.h"
#include "tools/session/session.h"

namespace kestrafon::render {

struct PlayOptions {
  session::SessionSettings settings;             // samplesPerTick is taken from the first tick
  std::vector<songs::ParameterChange> initial;   // values of the first tick
  bool record = false;                           // MIDI notes are recorded into the pattern
};

struct PlayResult {
  int64_t ticks = 0;
  int64_t samples = 0;
  double peak = 0.0;        // host scale
  double sumSquares = 0.0;  // host scale
  bool nonFinite = false;
  std::vector<double> bpm;  // the tempo of each tick
};

// Receives each run of samples (host scale) as it is made; returns false to
// stop playing.
using SampleSink = std::function<bool(const float* samples, size_t count)>;

PlayResult Play(session::Session& session, Performance& performance, const PlayOptions& options,
                const SampleSink& sink);

}  // namespace kestrafon::render
