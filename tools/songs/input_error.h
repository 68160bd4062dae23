// What went wrong in a song, preset or MIDI file: the file, where in it (a
// line of text, or a byte offset of a binary file) and the offending value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrafon::songs {

struct InputError {
  std::string file;
  int64_t line = 0;        // 1-based line; 0 when the whole file is meant
  bool byteOffset = false;  // `line` is a byte offset (MIDI files)
  std::string value;       // the text that was not understood, may be empty
  std::string message;     // what is wrong with it

  // "song.txt:12: unknown parameter 'cutof'"
  std::string Format() const;
};

// A parse result: the value, or the first error found.
template <typename T>
class Parsed {
 public:
  Parsed(T value) : result_(std::move(value)) {}  // NOLINT: implicit on purpose
  Parsed(InputError error) : result_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(result_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(result_); }
  T& value() { return std::get<T>(result_); }
  const InputError& error() const { return std::get<InputError>(result_); }

 private:
  std::variant<T, InputError> result_;
};

}  // namespace kestrafon::songs
