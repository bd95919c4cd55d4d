// The roll-up on a busy machine's three days of raw traffic: how long each
// day-long write transaction holds the database (other writers wait at most
// their 5-second busy time-out), and the whole pass. And one hour of a flood
// (6 million flows, a database of about 1.8 GB): the longest a writer that
// commits every few milliseconds waits for the database while the roll-up
// runs, sliced as the agent runs it, beside the roll-up in one transaction.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/aggregate/aggregate.h"
#include "core/store/db.h"
#include "tools/reader-db/reader_db.h"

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

// One hour of a flood, not yet rolled up.
sorvanel_tools::reader_db::Scale flood_hour() {
  sorvanel_tools::reader_db::Scale scale;
  scale.hours = 1;
  scale.flows_per_hour = 6'000'000;
  scale.rows_per_flow = 2;
  return scale;
}

// Commits a one-row write transaction every 5 ms, as the store writer does
// under load, until stopped; keeps the longest wait for the database
// (across busy time-outs, each of which would drop the writer's batch).
class Writer {
 public:
  explicit Writer(const std::filesystem::path& db)
      : conn_(sorvanel_tools::reader_db::must(sqlite::Connection::open(db, SQLITE_OPEN_READWRITE), "writer")),
        thread_([this] { run(); }) {}
  ~Writer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // From the first try to the write lock; and to the end of the commit,
  // which takes in the log checkpoints this connection runs.
  double longest_lock_ms() const { return longest_lock_ms_; }
  double longest_ms() const { return longest_ms_; }
  int timed_out() const { return timed_out_; }

 private:
  void run() {
    for (std::int64_t i = 0; !stop_; ++i) {
      const auto start = std::chrono::steady_clock::now();
      while (!conn_.execute_batch("BEGIN IMMEDIATE")) {
        ++timed_out_;
        if (stop_) return;
      }
      longest_lock_ms_ = std::max(longest_lock_ms_, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - start).count());
      (void)conn_.execute_batch("INSERT INTO meta(key, value) VALUES ('bench:writer', " + std::to_string(i) +
                                ") ON CONFLICT(key) DO UPDATE SET value = excluded.value; COMMIT");
      longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  sqlite::Connection conn_;
  std::atomic<bool> stop_ = false;
  double longest_lock_ms_ = 0;
  double longest_ms_ = 0;
  int timed_out_ = 0;
  std::thread thread_;
};

// Argument 0: the whole hour in one write transaction (the baseline);
// 1: in slices, as the agent rolls up.
void BM_RollUpAFloodedHour(benchmark::State& state) {
  namespace rdb = sorvanel_tools::reader_db;
  const rdb::Scale scale = flood_hour();
  const auto cached = rdb::must(rdb::cached(SORVANEL_READER_DB_DIR, scale), "database");
  const auto db = cached.parent_path() / "rolled.db";
  const aggregate::Slicing slicing = state.range(0) == 0 ? aggregate::Slicing{0, {}} : aggregate::Slicing{};
  double longest = 0;
  double longest_lock = 0;
  int timed_out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
    std::filesystem::copy_file(cached, db, std::filesystem::copy_options::overwrite_existing);
    auto conn = rdb::must(sqlite::Connection::open(db, SQLITE_OPEN_READWRITE), "open");
    Writer writer(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.ResumeTiming();
    auto r = aggregate::run_at(conn, std::chrono::seconds(1), event::Timestamp{scale.end_ms + aggregate::kHourMs},
                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, slicing);
    state.PauseTiming();
    writer.stop();
    if (!r) state.SkipWithError(r.error().message.c_str());
    longest = std::max(longest, writer.longest_ms());
    longest_lock = std::max(longest_lock, writer.longest_lock_ms());
    timed_out += writer.timed_out();
    state.counters["hourly_rows"] = static_cast<double>(
        rdb::must(conn.query_int64("SELECT COUNT(*) FROM traffic_hourly"), "count").value_or(0));
    state.ResumeTiming();
  }
  state.counters["database_mb"] = static_cast<double>(std::filesystem::file_size(cached)) / 1e6;
  state.counters["writer_longest_lock_wait_ms"] = longest_lock;
  state.counters["writer_longest_commit_ms"] = longest;
  state.counters["writer_busy_timeouts"] = timed_out;
  std::filesystem::remove(db);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
}
BENCHMARK(BM_RollUpAFloodedHour)->ArgName("sliced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
