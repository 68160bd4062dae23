#include "names/gbk.h"

#include <iconv.h>

#include <cstdio>

namespace kestrafon::names {

std::string Utf8FromGbk(std::string_view gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(gbk);
  std::string in(gbk);
  std::string out(in.size() * 4 + 4, '\0');
  char* from = in.data();
  size_t inLeft = in.size();
  char* to = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
      if (outLeft < 5) break;
      const int n = std::snprintf(to, outLeft, "\\x%02X", static_cast<unsigned char>(*from));
      to += n;
      outLeft -= static_cast<size_t>(n);
      ++from;
      --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace kestrafon::names
