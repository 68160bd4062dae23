#include "tools/songs/quoted.h"

namespace kestrafon::songs {

namespace {

constexpr std::string_view kCut = "…";

// `text` cut to at most `limit` bytes, back to the start of a UTF-8 character.
std::string_view Head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::string CutQuotedValues(std::string_view message) {
  std::string out;
  size_t at = 0;
  while (at < message.size()) {
    const size_t open = message.find('\'', at);
    const size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos) {
      out.append(message.substr(at));
      break;
    }
    const std::string_view value = message.substr(open + 1, close - open - 1);
    out.append(message.substr(at, open + 1 - at));
    if (value.size() > kMaxQuoted + kCut.size()) {  // a value cut before is left as it is
      out.append(Head(value, kMaxQuoted)).append(kCut).append("' (").append(std::to_string(value.size())).append(" bytes)");
    } else {
      out.append(value).append("'");
    }
    at = close + 1;
  }
  if (out.size() > kMaxMessage) out = std::string(Head(out, kMaxMessage)).append(kCut);
  return out;
}

}  // namespace kestrafon::songs
