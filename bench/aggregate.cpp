// The roll-up on a busy machine's three days of raw traffic: how long each
// day-long write transaction holds the database (other writers wait at most
// their 5-second busy time-out), and the whole pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/aggregate/aggregate.h"
#include "core/store/db.h"

namespace {

using namespace sorvanel_core;
constexpr std::int64_t kStart = 1'700'006'400'000;
constexpr std::int64_t kHours = 72;

// One new flow a second for three days across 200 programs and 5,000
// destinations, each reporting every five seconds for 30 seconds.
void fill(sqlite::Connection& conn) {
  auto check = [](auto r) {
    if (!r) {
      std::fprintf(stderr, "fixture: %s\n", r.error().message.c_str());
      std::exit(1);
    }
  };
  check(conn.execute_batch(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
      " INSERT INTO apps(id, team_id, signing_id, path) SELECT i, 'T' || i, 's', '/usr/bin/p' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
      " INSERT INTO hosts(id, name, domain) SELECT i, 'h' || i || '.example.com', 'example.com' FROM n;"
      "COMMIT;"));
  const std::string flows =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kHours * 3600 - 1) +
      ") INSERT INTO flows(id, app_id, host_id, port, protocol, direction, started_ms, ended_ms,"
      " bytes_in, bytes_out, host_source, verdict) SELECT i + 1, i % 200 + 1, i % 5000 + 1, 443, 6, 2, " +
      std::to_string(kStart) + " + i * 1000, " + std::to_string(kStart) +
      " + i * 1000 + 30000, 0, 0, 'observed', 'allow' FROM n;";
  const std::string traffic =
      "WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 6)"
      " INSERT INTO traffic(flow_id, time_ms, bytes_in, bytes_out)"
      " SELECT f.id, f.started_ms + k.j * 5000, 20000, 2000 FROM flows f, k;";
  check(conn.execute_batch("BEGIN;" + flows + traffic + "COMMIT;"));
}

void BM_RollUpThreeDays(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("sorvanel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto db = dir / "sorvanel.db";
  {
    auto store = store::db::Store::open(db);
    if (!store) {
      state.SkipWithError(store.error().message.c_str());
      return;
    }
    fill(store->conn);
  }
  const auto base = dir / "base.db";
  std::filesystem::copy_file(db, base);
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(base, db, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(dir / "sorvanel.db-wal");
    auto store = store::db::Store::open(db);
    state.ResumeTiming();
    auto last = std::chrono::steady_clock::now();
    auto r = aggregate::run_at(store->conn, std::chrono::milliseconds(0),
                               event::Timestamp{kStart + (kHours + 1) * aggregate::kHourMs},
                               [&](std::chrono::milliseconds) {
                                 const auto now = std::chrono::steady_clock::now();
                                 longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                                 last = now;
                               });
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.counters["longest_chunk_ms"] = longest;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RollUpThreeDays)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
