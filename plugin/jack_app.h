// What kestrafon-jack's command line (plugin/jack_app.cpp) tells the
// framework's JACK application, as patched by plugin/dpf_jack_app.patch:
// the client's name, the program to start on, and what to connect once the
// client is active.
#pragma once

#include "jackbridge/JackBridge.hpp"

namespace kestrafon::plugin::jack {

// The JACK client's name: --name, or the plugin's own.
const char* ClientName();

// The name of the program to start on (--preset), or null for the first.
const char* StartProgram();

// Called once the client is active: connects the outputs to the system's
// playback ports and every MIDI source to the input, unless --no-connect.
void Activated(jack_client_t* client);

}  // namespace kestrafon::plugin::jack
