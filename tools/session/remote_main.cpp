// kestrafon-remote: a host program for the session protocol. It loads the
// machine library named by its argument (kestrafon.dll under wine, or
// kestrafon.so) and serves requests on standard input and output.
#include <cstdio>
#include <exception>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/session/remote_protocol.h"
#include "tools/session/session.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrafon-remote MACHINE-LIBRARY\n");
    return 2;
  }
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    auto session = kestrafon::session::OpenLocalSession(argv[1]);
    return kestrafon::session::ServeSession(stdin, stdout, *session);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrafon-remote: %s\n", e.what());
    return 2;
  }
}
