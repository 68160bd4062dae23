// Where a render goes and how loud it is, as a user runs it: gain and the
// two normalizers measured on the written file, devices, FIFOs, symlinks and
// standard output, the checks made before rendering, and signals.
#include <ebur128.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tools/command_fixture.h"
#include "tools/midi_bytes.h"
#include "tools/render/audio_file.h"
#include "tools/render/level.h"
#include "tools/render/output.h"

// AddressSanitizer and ThreadSanitizer map shadow memory far beyond any ulimit -v.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SHADOW_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Reached where the __SANITIZE_ macros are not set but __has_feature exists. The question is
// nested because a preprocessor without __has_feature could not parse the call.
#define UNDER_SHADOW_SANITIZER 1
#endif
#endif

namespace kestrafon {
namespace {

using namespace std::chrono_literals;

// Runs the command line tool and judges it from outside: exit status, messages, the files left
// behind, and the peak or loudness measured on the audio it wrote. Tests that need only the result
// use Run or RunShell, which give back an Outcome. The signal tests need a process id, so they
// call Start, wait until the render is under way, send the signal and then call Wait. A test hands
// Leftovers the names it expects in its directory and wants an empty answer.
double PeakDbfs(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return 20.0 * std::log10(peak);
}

double LoudnessLufs(const std::vector<float>& x, int rate, double* truePeakDbtp = nullptr) {
  ebur128_state* meter = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(meter, x.data(), x.size());
  double lufs = 0.0;
  ebur128_loudness_global(meter, &lufs);
  double peak = 0.0;
  ebur128_true_peak(meter, 0, &peak);
  if (truePeakDbtp) *truePeakDbtp = 20.0 * std::log10(peak);
  ebur128_destroy(&meter);
  return lufs;
}

bool IsCharacterDevice(const char* path) {
  struct stat st{};
  // lstat does not follow links, so a device replaced by a symlink or by a plain file fails this
  // check.
  return lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// Eight notes held for three hours: a render that runs for many seconds.
std::string LongSong(int hours = 3) {
  std::string song = "bpm 60\nticks-per-beat 4\ntracks 8\npattern A\n"
                     "C-4 FE | E-4 FE | G-4 FE | C-5 FE | E-5 FE | G-5 FE | C-6 FE | E-6 FE\n";
  for (int row = 1; row < hours * 3600 * 4; ++row) song += ".\n";
  return song;
}

// Eight tracks at the highest volume, four of them on the same note, so that their sum goes over
// full scale.
const std::string kLoud =
    "tracks 8\npattern A\nA-5 FE | A-5 FE | A-5 FE | A-5 FE | E-5 FE | E-5 FE | C-5 FE | A-4 FE\n.\n.\n";

// Run before the renderer, this makes it take the file system for one
// without unnamed files.
const std::string kWithoutUnnamedFiles = "export LD_PRELOAD=" KESTRAFON_NO_UNNAMED_FILES "; ";

class Output : public Command {
 protected:
  // Starts the renderer on its own, after the shell commands `before`; its
  // output goes to stdout.txt and stderr.txt.
  pid_t Start(const std::string& arguments, const std::string& before = "") const {
    const std::string script = before + "exec " + Tool() + " " + arguments + " >" + Path("stdout.txt") + " 2>" +
                               Path("stderr.txt") + " </dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // Its exit status; -1 when it is still running after `limit` (it is then killed).
  static int Wait(pid_t pid, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    // WNOHANG makes waitpid return 0 while the child still runs; a blocking wait could not keep to
    // the limit.
    while (waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        waitpid(pid, &raw, 0);
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    // A child ended by the signal itself also gives -1. The signal tests therefore pass only when
    // the renderer handles the signal and exits with 128 plus its number on its own.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Waits until the process holds its unfinished output open in `folder`
  // (a file without a name, or a partial file where there are none), then a
  // little longer, into the render.
  static bool Writing(pid_t pid, const fs::path& folder) {
    // 500 rounds of 10 ms allow about five seconds for the output to appear.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      // With an error code passed in, a process whose folder cannot be opened gives an empty
      // listing instead of an exception, and the loop tries again.
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        // Linux shows an open file that has no name in any folder with " (deleted)" at the end of
        // its link.
        const bool unfinished = target.find(" (deleted)") != std::string::npos || target.find(".partial-") != std::string::npos;
        // The slash after the folder keeps a neighbour whose name merely begins the same from
        // matching: /tmp/ab is not inside /tmp/a.
        if (target.rfind(folder.string() + "/", 0) == 0 && unfinished) {
          std::this_thread::sleep_for(300ms);
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// ---- Level -------------------------------------------------------------------

TEST_F(Output, GainNormalizeAndLoudnessReachTheirFiguresOnTheWrittenFile) {
  ASSERT_EQ(Run("render " + kDemo + " -o " + Path("plain.wav") + " --gain 0").status, 0);
  const std::vector<float> plain = ReadAudio(Path("plain.wav"));
  int rate = 0;
  struct Case {
    const char* options;
    const char* file;
    double peak;      // dBFS, or NAN
    double loudness;  // LUFS, or NAN
    const char* says;
  };
  const Case cases[] = {
      {"--gain -6", "gain.wav", PeakDbfs(plain) - 6.0, NAN, "gain -6.00 dB (--gain)"},
      {"--normalize", "peak.wav", -1.0, NAN, "(peak -1.0 dBFS)"},
      {"--normalize -6.5", "peak.flac", -6.5, NAN, "(peak -6.5 dBFS)"},
      {"--loudness -23", "r128.wav", NAN, -23.0, "(loudness -23.0 LUFS from "},
      {"--loudness -20 --true-peak -0.5", "r128.flac", NAN, -20.0, "(loudness -20.0 LUFS from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome o = Run("render " + kDemo + " -o " + Path(c.file) + " " + c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    const std::vector<float> written = ReadAudio(Path(c.file), &rate);
    ASSERT_EQ(written.size(), plain.size());
    if (!std::isnan(c.peak)) {
      EXPECT_NEAR(PeakDbfs(written), c.peak, 0.1);
    }
    if (!std::isnan(c.loudness)) {
      EXPECT_NEAR(LoudnessLufs(written, rate), c.loudness, 0.1);
    }
  }
  // A louder target meets the true-peak ceiling, which wins and says so.
  struct Ceiling {
    const char* options;
    double dbtp;
  };
  for (const Ceiling& c : {Ceiling{"--loudness -10", -1.0}, Ceiling{"--loudness -10 --true-peak -3", -3.0}}) {
    SCOPED_TRACE(c.options);
    const Outcome o = Run("render " + kDemo + " -o " + Path("ceiling.flac") + " " + c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("the true-peak ceiling"), std::string::npos) << o.out;
    double truePeak = 0.0;
    const double lufs = LoudnessLufs(ReadAudio(Path("ceiling.flac")), rate, &truePeak);
    EXPECT_LT(lufs, -10.5);
    EXPECT_NEAR(truePeak, c.dbtp, 0.2);
  }
  // A gain of 0 dB leaves the machine's samples exactly as they are.
  ASSERT_EQ(Run("render " + kDemo + " -o " + Path("unity.wav") + " --gain 0").status, 0);
  EXPECT_EQ(ReadAudio(Path("unity.wav")), plain);
}

TEST_F(Output, ANormalizerWithNothingToMeasureAppliesNoGainAndSaysWhy) {
  Write("silent.txt", "pattern A\n.\n.\n");
  Write("short.txt", "pattern A\nA-5 80\n.\n");
  struct Case {
    const char* song;
    const char* options;
    const char* says;
  };
  const Case cases[] = {
      {"silent.txt", "--normalize", "the render is silent: --normalize applies no gain"},
      {"short.txt", "--loudness -23", "shorter than 0.4 s: --loudness applies no gain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Run("render " + Path(c.song) + " -o " + Path("plain.wav") + " --tail 0 --gain 0").status, 0);
    const Outcome o = Run("render " + Path(c.song) + " -o " + Path("level.wav") + " --tail 0 " + c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(ReadAudio(Path("level.wav")), ReadAudio(Path("plain.wav")));
  }
}

TEST_F(Output, FloatOverFullScaleWarnsWithTheGainThatFixesIt) {
  Write("loud.txt", kLoud);
  Outcome o = Run("render " + Path("loud.txt") + " -o " + Path("loud.wav") + " --gain 0");
  ASSERT_EQ(o.status, 0) << o.err;
  const size_t at = o.err.find("--gain ");
  ASSERT_NE(at, std::string::npos) << o.err;
  EXPECT_NE(o.err.find("peaks at +"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("over full scale"), std::string::npos) << o.err;
  EXPECT_GT(PeakDbfs(ReadAudio(Path("loud.wav"))), 0.0) << "float keeps the level";

  const std::string gain = o.err.substr(at, o.err.find(' ', at + 7) - at);
  o = Run("render " + Path("loud.txt") + " -o " + Path("fixed.wav") + " " + gain);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "") << gain;
  EXPECT_LE(PeakDbfs(ReadAudio(Path("fixed.wav"))), 0.0);
  for (const char* level : {"--normalize", ""}) {  // with no level option the ceiling lowers it
    SCOPED_TRACE(level);
    o = Run("render " + Path("loud.txt") + " -o " + Path("fixed.flac") + " " + level);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NEAR(PeakDbfs(ReadAudio(Path("fixed.flac"))), -1.0, 0.01);
  }
  EXPECT_NE(o.out.find(" to peak at -1.0 dBFS)"), std::string::npos) << o.out;
}

// Into PCM a sample at full scale is written as it is; only one beyond it
// is clipped.
TEST_F(Output, ASampleAtFullScaleIsNotCountedAsClipped) {
  for (const render::SampleFormat sample : {render::SampleFormat::kPcm16, render::SampleFormat::kPcm24}) {
    render::Output out(Path("x.wav"), "");
    render::AudioFile file(out, {render::Container::kWav, sample}, 44100, 3);
    const float host[] = {32768.0f, -32768.0f, 49152.0f};  // 1, -1 and 1.5 of full scale
    file.Write(host, std::size(host));
    file.Commit();
    EXPECT_EQ(file.Clipped(), 1);
    EXPECT_EQ(file.Peak(), 1.5);
    EXPECT_NE(render::OverFullScaleWarning("x.wav", file.Peak(), file.Clipped(), true).find("1 sample clipped"),
              std::string::npos);
  }
}

// ---- Where the output goes ---------------------------------------------------------

// Whether `folder` takes unnamed files and /proc can name them, as the
// renderer needs to write one there.
bool HasUnnamedFiles(const fs::path& folder) {
  const int fd = openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return access("/proc/self/fd", F_OK) == 0;
}

// Where the file system has unnamed files the render is written as one: no
// name appears in the folder while it runs, and a SIGKILL (which no handler
// sees) leaves nothing. Where it has none a named partial file stands in,
// which a handled signal removes.
TEST_F(Output, UnnamedWhileRenderingWhereTheSystemCanAndANamedPartialFileWhereNot) {
  Write("long.txt", LongSong());
  const bool unnamed = HasUnnamedFiles(dir_);
  if (!unnamed) std::printf("%s has no unnamed files: only the named partial file is tried\n", dir_.c_str());
  pid_t pid = Start("render " + Path("long.txt") + " -o " + Path("out.wav"));
  ASSERT_TRUE(Writing(pid, dir_));
  const std::string partial = "out.wav.partial-" + std::to_string(pid);
  EXPECT_EQ(Leftovers({"long.txt"}), unnamed ? std::vector<std::string>{} : std::vector<std::string>{partial});
  kill(pid, SIGKILL);
  Wait(pid);
  if (unnamed) {
    EXPECT_EQ(Leftovers({"long.txt"}), std::vector<std::string>{});
  }
  fs::remove(Path(partial));  // what no handler could remove

  pid = Start("render " + Path("long.txt") + " -o " + Path("out.wav"), kWithoutUnnamedFiles);
  ASSERT_TRUE(Writing(pid, dir_));
  EXPECT_EQ(Leftovers({"long.txt"}), std::vector<std::string>{"out.wav.partial-" + std::to_string(pid)});
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  EXPECT_EQ(Leftovers({"long.txt"}), std::vector<std::string>{});
}

// A new file gets the usual permissions, 0666 less the umask, written
// unnamed or as a named partial file; a file replaced keeps its own. The
// samples are the same either way.
TEST_F(Output, ANewFileGetsTheUsualModeAndAReplacedOneKeepsItsOwn) {
  Write("song.txt", "pattern A\nA-5 80\n.\n");
  ASSERT_EQ(Run("render " + Path("song.txt") + " -o " + Path("plain.wav") + " --tail 0").status, 0);
  struct Case {
    const char* umask;
    int existing;  // the mode of the file replaced, -1 for none
    bool unnamed;
    int mode;
  };
  const Case cases[] = {{"022", -1, true, 0644},  {"077", -1, true, 0600},  {"002", -1, false, 0664},
                        {"027", -1, false, 0640}, {"022", 0600, true, 0600}, {"022", 0604, false, 0604}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + (c.unnamed ? ", unnamed" : ", named partial") +
                 (c.existing >= 0 ? ", replacing" : ""));
    fs::remove(Path("x.wav"));
    if (c.existing >= 0) {
      Write("x.wav", "old");
      fs::permissions(Path("x.wav"), static_cast<fs::perms>(c.existing));
    }
    const Outcome o = RunShell("umask " + std::string(c.umask) + "; " + (c.unnamed ? "" : kWithoutUnnamedFiles) +
                               Tool() + " render " + Path("song.txt") + " -o " + Path("x.wav") + " --tail 0");
    ASSERT_EQ(o.status, 0) << o.err;
    struct stat st{};
    ASSERT_EQ(stat(Path("x.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
    EXPECT_EQ(ReadAudio(Path("x.wav")), ReadAudio(Path("plain.wav")));
    EXPECT_EQ(Leftovers({"song.txt", "plain.wav", "x.wav"}), std::vector<std::string>{});
  }
}

TEST_F(Output, SymlinkToAFileReplacesTheTargetAndKeepsTheLink) {
  Write("old.wav", "not audio");
  // The link's target is relative, so it has to be resolved against the folder of the link and not
  // against the working directory.
  fs::create_symlink("old.wav", Path("link.wav"));
  const Outcome o = Run("render " + kDemo + " -o " + Path("link.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  // The demo's full length in samples, read through the target's own name: the old text is gone
  // and the audio stands in its place.
  EXPECT_EQ(ReadAudio(Path("old.wav")).size(), 1378000u);
  EXPECT_TRUE(Leftovers({"old.wav", "link.wav"}).empty());
}

TEST_F(Output, DevicesAndLinksToThemAreWrittenThroughNeverReplaced) {
  fs::create_symlink("/dev/null", Path("null.wav"));
  for (const std::string& target : {std::string("/dev/null"), Path("null.wav")}) {
    const Outcome o = Run("render " + kDemo + " -o " + target);
    EXPECT_EQ(o.status, 0) << target << ": " << o.err;
  }
  EXPECT_TRUE(fs::is_symlink(Path("null.wav")));
  // /dev/full can be opened but fails each write for lack of space, so the error comes from
  // writing and not from a check of the name.
  const Outcome full = Run("render " + kDemo + " -o /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << full.err;
  // Writing a new file and renaming it over the target, as suits a regular file, would leave a
  // plain file here if the user had the rights for it.
  EXPECT_TRUE(IsCharacterDevice("/dev/null"));
  EXPECT_TRUE(IsCharacterDevice("/dev/full"));
  EXPECT_TRUE(Leftovers({"null.wav"}).empty());
}

TEST_F(Output, FifoAndStandardOutputCarryTheSameFileAsARegularOne) {
  ASSERT_EQ(Run("render " + kDemo + " -o " + Path("file.wav") + " --sample-format pcm16").status, 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The reader starts first and in the background, because opening a FIFO for writing waits for a
  // reader. The final wait holds the shell until cat has copied the last byte; without it the
  // comparison could read a short file.
  Outcome o = RunShell("cat " + Path("fifo") + " >" + Path("from-fifo.wav") + " & " + Tool() + " render " + kDemo +
                       " -o " + Path("fifo") + " --sample-format pcm16; wait");
  ASSERT_EQ(o.status, 0) << o.err;
  // The comparison covers the header too. A stream cannot be rewound to fill in the length at the
  // end, so the length has to be known before the first sample goes out.
  EXPECT_EQ(Slurp(Path("from-fifo.wav")), Slurp(Path("file.wav"))) << "a stream's header holds the length";

  o = RunShell(Tool() + " render " + kDemo + " -o - --sample-format pcm16 | cat >" + Path("piped.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Slurp(Path("piped.wav")), Slurp(Path("file.wav")));
  // Standard output carries the audio here, so a line of text there would end up inside the file.
  EXPECT_NE(o.err.find("standard output: 31.25 s"), std::string::npos) << "the summary goes to standard error";

  o = RunShell(Tool() + " render " + kDemo + " -o /dev/stdout --sample-format pcm16 | cat >" + Path("dev-stdout.wav"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Slurp(Path("dev-stdout.wav")), Slurp(Path("file.wav"))) << "/dev/stdout is the pipe";

  // The peak is known only once the whole song is rendered, so the samples cannot be streamed as
  // they are made.
  o = RunShell(Tool() + " render " + kDemo + " -o - --format flac --normalize | cat >" + Path("piped.flac"));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<float> flac = ReadAudio(Path("piped.flac"));
  EXPECT_EQ(flac.size(), 1378000u);
  EXPECT_NEAR(PeakDbfs(flac), -1.0, 0.1);
  EXPECT_TRUE(Leftovers({"file.wav", "fifo", "from-fifo.wav", "piped.wav", "dev-stdout.wav", "piped.flac"}).empty());
}

TEST_F(Output, AReaderThatGoesAwayEndsTheRenderWithSigpipeStatus) {
  // The status is written inside the braces because after the pipe $? would belong to head. head
  // leaves after 1000 bytes, and a later write finds no reader: SIGPIPE is 13, and 128 + 13 = 141.
  const Outcome o = RunShell("{ " + Tool() + " render " + kDemo + " -o - --tail 60; echo $? >" + Path("status") +
                             "; } | head -c 1000 >/dev/null");
  EXPECT_EQ(Slurp(Path("status")), "141\n") << o.err;
}

TEST_F(Output, FormatFollowsTheExtension) {
  struct Case {
    const char* file;
    const char* options;
    int format;  // container | codec
  };
  // The extension counts in either case, as a.AIF shows. One that names no format, like take.1, is
  // accepted when --format decides; x.mp3 without that option is refused in the table further
  // down. Opus is given a rate because it takes only a few.
  const Case cases[] = {
      {"a.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"a.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"a.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"a.AIF", "--sample-format pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"a.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"a.opus", "--rate 48000", SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"no-extension", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"take.1", "--format flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome o = Run("render " + kDemo + " -o " + Path(c.file) + " --tail 0 " + c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    // libsndfile wants this zeroed before it opens a file for reading, and then fills it in from
    // the header.
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(c.file).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The masks keep the container and the codec and drop the bits for byte order.
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
  }
}

// ---- Refused before rendering ------------------------------------------------------

struct Refused {
  const char* name;
  const char* arguments;  // after "render"; {dir} is the test's directory
  const char* says;
  int status = 1;  // 2 for a usage error
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one Output already has.
class RefusedOutput : public Output, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedOutput, FailsAtOnceWithAMessageAndWritesNothing) {
  Write("song.txt", "pattern A\nA-5 80\n.\n");
  fs::create_directory(Path("folder"));
  fs::create_symlink("song.txt", Path("song.wav"));
  std::string arguments = GetParam().arguments;
  for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir_.string());
  const Outcome o = Run("render " + arguments);
  EXPECT_EQ(o.status, GetParam().status);
  std::string says = GetParam().says;
  for (size_t at; (at = says.find("{dir}")) != std::string::npos;) says.replace(at, 5, dir_.string());
  EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
  EXPECT_EQ(Slurp(Path("song.txt")), "pattern A\nA-5 80\n.\n");
  EXPECT_TRUE(Leftovers({"song.txt", "folder", "song.wav"}).empty());
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOutput,
    ::testing::Values(
        Refused{"empty_name", "{dir}/song.txt -o ''", "the output name is empty"},
        Refused{"folder", "{dir}/song.txt -o {dir}/folder", "folder is a folder"},
        Refused{"trailing_slash", "{dir}/song.txt -o {dir}/none/", "no folder {dir}/none/ to render into"},
        Refused{"missing_folder", "{dir}/song.txt -o {dir}/none/x.wav", "/none does not exist"},
        Refused{"input_through_link", "{dir}/song.txt -o {dir}/song.wav", "song.wav is the input"},
        Refused{"extension_and_format", "{dir}/song.txt -o {dir}/x.ogg --format flac", "named as ogg but --format is flac"},
        Refused{"unknown_extension", "{dir}/song.txt -o {dir}/x.mp3", "cannot tell the format of"},
        Refused{"float_flac", "{dir}/song.txt -o {dir}/x.flac --sample-format float", "FLAC holds 16- or 24-bit"},
        Refused{"opus_rate", "{dir}/song.txt -o {dir}/x.opus", "Opus takes 8000, 12000, 16000, 24000 or 48000"},
        Refused{"float_aiff_stream", "{dir}/song.txt -o /dev/null --format aiff --sample-format float",
                "float AIFF cannot be written as a stream"},
        Refused{"two_levels", "{dir}/song.txt -o {dir}/x.wav --gain 3 --normalize", "choose one of --gain", 2},
        Refused{"big_blocks", "{dir}/song.txt -o {dir}/x.wav --block-size 4096", "--block-size 4096 is above 256"},
        Refused{"host_fails", "{dir}/song.txt -o {dir}/x.wav --remote-host /bin/false",
                "stopped answering: it exited with status 1"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST_F(Output, LevelOptionsOnALongRenderKeepToBoundedMemory) {
#if defined(UNDER_SHADOW_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under ulimit -v";
#endif
  Write("long.txt", LongSong(1));
  // An hour of samples is 635 MB; the level is measured in a first pass and
  // written in a second, so 300 MB of address space is plenty.
  for (const char* level : {"--normalize", "--loudness -16", ""}) {
    SCOPED_TRACE(level);
    const Outcome o = RunShell("ulimit -v 300000; " + Tool() + " render " + Path("long.txt") + " --tail 0 -o - " +
                               level + " | wc -c");
    EXPECT_EQ(o.status, 0) << o.err;
    constexpr long long kSampleBytes = 4LL * 3600 * 44100;  // float WAV, then a header of a few dozen bytes
    const long long written = std::stoll(o.out);
    EXPECT_GT(written, kSampleBytes) << o.err;
    EXPECT_LT(written, kSampleBytes + 200) << o.err;
  }
}

// Songs far too long are refused while they are read, in little memory
// whatever their size: 4 million order entries or empty rows at one tick a
// beat could not be shorter than 6 hours at any tempo; 3 million empty rows
// are read (a run of empty rows is held as one) and refused at the song's
// tempo.
TEST_F(Output, ALongSongIsRefusedWhileItIsReadInLittleMemory) {
#if defined(UNDER_SHADOW_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under ulimit -v";
#endif
  struct Case {
    const char* name;
    std::string song;
    const char* says;
  };
  const std::string head = "ticks-per-beat 1\npattern a\nC-4 40\n";
  std::string entries = head + "order";
  for (int i = 0; i < 4000000; ++i) entries += " a";
  std::string rows = head;
  for (int i = 0; i < 4000000; ++i) rows += ".\n";
  std::string fewer = head;
  for (int i = 0; i < 3000000; ++i) fewer += ".\n";
  const Case cases[] = {
      {"entries.txt", entries + "\n", "entries.txt:4: the song lasts longer than 6 hours at any tempo"},
      {"rows.txt", rows, "pattern 'a' lasts longer than 6 hours at any tempo"},
      {"fewer.txt", fewer, "fewer.txt: lasts longer than 6 hours at this tempo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.song);
    const Outcome o = RunShell("ulimit -v 200000; " + Tool() + " render " + Path(c.name) + " -o " + Path("x.wav"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(Path("x.wav")));
  }
  // An order of ten million entries that 6 hours can hold (at 96 ticks a
  // beat) is read in a few times its 20 MB: the order line is not split
  // into a list of its words.
  std::string many = "ticks-per-beat 96\npattern a\nC-4 40\norder";
  for (int i = 0; i < 10000000; ++i) many += " a";
  Write("many.txt", many + "\n");
  const Outcome read = RunShell("ulimit -v 200000; " + Tool() + " inspect " + Path("many.txt"));
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("order: 10000000 entries: a a a"), std::string::npos) << read.out.substr(0, 2000);

  // A MIDI file whose tempo map puts its end past 6 hours is refused once
  // the map is read, before its events are held.
  kestrafon::testing::MidiTrack t;
  t.Event(0, {0x90, 60, 100}).Event(4838400, {0x80, 60, 0});  // 7 hours of 96 ticks a beat at 120 bpm
  WriteBytes("long.mid", kestrafon::testing::MidiFileBytes(0, 96, {t}));
  const Outcome o = Run("render " + Path("long.mid") + " -o " + Path("x.wav"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("long.mid: lasts longer than 6 hours at its tempo"), std::string::npos) << o.err;
}

// A dense input is held in a few times its size, while the file's bytes
// are held too: a MIDI file of 3-byte messages in 4 bytes a message (it
// took 16), a song's rows of one note in 5 bytes a row (it took 88).
TEST_F(Output, DenseInputsAreReadInAFewTimesTheirSize) {
#if defined(UNDER_SHADOW_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under ulimit -v";
#endif
  // 9 million notes on and off, two to a tick at 960 ticks a beat (27 MB);
  // 16 bytes a message would need 144 MB beside the file.
  kestrafon::testing::MidiTrack dense;
  dense.Event(0, {0x90, 60, 100});
  for (int i = 1; i < 9000000; ++i) dense.Event(i % 2, {static_cast<uint8_t>(60 + i / 2 % 2), i % 2 ? uint8_t{0} : uint8_t{100}});
  WriteBytes("dense.mid", kestrafon::testing::MidiFileBytes(0, 960, {dense}));
  // 4 million rows of one note each (28 MB).
  std::string rows = "ticks-per-beat 96\npattern a\n";
  for (int i = 0; i < 4000000; ++i) rows += "C-4 40\n";
  Write("rows.txt", rows);
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"dense.mid", "4500000 notes"},
      {"rows.txt", "    1  4000000  C-4     C-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program itself maps about 30 MB; four times the file beside it.
    const long long limitKb = 40000 + 4 * static_cast<long long>(fs::file_size(Path(c.name))) / 1000;
    const Outcome o = RunShell("ulimit -v " + std::to_string(limitKb) + "; " + Tool() + " inspect " + Path(c.name));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out.substr(0, 2000);
  }
}

// ---- Signals -------------------------------------------------------------------------

class Signalled : public Output, public ::testing::WithParamInterface<int> {};

TEST_P(Signalled, RemovesThePartialFileAndExitsWith128PlusTheSignal) {
  const int signal = GetParam();
  Write("long.txt", LongSong());
  const pid_t pid = Start("render " + Path("long.txt") + " -o " + Path("out.wav"));
  // A signal sent before the output is open would show nothing about its removal. The three-hour
  // song keeps the render from ending before the signal arrives.
  ASSERT_TRUE(Writing(pid, dir_));
  kill(pid, signal);
  // SIGINT, which is 2, has to give 130.
  EXPECT_EQ(Wait(pid), 128 + signal);
  EXPECT_NE(Slurp(Path("stderr.txt")).find("the output was not finished"), std::string::npos);
  EXPECT_TRUE(Leftovers({"long.txt"}).empty());
}

// sigabbrev_np is a glibc function that gives the name without its prefix, such as INT or TERM,
// which suits a test name.
INSTANTIATE_TEST_SUITE_P(Each, Signalled, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Output, APartialFileIsRemovedFromAFolderRenamedMidRender) {
  fs::create_directory(Path("a"));
  Write("a/long.txt", LongSong());
  const pid_t pid = Start("render " + Path("a/long.txt") + " -o " + Path("a/out.wav"));
  ASSERT_TRUE(Writing(pid, dir_ / "a"));
  // From here on the output path given on the command line leads nowhere, so removing the partial
  // file by that path would miss it. The open file moves along with the folder.
  fs::rename(Path("a"), Path("b"));
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  std::vector<std::string> left;
  // Lists the folder under its new name, where a partial file would now be; only the song may
  // remain.
  for (const auto& entry : fs::directory_iterator(Path("b"))) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"long.txt"});
}

TEST_F(Output, AFifoInputWithNoWriterCanBeInterrupted) {
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  const pid_t pid = Start("render " + Path("in.fifo") + " -o " + Path("out.wav"));
  // Opening a FIFO for reading blocks until a writer comes, so there is no output yet for Writing
  // to find. The pause gives the tool time to reach that open.
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid, 5s), 128 + SIGINT);
  EXPECT_TRUE(Leftovers({"in.fifo"}).empty());
}

// ---- What is read ----------------------------------------------------------------------

TEST_F(Output, TextMustBeUtf8WithoutOverlongFormsOrSurrogates) {
  struct Case {
    const char* name;
    std::string bytes;  // in a comment on line 2
    bool accepted;
  };
  // C0 80, E0 80 AF and F0 8F BF BF would decode to U+0000, U+002F and U+FFFF, which all have
  // shorter forms. ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and E2 82 is the euro
  // sign without its last byte.
  const Case cases[] = {
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", true},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut off", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes stand in a comment, so the song is valid apart from them and only the encoding
    // check can refuse it.
    Write("song.txt", "pattern A\n# " + c.bytes + "\nA-5 80\n");
    const Outcome o = Run("render " + Path("song.txt") + " -o " + Path("x.wav") + " --tail 0");
    EXPECT_EQ(o.status, c.accepted ? 0 : 1) << o.err;
    if (!c.accepted) {
      EXPECT_NE(o.err.find("song.txt:2: is neither a MIDI file nor UTF-8 text"), std::string::npos) << o.err;
    }
  }
}

TEST_F(Output, AMessageCutsALongValue) {
  Write("song.txt", "pattern " + std::string(1 << 20, 'x') + " y\n");
  const Outcome o = Run("render " + Path("song.txt") + " -o " + Path("x.wav"));
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(o.err.size(), 1000u) << o.err.substr(0, 200);
  // The value is everything after the keyword: 1,048,576 times x, a blank and y make 1,048,578
  // bytes. The message gives the full size although it shows only the start.
  EXPECT_NE(o.err.find("xxx…' (1048578 bytes)"), std::string::npos) << o.err.substr(0, 300);
}

// ---- Streams and codecs --------------------------------------------------------------

namespace streams {

using kestrafon::testing::MidiFileBytes;
using kestrafon::testing::MidiTrack;

// `minutes` of a chord a beat at 120 bpm on two channels, one panned left.
std::vector<uint8_t> LongMidi(int minutes, bool panned) {
  MidiTrack t;
  if (panned) t.Event(0, {0xB1, 10, 20});
  for (int beat = 0; beat < minutes * 120; ++beat) {
    t.Event(beat == 0 ? 0 : 48, {0x90, 60, 100}).Event(0, {0x91, 67, 90});
    t.Event(48, {0x80, 60, 0}).Event(0, {0x81, 67, 0});
  }
  return MidiFileBytes(0, 96, {t});
}

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

}  // namespace streams

// FLAC and WAV to standard output decode as the file of the same render
// does: the same frames, and (with sox) no complaint from the decoder.
TEST_F(Output, FlacAndWavOnStandardOutputDecodeCleanly) {
  for (bool panned : {false, true}) {
    WriteBytes("a.mid", streams::LongMidi(1, panned));
    for (const char* format : {"flac", "wav"}) {
      SCOPED_TRACE(std::string(format) + (panned ? " stereo" : " mono"));
      const std::string file = Path(std::string("file.") + format);
      const std::string piped = Path(std::string("piped.") + format);
      ASSERT_EQ(Run("render " + Path("a.mid") + " -o " + file).status, 0);
      const Outcome o = RunShell(Tool() + " render " + Path("a.mid") + " -o - --format " + format + " > " + piped);
      ASSERT_EQ(o.status, 0) << o.err;
      SF_INFO a{}, b{};
      SNDFILE* x = sf_open(file.c_str(), SFM_READ, &a);
      SNDFILE* y = sf_open(piped.c_str(), SFM_READ, &b);
      ASSERT_TRUE(x && y);
      EXPECT_EQ(b.frames, a.frames) << "the header's length";
      EXPECT_EQ(b.channels, panned ? 2 : 1);
      sf_close(x);
      sf_close(y);
      EXPECT_EQ(ReadAudio(piped), ReadAudio(file));
      EXPECT_EQ(fs::file_size(piped), fs::file_size(file)) << "no bytes after the audio";
      if (streams::HaveSox()) {
        // sox says of every float WAV libsndfile writes, a file too, that its
        // fmt chunk has no extension; that is no fault of the stream.
        const Outcome sox =
            RunShell("sox -V2 " + piped + " -n stat 2>&1 | grep -v 'missing extended part of fmt chunk' >&2");
        EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << sox.err;
        EXPECT_EQ(sox.err.find("FAIL"), std::string::npos) << sox.err;
        EXPECT_NE(sox.err.find("Samples read"), std::string::npos) << sox.err;
      }
    }
  }
  if (!streams::HaveSox()) GTEST_SKIP() << "sox is missing (scripts/install-deps installs it): decoded with libsndfile only";
}

// Every level option on a render of several minutes into Ogg Vorbis and
// Opus: the codecs get the samples in pieces of a bounded size.
TEST_F(Output, OggAndOpusTakeEveryLevelOptionOnALongRender) {
  WriteBytes("long.mid", streams::LongMidi(3, true));
  for (const char* name : {"a.ogg", "a.opus"}) {
    for (const char* level : {"--normalize", "--loudness -16", "--gain -20", ""}) {
      SCOPED_TRACE(std::string(name) + " " + level);
      const Outcome o = Run("render " + Path("long.mid") + " -o " + Path(name) + " --rate 48000 " + level);
      ASSERT_EQ(o.status, 0) << o.err;
      int rate = 0;
      const std::vector<float> x = ReadAudio(Path(name), &rate);
      EXPECT_GT(x.size(), static_cast<size_t>(2 * 3 * 60 * 48000));
      EXPECT_GT(Rms(x), 0.001);
    }
  }
}

}  // namespace
}  // namespace kestrafon
