#include "tools/render/output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrafon::render {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // symlinks followed before giving up, as the kernel does

// ---- What a signal removes -------------------------------------------------

// The one named partial file there may be, for the signal handler: the
// folder's descriptor (so a folder renamed meanwhile does not matter) and
// the name in it.
std::atomic<int> partialFolder{-1};
char partialName[NAME_MAX + 1];

void RegisterPartial(int folder, const std::string& name) {
  std::strncpy(partialName, name.c_str(), NAME_MAX);
  partialName[NAME_MAX] = '\0';
  partialFolder.store(folder);
}
void ForgetPartial() { partialFolder.store(-1); }

struct HandledSignal {
  int number;
  const char* message;
};
constexpr HandledSignal kSignals[] = {
    {SIGINT, "\nkestrafon: stopped by SIGINT; the output was not finished\n"},
    {SIGTERM, "\nkestrafon: stopped by SIGTERM; the output was not finished\n"},
    {SIGHUP, "\nkestrafon: stopped by SIGHUP; the output was not finished\n"},
    {SIGQUIT, "\nkestrafon: stopped by SIGQUIT; the output was not finished\n"},
    {SIGPIPE, "\nkestrafon: stopped by SIGPIPE; the output was not finished\n"},
    {SIGALRM, "\nkestrafon: stopped by SIGALRM; the output was not finished\n"},
    {SIGUSR1, "\nkestrafon: stopped by SIGUSR1; the output was not finished\n"},
    {SIGUSR2, "\nkestrafon: stopped by SIGUSR2; the output was not finished\n"},
};

extern "C" void OnTerminationSignal(int number, siginfo_t* info, void*) {
  // A write of this process's own to a pipe nobody reads: the write fails
  // with EPIPE and whoever made it reports it.
  if (number == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  const int folder = partialFolder.load();
  if (folder >= 0) unlinkat(folder, partialName, 0);
  for (const HandledSignal& s : kSignals) {
    if (s.number == number) {
      const ssize_t ignored = write(STDERR_FILENO, s.message, std::strlen(s.message));
      (void)ignored;
    }
  }
  _exit(128 + number);
}

// Holds the handled signals back while a finished file is given its name.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const HandledSignal& s : kSignals) sigaddset(&set, s.number);
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Where a chain of symlinks ends; the path itself when it is no symlink.
// A dangling link ends at the name it points to.
std::string FollowLinks(const std::string& path, const std::string& shown) {
  fs::path at = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return at.string();
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) throw OutputError("cannot follow the link " + shown + ": " + ec.message());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  throw OutputError(shown + ": too many levels of symbolic links");
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RefuseInput(const struct stat& output, const std::string& input, const std::string& shown) {
  struct stat in{};
  if (!input.empty() && stat(input.c_str(), &in) == 0 && SameFile(in, output)) {
    throw OutputError(shown + " is the input " + input + "; choose another output name");
  }
}

}  // namespace

Output::Output(const std::string& path, const std::string& input) : name_(path) {
  if (path.empty()) throw OutputError("the output name is empty");
  if (path == "-") {
    if (isatty(STDOUT_FILENO)) {
      throw OutputError("-o - writes audio to standard output, which is a terminal: redirect it or pipe it");
    }
    struct stat out{};
    if (fstat(STDOUT_FILENO, &out) == 0) RefuseInput(out, input, "standard output");
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    streaming_ = true;
    standardOutput_ = true;
    return;
  }
  // stat follows every link, /proc's too (/dev/stdout to a pipe): what is
  // there decides; only a regular file is looked for by name.
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    RefuseInput(st, input, path);
    if (S_ISDIR(st.st_mode)) throw OutputError(path + " is a folder; name a file in it");
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      OpenThrough(path);
      return;
    }
    if (!S_ISREG(st.st_mode)) throw OutputError(path + " is neither a file nor a device nor a FIFO");
  }
  OpenInFolder(FollowLinks(path, path));
  if (fd_ >= 0 && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 07777);  // the replaced file's permissions
}

void Output::OpenThrough(const std::string& path) {
  // No O_CREAT, no O_TRUNC: the device or FIFO stays what it is. Opening a
  // FIFO waits for its reader.
  fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw OutputError(Failed("cannot write", errno));
  streaming_ = true;
  if (isatty(fd_)) throw OutputError(name_ + " is a terminal: audio does not go there");
  // The same pipe or file as standard output (/dev/stdout): the messages
  // must not go into it.
  struct stat mine{};
  struct stat out{};
  standardOutput_ = fstat(fd_, &mine) == 0 && fstat(STDOUT_FILENO, &out) == 0 && SameFile(mine, out);
}

void Output::OpenInFolder(const std::string& target) {
  const fs::path p(target);
  finalName_ = p.filename().string();
  if (finalName_.empty() || finalName_ == "." || finalName_ == "..") {
    throw OutputError(name_ + " names a folder, not a file in it");
  }
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    const int error = errno;
    if (error == ENOENT) throw OutputError("cannot write " + name_ + ": the folder " + folder + " does not exist");
    if (error == ENOTDIR) throw OutputError("cannot write " + name_ + ": " + folder + " is not a folder");
    throw OutputError("cannot write " + name_ + ": " + folder + ": " + std::strerror(error));
  }
  fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    // Naming it at the end goes through /proc (linking by descriptor alone
    // needs a capability containers often lack).
    if (access("/proc/self/fd", F_OK) == 0) return;
    close(fd_);
    fd_ = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw OutputError(Failed("cannot write", errno) + " (in the folder " + folder + ")");
  }
  // A file system without unnamed files: a named partial file, removed
  // through the folder's descriptor on failure or signal.
  partialName_ = finalName_ + ".partial-" + std::to_string(static_cast<long>(getpid()));
  partialName_.resize(std::min<size_t>(partialName_.size(), NAME_MAX));
  fd_ = openat(folder_, partialName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int error = errno;
    partialName_.clear();
    throw OutputError(Failed("cannot write", error) + " (in the folder " + folder + ")");
  }
  RegisterPartial(folder_, partialName_);
}

Output::~Output() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  if (!committed_ && !partialName_.empty()) {
    unlinkat(folder_, partialName_.c_str(), 0);
    ForgetPartial();
  }
  if (folder_ >= 0) close(folder_);
}

std::string Output::Failed(const std::string& what, int error) const {
  return what + " " + name_ + ": " + std::strerror(error);
}

void Output::WriteAll(const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      throw OutputError(Failed("cannot write", error), error == EPIPE);
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
}

void Output::Commit() {
  if (streaming_) {
    committed_ = true;
    return;
  }
  SignalsHeld held;
  if (!partialName_.empty()) {
    if (renameat(folder_, partialName_.c_str(), folder_, finalName_.c_str()) != 0) {
      throw OutputError(Failed("cannot finish", errno));
    }
    ForgetPartial();
  } else {
    // An unnamed file gets a name of its own, which then replaces the old one
    // in a single step (a link cannot replace a name).
    const std::string linked = finalName_.substr(0, NAME_MAX - 24) + ".kestrafon-" + std::to_string(getpid());
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    unlinkat(folder_, linked.c_str(), 0);
    if (linkat(fd_, "", folder_, linked.c_str(), AT_EMPTY_PATH) != 0 &&
        linkat(AT_FDCWD, self.c_str(), folder_, linked.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      throw OutputError(Failed("cannot finish", errno));
    }
    if (renameat(folder_, linked.c_str(), folder_, finalName_.c_str()) != 0) {
      const int error = errno;
      unlinkat(folder_, linked.c_str(), 0);
      throw OutputError(Failed("cannot finish", error));
    }
  }
  committed_ = true;
}

void ExitOnTerminationSignals() {
  struct sigaction action{};
  action.sa_sigaction = OnTerminationSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const HandledSignal& s : kSignals) sigaddset(&action.sa_mask, s.number);
  for (const HandledSignal& s : kSignals) sigaction(s.number, &action, nullptr);
}

}  // namespace kestrafon::render
