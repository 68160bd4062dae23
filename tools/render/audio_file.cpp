#include "tools/render/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrafon::render {

namespace {

constexpr float kHostScale = 1.0f / 32768.0f;  // the host's full scale is about ±32768

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  return path + ".partial-" + std::to_string(static_cast<long>(getpid()));
}

AudioFile::AudioFile(const std::string& path, Container container, SampleFormat format, int32_t rate)
    : path_(path), temporary_(TemporaryNameFor(path)) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  int subtype = SF_FORMAT_FLOAT;
  if (format == SampleFormat::kPcm16) subtype = SF_FORMAT_PCM_16;
  if (format == SampleFormat::kPcm24) subtype = SF_FORMAT_PCM_24;
  info.format = (container == Container::kFlac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | subtype;
  if (!sf_format_check(&info)) throw OutputError(path + ": this container cannot hold that sample format");
  pcm_ = format != SampleFormat::kFloat32;
  SNDFILE* file = sf_open(temporary_.c_str(), SFM_WRITE, &info);
  if (!file) {
    throw OutputError("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  if (pcm_) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = file;
}

AudioFile::~AudioFile() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  if (!committed_) std::remove(temporary_.c_str());
}

void AudioFile::Write(const float* samples, size_t count) {
  std::vector<float> scaled(count);
  for (size_t i = 0; i < count; ++i) {
    scaled[i] = samples[i] * kHostScale;  // a power of two: exact
    if (pcm_ && std::fabs(scaled[i]) > 1.0f) ++clipped_;
  }
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  if (sf_write_float(file, scaled.data(), static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    throw OutputError("cannot write " + path_ + ": " + sf_strerror(file));
  }
}

void AudioFile::Commit() {
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  file_ = nullptr;
  if (sf_close(file) != 0) throw OutputError("cannot finish " + path_);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw OutputError("cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno));
  }
  committed_ = true;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  const std::string temporary = TemporaryNameFor(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw OutputError("cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw OutputError("cannot write " + path + ": " + reason);
  }
}

}  // namespace kestrafon::render
