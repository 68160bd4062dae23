#include "tools/songs/text_scan.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace kestrafon::songs {

namespace {
// The line feed is missing because ForEachLine has already split the text at it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view SkipByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.substr(0, kMark.size()) == kMark) text.remove_prefix(kMark.size());
  return text;
}

// At each '=' the blanks already copied are removed from the end of the result, then those ahead
// are skipped.
std::string JoinedAtEquals(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      while (!joined.empty() && IsSpace(joined.back())) joined.pop_back();
      joined += '=';
      while (i + 1 < text.size() && IsSpace(text[i + 1])) ++i;
    } else {
      joined += text[i];
    }
  }
  return joined;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The blank before the '#' stays in the result, so callers trim afterwards.
std::string_view StripComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || IsSpace(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

bool ForEachWord(std::string_view text, const std::function<bool(std::string_view)>& take) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start && !take(text.substr(start, i - start))) return false;
  }
  return true;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  ForEachWord(text, [&words](std::string_view w) {
    words.push_back(w);
    return true;
  });
  return words;
}

std::string_view FirstWord(std::string_view text) {
  std::string_view first;
  ForEachWord(text, [&first](std::string_view w) {
    first = w;
    return false;
  });
  return first;
}

// Empty parts are kept: "a||b" split at '|' gives three, and empty text gives one. The result
// therefore has at least one element.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  // 19 characters fit the largest int64_t; a 19-digit number above it is refused by from_chars as
  // out of range.
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` refuses trailing text: "12x" stops after the 2.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  for (char c : text) {
    // The filter lets "1-2" through, but from_chars stops at the second '-' and the end check
    // below refuses it.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;  // no exponents, no "inf"
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kestrafon::songs
