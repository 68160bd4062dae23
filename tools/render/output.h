// Where the renderer's output goes, checked and opened before anything is
// rendered. A regular file (or the regular file a symlink leads to) is
// written without a name in its folder and given its name only when it is
// complete, so no failure, signal or crash leaves a partial file behind. A
// device, a FIFO or standard output ("-") already exists and is written
// through, never replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kestrafon::render {

class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message, bool readerGone = false)
      : std::runtime_error(message), readerGone_(readerGone) {}
  // The reader of a pipe went away (the write failed with EPIPE).
  bool ReaderGone() const { return readerGone_; }

 private:
  bool readerGone_;
};

class Output {
 public:
  // `path` "-" is standard output. Throws OutputError when the output cannot
  // be written there, or is the file `input` (after following links).
  Output(const std::string& path, const std::string& input);
  ~Output();  // discards the unfinished file unless Commit() succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int Descriptor() const { return fd_; }
  // Written through in order, with no seeking: standard output, a FIFO, a device.
  bool Streaming() const { return streaming_; }
  // Standard output, or what it is open on: messages go to standard error.
  bool IsStandardOutput() const { return standardOutput_; }
  const std::string& Name() const { return name_; }

  // Writes all of `bytes` at the current position. Throws OutputError.
  void WriteAll(const void* bytes, size_t size);
  // Gives a regular file its name, replacing what had it. Throws OutputError.
  void Commit();

 private:
  void OpenThrough(const std::string& path);
  void OpenInFolder(const std::string& target);
  std::string Failed(const std::string& what, int error) const;

  std::string name_;         // as given, for messages
  int fd_ = -1;
  bool streaming_ = false;
  bool standardOutput_ = false;
  int folder_ = -1;          // the folder of a regular file
  std::string finalName_;    // its name in that folder
  std::string partialName_;  // set when the file system has no unnamed files
  bool committed_ = false;
};

// From now on the termination signals (INT, TERM, HUP, QUIT, PIPE, ALRM,
// USR1, USR2) remove an unfinished output and exit with 128 + the signal's
// number, also while blocked reading a FIFO. A SIGPIPE raised by this
// process's own write is left to fail that write with EPIPE instead.
void ExitOnTerminationSignals();

}  // namespace kestrafon::render
