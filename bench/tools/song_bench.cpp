// Reading songs: the time to load N one-row patterns, played in order,
// should grow with N, not N squared.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/songs/song.h"

namespace {

std::string ManyPatterns(int64_t count) {
  std::string text = "tracks 1\n";
  std::string order = "order";
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i);
    text += "pattern " + name + "\nA-5 80\n";
    order += " " + name;
  }
  return text + order + "\n";
}

void BM_ParseOneRowPatterns(benchmark::State& state) {
  const std::string text = ManyPatterns(state.range(0));
  const kestrafon::songs::ParameterTable table;
  for (auto _ : state) {
    auto song = kestrafon::songs::ParseSong(text, "many.txt", table);
    benchmark::DoNotOptimize(song);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseOneRowPatterns)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
