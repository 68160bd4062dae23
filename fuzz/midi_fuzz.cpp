// libFuzzer target: the renderer's Standard MIDI File reader. Any bytes give
// a file or an error with a message, never a crash; memory stays in
// proportion to the input (scripts/fuzz runs it with a malloc limit). A file
// that reads keeps the promises its users index by: events in time order,
// fields in their ranges, a tempo map that starts at tick 0 and finite times.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/songs/midi_file.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "midi_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrafon::songs;
  const Parsed<MidiFile> parsed = ReadMidiFile(data, size, "fuzz.mid");
  if (std::getenv("READER_FUZZ_TRACE")) {  // each verdict, to read a finding back
    std::fprintf(stderr, "midi_fuzz: %s\n",
                 parsed ? ("read " + std::to_string(parsed.value().events.size()) + " events").c_str()
                        : parsed.error().Format().c_str());
  }
  if (!parsed) {
    Check(!parsed.error().message.empty(), "an error without a message");
    Check(!parsed.error().Format().empty(), "an error that formats to nothing");
    return 0;
  }
  const MidiFile& file = parsed.value();
  int64_t last = 0;
  for (const MidiEvent& e : file.events) {
    Check(e.tick >= last, "events out of time order");
    last = e.tick;
    Check(e.channel <= 15, "a channel outside 0..15");
    Check(e.kind >= MidiKind::kNote && e.kind <= MidiKind::kPitchBend, "an event of no channel message kind");
    Check(e.data1 <= 127, "a first data byte outside 0..127");
    Check(e.data2 <= 127, "a second data byte outside 0..127");
    Check(e.tick <= file.endTick, "an event after the end");
  }
  Check(!file.tempos.empty() && file.tempos.front().tick == 0, "a tempo map that does not start at tick 0");
  int64_t tempoTick = 0;
  for (const MidiTempo& t : file.tempos) {
    Check(t.tick >= tempoTick, "tempos out of time order");
    tempoTick = t.tick;
    Check(t.microsPerBeat > 0, "a tempo of no length");
    Check(std::isfinite(t.seconds) && t.seconds >= 0.0, "a tempo change at no finite time");
  }
  const double end = file.SecondsAt(file.endTick);
  Check(std::isfinite(end) && end >= 0.0, "the end is at no finite time");
  Check(file.MicrosPerBeatAt(end) > 0, "no tempo at the end");
  return 0;
}
