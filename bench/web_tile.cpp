// Turning a downloaded web icon into its tile. A picture whose few visible
// pixels sit on a wide transparent canvas costs about what those pixels
// cost, not what a canvas of the same size full of content costs; the
// full canvas runs beside it as the baseline.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "agent/icons/image.h"
#include "agent/icons/picture.h"

namespace {

using sorvanel_agent::icons::image::Rgba;

constexpr std::uint32_t kCanvas = 2048;

// A white 48 x 48 square in the middle of a canvas that is transparent
// (`full` false) or opaque grey all over.
std::vector<std::uint8_t> canvas_png(bool full) {
  Rgba picture = Rgba::filled(kCanvas, kCanvas, 90, 90, 90, full ? 255 : 0);
  for (std::uint32_t y = 1000; y < 1048; ++y) {
    for (std::uint32_t x = 1000; x < 1048; ++x) {
      std::uint8_t* p = picture.at(x, y);
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  return sorvanel_agent::icons::image::encode_png(picture).value();
}

void run(benchmark::State& state, bool full) {
  const std::vector<std::uint8_t> png = canvas_png(full);
  for (auto _ : state) {
    auto tile = sorvanel_agent::icons::picture::web_tile(png);
    if (!tile) state.SkipWithError("no tile");
    benchmark::DoNotOptimize(tile);
  }
}

void BM_WebTileSquareOnEmptyCanvas(benchmark::State& state) { run(state, false); }
void BM_WebTileFullCanvasBaseline(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_WebTileSquareOnEmptyCanvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebTileFullCanvasBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
