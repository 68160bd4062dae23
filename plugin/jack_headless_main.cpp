// kestrafon-jack-headless's entry point: its own options, then the
// framework's JACK application (whose main is KestrafonJackApplication in
// this target).
#undef main

#include "plugin/jack_options.h"

int KestrafonJackApplication(int argc, char* argv[]);

int main(int argc, char* argv[]) {
  const int status = kestrafon::plugin::TakeJackOptions(argc, argv);
  return status >= 0 ? status : KestrafonJackApplication(argc, argv);
}
