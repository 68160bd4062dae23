// kestrafon-jack's entry point. The framework's JACK application with a
// window cannot run without an X display (its toolkit fails on the way in),
// so where none can be opened the process becomes kestrafon-jack-headless,
// the same application without the window, from the same directory, with
// the same arguments.
#undef main  // the framework's main is KestrafonJackWithWindow in this target

#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/jack_options.h"

int KestrafonJackWithWindow(int argc, char* argv[]);

namespace {

constexpr char kHeadless[] = "kestrafon-jack-headless";

bool DisplayOpens() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

std::string Beside(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (DisplayOpens()) {
    const int status = kestrafon::plugin::TakeJackOptions(argc, argv);
    return status >= 0 ? status : KestrafonJackWithWindow(argc, argv);
  }
  const std::string headless = Beside(kHeadless);
  std::fprintf(stderr, "kestrafon-jack: no X display; playing without the window (%s)\n", headless.c_str());
  execv(headless.c_str(), argv);
  std::fprintf(stderr, "kestrafon-jack: cannot run %s: %s\n", headless.c_str(), std::strerror(errno));
  return 1;
}
