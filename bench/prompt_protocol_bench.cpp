// Reading and writing the queue message that carries the prompt's pending
// questions. The agent sends the whole queue again on every change, so a
// queue of ten questions with their icons must decode well within a frame.

#include <benchmark/benchmark.h>

#include <random>

#include "prompt/protocol.h"

namespace {

using namespace sorvanel_prompt::protocol;

// Icon bytes that compress like a real PNG does: not at all.
Bytes icon(std::mt19937& random, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Ten questions, each with a program icon and a site icon of about 60 KB.
ToPrompt busy_queue() {
  std::mt19937 random(10);
  ToPrompt queue;
  for (std::uint64_t id = 1; id <= 10; ++id) {
    Question q = Question::demo();
    q.id = id;
    q.app_icon = icon(random, 60'000);
    q.host_icon = icon(random, 60'000);
    if (id % 2 == 0) {
      q.kind = AppKind{.sites = {Site{.name = "a.example", .icon = std::nullopt},
                                 Site{.name = "b.example", .icon = std::nullopt}}};
    }
    queue.questions.push_back(std::move(q));
  }
  return queue;
}

void BM_DecodeBusyQueue(benchmark::State& state) {
  const std::string line = encode_to_prompt(busy_queue());
  for (auto _ : state) {
    auto queue = decode_to_prompt(line);
    if (!queue) state.SkipWithError(queue.error().c_str());
    benchmark::DoNotOptimize(queue);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeBusyQueue)->Unit(benchmark::kMillisecond);

void BM_EncodeBusyQueue(benchmark::State& state) {
  const ToPrompt queue = busy_queue();
  for (auto _ : state) {
    std::string line = encode_to_prompt(queue);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeBusyQueue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
