// Time of every page's load (load_page with its fan-out threads on the
// three pooled readers, the website icons and identities included) per time
// window, on the traffic database of a busy machine that bench/reader uses
// (about 10 million one-second traffic rows over 72 hours). Each benchmark
// also times, before and after its own iterations, a bare scan of the
// window's rows; "bare_ms" is that scan's time and "x_bare" the load's time
// as a multiple of it. Loads after the first find the hours' groups the one
// before kept; the "/first/" runs find none, as a page's first load does.
// The "/after_apps" runs of the Overview load it after the Applications
// page of the same window, as a switch between them does: the hours' groups
// are kept, what a report made of them is not, and the memory freed since is
// handed back to the system, as the window app does once a page is drawn.
// The 7- and 30-day loads run twice: as the window app runs them, with the
// idle read connections letting go of their mappings of the file between
// loads, and "/mappings_kept" with them keeping their mappings, as before.
// "cpu_ms" is the processor time of one load, its fan-out and side threads
// included (the process's whole time while it runs, which a busy machine
// moves less than the load's wall time). "kept_mb" is what the settled
// hours' cache holds after the loads, as its bound counts it.
// SORVANEL_READER_DB=small uses the small database.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/query/reader.h"
#include "core/query/settled_rows.h"
#include "tools/reader-db/reader_db.h"
#include "ui/load/page_load.h"

namespace {

using namespace sorvanel_core;
using event::Timestamp;
using query::Reader;
using Sorvanel::load::LoadContext;
using Sorvanel::load::ReaderPool;
using Sorvanel::state::Page;
using Sorvanel::state::TimeWindow;

namespace rdb = sorvanel_tools::reader_db;

using rdb::must;

rdb::Scale scale() {
  const char* size = std::getenv("SORVANEL_READER_DB");
  return size && std::string_view(size) == "small" ? rdb::Scale::small() : rdb::Scale::busy();
}

struct Fixture {
  rdb::Scale scale = ::scale();
  std::filesystem::path path = must(rdb::cached(SORVANEL_READER_DB_DIR, scale), "database");
  Reader reader = must(Reader::open(path), "open");
  ReaderPool pool{path};
  std::atomic<std::uint64_t> counter{0};
  // The last moment of the recorded history.
  LoadContext context{[end = scale.end_ms] { return Timestamp{end - 1}; }, {}};
  Page busiest_app;
  Page busiest_domain;

  Fixture() {
    auto& conn = reader.connection();
    auto stmt = must(conn.prepare("SELECT team_id, signing_id, path FROM apps WHERE id = 1"), "prepare");
    must(stmt.step(), "step");
    auto [team, signing, app_path] = must(stmt.row<std::string, std::string, std::string>(), "program");
    busiest_app = Page::app_page(query::AppGroup::of(team, signing, app_path).text);
    auto domain = must(conn.prepare("SELECT domain FROM hosts WHERE id = 1"), "prepare");
    must(domain.step(), "step");
    busiest_domain = Page::destination(report::Place::domain(must(domain.get<std::string>(0), "domain")));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Milliseconds of one bare scan of the window's rows.
double bare_scan_ms(Reader& reader, const Sorvanel::state::TimeRange& range) {
  return rdb::bare_scan_ms(reader, range.start_ms, range.end_ms, range.buckets);
}

// The processor time of the whole process so far, in milliseconds.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

enum class Before : std::uint8_t { Itself, Nothing, AppsPage };

void run(benchmark::State& state, const Page& page, TimeWindow window, Before before, bool mappings_kept) {
  const bool first = before == Before::Nothing;
  Fixture& f = fixture();
  query::set_idle_mappings_kept(mappings_kept);
  const auto range = Sorvanel::state::range(window, f.context.now());
  double bare = bare_scan_ms(f.reader, range);
  double total_ms = 0;
  double cpu_ms = 0;
  std::int64_t n = 0;
  // A refresh finds the load before it done: one load, untimed, first.
  if (before == Before::Itself) {
    (void)Sorvanel::load::load_page(page, window, f.counter.fetch_add(1) + 1, f.counter, f.pool,
                                    f.context);
  }
  for (auto _ : state) {
    if (first) query::SettledRows::forget();
    if (before == Before::AppsPage) {
      query::SettledRows::forget_windows();
      (void)Sorvanel::load::load_page(Page::of(Page::Kind::Apps), window, f.counter.fetch_add(1) + 1, f.counter,
                                      f.pool, f.context);
      // The window app hands the memory its allocator keeps freed back to
      // the system once a page newly shown is drawn: the Overview's load
      // then takes its memory from the system anew.
      sorvanel_core::memory::give_back_freed_memory();
    }
    const std::uint64_t generation = f.counter.fetch_add(1) + 1;
    const double cpu_start = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto result = Sorvanel::load::load_page(page, window, generation, f.counter, f.pool, f.context);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_ms += process_cpu_ms() - cpu_start;
    if (const auto* error = std::get_if<Sorvanel::load::Error>(&result)) {
      state.SkipWithError(error->message.c_str());
      break;
    }
    if (!std::holds_alternative<Sorvanel::load::Loaded>(result)) {
      state.SkipWithError("the load was skipped");
      break;
    }
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(s);
    total_ms += s * 1000;
    ++n;
  }
  query::set_idle_mappings_kept(false);
  bare = (bare + bare_scan_ms(f.reader, range)) / 2;
  state.counters["bare_ms"] = bare;
  state.counters["x_bare"] = n > 0 && bare > 0 ? total_ms / static_cast<double>(n) / bare : 0;
  state.counters["cpu_ms"] = n > 0 ? cpu_ms / static_cast<double>(n) : 0;
  // What the reader keeps between loads, as its bound counts it.
  state.counters["kept_mb"] = static_cast<double>(query::SettledRows::kept_bytes()) / 1e6;
}

void register_all() {
  // Every window of the history: 15m, 1h, 24h, 7d and 30d.
  constexpr TimeWindow kWindows[] = {TimeWindow::FifteenMinutes, TimeWindow::Hour, TimeWindow::Day,
                                     TimeWindow::Week, TimeWindow::Month};
  const auto add = [](const std::string& name, std::function<Page()> page, TimeWindow window) {
    for (const bool first : {false, true}) {
      // The windows shorter than a day read few hours either way.
      if (first && (window == TimeWindow::FifteenMinutes || window == TimeWindow::Hour ||
                    window == TimeWindow::Live)) {
        continue;
      }
      // The long windows also as they ran with idle connections keeping
      // their mappings of the file, beside the same loads releasing them.
      const bool long_window = window == TimeWindow::Week || window == TimeWindow::Month;
      for (const bool kept : {false, true}) {
        if (kept && !long_window) continue;
        const std::string label = (first ? name + "/first" : name) + (kept ? "/mappings_kept" : "");
        benchmark::RegisterBenchmark(label.c_str(),
                                     [page, window, first, kept](benchmark::State& s) {
                                       run(s, page(), window, first ? Before::Nothing : Before::Itself, kept);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
      }
    }
  };
  for (const TimeWindow window : kWindows) {
    const std::string suffix = "/" + std::string(short_text(window));
    add("BM_overview" + suffix, [] { return Page{}; }, window);
    if (window == TimeWindow::Week || window == TimeWindow::Month) {
      const std::string label = "BM_overview" + suffix + "/after_apps";
      benchmark::RegisterBenchmark(label.c_str(),
                                   [window](benchmark::State& s) { run(s, Page{}, window, Before::AppsPage, false); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2);
    }
    add("BM_apps" + suffix, [] { return Page::of(Page::Kind::Apps); }, window);
    add("BM_app" + suffix, [] { return fixture().busiest_app; }, window);
    add("BM_destinations" + suffix, [] { return Page::of(Page::Kind::Destinations); }, window);
    add("BM_destination" + suffix, [] { return fixture().busiest_domain; }, window);
    add("BM_map" + suffix, [] { return Page::of(Page::Kind::WorldMap); }, window);
  }
  add("BM_map/Live", [] { return Page::of(Page::Kind::WorldMap); }, TimeWindow::Live);
}

}  // namespace

int main(int argc, char** argv) {
  // As the window app does.
  Sorvanel::load::keep_freed_memory();
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
