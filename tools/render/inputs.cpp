#include "tools/render/inputs.h"

#include <sys/stat.h>

#include "tools/commands/locations.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace kestrafon::render {

namespace {

songs::InputError FileError(const std::string& file, std::string message) {
  return songs::InputError{file, 0, false, "", std::move(message)};
}

// The length of the UTF-8 character at the start of `text`, or 0 when it
// is not one: a stray continuation byte, a cut-off sequence, an overlong
// form (C0 80 for NUL), a surrogate (ED A0 80) or a code point past U+10FFFF.
size_t Utf8Length(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; the loop in FirstLineNotUtf8
  // guarantees that.
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80: C1 BF would be 0x7F.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // below: overlong
    if (c == 0xED) high = 0x9F;  // above: surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // below: overlong
    if (c == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return 0;
  }
  // Must come before text[1] is read: a file ending in E2 82 has two of three bytes and yields 0
  // here.
  if (text.size() < length) return 0;
  const unsigned char second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The first line holding bytes that are not UTF-8, or 0.
int64_t FirstLineNotUtf8(std::string_view text) {
  int64_t line = 1;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') ++line;
    const size_t length = Utf8Length(text.substr(i));
    if (length == 0) return line;
    i += length;
  }
  return 0;
}

}  // namespace

std::string PresetDirectory() { return locations::PresetDirectory(); }

songs::Parsed<std::string> ReadFileBytes(const std::string& path) {
  std::error_code ec;
  // On Linux fopen can open a directory for reading and only the read fails, so this is tested
  // first. A missing path gives false here and fopen reports the reason.
  if (std::filesystem::is_directory(path, ec)) return FileError(path, "is a directory, not a file");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return FileError(path, std::string("cannot read: ") + std::strerror(errno));
  std::string bytes;
  struct stat st{};
  // Only a hint for the allocation; the limit itself is enforced on the bytes read, which also
  // covers pipes and files that grow.
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxInputBytes) {
    bytes.reserve(static_cast<size_t>(st.st_size));  // held once, not grown by doubling
  }
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > kMaxInputBytes) {
      std::fclose(file);
      return FileError(path, "is larger than 64 MiB");
    }
  }
  // fread returns 0 both at the end and on an error; the stream has to be asked before fclose ends
  // it.
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) return FileError(path, "cannot read: input/output error");
  return bytes;
}

bool IsPresetPath(const std::string& nameOrPath) {
  return nameOrPath.find('/') != std::string::npos ||
         (nameOrPath.size() > 4 && nameOrPath.substr(nameOrPath.size() - 4) == ".txt");
}

namespace {

// A name as it is compared: lower case, letters and digits only.
std::string Folded(std::string_view name) {
  std::string folded;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) folded += static_cast<char>(std::tolower(u));
  }
  return folded;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

songs::Parsed<std::string> FindPresetFile(const std::string& name, const std::string& origin, int64_t line) {
  namespace fs = std::filesystem;
  const std::string wanted = Folded(name);
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(PresetDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".txt") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  struct Near {
    size_t distance;
    std::string shown;
  };
  std::vector<Near> near;
  for (const fs::path& file : files) {
    const std::string stem = file.stem().string();
    std::string display;
    if (songs::Parsed<std::string> bytes = ReadFileBytes(file.string())) {
      if (songs::Parsed<songs::PresetInfo> info = songs::ParsePresetInfo(bytes.value(), file.string())) {
        display = info.value().name;
      }
    }
    if (Folded(stem) == wanted || (!display.empty() && Folded(display) == wanted)) return file.string();
    size_t distance = EditDistance(wanted, Folded(stem));
    if (!display.empty()) distance = std::min(distance, EditDistance(wanted, Folded(display)));
    near.push_back({distance, display.empty() ? stem : stem + " (" + display + ")"});
  }
  std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.distance < b.distance; });
  std::string message = "no preset '" + name + "' in " + PresetDirectory();
  // The nearest few, and only names that are near at all.
  constexpr size_t kSuggestions = 3;
  const size_t within = std::max<size_t>(2, wanted.size() / 2);
  std::string suggestions;
  for (size_t i = 0; i < near.size() && i < kSuggestions && near[i].distance <= within; ++i) {
    suggestions += (suggestions.empty() ? "" : ", ") + near[i].shown;
  }
  message += suggestions.empty() ? " (kestrafon presets lists them)" : "; did you mean " + suggestions + "?";
  return songs::InputError{origin, line, false, name, message};
}

songs::Parsed<std::vector<songs::ParameterChange>> LoadPreset(const std::string& nameOrPath,
                                                              const std::string& baseDirectory,
                                                              const songs::ParameterTable& table,
                                                              const std::string& origin, int64_t line) {
  std::string path;
  if (IsPresetPath(nameOrPath)) {
    const std::filesystem::path p(nameOrPath);
    path = p.is_absolute() || baseDirectory.empty() ? p.string() : (std::filesystem::path(baseDirectory) / p).string();
  } else {
    songs::Parsed<std::string> found = FindPresetFile(nameOrPath, origin, line);
    if (!found) return found.error();
    path = found.value();
  }
  songs::Parsed<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return bytes.error();
  return songs::ParsePreset(bytes.value(), path, table);
}

songs::Parsed<LoadedInput> LoadInput(const std::string& path, const songs::ParameterTable& table) {
  songs::Parsed<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return bytes.error();
  const std::string& data = bytes.value();
  if (data.size() >= 4 && data.compare(0, 4, "MThd") == 0) {
    songs::Parsed<songs::MidiFile> midi =
        songs::ReadMidiFile(reinterpret_cast<const uint8_t*>(data.data()), data.size(), path,
                            static_cast<double>(songs::kLongestSongSeconds));
    if (!midi) return midi.error();
    return LoadedInput(std::move(midi.value()));
  }
  if (const int64_t line = FirstLineNotUtf8(data)) {
    return songs::InputError{path, line, false, "", "is neither a MIDI file nor UTF-8 text"};
  }
  songs::Parsed<songs::Song> song = songs::ParseSong(data, path, table);
  if (!song) return song.error();
  LoadedSong loaded{std::move(song.value()), {}};
  if (!loaded.song.preset.empty()) {
    const std::string base = std::filesystem::path(path).parent_path().string();
    auto preset = LoadPreset(loaded.song.preset, base, table, path, loaded.song.presetLine);
    if (!preset) return preset.error();
    loaded.initial = preset.value();
  }
  loaded.initial.insert(loaded.initial.end(), loaded.song.initial.begin(), loaded.song.initial.end());
  return LoadedInput(std::move(loaded));
}

}  // namespace kestrafon::render
