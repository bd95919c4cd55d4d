// One frame of the flame at the prompt's size (600 x 564 points at one pixel
// per point) against a pass that only clears the same texture, both drawn
// and waited for with Mesa's software OpenGL on a private X server, in the
// same run. The difference is what the fire's shader costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "fire/layer.h"
#include "fire/motion.h"
#include "fire/renderer.h"
#include "fire/tests/xvfb.h"

namespace {

namespace fire = sorvanel_fire;

constexpr float kWidth = 600;
constexpr float kHeight = 564;
const fire::motion::CardFrame kCard{150, 170, 300, 244, 26};

fire::renderer::Renderer* g_renderer = nullptr;

void BM_FireFrame(benchmark::State& state) {
  const auto first = fire::motion::first_uniforms(kCard, 1, kWidth, kHeight, 1);
  fire::motion::State motion;
  g_renderer->make_current();
  float seconds = 1;
  int slot = 0;
  for (auto _ : state) {
    g_renderer->frame(slot, fire::motion::frame_uniforms(first, motion, seconds));
    seconds += 1.0f / 60;
    slot = (slot + 1) % fire::renderer::kSlots;
  }
  g_renderer->done_current();
}
BENCHMARK(BM_FireFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearOnly(benchmark::State& state) {
  g_renderer->make_current();
  int slot = 0;
  for (auto _ : state) {
    g_renderer->clear(slot);
    slot = (slot + 1) % fire::renderer::kSlots;
  }
  g_renderer->done_current();
}
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  const QByteArray home_path = home.path().toLocal8Bit();
  ::setenv("HOME", home_path.constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", home_path.constData(), 1);
  fire::testing::Xvfb server;
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  fire::layer::share_contexts();
  QGuiApplication app(argc, argv);
  const auto surface = fire::renderer::make_surface();
  auto made = fire::renderer::Renderer::create(surface.get(), QSize(static_cast<int>(kWidth), static_cast<int>(kHeight)));
  if (!made) {
    std::fprintf(stderr, "no fire: %s\n", made.error().c_str());
    return 1;
  }
  g_renderer = made->get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made->reset();
  return 0;
}
