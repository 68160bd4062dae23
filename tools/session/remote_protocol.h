// The session protocol between the renderer and a host program in another
// process (the Windows build under wine). Requests are text lines on the
// host's standard input; the few that answer write binary on its standard
// output: little-endian 32-bit lengths and counts, float32 samples.
//
//   info                          -> length, serialized machine description
//   start RATE SPT TRACKS CHANNEL BLOCK
//   spt SAMPLES_PER_TICK
//   param INDEX VALUE
//   track TRACK NOTE VOLUME
//   tick
//   render COUNT                  -> COUNT float32 samples
//   midi CHANNEL NOTE VELOCITY
//   stop                          all notes off
//   machine N                     the requests that follow go to machine N
//                                 (0..15, each a machine of its own; 0 at first)
//   record 0|1
//   row ROW
//   recording                     -> row count, 16 bytes per row
//   describe INDEX VALUE          -> length, the machine's text
//   quit
//
// A request the host cannot carry out ends it with a message on standard
// error and exit status 2.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kestrafon::session {

class Session;

constexpr int32_t kMaxRenderRequest = 1 << 20;  // samples in one `render`

// Serves requests from `in` until `quit` or end of input; returns the exit
// status for the host program.
int ServeSession(std::FILE* in, std::FILE* out, Session& session);

}  // namespace kestrafon::session
