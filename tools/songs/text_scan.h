// Small helpers for reading the line-based text formats.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrafon::songs {

std::string_view Trim(std::string_view text);
// The text after a UTF-8 byte-order mark, if it starts with one.
std::string_view SkipByteOrderMark(std::string_view text);
// The text with the blanks on either side of each '=' taken out, so that
// "cutoff = 100" is one word.
std::string JoinedAtEquals(std::string_view text);
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The text before a comment: a '#' at the start of the line or after a
// blank (so the '#' of a sharp, as in "C#4", is no comment).
std::string_view StripComment(std::string_view line);
// Whitespace-separated words.
std::vector<std::string_view> Words(std::string_view text);
// The same one at a time, without a list (an order line may hold millions);
// stops when `take` returns false, and returns false then.
bool ForEachWord(std::string_view text, const std::function<bool(std::string_view)>& take);
std::string_view FirstWord(std::string_view text);
std::vector<std::string_view> Split(std::string_view text, char separator);

// Strict decimal numbers: optional '-', digits only, nothing after.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseDecimal(std::string_view text);

// Calls `take(lineNumber, line)` for each line (without its line feed and a
// carriage return before it); stops early when `take` returns false.
template <typename F>
bool ForEachLine(std::string_view text, F&& take) {
  int64_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!take(++number, line)) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace kestrafon::songs
