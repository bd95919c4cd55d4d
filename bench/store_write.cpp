// Events per second through Store::write: mixed batches (new flows with
// their verdicts and server names, byte reports, closes, DNS answers with
// several addresses) on a database that already holds 72 hours of traffic
// of a busy machine. The limit it is measured against, in the same run, is
// plain inserts of traffic rows into the same table, one transaction per
// batch; the mixed benchmark reports its rate as a fraction of that.
//
// The writer thread gathers a second of events per batch, so under a load
// of 50,000 events a second its batches hold 50,000; the 5,000 case is a
// lighter load. BM_WriterThreadSustained offers the writer thread 50,000
// events a second for a while and reports the rate at which they were
// saved (over the whole run with its drain, and over the offer's last two
// thirds alone), how far the writer was behind when the offer ended and
// the largest backlog it had. A writer that keeps up is at most its
// batch's second and one write behind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/writer_thread.h"
#include "core/writer_event.h"

namespace {

using namespace sorvanel_core;
using event::Event;
using event::Timestamp;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr int kHistoryHours = 72;
// A busy machine: a new flow every second, each reporting its bytes six
// times; 60 programs, 4,000 host names, 6,000 addresses.
constexpr int kFlowsPerSecond = 1;
constexpr int kReportsPerFlow = 6;
constexpr int kApps = 60;
constexpr int kHosts = 4000;
constexpr int kAddrs = 6000;

std::string host_name(int i) {
  return "h" + std::to_string(i) + ".site" + std::to_string(i % 800) + ".com";
}

net::IpAddr address(int i) {
  const auto n = static_cast<std::uint32_t>(0x5DB80000u + static_cast<std::uint32_t>(i) * 7u);
  return net::IpAddr::v4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

event::AppKey app_key(int i) {
  return {.team_id = "TEAM" + std::to_string(i % 17),
          .signing_id = "com.example.app" + std::to_string(i),
          .path = "/Applications/App" + std::to_string(i) + ".app/Contents/MacOS/App"};
}

void must(const std::expected<void, sqlite::Error>& r) {
  if (!r) {
    std::fprintf(stderr, "fixture: %s\n", r.error().message.c_str());
    std::abort();
  }
}

// The database with 72 hours of history ending now, built once per run.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path db;
  std::int64_t end_ms = 0;

  Fixture() {
    // In the system's temporary folder (TMPDIR when set).
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvanel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    db = dir / "sorvanel.db";
    end_ms = Timestamp::now().ms;
    auto store = store::db::Store::open(db);
    if (!store) std::abort();
    auto& conn = store->conn;
    std::mt19937 rng(7);
    must(conn.execute_batch("BEGIN IMMEDIATE"));
    for (int i = 0; i < kApps; ++i) {
      const auto k = app_key(i);
      auto s =
          conn.prepare("INSERT INTO apps (team_id, signing_id, path, apple) VALUES (?1, ?2, ?3, 0)")
              .value();
      must(s.bind_all(*k.team_id, *k.signing_id, *k.path));
      must(s.run());
    }
    {
      auto s = conn.prepare("INSERT INTO hosts (name, domain) VALUES (?1, ?2)").value();
      for (int i = 0; i < kHosts; ++i) {
        must(s.bind_all(host_name(i), "site" + std::to_string(i % 800) + ".com"));
        must(s.run());
        s.reset();
      }
    }
    {
      auto s = conn.prepare("INSERT INTO ips (addr) VALUES (?1)").value();
      for (int i = 0; i < kAddrs; ++i) {
        must(s.bind_all(address(i).bytes()));
        must(s.run());
        s.reset();
      }
    }
    const std::int64_t start = end_ms - kHistoryHours * kHourMs;
    auto flow =
        conn.prepare(
                "INSERT INTO flows (app_id, ip_id, host_id, pid, port, protocol, direction, "
                "started_ms, ended_ms, bytes_in, bytes_out, host_source, verdict) VALUES "
                "(?1, ?2, ?3, 1000, 443, 6, 2, ?4, ?5, ?6, ?7, ?8, 'allow')")
            .value();
    auto traffic = conn.prepare("INSERT INTO traffic VALUES (?1, ?2, ?3, ?4)").value();
    const std::int64_t flows = std::int64_t{kHistoryHours} * 3600 * kFlowsPerSecond;
    for (std::int64_t f = 0; f < flows; ++f) {
      const std::int64_t t = start + f * 1000 / kFlowsPerSecond;
      const int ip = static_cast<int>(rng() % kAddrs);
      const bool named = rng() % 4 != 0;
      const std::optional<std::int64_t> host =
          named ? std::optional<std::int64_t>(ip % kHosts + 1) : std::nullopt;
      must(flow.bind_all(static_cast<std::int64_t>(rng() % kApps + 1), std::int64_t{ip + 1}, host,
                         t, t + kReportsPerFlow * 5000, std::int64_t{60'000}, std::int64_t{6'000},
                         named ? "observed" : "unknown"));
      must(flow.run());
      flow.reset();
      const std::int64_t id = sqlite3_last_insert_rowid(conn.handle());
      for (int r = 1; r <= kReportsPerFlow; ++r) {
        must(traffic.bind_all(id, t + r * 5000, std::int64_t{10'000}, std::int64_t{1'000}));
        must(traffic.run());
        traffic.reset();
      }
    }
    {
      auto s = conn.prepare("INSERT INTO resolutions VALUES (?1, ?2, ?3)").value();
      for (int i = 0; i < kAddrs; ++i) {
        must(s.bind_all(std::int64_t{i + 1}, std::int64_t{i % kHosts + 1},
                        end_ms - static_cast<std::int64_t>(rng() % (2 * kHourMs))));
        must(s.run());
        s.reset();
      }
    }
    must(conn.execute_batch(
        "INSERT INTO destinations SELECT 'internet', 'name', domain, MIN(f.started_ms), "
        "MAX(f.started_ms) FROM flows f JOIN hosts h ON h.id = f.host_id GROUP BY domain"));
    must(conn.execute_batch("COMMIT"));
  }

  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The agent's events as a busy machine makes them, continuing from the end
// of the history at 50,000 events per second.
class EventStream {
 public:
  explicit EventStream(std::int64_t start_ms) : now_us_(start_ms * 1000) {}

  std::vector<Event> batch(std::size_t n) {
    std::vector<Event> out;
    out.reserve(n);
    while (out.size() < n) step(out);
    return out;
  }

 private:
  struct Open {
    event::FlowUuid id;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    int reports = 0;
  };

  Timestamp tick() {
    now_us_ += 20;
    return Timestamp{now_us_ / 1000};
  }

  event::FlowUuid next_id() {
    event::FlowUuid id;
    ++serial_;
    for (int i = 0; i < 8; ++i)
      id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial_ >> (8 * i));
    return id;
  }

  void step(std::vector<Event>& out) {
    const auto roll = rng_() % 100;
    if (roll < 14 || open_.size() < 200) {
      const int ip = static_cast<int>(rng_() % kAddrs);
      event::NewFlow n{.protocol = rules::types::Protocol::tcp(),
                       .id = next_id(),
                       .app = app_key(static_cast<int>(rng_() % kApps)),
                       .apple = false,
                       .pid = 1000,
                       .remote = address(ip),
                       .host = std::nullopt,
                       .port = 443,
                       .direction = event::Direction::Outbound,
                       .time = tick()};
      if (rng_() % 10 < 6) n.host = host_name(ip % kHosts);
      const auto id = n.id;
      out.emplace_back(event::FlowNew{std::move(n)});
      out.emplace_back(event::Verdict{id, std::nullopt, rules::types::Action::Allow, tick()});
      const auto extra = rng_() % 100;
      if (extra < 30) {
        out.emplace_back(event::Named{id, host_name(static_cast<int>(rng_() % kHosts)), tick()});
      } else if (extra < 35) {
        out.emplace_back(event::Nameless{id, tick()});
      }
      open_.push_back(Open{id, 0, 0, 0});
    } else if (roll < 22) {
      event::Dns d{{}, tick()};
      for (int a = 0; a < 3; ++a) {
        const int ip = static_cast<int>(rng_() % kAddrs);
        d.answers.push_back({host_name(ip % kHosts), 300, address(ip)});
      }
      out.emplace_back(std::move(d));
    } else {
      const std::size_t k = rng_() % open_.size();
      Open& o = open_[k];
      o.in += 1 + rng_() % 50'000;
      o.out += rng_() % 5'000;
      event::ByteCounts c{o.id, tick(), o.in, o.out, std::nullopt};
      if (++o.reports >= kReportsPerFlow) {
        out.emplace_back(event::Closed{std::move(c)});
        open_[k] = open_.back();
        open_.pop_back();
      } else {
        out.emplace_back(event::Stats{std::move(c)});
      }
    }
  }

  std::mt19937 rng_{11};
  std::int64_t now_us_;
  std::uint64_t serial_ = 0;
  std::vector<Open> open_;
};

// Plain-insert rates by batch size, for the ratio.
std::map<std::int64_t, double> g_plain_rows_per_second;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_PlainTrafficInserts(benchmark::State& state) {
  auto store = store::db::Store::open(fixture().db).value();
  const auto rows = static_cast<std::int64_t>(state.range(0));
  std::int64_t flow_id = 1;
  std::int64_t t = fixture().end_ms;
  double busy = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = sqlite::run_in_transaction(
        store.conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, sqlite::Error> {
          for (std::int64_t i = 0; i < rows; ++i) {
            auto s = store.conn.cached(
                "INSERT INTO traffic (flow_id, time_ms, bytes_in, bytes_out) VALUES (?1, ?2, ?3, "
                "?4)");
            if (!s) return std::unexpected(s.error());
            if (auto b = (*s)->bind_all(flow_id, t, std::int64_t{1500}, std::int64_t{100}); !b)
              return b;
            if (auto x = (*s)->run(); !x) return x;
            flow_id = flow_id % 250'000 + 1;
            ++t;
          }
          return {};
        });
    const double took = seconds_since(start);
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.SetIterationTime(took);
    busy += took;
    total += rows;
  }
  state.SetItemsProcessed(total);
  const double rate = static_cast<double>(total) / busy;
  g_plain_rows_per_second[rows] = rate;
  state.counters["rows_per_s"] = rate;
}

void BM_MixedBatches(benchmark::State& state) {
  auto store = store::db::Store::open(fixture().db).value();
  EventStream stream(fixture().end_ms);
  const auto n = static_cast<std::size_t>(state.range(0));
  // Warm the caches and the open flows as a running agent has them.
  for (int i = 0; i < 3; ++i) {
    if (!store.write(stream.batch(n))) std::abort();
  }
  double busy = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto batch = stream.batch(n);
    const auto start = std::chrono::steady_clock::now();
    auto r = store.write(batch);
    const double took = seconds_since(start);
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.SetIterationTime(took);
    busy += took;
    total += static_cast<std::int64_t>(batch.size());
  }
  state.SetItemsProcessed(total);
  const double rate = static_cast<double>(total) / busy;
  state.counters["events_per_s"] = rate;
  if (const auto it = g_plain_rows_per_second.find(state.range(0));
      it != g_plain_rows_per_second.end()) {
    state.counters["of_plain_inserts"] = rate / it->second;
  }
}

// Offers the writer thread state.range(0) events a second for
// state.range(1) seconds, paced by the wall clock in slices of 10 ms.
void BM_WriterThreadSustained(benchmark::State& state) {
  const auto per_second = state.range(0);
  const auto seconds = state.range(1);
  constexpr std::int64_t kSlicesPerSecond = 100;
  const auto per_slice = static_cast<std::size_t>(per_second / kSlicesPerSecond);
  EventStream stream(fixture().end_ms + 3'600'000);
  for (auto _ : state) {
    auto saved = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto sender = store::spawn_writer(fixture().db, saved, dropped);
    if (!sender) {
      state.SkipWithError(sender.error().message.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    // The saved rate once the writer has settled (after the first third of
    // the offer), and the largest backlog of the whole offer.
    const std::int64_t settled_slice = seconds * kSlicesPerSecond / 3;
    std::uint64_t saved_when_settled = 0;
    double settled_at = 0;
    std::uint64_t most_behind = 0;
    for (std::int64_t slice = 0; slice < seconds * kSlicesPerSecond; ++slice) {
      if (slice == settled_slice) {
        saved_when_settled = saved->load();
        settled_at = seconds_since(start);
      }
      for (auto& e : stream.batch(per_slice)) {
        if (sender->send(std::move(e))) ++sent;
      }
      most_behind = std::max(most_behind, sent - saved->load());
      std::this_thread::sleep_until(start + std::chrono::milliseconds(slice * 10 + 10));
    }
    const double offered = seconds_since(start);
    const auto behind = sent - saved->load();
    const double settled_rate = static_cast<double>(saved->load() - saved_when_settled) / (offered - settled_at);
    sender->release();
    while (saved->load() + dropped->load() < sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    state.counters["offered_per_s"] = static_cast<double>(sent) / offered;
    state.counters["saved_per_s"] = static_cast<double>(sent) / took;
    state.counters["behind_at_end"] = static_cast<double>(behind);
    state.counters["drain_s"] = took - offered;
    state.counters["settled_saved_per_s"] = settled_rate;
    state.counters["most_behind"] = static_cast<double>(most_behind);
  }
}

// The plain inserts run first, so that the mixed batches can report the ratio.
BENCHMARK(BM_PlainTrafficInserts)->Arg(5000)->Arg(50000)->UseManualTime()->MinTime(3);
BENCHMARK(BM_MixedBatches)->Arg(5000)->Arg(50000)->UseManualTime()->MinTime(10);
BENCHMARK(BM_WriterThreadSustained)->Args({50'000, 30})->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
