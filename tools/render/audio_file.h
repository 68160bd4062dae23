// The output audio file: written under a temporary name beside the final
// one and renamed only when complete, so an interrupted or failed render
// leaves nothing that looks like a finished file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrafon::render {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Container { kWav, kFlac };
enum class SampleFormat { kFloat32, kPcm16, kPcm24 };

class AudioFile {
 public:
  // Opens the temporary file at once, so an unwritable path fails before
  // any rendering. Throws OutputError.
  AudioFile(const std::string& path, Container container, SampleFormat format, int32_t rate);
  ~AudioFile();  // removes the temporary file unless Commit() succeeded
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Samples on the host's scale; written at 1/32768.
  void Write(const float* samples, size_t count);
  // Closes the file and gives it its final name. Throws OutputError.
  void Commit();

  int64_t Clipped() const { return clipped_; }  // PCM samples beyond full scale

 private:
  std::string path_;
  std::string temporary_;
  void* file_ = nullptr;  // SNDFILE*
  bool pcm_ = false;
  bool committed_ = false;
  int64_t clipped_ = 0;
};

// A temporary name beside `path` for a file that is not finished.
std::string TemporaryNameFor(const std::string& path);
// Writes `text` to `path` through a temporary file. Throws OutputError.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace kestrafon::render
