#include "tools/commands/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tools/commands/command_error.h"

extern char** environ;

namespace kestrafon::commands {

namespace {

namespace fs = std::filesystem;

// The renders running, for the signal handler: a batch stopped by a signal
// stops its renders, each of which removes its own partial file.
constexpr int kMostJobs = 256;
volatile sig_atomic_t running[kMostJobs];

extern "C" void StopRenders(int number) {
  for (int i = 0; i < kMostJobs; ++i) {
    if (running[i] > 0) kill(static_cast<pid_t>(running[i]), number);
  }
  _exit(128 + number);
}

struct Job {
  size_t input = 0;
  pid_t pid = -1;
  std::string out;  // files its standard output and error go to
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::string TemporaryFile(const char* what) {
  std::string path = (fs::temp_directory_path() / (std::string("kestrafon-batch-") + what + "-XXXXXX")).string();
  const int fd = mkstemp(path.data());
  if (fd < 0) throw CommandError("cannot make a temporary file in " + fs::temp_directory_path().string());
  close(fd);
  return path;
}

Job Start(const BatchRequest& r, size_t input, const std::string& output) {
  Job job;
  job.input = input;
  job.out = TemporaryFile("out");
  job.err = TemporaryFile("err");
  std::vector<std::string> args = {r.program, "render", r.inputs[input], "-o", output};
  args.insert(args.end(), r.options.begin(), r.options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, job.out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, job.err.c_str(), O_WRONLY | O_TRUNC, 0);
  const int spawned = posix_spawn(&job.pid, r.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::remove(job.out.c_str());
    std::remove(job.err.c_str());
    throw CommandError("cannot start " + r.program + ": " + std::strerror(spawned));
  }
  return job;
}

// The first line of a render's summary, without its file name (the line
// says it first).
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::vector<std::string> BatchOutputs(const BatchRequest& request) {
  std::vector<std::string> outputs;
  std::map<std::string, std::string> taken;  // output to the input that writes it
  for (const std::string& input : request.inputs) {
    const std::string output = (fs::path(request.folder) / fs::path(input).stem()).string() + request.extension;
    const auto [at, fresh] = taken.try_emplace(output, input);
    if (!fresh) throw CommandError(input + " and " + at->second + " would both be written to " + output);
    outputs.push_back(output);
  }
  return outputs;
}

int RunBatch(const BatchRequest& request) {
  const std::vector<std::string> outputs = BatchOutputs(request);
  const int jobs = std::max(1, std::min(request.jobs, kMostJobs));
  for (int i = 0; i < kMostJobs; ++i) running[i] = 0;
  struct sigaction action {};
  action.sa_handler = StopRenders;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);

  const auto start = std::chrono::steady_clock::now();
  std::map<pid_t, Job> active;
  size_t next = 0;
  int failed = 0;
  while (next < request.inputs.size() || !active.empty()) {
    while (next < request.inputs.size() && static_cast<int>(active.size()) < jobs) {
      Job job = Start(request, next, outputs[next]);
      for (int i = 0; i < kMostJobs; ++i) {
        if (running[i] == 0) {
          running[i] = job.pid;
          break;
        }
      }
      active.emplace(job.pid, std::move(job));
      ++next;
    }
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) break;
    const auto found = active.find(ended);
    if (found == active.end()) continue;
    const Job job = std::move(found->second);
    active.erase(found);
    for (int i = 0; i < kMostJobs; ++i) {
      if (running[i] == ended) running[i] = 0;
    }
    const std::string out = Slurp(job.out);
    const std::string err = Slurp(job.err);
    std::remove(job.out.c_str());
    std::remove(job.err.c_str());
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
      std::printf("%s\n", FirstLine(out).c_str());
      if (!err.empty()) std::fprintf(stderr, "%s: %s", request.inputs[job.input].c_str(), err.c_str());
    } else {
      ++failed;
      std::string why = err.empty() ? "the render stopped" : err;
      if (WIFSIGNALED(status)) why = "the render was ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
      std::fprintf(stderr, "%s: failed: %s", request.inputs[job.input].c_str(), why.c_str());
      if (why.back() != '\n') std::fputc('\n', stderr);
    }
    std::fflush(stdout);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t done = request.inputs.size() - static_cast<size_t>(failed);
  std::printf("%zu of %zu file%s rendered into %s in %.1f s, %d at a time%s\n", done, request.inputs.size(),
              request.inputs.size() == 1 ? "" : "s", request.folder.c_str(), seconds, jobs,
              failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
  return failed ? 1 : 0;
}

}  // namespace kestrafon::commands
