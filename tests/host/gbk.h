// Conversions between the UTF-8 spelling of a text and its GBK bytes, done by
// the C library's iconv so that the machine's escaped literals are checked
// against an independent encoder.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrafon::test {

// Converts all of `text`; throws if any byte sequence does not convert.
inline std::string Convert(std::string_view text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no iconv converter");
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outNext = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(converter, &in, &inLeft, &outNext, &outLeft);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1) || inLeft != 0) {
    throw std::runtime_error("text does not convert from " + std::string(from));
  }
  out.resize(out.size() - outLeft);
  return out;
}

inline std::string Gbk(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8"); }
inline std::string Utf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK"); }

}  // namespace kestrafon::test
