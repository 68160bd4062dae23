#include "tools/render/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrafon::render {

namespace {

constexpr size_t kHeaderKept = 1u << 16;  // header bytes a probe keeps; a WAV or AIFF header is far smaller
constexpr size_t kProbeChunk = 1u << 16;  // silent samples a probe writes at a time
constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

struct Known {
  std::string_view name;
  Container container;
  int major;
};
// Ogg and Opus share one major type, so only the subtype that SndfileFormat picks tells them
// apart. The names are also the exact spellings --format accepts, and the first row is the
// fallback of Find.
constexpr Known kContainers[] = {
    {"wav", Container::kWav, SF_FORMAT_WAV},   {"flac", Container::kFlac, SF_FORMAT_FLAC},
    {"ogg", Container::kOgg, SF_FORMAT_OGG},   {"opus", Container::kOpus, SF_FORMAT_OGG},
    {"aiff", Container::kAiff, SF_FORMAT_AIFF},
};
constexpr std::pair<std::string_view, Container> kExtensions[] = {
    {".wav", Container::kWav},  {".flac", Container::kFlac}, {".ogg", Container::kOgg}, {".oga", Container::kOgg},
    {".opus", Container::kOpus}, {".aiff", Container::kAiff}, {".aif", Container::kAiff},
};

const Known& Find(Container c) {
  for (const Known& k : kContainers) {
    if (k.container == c) return k;
  }
  return kContainers[0];
}

int SndfileFormat(AudioFormat f) {
  int subtype = SF_FORMAT_FLOAT;
  if (f.sample == SampleFormat::kPcm16) subtype = SF_FORMAT_PCM_16;
  if (f.sample == SampleFormat::kPcm24) subtype = SF_FORMAT_PCM_24;
  // The codec containers come last on purpose: they override whatever subtype the sample format
  // chose, since Vorbis and Opus have a single subtype each here.
  if (f.container == Container::kOgg) subtype = SF_FORMAT_VORBIS;
  if (f.container == Container::kOpus) subtype = SF_FORMAT_OPUS;
  return Find(f.container).major | subtype;
}

// The container keeps the length in a header that must come first.
bool HeaderHoldsLength(Container c) { return c == Container::kWav || c == Container::kAiff; }

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes in a path.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Virtual I/O --------------------------------------------------------------

// A file that keeps only its first bytes: writing silence into it shows the
// header libsndfile writes for a finished file of that length.
struct Probe {
  sf_count_t position = 0;
  // Highest position ever written to, counting bytes that were dropped, so libsndfile sees the
  // size of a full file.
  sf_count_t length = 0;
  std::string kept;
};

sf_count_t ProbeLength(void* p) { return static_cast<Probe*>(p)->length; }
sf_count_t ProbeSeek(sf_count_t offset, int whence, void* p) {
  Probe& probe = *static_cast<Probe*>(p);
  const sf_count_t base = whence == SEEK_CUR ? probe.position : whence == SEEK_END ? probe.length : 0;
  probe.position = base + offset;
  return probe.position;
}
sf_count_t ProbeRead(void*, sf_count_t, void*) { return 0; }
sf_count_t ProbeWrite(const void* bytes, sf_count_t count, void* p) {
  Probe& probe = *static_cast<Probe*>(p);
  // Only the part below kHeaderKept is stored, but position and length advance by the full count.
  // A write of 1000 bytes at 65000 keeps 536 of them and leaves the position at 66000. Going back
  // to 0 overwrites the kept bytes, which is how the final header replaces the first one.
  if (probe.position < static_cast<sf_count_t>(kHeaderKept)) {
    const size_t at = static_cast<size_t>(probe.position);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), kHeaderKept - at);
    if (probe.kept.size() < at + n) probe.kept.resize(at + n);
    probe.kept.replace(at, n, static_cast<const char*>(bytes), n);
  }
  probe.position += count;
  probe.length = std::max(probe.length, probe.position);
  return count;
}
sf_count_t ProbeTell(void* p) { return static_cast<Probe*>(p)->position; }

}  // namespace

// Bytes go out in order. libsndfile's rewrite of what is already out (the
// header, when it closes) is dropped; with `header` set, the first bytes
// that go out are that header instead of the one libsndfile starts with.
struct AudioFile::Stream {
  Output* output = nullptr;
  bool seekable = false;  // seeks are followed (to drop rewrites) rather than refused
  // FLAC: the stream's STREAMINFO gets the sample count (known before the
  // render) in place of the 0 the encoder starts with; its MD5 stays 0,
  // "not computed", as the finished one cannot be put back.
  bool flac = false;
  int64_t frames = 0;
  std::string header;
  sf_count_t position = 0;
  sf_count_t emitted = 0;
  std::string error;
  bool readerGone = false;
};

namespace {

using Stream = AudioFile::Stream;

// STREAMINFO follows "fLaC" and its 4-byte block header: 2+2+3+3 bytes of
// block and frame sizes, then 20 bits of rate, 3 of channels, 5 of sample
// size and 36 of sample count, ending at byte 26.
constexpr sf_count_t kFlacCountAt = 21;  // the low 4 bits of this byte are the count's top
constexpr sf_count_t kFlacCountEnd = 26;

// Writes the 36-bit `frames` into bytes [from, to) of the file start held in
// `bytes` (indexed by file offset).
void PatchFlacCount(char* bytes, sf_count_t from, sf_count_t to, int64_t frames) {
  const uint64_t count = static_cast<uint64_t>(frames) & ((uint64_t{1} << 36) - 1);
  for (sf_count_t at = std::max(from, kFlacCountAt); at < to; ++at) {
    const int shift = static_cast<int>(8 * (kFlacCountEnd - 1 - at));
    const auto byte = static_cast<unsigned char>(count >> shift);
    if (at == kFlacCountAt) {
      bytes[at] = static_cast<char>((static_cast<unsigned char>(bytes[at]) & 0xF0) | (byte & 0x0F));
    } else {
      bytes[at] = static_cast<char>(byte);
    }
  }
}

sf_count_t StreamLength(void* s) { return static_cast<Stream*>(s)->emitted; }
sf_count_t StreamSeek(sf_count_t offset, int whence, void* s) {
  Stream& stream = *static_cast<Stream*>(s);
  const sf_count_t base = whence == SEEK_CUR ? stream.position : whence == SEEK_END ? stream.emitted : 0;
  const sf_count_t to = base + offset;
  if (!stream.seekable && to != stream.position) return -1;
  stream.position = to;
  return to;
}
sf_count_t StreamRead(void*, sf_count_t, void*) { return 0; }
sf_count_t StreamTell(void* s) { return static_cast<Stream*>(s)->position; }
sf_count_t StreamWrite(const void* bytes, sf_count_t count, void* s) {
  Stream& stream = *static_cast<Stream*>(s);
  const char* from = static_cast<const char*>(bytes);
  sf_count_t skip = std::clamp<sf_count_t>(stream.emitted - stream.position, 0, count);  // already out
  if (!stream.error.empty()) return 0;  // the first failure is the one to tell
  if (stream.position > stream.emitted) {
    stream.error = "cannot write " + stream.output->Name() + ": this format cannot be written as a stream";
    return 0;
  }
  try {
    const sf_count_t headerEnd = static_cast<sf_count_t>(stream.header.size());
    if (stream.emitted < headerEnd && skip < count) {
      const sf_count_t n = std::min(count - skip, headerEnd - stream.emitted);
      stream.output->WriteAll(stream.header.data() + stream.emitted, static_cast<size_t>(n));
      stream.emitted += n;
      skip += n;
    }
    if (skip < count) {
      const char* out = from + skip;
      const sf_count_t n = count - skip;
      char patched[kFlacCountEnd];
      if (stream.flac && stream.emitted < kFlacCountEnd) {
        // The bytes at kFlacCountAt..kFlacCountEnd of the file, as far as
        // this write covers them.
        const sf_count_t m = std::min<sf_count_t>(n, kFlacCountEnd - stream.emitted);
        std::copy(out, out + m, patched + stream.emitted);
        PatchFlacCount(patched, stream.emitted, stream.emitted + m, stream.frames);
        stream.output->WriteAll(patched + stream.emitted, static_cast<size_t>(m));
        stream.emitted += m;
        out += m;
      }
      const sf_count_t rest = count - (out - from);
      stream.output->WriteAll(out, static_cast<size_t>(rest));
      stream.emitted += rest;
    }
  } catch (const OutputError& e) {
    stream.error = e.what();
    stream.readerGone = e.ReaderGone();
    return 0;
  }
  stream.position += count;
  return count;
}

void Configure(SNDFILE* file, AudioFormat format, bool stream) {
  if (format.Clips()) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A float WAV's peak chunk is known only at the end; a stream's header is
  // written before.
  if (stream) sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// The header of the finished file of `frames` samples: silence written into
// a probe.
std::string FinishedHeader(SF_INFO info, AudioFormat format, int64_t frames, sf_count_t* initialSize) {
  const size_t channels = static_cast<size_t>(info.channels);
  Probe probe;
  SF_VIRTUAL_IO io{ProbeLength, ProbeSeek, ProbeRead, ProbeWrite, ProbeTell};
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &probe);
  if (!file) throw OutputError(std::string("cannot start the audio stream: ") + sf_strerror(nullptr));
  Configure(file, format, true);
  *initialSize = probe.position;
  const std::vector<float> silence(kProbeChunk * channels, 0.0f);
  for (int64_t left = frames; left > 0;) {
    const sf_count_t n = static_cast<sf_count_t>(std::min<int64_t>(left, kProbeChunk));
    sf_writef_float(file, silence.data(), n);
    left -= n;
  }
  sf_close(file);
  return probe.kept.substr(0, static_cast<size_t>(*initialSize));
}

}  // namespace

// Returning data() as a C string works because each name in the table is a string literal and so
// ends in a null.
const char* ContainerName(Container container) { return Find(container).name.data(); }

namespace {

std::optional<Container> ContainerOfName(const std::string& path) {
  // A path of "-" has no extension, so it never names a container. Case is ignored: "Take.WAV"
  // matches ".wav".
  const std::string extension = path == "-" ? "" : Lower(std::filesystem::path(path).extension().string());
  for (const auto& [ext, container] : kExtensions) {
    if (extension == ext) return container;
  }
  return std::nullopt;
}

}  // namespace

bool NamesAudioFile(const std::string& path) { return ContainerOfName(path).has_value(); }

AudioFormat ChooseFormat(const std::string& path, const std::string& format, const std::string& sampleFormat,
                         bool formatOption) {
  AudioFormat f;
  const std::string extension = path == "-" ? "" : Lower(std::filesystem::path(path).extension().string());
  const std::optional<Container> fromName = ContainerOfName(path);
  const bool named = fromName.has_value();
  if (named) f.container = *fromName;
  // An explicit format must agree with a recognised extension, but it may accompany an unknown
  // one: "take.raw" with wav is accepted. Unlike extensions, it is matched with its case.
  if (!format.empty()) {
    const auto* chosen = std::find_if(std::begin(kContainers), std::end(kContainers),
                                      [&](const Known& k) { return k.name == format; });
    if (chosen == std::end(kContainers)) throw OutputError("--format takes wav, flac, ogg, opus or aiff, not '" + format + "'");
    if (named && chosen->container != f.container) {
      throw OutputError("the output " + path + " is named as " + ContainerName(f.container) + " but --format is " +
                        format + ": make them agree");
    }
    f.container = chosen->container;
  } else if (!named && !extension.empty()) {
    throw OutputError("cannot tell the format of " + path + " from its name: end it in .wav, .flac, .ogg, .opus or .aiff" +
                      (formatOption ? ", or give --format" : ""));
  }
  const bool compressed = f.container == Container::kOgg || f.container == Container::kOpus;
  if (compressed) {
    if (!sampleFormat.empty()) {
      throw OutputError(std::string(f.container == Container::kOgg ? "Ogg Vorbis" : "Opus") +
                        " is compressed: --sample-format does not apply");
    }
    f.sample = SampleFormat::kCodec;
  } else if (sampleFormat.empty()) {
    // Without a choice, WAV gets float samples, while FLAC and AIFF get 24-bit ones.
    f.sample = f.container == Container::kWav ? SampleFormat::kFloat32 : SampleFormat::kPcm24;
  } else {
    f.sample = sampleFormat == "pcm16"   ? SampleFormat::kPcm16
               : sampleFormat == "pcm24" ? SampleFormat::kPcm24
                                         : SampleFormat::kFloat32;
  }
  if (f.container == Container::kFlac && f.sample == SampleFormat::kFloat32) {
    throw OutputError("FLAC holds 16- or 24-bit samples: use --sample-format pcm16 or pcm24");
  }
  // A trial rate and channel count are needed for the check. 48000 is one of the rates Opus takes,
  // so a refusal concerns the format and not the rate.
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SndfileFormat(f);
  if (!sf_format_check(&info)) {
    throw OutputError(std::string("this build of libsndfile cannot write ") + ContainerName(f.container));
  }
  return f;
}

AudioFile::AudioFile(Output& output, AudioFormat format, int32_t rate, int64_t frames, int32_t channels)
    : output_(output), format_(format), frames_(frames), channels_(channels == 2 ? 2 : 1) {
  if (format.container == Container::kOpus && std::find(std::begin(kOpusRates), std::end(kOpusRates), rate) ==
                                                  std::end(kOpusRates)) {
    throw OutputError("Opus takes 8000, 12000, 16000, 24000 or 48000 samples a second, not " +
                      std::to_string(rate) + ": give --rate 48000");
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels_;
  info.format = SndfileFormat(format);
  SNDFILE* file = nullptr;
  if (!output.Streaming()) {
    file = sf_open_fd(output.Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!file) throw OutputError("cannot write " + output.Name() + ": " + sf_strerror(nullptr));
  } else {
    if (format.container == Container::kAiff && format.sample == SampleFormat::kFloat32) {
      // libsndfile writes its peak chunk into a float AIFF header at the
      // start, and a header that is shorter at the end when it may not.
      throw OutputError("cannot write " + output.Name() +
                        ": float AIFF cannot be written as a stream; use --sample-format pcm24, or WAV");
    }
    stream_ = new Stream;
    stream_->output = &output;
    sf_count_t initialSize = 0;
    if (format.container == Container::kFlac) {
      // The encoder goes back to the start to finish STREAMINFO; what goes
      // back is dropped rather than written again at the end.
      stream_->seekable = true;
      stream_->flac = true;
      stream_->frames = frames;
    }
    if (HeaderHoldsLength(format.container)) {
      stream_->header = FinishedHeader(info, format, frames, &initialSize);
      stream_->seekable = true;
    }
    SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
    file = sf_open_virtual(&io, SFM_WRITE, &info, stream_);
    if (!file) {
      const std::string reason = stream_->error.empty() ? sf_strerror(nullptr) : stream_->error;
      const bool gone = stream_->readerGone;
      delete stream_;
      stream_ = nullptr;
      throw OutputError("cannot write " + output.Name() + ": " + reason, gone);
    }
    if (HeaderHoldsLength(format.container) && stream_->position != initialSize) {
      sf_close(file);
      Fail("the header changed size");
    }
  }
  Configure(file, format, output.Streaming());
  file_ = file;
}

AudioFile::~AudioFile() {
  // Reached with an open file only when Commit did not get as far as closing it. Closing can still
  // call the stream callbacks, so the stream is deleted afterwards.
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  delete stream_;
}

void AudioFile::Fail(const std::string& what) {
  // The stored stream error comes first because libsndfile knows only that a write came up short.
  // It also carries whether the reader went away.
  if (stream_ && !stream_->error.empty()) {
    throw OutputError(stream_->error, stream_->readerGone);
  }
  throw OutputError("cannot write " + output_.Name() + ": " + what);
}

void AudioFile::Write(const float* samples, size_t frames) {
  // A codec given one very long write at once may fail inside (libvorbis
  // did, past about a minute): the frames go in pieces of a bounded size.
  constexpr size_t kPiece = 8192;
  const size_t channels = static_cast<size_t>(channels_);
  const bool clips = format_.Clips();
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  scaled_.resize(std::min(frames, kPiece) * channels);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(frames - done, kPiece);
    const float* from = samples + done * channels;
    for (size_t i = 0; i < n * channels; ++i) {
      const float s = static_cast<float>(static_cast<double>(from[i]) * scale_);
      const double magnitude = std::fabs(static_cast<double>(s));
      peak_ = std::max(peak_, magnitude);
      sumSquares_ += magnitude * magnitude;
      if (clips && magnitude > 1.0) ++clipped_;
      scaled_[i] = s;
    }
    if (sf_writef_float(file, scaled_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      Fail(sf_strerror(file));
    }
    done += n;
    written_ += static_cast<int64_t>(n);
  }
}

void AudioFile::Commit() {
  if (stream_ && (stream_->seekable || stream_->flac) && written_ != frames_) {
    Fail("wrote " + std::to_string(written_) + " samples where the header says " + std::to_string(frames_));
  }
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  file_ = nullptr;
  if (sf_close(file) != 0) Fail("could not finish the file");
  if (stream_ && !stream_->error.empty()) Fail(stream_->error);
  output_.Commit();
}

}  // namespace kestrafon::render
