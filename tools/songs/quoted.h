// Messages quote the values they are about; a value may be any length (a
// megabyte-long pattern name), a message may not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrafon::songs {

constexpr size_t kMaxQuoted = 60;     // bytes of a quoted value shown
constexpr size_t kMaxMessage = 600;   // bytes of a whole message shown

// `message` with each 'quoted' value longer than kMaxQuoted cut to its start,
// "…" and its length, and the whole cut to kMaxMessage; cuts fall between
// UTF-8 characters.
std::string CutQuotedValues(std::string_view message);

}  // namespace kestrafon::songs
