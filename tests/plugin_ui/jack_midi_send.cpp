// Sends MIDI messages to a JACK port, one a cycle, and exits once they are
// sent; for the window tests (a controller the window's MIDI learn takes).
//
//   kestrafon_jack_midi_send PORT BYTE... (hexadecimal, three a message)
//
// A message goes out only once the connection to PORT is made, so none is
// lost to a cycle before it. Exits 1 when the server or the port cannot be
// reached, or when the messages are not sent within a generous bound.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Message = std::array<unsigned char, 3>;

struct Sender {
  jack_port_t* port = nullptr;
  std::vector<Message> messages;
  std::atomic<bool> connected{false};
  std::atomic<size_t> sent{0};
};

int Process(jack_nframes_t frames, void* arg) {
  auto& s = *static_cast<Sender*>(arg);
  void* buffer = jack_port_get_buffer(s.port, frames);
  jack_midi_clear_buffer(buffer);
  const size_t next = s.sent.load();
  if (s.connected.load() && next < s.messages.size()) {
    jack_midi_event_write(buffer, 0, s.messages[next].data(), s.messages[next].size());
    s.sent.store(next + 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: %s PORT BYTE BYTE BYTE [BYTE BYTE BYTE...]\n", argv[0]);
    return 2;
  }
  Sender s;
  for (int i = 2; i < argc; i += 3) {
    Message m;
    for (int k = 0; k < 3; ++k) m[k] = static_cast<unsigned char>(std::strtol(argv[i + k], nullptr, 16));
    s.messages.push_back(m);
  }
  jack_client_t* client = jack_client_open("kestrafon-midi-send", JackNoStartServer, nullptr);
  if (!client) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  s.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, Process, &s);
  if (!s.port || jack_activate(client) != 0 || jack_connect(client, jack_port_name(s.port), argv[1]) != 0) {
    std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
    jack_client_close(client);
    return 1;
  }
  s.connected.store(true);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s.sent.load() < s.messages.size() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool done = s.sent.load() == s.messages.size();
  // One more cycle, so the last message leaves the buffer before the port goes.
  const size_t cycleWait = 2 * jack_get_buffer_size(client) * 1000 / jack_get_sample_rate(client) + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(cycleWait));
  jack_client_close(client);
  if (!done) std::fprintf(stderr, "the messages were not sent in 60 s\n");
  return done ? 0 : 1;
}
