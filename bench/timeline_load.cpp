// Time of the timeline's query job (the chart query and, beside it on a
// second reader, the overview query, as a forced refresh runs them) per
// preset window on the traffic database of a busy machine that bench/reader
// uses (about 10 million one-second traffic rows over 72 hours), for a
// 900 px chart. Each benchmark also times, before and after its own
// iterations, a bare scan of the chart plan's rows; "bare_ms" is that
// scan's time and "x_bare" the job's time as a multiple of it. A reader
// keeps what its timelines read between queries, so the iterations after
// the first read little; "first_ms" is the first job on readers of their
// own, that keep nothing yet, as when the page is opened again, and
// "cold_ms" the same before it with no side connection kept either, as when
// the page is first opened.
// SORVANEL_READER_DB=small uses the small database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/memory.h"
#include "core/query/reader.h"
#include "core/query/timeline_memo.h"
#include "tools/reader-db/reader_db.h"
#include "ui/timeline/ranges.h"
#include "ui/timeline/view.h"

namespace {

using namespace sorvanel_core;
using event::Timestamp;
using query::Reader;
using Sorvanel::state::TimeWindow;
namespace tl = Sorvanel::timeline;
namespace view = Sorvanel::views::timeline;
namespace rdb = sorvanel_tools::reader_db;

constexpr float kChartWidth = 900;

rdb::Scale scale() {
  const char* size = std::getenv("SORVANEL_READER_DB");
  return size && std::string_view(size) == "small" ? rdb::Scale::small() : rdb::Scale::busy();
}

struct Fixture {
  rdb::Scale scale = ::scale();
  std::filesystem::path path = rdb::must(rdb::cached(SORVANEL_READER_DB_DIR, scale), "database");
  Reader reader = rdb::must(Reader::open(path), "open");
  Sorvanel::load::ReaderPool pool{path};
  std::atomic<std::uint64_t> generation{0};
  // The last moment of the recorded history.
  Timestamp now{scale.end_ms - 1};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The two queries a forced refresh of a fresh view starts for the window.
struct Job {
  view::TimelineQuery chart;
  view::TimelineQuery overview;
  std::int64_t overview_width = 0;
};

Job plan(TimeWindow window, Timestamp now) {
  const tl::Range range = tl::window_range(window, now);
  const tl::Range visible = tl::normalise_range(range, tl::RangeAnchor::Centre, now);
  const tl::BucketPlan chart =
      tl::plan_buckets(visible.start, visible.end, now, std::nullopt, static_cast<double>(kChartWidth / 14.0f), 0.5);
  const double w = std::max(3.0 * static_cast<double>(range.end - range.start), 1'200'000.0);
  const double c = (static_cast<double>(range.start) + static_cast<double>(range.end)) / 2;
  const tl::Range span = tl::overview_span_for(now, {c - w / 2, c + w / 2});
  const tl::BucketPlan overview = tl::plan_buckets(
      span.start, span.end, now, std::nullopt,
      static_cast<double>(span.end - span.start) / w * static_cast<double>(kChartWidth / 6.0f), 0.0);
  return {{std::nullopt, chart.start, chart.end, static_cast<std::uint64_t>(chart.count), 8, view::Metric::Total},
          {std::nullopt, overview.start, overview.end, static_cast<std::uint64_t>(overview.count), 0,
           view::Metric::Total},
          overview.width()};
}

void run(benchmark::State& state, TimeWindow window) {
  Fixture& f = fixture();
  const Job job = plan(window, f.now);
  const auto bare_scan = [&] { return rdb::bare_scan_ms(f.reader, job.chart.from, job.chart.to, job.chart.buckets); };
  double bare = bare_scan();
  // The first job on readers of their own.
  const auto first_job = [&]() -> std::optional<double> {
    Sorvanel::load::ReaderPool fresh{f.path};
    std::atomic<std::uint64_t> generation{1};
    const auto start = std::chrono::steady_clock::now();
    auto result = view::run_query(job.chart, job.overview, job.overview_width, fresh, generation, 1);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!std::holds_alternative<view::QueryData>(result)) return std::nullopt;
    return ms;
  };
  query::SideReads::forget();
  const auto cold_ms = first_job();
  const auto first_ms = first_job();
  if (!cold_ms || !first_ms) {
    state.SkipWithError("the first job returned no data");
    return;
  }
  // The readers the iterations use have kept what this window reads.
  view::run_query(job.chart, job.overview, job.overview_width, f.pool, f.generation, f.generation.fetch_add(1) + 1);
  double total_ms = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::uint64_t generation = f.generation.fetch_add(1) + 1;
    const auto start = std::chrono::steady_clock::now();
    auto result = view::run_query(job.chart, job.overview, job.overview_width, f.pool, f.generation, generation);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const auto* error = std::get_if<Sorvanel::load::Error>(&result)) {
      state.SkipWithError(error->message.c_str());
      break;
    }
    if (!std::holds_alternative<view::QueryData>(result)) {
      state.SkipWithError("the job returned no data");
      break;
    }
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(s);
    total_ms += s * 1000;
    ++n;
  }
  bare = (bare + bare_scan()) / 2;
  state.counters["bare_ms"] = bare;
  state.counters["first_ms"] = *first_ms;
  state.counters["cold_ms"] = *cold_ms;
  state.counters["x_bare"] = n > 0 && bare > 0 ? total_ms / static_cast<double>(n) / bare : 0;
  state.counters["buckets"] = static_cast<double>(job.chart.buckets);
  state.counters["overview_buckets"] = static_cast<double>(job.overview.buckets);
  state.counters["overview_h"] = static_cast<double>(job.overview.to - job.overview.from) / 3.6e6;
  state.counters["chart_h"] = static_cast<double>(job.chart.to - job.chart.from) / 3.6e6;
}

void register_all() {
  // Every window of the history: 15m, 1h, 24h, 7d and 30d.
  constexpr TimeWindow kWindows[] = {TimeWindow::FifteenMinutes, TimeWindow::Hour, TimeWindow::Day,
                                     TimeWindow::Week, TimeWindow::Month};
  for (const TimeWindow window : kWindows) {
    benchmark::RegisterBenchmark(("BM_timeline/" + std::string(short_text(window))).c_str(),
                                 [window](benchmark::State& s) { run(s, window); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the window app does.
  sorvanel_core::memory::keep_freed_memory();
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
