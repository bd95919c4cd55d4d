// Time of every Reader query the window app's pages make, per time window,
// on the traffic database of a busy machine (144,000 flows over 72 hours,
// about 10 million one-second traffic rows and their hourly roll-ups).
//
// The database is made once and kept beside the build (bench/reader-db/),
// made again when its generator changes; SORVANEL_READER_DB=small uses the
// small database instead. Each windowed benchmark also times, before and
// after its own iterations, a bare scan of the window's rows: every raw
// traffic row of the window joined to its flow plus the window's hourly
// rows. "bare_ms" is that scan's time and "x_bare" the query's time as a
// multiple of it, so that the ratio holds on a loaded machine. The map, the
// places, the top domains and the destinations report keep their hours'
// groups from one query to the next; their "/cold/" runs read them afresh
// each time, and their "/rolled/" runs keep the hours but not the windows'
// groups, as after the hourly rows change. A reader keeps what its
// timelines read; the timeline's "/cold/" runs are each the first query of
// a reader of its own, with no side connection kept either.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/query/reader.h"
#include "core/query/settled_rows.h"
#include "core/query/timeline_memo.h"
#include "tools/reader-db/reader_db.h"

namespace {

using namespace sorvanel_core;
using query::Filter;
using query::Reader;
using event::Timestamp;

namespace rdb = sorvanel_tools::reader_db;

using rdb::must;


rdb::Scale scale() {
  const char* size = std::getenv("SORVANEL_READER_DB");
  return size && std::string_view(size) == "small" ? rdb::Scale::small() : rdb::Scale::busy();
}

struct Fixture {
  rdb::Scale scale = ::scale();
  Reader reader;
  query::AppGroup busiest_app;
  report::Place busiest_domain;

  Fixture()
      : reader(must(Reader::open(must(rdb::cached(SORVANEL_READER_DB_DIR, scale), "database")),
                    "open")) {
    // Program 1 and the domain of host 1 carry the most traffic.
    auto& conn = reader.connection();
    auto group = conn.prepare("SELECT team_id, signing_id, path FROM apps WHERE id = 1");
    auto stmt = must(std::move(group), "prepare");
    must(stmt.step(), "step");
    auto [team, signing, path] =
        must(stmt.row<std::string, std::string, std::string>(), "program");
    busiest_app = query::AppGroup::of(team, signing, path);
    auto domain = must(conn.prepare("SELECT domain FROM hosts WHERE id = 1"), "prepare");
    must(domain.step(), "step");
    busiest_domain = report::Place::domain(must(domain.get<std::string>(0), "domain"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Span {
  const char* name;
  std::int64_t span_ms;
  std::uint64_t buckets;
};

// The windows of the pages, and the timeline's wider spans of each.
constexpr Span kWindows[] = {
    {"15m", 900'000, 60},     {"1h", 3'600'000, 60},       {"24h", 86'400'000, 24},
    {"7d", 604'800'000, 7},   {"30d", 2'592'000'000, 30},
};
constexpr Span kTimelineSpans[] = {
    {"15m/30m_180", 1'800'000, 180},    {"1h/2h_120", 7'200'000, 120},
    {"24h/48h_144", 172'800'000, 144},  {"7d/14d_112", 1'209'600'000, 112},
    {"30d/60d_120", 5'184'000'000, 120},
};


using Query = std::function<void(Fixture&, std::int64_t from, std::int64_t to,
                                 std::uint64_t buckets)>;

// What each iteration finds kept from the one before: everything, as on
// most refreshes; the hours but not the window's groups, as on the first
// refresh after an hour has been rolled up; nothing, as on the first load
// of a page.
enum class Kept { All, Hours, Nothing };

void run(benchmark::State& state, const Span& span, const Query& q, Kept kept = Kept::All) {
  Fixture& f = fixture();
  const std::int64_t to = f.scale.end_ms;
  const std::int64_t from = to - span.span_ms;
  double bare = rdb::bare_scan_ms(f.reader, from, to, span.buckets);
  double total_ms = 0;
  std::int64_t n = 0;
  // A refresh finds the query before it done: one query, untimed, first.
  if (kept == Kept::All) q(f, from, to, span.buckets);
  for (auto _ : state) {
    if (kept == Kept::Nothing) query::SettledRows::forget();
    if (kept == Kept::Hours) query::SettledRows::forget_windows();
    const auto start = std::chrono::steady_clock::now();
    q(f, from, to, span.buckets);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total_ms += s * 1000;
    ++n;
  }
  bare = (bare + rdb::bare_scan_ms(f.reader, from, to, span.buckets)) / 2;
  state.counters["bare_ms"] = bare;
  state.counters["x_bare"] = n > 0 && bare > 0 ? total_ms / static_cast<double>(n) / bare : 0;
}

// A query with no window of its own.
void run_plain(benchmark::State& state, const std::function<void(Fixture&)>& q) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    q(f);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

Filter app_filter(Fixture& f) { return Filter::of_app(f.busiest_app); }
Filter place_filter(Fixture& f) { return Filter::of_place(f.busiest_domain); }

template <typename T>
void keep(std::expected<T, sqlite::Error> r, const char* what) {
  benchmark::DoNotOptimize(must(std::move(r), what));
}

const std::vector<std::pair<std::string, Query>>& windowed() {
  static const std::vector<std::pair<std::string, Query>> queries = {
      {"app_traffic", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.app_traffic(Timestamp{from}, Timestamp{to}, b), "app_traffic");
       }},
      {"places", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.places(Timestamp{from}, Timestamp{to}, b), "places");
       }},
      {"top_domains", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.top_domains(Timestamp{from}, Timestamp{to}, b), "top_domains");
       }},
      {"map_traffic", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.map_traffic(Timestamp{from}, Timestamp{to}, b), "map_traffic");
       }},
      {"report/all", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.report(Filter::all(), Timestamp{from}, Timestamp{to}, b), "report");
       }},
      {"report/app", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.report(app_filter(f), Timestamp{from}, Timestamp{to}, b), "report");
       }},
      {"report/place", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.report(place_filter(f), Timestamp{from}, Timestamp{to}, b), "report");
       }},
      {"ports/app", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.ports(app_filter(f), Timestamp{from}, Timestamp{to}, b, 6), "ports");
       }},
      {"ports/place", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.ports(place_filter(f), Timestamp{from}, Timestamp{to}, b, 6), "ports");
       }},
      {"recent_flows/app", [](Fixture& f, auto from, auto, auto) {
         keep(f.reader.recent_flows(app_filter(f), Timestamp{from}, 15), "recent_flows");
       }},
      {"timeline", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.timeline({.from = from, .to = to, .buckets = b, .top = 8}), "timeline");
       }},
      {"timeline/app", [](Fixture& f, auto from, auto to, auto b) {
         keep(f.reader.timeline(
                  {.app = f.busiest_app, .from = from, .to = to, .buckets = b, .top = 8}),
              "timeline");
       }},
  };
  return queries;
}

void register_all() {
  for (const Span& span : kWindows) {
    for (const auto& [name, q] : windowed()) {
      benchmark::RegisterBenchmark(("BM_" + name + "/" + span.name).c_str(),
                                   [&span, &q](benchmark::State& s) { run(s, span, q); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2);
    }
  }
  // The queries that keep their hours' groups, without them and with the
  // hours alone.
  for (const Span& span : kWindows) {
    for (const auto& [name, q] : windowed()) {
      if (!name.starts_with("map_traffic") && !name.starts_with("report/") && name != "places" &&
          name != "top_domains") {
        continue;
      }
      for (const auto& [label, kept] : {std::pair{"/cold/", Kept::Nothing},
                                        std::pair{"/rolled/", Kept::Hours}}) {
        benchmark::RegisterBenchmark(("BM_" + name + label + span.name).c_str(),
                                     [&span, &q, kept](benchmark::State& s) { run(s, span, q, kept); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
      }
    }
  }
  for (const Span& span : kTimelineSpans) {
    const std::string name = "BM_timeline_wide/" + std::string(span.name);
    benchmark::RegisterBenchmark(name.c_str(), [&span](benchmark::State& s) {
      run(s, span, [](Fixture& f, auto from, auto to, auto b) {
        keep(f.reader.timeline({.from = from, .to = to, .buckets = b, .top = 8}), "timeline");
      });
    })->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
  }
  for (const Span& span : kTimelineSpans) {
    const std::string name = "BM_timeline_wide/cold/" + std::string(span.name);
    benchmark::RegisterBenchmark(name.c_str(), [&span](benchmark::State& s) {
      Fixture& f = fixture();
      const std::int64_t to = f.scale.end_ms;
      const std::int64_t from = to - span.span_ms;
      double total_ms = 0;
      std::int64_t n = 0;
      for (auto _ : s) {
        query::SideReads::forget();
        auto fresh = must(Reader::open(must(rdb::cached(SORVANEL_READER_DB_DIR, f.scale), "database")), "open");
        const auto start = std::chrono::steady_clock::now();
        keep(fresh.timeline({.from = from, .to = to, .buckets = span.buckets, .top = 8}), "timeline");
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.SetIterationTime(secs);
        total_ms += secs * 1000;
        ++n;
      }
      const double bare = rdb::bare_scan_ms(f.reader, from, to, span.buckets);
      s.counters["bare_ms"] = bare;
      s.counters["x_bare"] = n > 0 && bare > 0 ? total_ms / static_cast<double>(n) / bare : 0;
    })->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
  }
  const auto plain = [](const char* name, std::function<void(Fixture&)> q) {
    benchmark::RegisterBenchmark(name, [q](benchmark::State& s) { run_plain(s, q); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  };
  plain("BM_destination_seen/all",
        [](Fixture& f) { keep(f.reader.destination_seen(std::nullopt), "destination_seen"); });
  plain("BM_destination_seen/place", [](Fixture& f) {
    keep(f.reader.destination_seen(f.busiest_domain), "destination_seen");
  });
  plain("BM_apps_seen", [](Fixture& f) { keep(f.reader.apps_seen(), "apps_seen"); });
  plain("BM_app_identities", [](Fixture& f) { keep(f.reader.app_identities(), "identities"); });
  plain("BM_recent_rate/app", [](Fixture& f) {
    keep(f.reader.recent_rate(app_filter(f), Timestamp{f.scale.end_ms - 300'000}, 5'000, 60),
         "recent_rate");
  });
  plain("BM_recent_rate/place", [](Fixture& f) {
    keep(f.reader.recent_rate(place_filter(f), Timestamp{f.scale.end_ms - 300'000}, 5'000, 60),
         "recent_rate");
  });
  plain("BM_map_traffic/live", [](Fixture& f) {
    keep(f.reader.map_traffic(Timestamp{f.scale.end_ms - 10'000}, Timestamp{f.scale.end_ms}, 1),
         "map_traffic");
  });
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
