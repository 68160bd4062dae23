// The session protocol's client: starts the host program with pipes on its
// standard input and output and turns each Session call into a request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/session/remote_protocol.h"
#include "tools/session/session.h"

extern char** environ;

namespace kestrafon::session {

namespace {

// The host program and its pipes, shared by every machine it serves.
class Connection {
 public:
  explicit Connection(const std::vector<std::string>& command) : name_(command.at(0)) {
    std::signal(SIGPIPE, SIG_IGN);  // a host that dies shows as a failed write, not a killed tool
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0) throw SessionError("cannot make a pipe: " + std::string(std::strerror(errno)));
    if (pipe(fromChild) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      throw SessionError("cannot make a pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
      close(toChild[1]);
      close(fromChild[0]);
      throw SessionError("cannot start " + name_ + ": " + std::strerror(spawned));
    }
    fcntl(toChild[1], F_SETFD, FD_CLOEXEC);
    fcntl(fromChild[0], F_SETFD, FD_CLOEXEC);
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
    if (!to_ || !from_) throw SessionError("cannot open the pipes to " + name_);
  }

  ~Connection() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Sends `request` to machine `machine`, choosing it first when another was.
  void Send(int32_t machine, const std::string& request) {
    if (machine != current_) {
      Put("machine " + std::to_string(machine) + "\n");
      current_ = machine;
    }
    Put(request);
  }
  void Read(void* into, size_t bytes) {
    if (std::fflush(to_) != 0) Lost();
    if (bytes > 0 && std::fread(into, 1, bytes, from_) != bytes) Lost();
  }
  uint32_t ReadU32() {
    unsigned char b[4];
    Read(b, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  std::string ReadBytes() {
    constexpr uint32_t kMaxText = 1 << 20;
    const uint32_t n = ReadU32();
    if (n > kMaxText) throw SessionError(name_ + " sent a reply of " + std::to_string(n) + " bytes");
    std::string bytes(n, '\0');
    Read(bytes.data(), n);
    return bytes;
  }
  int32_t NewMachine() {
    if (machines_ >= kMaxSessionMachines) {
      throw SessionError(name_ + " serves at most " + std::to_string(kMaxSessionMachines) + " machines");
    }
    return machines_++;
  }
  MachineDescription description;
  bool described = false;

 private:
  void Put(const std::string& request) {
    if (std::fputs(request.c_str(), to_) < 0) Lost();
  }
  [[noreturn]] void Lost() {
    throw SessionError("the machine host (" + name_ + ") stopped answering" + HowItEnded() +
                       "; anything it printed is above");
  }
  // How the host ended, if it has within a second of its pipe closing.
  std::string HowItEnded() {
    constexpr int kWaits = 100;
    constexpr useconds_t kWaitMicroseconds = 10000;
    for (int i = 0; i < kWaits && pid_ > 0; ++i) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return ": it exited with status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return ": it was ended by signal " + std::to_string(WTERMSIG(status));
        return {};
      }
      if (ended < 0) break;
      usleep(kWaitMicroseconds);
    }
    return {};
  }

  std::string name_;
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  int32_t current_ = 0;   // the machine the host sends requests to
  int32_t machines_ = 0;  // machines handed out
};

class PipeSession final : public Session {
 public:
  explicit PipeSession(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)), machine_(connection_->NewMachine()) {}

  std::unique_ptr<Session> Another() override { return std::make_unique<PipeSession>(connection_); }

  const MachineDescription& Description() override {
    Connection& c = *connection_;
    if (!c.described) {
      Send("info\n");
      c.description = MachineDescription::Deserialize(c.ReadBytes());
      c.described = true;
    }
    return c.description;
  }
  void Start(const SessionSettings& s) override {
    Send("start " + std::to_string(s.samplesPerSecond) + " " + std::to_string(s.samplesPerTick) + " " +
         std::to_string(s.trackCount) + " " + std::to_string(s.midiChannel) + " " +
         std::to_string(s.blockSize) + "\n");
  }
  void SetSamplesPerTick(int32_t spt) override { Send("spt " + std::to_string(spt) + "\n"); }
  void SetParameter(int index, int value) override {
    Send("param " + std::to_string(index) + " " + std::to_string(value) + "\n");
  }
  void SetTrack(int track, uint8_t note, uint8_t volume) override {
    Send("track " + std::to_string(track) + " " + std::to_string(note) + " " + std::to_string(volume) + "\n");
  }
  void Tick() override { Send("tick\n"); }
  void Render(float* samples, int32_t count) override {
    while (count > 0) {
      const int32_t n = count < kMaxRenderRequest ? count : kMaxRenderRequest;
      Send("render " + std::to_string(n) + "\n");
      connection_->Read(samples, sizeof(float) * static_cast<size_t>(n));
      samples += n;
      count -= n;
    }
  }
  void MidiNote(int32_t channel, int32_t note, int32_t velocity) override {
    Send("midi " + std::to_string(channel) + " " + std::to_string(note) + " " + std::to_string(velocity) + "\n");
  }
  void StopAll() override { Send("stop\n"); }
  void SetRecording(bool recording) override { Send(recording ? "record 1\n" : "record 0\n"); }
  void SetRow(int64_t row) override { Send("row " + std::to_string(row) + "\n"); }
  std::vector<PatternRow> Recording() override {
    Send("recording\n");
    const uint32_t count = connection_->ReadU32();
    std::vector<PatternRow> rows;
    for (uint32_t i = 0; i < count; ++i) {
      PatternRow row{};
      connection_->Read(row.data(), row.size());
      rows.push_back(row);
    }
    return rows;
  }
  std::string DescribeValue(int index, int value) override {
    Send("describe " + std::to_string(index) + " " + std::to_string(value) + "\n");
    return connection_->ReadBytes();
  }

 private:
  void Send(const std::string& request) { connection_->Send(machine_, request); }

  std::shared_ptr<Connection> connection_;
  int32_t machine_;
};

}  // namespace

std::unique_ptr<Session> OpenPipeSession(const std::vector<std::string>& command) {
  if (command.empty()) throw SessionError("no host program given");
  return std::make_unique<PipeSession>(std::make_shared<Connection>(command));
}

}  // namespace kestrafon::session
