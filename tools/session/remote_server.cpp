#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/session/remote_protocol.h"
#include "tools/session/session.h"

namespace kestrafon::session {

namespace {

// Written byte by byte, lowest first, so the order does not depend on the host's own.
void PutU32(std::FILE* out, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, out);
}

void PutBytes(std::FILE* out, const std::string& bytes) {
  // The length goes first, so the text may hold any byte, zero or newline included.
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// Up to `n` whole numbers after the command word; false if any is missing
// or not a number.
bool Numbers(const char* text, long long* values, int n) {
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    values[i] = std::strtoll(text, &end, 10);
    // strtoll leaves end at the start when it finds no digits, which is how a missing number
    // shows.
    if (end == text) return false;
    text = end;
  }
  while (*text == ' ' || *text == '\r' || *text == '\n') ++text;
  // Anything left after the blanks is refused, so "tick 5" fails although tick needs no numbers;
  // with n at 0 this is the whole check.
  return *text == '\0';
}

int Fail(const char* line) {
  std::fprintf(stderr, "kestrafon-remote: cannot carry out request: %s\n", line);
  return 2;
}

}  // namespace

int ServeSession(std::FILE* in, std::FILE* out, Session& first) {
  char line[256];
  std::vector<float> samples;
  std::vector<std::unique_ptr<Session>> others(kMaxSessionMachines);  // made when first chosen; 0 is `first`
  Session* current = &first;
  try {
    while (std::fgets(line, sizeof line, in)) {
      char word[16] = {0};
      int used = 0;
      if (std::sscanf(line, "%15s%n", word, &used) != 1) continue;
      const char* rest = line + used;
      const std::string command(word);
      long long v[5] = {0, 0, 0, 0, 0};
      Session& session = *current;
      if (command == "quit") {
        return 0;
      } else if (command == "machine" && Numbers(rest, v, 1) && v[0] >= 0 && v[0] < kMaxSessionMachines) {
        std::unique_ptr<Session>& other = others[static_cast<size_t>(v[0])];
        if (v[0] > 0 && !other) other = first.Another();
        current = v[0] == 0 ? &first : other.get();
      } else if (command == "stop" && Numbers(rest, v, 0)) {
        session.StopAll();
      } else if (command == "info" && Numbers(rest, v, 0)) {
        PutBytes(out, session.Description().Serialize());
        std::fflush(out);
      } else if (command == "start" && Numbers(rest, v, 5)) {
        SessionSettings s;
        s.samplesPerSecond = static_cast<int32_t>(v[0]);
        s.samplesPerTick = static_cast<int32_t>(v[1]);
        s.trackCount = static_cast<int32_t>(v[2]);
        s.midiChannel = static_cast<int32_t>(v[3]);
        s.blockSize = static_cast<int32_t>(v[4]);
        session.Start(s);
      } else if (command == "spt" && Numbers(rest, v, 1)) {
        session.SetSamplesPerTick(static_cast<int32_t>(v[0]));
      } else if (command == "param" && Numbers(rest, v, 2)) {
        session.SetParameter(static_cast<int>(v[0]), static_cast<int>(v[1]));
      } else if (command == "track" && Numbers(rest, v, 3) && v[0] >= 0 && v[0] < KF_MAX_TRACKS) {
        session.SetTrack(static_cast<int>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]));
      } else if (command == "tick" && Numbers(rest, v, 0)) {
        session.Tick();
      } else if (command == "render" && Numbers(rest, v, 1) && v[0] >= 0 && v[0] <= kMaxRenderRequest) {
        samples.assign(static_cast<size_t>(v[0]), 0.0f);
        session.Render(samples.data(), static_cast<int32_t>(v[0]));
        std::fwrite(samples.data(), sizeof(float), samples.size(), out);  // both ends are little-endian
        std::fflush(out);
      } else if (command == "midi" && Numbers(rest, v, 3)) {
        session.MidiNote(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]));
      } else if (command == "record" && Numbers(rest, v, 1)) {
        session.SetRecording(v[0] != 0);
      } else if (command == "row" && Numbers(rest, v, 1) && v[0] >= 0) {
        session.SetRow(v[0]);
      } else if (command == "recording" && Numbers(rest, v, 0)) {
        const std::vector<PatternRow> rows = session.Recording();
        PutU32(out, static_cast<uint32_t>(rows.size()));
        for (const PatternRow& row : rows) std::fwrite(row.data(), 1, row.size(), out);
        std::fflush(out);
      } else if (command == "describe" && Numbers(rest, v, 2)) {
        PutBytes(out, session.DescribeValue(static_cast<int>(v[0]), static_cast<int>(v[1])));
        std::fflush(out);
      } else {
        return Fail(line);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrafon-remote: %s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace kestrafon::session
