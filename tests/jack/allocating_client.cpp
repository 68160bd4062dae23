// A JACK client that allocates in its process callback, for the allocation
// watch to catch. It opens libjack at run time and finds its functions with
// dlsym, as kestrafon-jack does, and runs until it is stopped.
//
//   jack_allocating_client
#include <dlfcn.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string* volatile kept = nullptr;
void* volatile raw = nullptr;

int Process(jack_nframes_t, void*) {
  kept = new std::string(100, 'x');
  delete kept;
  raw = std::malloc(64);
  std::free(raw);
  return 0;
}

}  // namespace

int main() {
  void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "jack_allocating_client: %s\n", dlerror());
    return 1;
  }
  auto open = reinterpret_cast<decltype(&jack_client_open)>(dlsym(lib, "jack_client_open"));
  auto setProcess = reinterpret_cast<decltype(&jack_set_process_callback)>(dlsym(lib, "jack_set_process_callback"));
  auto activate = reinterpret_cast<decltype(&jack_activate)>(dlsym(lib, "jack_activate"));
  jack_client_t* client = open ? open("kestrafon-allocating", JackNoStartServer, nullptr) : nullptr;
  if (!client || !setProcess || !activate || setProcess(client, &Process, nullptr) != 0 || activate(client) != 0) {
    std::fprintf(stderr, "jack_allocating_client: cannot run a JACK client\n");
    return 1;
  }
  for (;;) pause();
}
