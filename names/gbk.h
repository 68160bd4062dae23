// The machine's texts are GBK bytes; terminals and plugin hosts want UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrafon::names {

// `gbk` as UTF-8; a byte that is no GBK becomes "\xNN", so nothing is lost
// silently.
std::string Utf8FromGbk(std::string_view gbk);
// `gbk` as UTF-8, or nothing when any byte of it is no GBK (or the system
// has no GBK converter).
std::optional<std::string> ExactUtf8FromGbk(std::string_view gbk);

}  // namespace kestrafon::names
