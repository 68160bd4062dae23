// Figures as the commands print them.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace kestrafon::commands {

constexpr double kFullScale = 32768.0;  // host scale of 0 dBFS

// "3:25.40"
inline std::string Clock(double seconds) {
  char text[32];
  const int minutes = static_cast<int>(seconds / 60.0);
  std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
  return text;
}

// A level on the host's scale in dBFS: "-3.1 dBFS".
inline std::string Dbfs(double level) {
  if (!(level > 0.0)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level / kFullScale));
  return text;
}

}  // namespace kestrafon::commands
