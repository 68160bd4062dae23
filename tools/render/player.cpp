/*
 * Drives a session through a performance tick by tick, hands the samples to the sink and gathers
 * peak, energy and tempo on the way. The session is started only when the first frame arrives,
 * because its tick length comes from that frame; a performance without ticks leaves it unstarted.
 */
#include "tools/render/player.h"

#include <cmath>

namespace kestrafon::render {

namespace {

constexpr int32_t kChunk = 65536;  // samples asked of the session at once

}  // namespace

PlayResult Play(session::Session& session, Performance& performance, const PlayOptions& options,
                const SampleSink& sink) {
  PlayResult result;
  std::vector<float> buffer(kChunk);
  TickFrame frame;
  performance.Rewind();
  bool started = false;
  int32_t samplesPerTick = 0;
  bool stopped = false;

  auto render = [&](int64_t count) {
    while (count > 0 && !stopped) {
      const int32_t n = count < kChunk ? static_cast<int32_t>(count) : kChunk;
      session.Render(buffer.data(), n);
      for (int32_t i = 0; i < n; ++i) {
        const double x = buffer[i];
        // A NaN or infinity would spoil the peak and the sum, so it is only flagged; it still
        // counts as a sample and reaches the sink.
        if (!std::isfinite(x)) {
          result.nonFinite = true;
          continue;
        }
        result.peak = std::fmax(result.peak, std::fabs(x));
        result.sumSquares += x * x;
      }
      result.samples += n;
      count -= n;
      // Once set, later render calls do nothing, but the current tick's remaining notes are still
      // sent and the tick is counted.
      if (!sink(buffer.data(), static_cast<size_t>(n))) stopped = true;
    }
  };

  while (!stopped && performance.Next(frame)) {
    if (!started) {
      session::SessionSettings settings = options.settings;
      settings.samplesPerTick = frame.samplesPerTick;
      session.Start(settings);
      // Sent before the frame's own changes, so that a change in the first row comes last for the
      // same parameter.
      for (const songs::ParameterChange& c : options.initial) session.SetParameter(c.index, c.value);
      if (options.record) session.SetRecording(true);
      samplesPerTick = frame.samplesPerTick;
      started = true;
    } else if (frame.samplesPerTick != samplesPerTick) {
      session.SetSamplesPerTick(frame.samplesPerTick);
      samplesPerTick = frame.samplesPerTick;
    }
    for (const songs::ParameterChange& c : frame.changes) session.SetParameter(c.index, c.value);
    for (int t = 0; t < options.settings.trackCount && t < songs::kMaxTracks; ++t) {
      const songs::TrackCell& cell = frame.tracks[t];
      if (cell.note != songs::kNoNote || cell.volume != songs::kNoVolume) {
        session.SetTrack(t, cell.note, cell.volume);
      }
    }
    if (options.record) session.SetRow(result.ticks);
    session.Tick();
    int64_t done = 0;
    for (const TimedMidi& e : frame.events) {
      // Offsets count from the tick, so only the gap since the last event is rendered: events at
      // 100, 100 and 300 in a tick of 5250 give runs of 100, 0, 200 and finally 4950.
      render(e.offset - done);
      done = e.offset;
      session.MidiNote(e.channel, e.note, e.velocity);
    }
    render(frame.samplesPerTick - done);
    result.bpm.push_back(frame.bpm);
    ++result.ticks;
  }
  return result;
}

}  // namespace kestrafon::render
