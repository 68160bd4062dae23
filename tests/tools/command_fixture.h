// The kestrafon command run as a user runs it, in a directory of the test's
// own: its exit status, what it printed, and the audio it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrafon {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // The process id keeps runs of the same test in other trees apart.
    dir_ = fs::path(::testing::TempDir()) / ("kestrafon_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // A failed test's files stay for a look.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  Outcome Run(const std::string& arguments) const { return RunShell(Tool() + " " + arguments + " </dev/null"); }

  // A shell command line (pipes, redirections, ulimit) and what it printed.
  Outcome RunShell(const std::string& script) const {
    const std::string out = Path("stdout.txt");
    const std::string err = Path("stderr.txt");
    const std::string command = "( " + script + " ) >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
  }

  static std::string Tool() { return KESTRAFON_TOOL; }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  static std::vector<float> ReadAudio(const std::string& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    // Read to the end: a FLAC stream written to a pipe does not know its length.
    std::vector<float> samples;
    std::vector<float> chunk(1 << 16);
    for (sf_count_t n; (n = sf_read_float(file, chunk.data(), static_cast<sf_count_t>(chunk.size()))) > 0;) {
      samples.insert(samples.end(), chunk.begin(), chunk.begin() + n);
    }
    sf_close(file);
    if (rate) *rate = info.samplerate;
    return samples;
  }

  // Files in the test directory other than the ones the test itself wrote.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) const {
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == "stdout.txt" || name == "stderr.txt") continue;
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
  }

  fs::path dir_;
};

inline double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

inline const std::string kDemo = std::string(KESTRAFON_SOURCE_DIR) + "/examples/demo";

}  // namespace kestrafon
