// The output audio file, written by libsndfile onto an Output. A regular
// file is written as libsndfile writes files; a stream (standard output, a
// FIFO, a device) goes through libsndfile's virtual I/O in order. WAV and
// AIFF keep their lengths in the header, so a stream of those starts with
// the header of the finished file: the length is known before rendering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/output.h"

namespace kestrafon::render {

enum class Container { kWav, kFlac, kOgg, kOpus, kAiff };
enum class SampleFormat { kFloat32, kPcm16, kPcm24, kCodec };  // kCodec: a compressed container's own

struct AudioFormat {
  Container container = Container::kWav;
  SampleFormat sample = SampleFormat::kFloat32;
  bool Clips() const { return sample == SampleFormat::kPcm16 || sample == SampleFormat::kPcm24; }
};

// The format of `path` from its extension, `format` (--format) and
// `sampleFormat` (--sample-format); either may be empty. Throws OutputError
// when they disagree or this libsndfile cannot write the format; the message
// offers --format only to a command that has it.
AudioFormat ChooseFormat(const std::string& path, const std::string& format, const std::string& sampleFormat,
                         bool formatOption = true);
const char* ContainerName(Container container);
// Whether the name ends in an audio file's extension (.wav, .flac, ...).
bool NamesAudioFile(const std::string& path);

class AudioFile {
 public:
  // Starts the file at once, so a format the rate does not suit fails before
  // any rendering. `frames` is the number of frames that will be written,
  // of `channels` samples each (1 or 2). Throws OutputError.
  AudioFile(Output& output, AudioFormat format, int32_t rate, int64_t frames, int32_t channels = 1);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // A linear gain for the samples written from now on; 1 keeps them exact.
  void SetGain(double gain) { scale_ = gain * kHostToFullScale; }
  // Frames on the host's scale (full scale about ±32768), interleaved when
  // stereo; written in bounded pieces whatever `frames` is.
  void Write(const float* samples, size_t frames);
  // Closes the file and commits the output. Throws OutputError.
  void Commit();

  int64_t Clipped() const { return clipped_; }       // PCM samples beyond full scale
  double Peak() const { return peak_; }              // largest magnitude written, full scale 1
  double SumSquares() const { return sumSquares_; }  // of the samples written, full scale 1
  int32_t Channels() const { return channels_; }
  int64_t Frames() const { return written_; }

  struct Stream;  // the virtual I/O state of a stream

 private:
  static constexpr double kHostToFullScale = 1.0 / 32768.0;  // a power of two: exact
  [[noreturn]] void Fail(const std::string& what);

  Output& output_;
  AudioFormat format_;
  int64_t frames_;
  int32_t channels_;
  Stream* stream_ = nullptr;
  void* file_ = nullptr;  // SNDFILE*
  double scale_ = kHostToFullScale;
  std::vector<float> scaled_;
  int64_t written_ = 0;
  int64_t clipped_ = 0;
  double peak_ = 0.0;
  double sumSquares_ = 0.0;
};

}  // namespace kestrafon::render
