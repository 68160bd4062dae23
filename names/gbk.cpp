/*
 * Runs each conversion through one iconv loop; the two public functions differ only in whether a
 * refused byte is escaped or ends the conversion.
 */
#include "names/gbk.h"

#include <iconv.h>

#include <cstdio>

namespace kestrafon::names {

namespace {

// Converts `gbk`; a byte iconv refuses is written "\xNN" when `escape`, and
// ends the conversion with nothing otherwise.
std::optional<std::string> Convert(std::string_view gbk, bool escape) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(gbk);
  // Four bytes per input byte hold an escape such as "\x81"; the spare four leave room for
  // snprintf's terminator.
  std::string out(in.size() * 4 + 4, '\0');
  char* from = in.data();
  size_t inLeft = in.size();
  char* to = out.data();
  size_t outLeft = out.size();
  bool exact = true;
  while (inLeft > 0) {
    if (iconv(cd, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
      exact = false;
      if (!escape || outLeft < 5) break;
      // iconv has moved `from` past what it converted, so it points at the refused byte.
      const int n = std::snprintf(to, outLeft, "\\x%02X", static_cast<unsigned char>(*from));
      to += n;
      outLeft -= static_cast<size_t>(n);
      ++from;
      --inLeft;
    }
  }
  iconv_close(cd);
  if (!exact && !escape) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::string Utf8FromGbk(std::string_view gbk) {
  std::optional<std::string> text = Convert(gbk, true);
  // Without a converter the bytes come back unchanged.
  return text ? *text : std::string(gbk);
}

std::optional<std::string> ExactUtf8FromGbk(std::string_view gbk) { return Convert(gbk, false); }

}  // namespace kestrafon::names
