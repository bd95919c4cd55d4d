// The per-minute roll-up of the traffic rows: how a window's raw part is
// split between minute rows and traffic rows, that the roll-up stays exact
// whoever writes or prunes the traffic rows, that a file of an earlier build
// gains it, and that every windowed query answers the same from it as from
// the traffic rows alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/aggregate/aggregate.h"
#include "core/query/reader.h"
#include "core/query/timeline_memo.h"
#include "core/tests/store_fixture.h"

namespace sorvanel_core::query {
namespace {

using event::Timestamp;
using report::Place;
using sorvanel_core::testing::kHourMs;
constexpr std::int64_t M = 60'000;
// An hour boundary.
constexpr std::int64_t kBase = 1'700'002'800'000;

Timestamp ts(std::int64_t ms) { return Timestamp{ms}; }

Window window_of(std::int64_t from, std::int64_t to, std::uint64_t buckets,
                 std::int64_t watermark = 0) {
  return Window{.from = Timestamp{from},
                .to = Timestamp{to},
                .buckets = buckets,
                .raw_start = Timestamp{std::max(from, watermark)},
                .watermark = Timestamp{watermark}};
}

std::string span(std::int64_t first, std::int64_t last) {
  return "[" + std::to_string(first) + "," + std::to_string(last) + "]";
}

TEST(TrafficSpans, WholeMinutesInsideOneBucketComeFromMinuteRows) {
  const std::int64_t b = kBase;
  struct Case {
    const char* what;
    Window window;
    bool by_bucket;
    bool use_minutes;
    std::string raw;
    std::string minutes;
  };
  const Case cases[] = {
      {"an hour of minute buckets: every minute but the row at the end", window_of(b, b + kHourMs, 60),
       true, true, "[" + span(b + kHourMs, b + kHourMs) + "]",
       "[" + span(b, b + kHourMs - M) + "]"},
      {"a start and an end inside minutes are read row by row",
       window_of(b + 30'000, b + 10 * M + 5, 1), true, true,
       "[" + span(b + 30'000, b + M - 1) + "," + span(b + 10 * M, b + 10 * M + 5) + "]",
       "[" + span(b + M, b + 9 * M) + "]"},
      {"a bucket edge inside a minute cuts that minute", window_of(b, b + 10 * M, 3), true, true,
       "[" + span(b + 3 * M, b + 4 * M - 1) + "," + span(b + 6 * M, b + 7 * M - 1) + "," +
           span(b + 10 * M, b + 10 * M) + "]",
       "[" + span(b, b + 2 * M) + "," + span(b + 4 * M, b + 5 * M) + "," +
           span(b + 7 * M, b + 9 * M) + "]"},
      {"without buckets no edge cuts", window_of(b, b + 10 * M, 3), false, true,
       "[" + span(b + 10 * M, b + 10 * M) + "]", "[" + span(b, b + 9 * M) + "]"},
      {"buckets under a minute read every row", window_of(b, b + 15 * M, 60), true, true,
       "[" + span(b, b + 15 * M) + "]", "[]"},
      {"minute rows turned off", window_of(b, b + kHourMs, 60), true, false,
       "[" + span(b, b + kHourMs) + "]", "[]"},
      {"before the first whole hour and from the watermark on, not the hours between",
       window_of(b + 90'000, b + 3 * kHourMs + 90'000, 3, b + 2 * kHourMs), true, true,
       "[" + span(b + 90'000, b + 2 * M - 1) + "," + span(b + 2 * kHourMs + M, b + 2 * kHourMs + 2 * M - 1) +
           "," + span(b + 3 * kHourMs + M, b + 3 * kHourMs + 90'000) + "]",
       "[" + span(b + 2 * M, b + kHourMs - M) + "," + span(b + 2 * kHourMs, b + 2 * kHourMs) + "," +
           span(b + 2 * kHourMs + 2 * M, b + 3 * kHourMs) + "]"},
      {"times before 1970 fall into their own minutes", window_of(-90'000, 0, 1), true, true,
       "[" + span(-90'000, -M - 1) + "," + span(0, 0) + "]", "[" + span(-M, -M) + "]"},
      {"a window that ends before it starts reads nothing", window_of(b, b - 1, 1), true, true, "[]",
       "[]"},
  };
  for (const Case& c : cases) {
    const TrafficSpans got = traffic_spans(c.window, c.by_bucket, c.use_minutes);
    EXPECT_EQ(got.raw, c.raw) << c.what;
    EXPECT_EQ(got.minutes, c.minutes) << c.what;
  }
}

// A random history written by the store writer: flows of a few programs to
// named, unnamed, local, DNS and multicast destinations, byte reports at
// random times (several in one minute, across minute and hour edges), DNS
// answers, server names, verdicts, late reports and forgotten flows.
class History : public sorvanel_core::testing::StoreTest {
 protected:
  struct Flow {
    event::FlowUuid id;
    event::NewFlow spec;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
  };

  event::FlowUuid uuid(int n) {
    event::FlowUuid id;
    id.bytes[0] = static_cast<std::uint8_t>(n);
    id.bytes[1] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = 0x5A;
    return id;
  }

  void make(unsigned seed, std::int64_t hours) {
    std::mt19937_64 rng(seed);
    auto pick = [&](std::uint64_t n) { return rng() % n; };
    const char* paths[] = {"/Applications/Safari.app/Contents/MacOS/Safari",
                           "/Applications/Safari.app/Contents/XPCServices/Helper",
                           "/usr/local/Cellar/curl/8.1/bin/curl", "/usr/bin/ssh"};
    struct Remote {
      const char* addr;
      std::optional<const char*> host;
      std::uint16_t port;
    };
    const Remote remotes[] = {
        {"93.184.216.34", "www.example.com", 443}, {"93.184.216.35", "API.example.com", 443},
        {"93.184.216.36", std::nullopt, 443},      {"151.101.1.69", "cdn.example.org", 80},
        {"8.8.8.8", std::nullopt, 53},              {"224.0.0.251", std::nullopt, 5353},
        {"192.168.1.20", std::nullopt, 8009},       {"192.168.1.255", std::nullopt, 9},
        {"203.0.113.9", "dns.google", 443},         {"2001:db8::7", std::nullopt, 443},
    };
    std::vector<std::pair<std::int64_t, event::Event>> events;
    const std::int64_t end = kBase + hours * kHourMs;
    const int flows = static_cast<int>(hours) * 40;
    for (int i = 0; i < flows; ++i) {
      const std::int64_t start = kBase + static_cast<std::int64_t>(pick(static_cast<std::uint64_t>(end - kBase)));
      const Remote& r = remotes[pick(std::size(remotes))];
      event::NewFlow n{.protocol = r.port == 53 || r.port == 5353 ? rules::types::Protocol::udp()
                                                                   : rules::types::Protocol::tcp(),
                       .id = uuid(i + 1),
                       .app = {.team_id = std::nullopt,
                               .signing_id = "id" + std::to_string(i % 3),
                               .path = paths[pick(std::size(paths))]},
                       .apple = false,
                       .pid = 100,
                       .remote = sorvanel_core::testing::ip(r.addr),
                       .host = std::nullopt,
                       .port = r.port,
                       .direction = event::Direction::Outbound,
                       .time = Timestamp{start}};
      if (r.host && pick(3) != 0) n.host = *r.host;
      std::uint64_t in = 0;
      std::uint64_t out = 0;
      std::int64_t t = start;
      // Some flows are first seen by a byte report that describes them.
      if (pick(10) != 0) events.emplace_back(start, event::FlowNew{n});
      const int reports = static_cast<int>(pick(12));
      for (int k = 0; k < reports; ++k) {
        t += static_cast<std::int64_t>(pick(4) == 0 ? pick(40 * M) : pick(20'000));
        in += pick(5) == 0 ? 0 : pick(5000);
        out += pick(3) == 0 ? 0 : pick(700);
        events.emplace_back(t, event::Stats{event::ByteCounts{n.id, Timestamp{t}, in, out, n}});
      }
      switch (pick(8)) {
        case 0: events.emplace_back(t + 1, event::Nameless{n.id, Timestamp{t + 1}}); break;
        case 1:
          events.emplace_back(t + 2, event::Named{n.id, "late.example.net", Timestamp{t + 2}});
          break;
        case 2:
          events.emplace_back(t + 3, event::Verdict{n.id, std::nullopt, rules::types::Action::Deny,
                                                    Timestamp{t + 3}});
          break;
        default: break;
      }
      if (pick(2) == 0) {
        t += static_cast<std::int64_t>(pick(90'000));
        events.emplace_back(
            t, event::Closed{event::ByteCounts{n.id, Timestamp{t}, in + pick(100), out, n}});
      }
      if (pick(6) == 0) {
        events.emplace_back(start + 5,
                            event::Dns{{event::DnsAnswer{"named.example.com", 60, *n.remote}},
                                       Timestamp{start + 5}});
      }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Batches of about a second, as the writer thread makes them.
    std::vector<event::Event> batch;
    std::int64_t batch_end = 0;
    for (auto& [t, e] : events) {
      if (!batch.empty() && t >= batch_end) {
        write(std::move(batch));
        batch.clear();
      }
      if (batch.empty()) batch_end = t + 1000;
      batch.push_back(std::move(e));
    }
    if (!batch.empty()) write(std::move(batch));
  }

  // The minute rows as the traffic rows give them.
  void expect_minute_rows_exact() {
    EXPECT_EQ(rows("SELECT flow_id, minute_ms, bytes_in, bytes_out FROM traffic_minutely "
                   "ORDER BY 1, 2"),
              rows("SELECT flow_id, time_ms - ((time_ms % 60000) + 60000) % 60000 AS m,"
                   " SUM(bytes_in), SUM(bytes_out) FROM traffic GROUP BY 1, 2 ORDER BY 1, 2"));
  }

  std::expected<void, sqlite::Error> aggregate(std::int64_t now) {
    return aggregate::run_at(store().conn, std::chrono::milliseconds(0), Timestamp{now},
                             [](std::chrono::milliseconds) {});
  }
};

// Everything a query returned, as text, so that two answers compare whole.
class Text {
 public:
  template <typename T>
  Text& operator<<(const T& v) {
    out_ << v << ' ';
    return *this;
  }
  Text& operator<<(const std::vector<std::uint64_t>& v) {
    out_ << '[';
    for (auto x : v) out_ << x << ',';
    out_ << "] ";
    return *this;
  }
  Text& operator<<(const std::vector<std::uint32_t>& v) {
    out_ << '[';
    for (auto x : v) out_ << x << ',';
    out_ << "] ";
    return *this;
  }
  Text& operator<<(const Place& p) { return *this << static_cast<int>(p.kind) << p.text << p.addr.to_string(); }
  Text& operator<<(const AppGroup& g) { return *this << g.text; }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

std::string text_of(const timeline::Timeline& t) {
  Text out;
  for (const auto& s : t.series) out << (s.app ? s.app->text : "(rest)") << s.bytes_in << s.bytes_out << s.flows << "\n";
  return out.str();
}
std::string text_of(const std::vector<AppTraffic>& v) {
  Text out;
  for (const auto& a : v) out << a.group << a.bytes_in_by_bucket << a.bytes_out_by_bucket << "\n";
  return out.str();
}
std::string text_of(const std::vector<report::MapTraffic>& v) {
  // Entries of equal bytes come in no defined order.
  std::vector<std::string> lines;
  for (const auto& m : v) {
    Text t;
    t << m.app << m.place << m.bytes_in << m.bytes_out << m.address.to_string();
    lines.push_back(t.str());
  }
  std::ranges::sort(lines);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
std::string text_of(const std::unordered_map<AppGroup, std::vector<std::string>>& m) {
  std::map<std::string, std::vector<std::string>> sorted;
  for (const auto& [g, v] : m) sorted[g.text] = v;
  Text out;
  for (const auto& [g, v] : sorted) {
    out << g;
    for (const auto& d : v) out << d;
    out << "\n";
  }
  return out.str();
}
std::string text_of(const std::unordered_map<AppGroup, std::uint64_t>& m) {
  std::map<std::string, std::uint64_t> sorted;
  for (const auto& [g, n] : m) sorted[g.text] = n;
  Text out;
  for (const auto& [g, n] : sorted) out << g << n << "\n";
  return out.str();
}
std::string text_of(const std::vector<PortUse>& v) {
  Text out;
  for (const auto& p : v) out << (p.port ? static_cast<int>(*p.port) : -1) << p.flows << p.bytes_in << p.bytes_out << "\n";
  return out.str();
}
std::string text_of(const report::AppReport& r) {
  // Groups of equal scope and bytes come in no defined order.
  std::vector<std::string> lines;
  for (const auto& g : r.groups) {
    Text t;
    t << static_cast<int>(g.scope) << g.place << (g.last_started ? g.last_started->ms : -1)
      << g.flows_by_bucket << g.bytes_in_by_bucket << g.bytes_out_by_bucket
      << static_cast<int>(g.device_kind ? static_cast<int>(*g.device_kind) : -1);
    for (const auto& a : g.apps) t << a.app << a.bytes_in << a.bytes_out;
    for (const auto& h : g.hosts) t << h.name << h.bytes_in << h.bytes_out;
    lines.push_back(t.str());
  }
  std::ranges::sort(lines);
  Text out;
  for (const auto& l : lines) out << l << "\n";
  for (std::size_t s = 0; s < report::kScopeCount; ++s) out << r.scope_bytes_in[s] << r.scope_bytes_out[s];
  return out.str();
}

template <typename T>
std::string answer(const std::expected<T, sqlite::Error>& r) {
  if (!r) return "error: " + r.error().message;
  return text_of(*r);
}

// Every windowed query on one window and filter, as text.
std::string every_query(Reader& reader, const Filter& filter, std::int64_t from, std::int64_t to,
                        std::uint64_t buckets) {
  const Timestamp f{from};
  const Timestamp t{to};
  std::optional<AppGroup> app;
  if (filter.kind == Filter::Kind::App) app = filter.app;
  std::string out;
  for (auto metric : {timeline::Metric::Total, timeline::Metric::Connections}) {
    out += "timeline " + answer(reader.timeline({.app = app, .from = from, .to = to,
                                                 .buckets = buckets, .top = 2, .metric = metric}));
  }
  out += "report " + answer(reader.report(filter, f, t, buckets));
  out += "ports " + answer(reader.ports(filter, f, t, buckets, 10));
  if (filter.kind == Filter::Kind::All) {
    out += "app_traffic " + answer(reader.app_traffic(f, t, buckets));
    out += "map " + answer(reader.map_traffic(f, t, buckets));
    out += "top_domains " + answer(reader.top_domains(f, t, buckets));
    out += "places " + answer(reader.places(f, t, buckets));
  }
  return out;
}

class MinuteRows : public History {
 protected:
  // What earlier tests' readers left for the process (hours' groups, side
  // connections) is not this test's: a new file may have the number of
  // one of theirs.
  void SetUp() override {
    History::SetUp();
    SettledRows::forget();
    SideReads::forget();
  }

  struct TimelineWindow {
    std::int64_t from;
    std::int64_t to;
    std::uint64_t buckets;
  };

  // Every window's timeline, of all programs and of one, from `kept` as
  // from a fresh reader grouping in SQL.
  void expect_timelines_as_sql(Reader& kept, std::span<const TimelineWindow> windows,
                               const std::string& step) {
    auto fresh = Reader::open(db_path());
    ASSERT_TRUE(fresh);
    fresh->group_in_memory(false);
    const std::optional<AppGroup> apps[] = {std::nullopt, AppGroup{"/Applications/Safari.app"}};
    for (const TimelineWindow& w : windows) {
      for (const auto& app : apps) {
        const timeline::TimelineQuery q{.app = app, .from = w.from, .to = w.to,
                                        .buckets = w.buckets, .top = 3,
                                        .metric = timeline::Metric::Total};
        const std::string want = answer(fresh->timeline(q));
        ASSERT_EQ(want.find("error"), std::string::npos) << want;
        ASSERT_EQ(answer(kept.timeline(q)), want)
            << step << ": " << w.from << " .. " << w.to << " in " << w.buckets;
      }
    }
  }

  // Every query on many windows, filters and bucket counts, from minute rows
  // and from traffic rows alone.
  void expect_same_answers(unsigned seed, std::int64_t hours, std::int64_t watermark) {
    auto minutes = Reader::open(db_path());
    auto rows_only = Reader::open(db_path());
    auto grouped_in_sql = Reader::open(db_path());
    ASSERT_TRUE(minutes && rows_only && grouped_in_sql);
    rows_only->read_minute_rows(false);
    grouped_in_sql->group_in_memory(false);
    const Filter filters[] = {
        Filter::all(),
        Filter::of_app(AppGroup{"/Applications/Safari.app"}),
        Filter::of_place(Place::domain("example.com")),
        Filter::of_place(Place::host("api.example.com")),
        Filter::of_place(Place::address(sorvanel_core::testing::ip("93.184.216.36"))),
        Filter::of_place(Place{Place::Kind::Dns, {}, {}}),
        Filter::of_place(Place{Place::Kind::Discovery, {}, {}}),
        Filter::of_place(Place{Place::Kind::Unknown, {}, {}}),
    };
    // Window edges on whole hours and minutes, inside minutes, and on both
    // sides of the watermark; bucket counts whose edges fall on minutes and
    // inside them, under an hour wide (rows only) and an hour or wider.
    std::vector<std::int64_t> edges = {kBase, kBase + 7 * M, kBase + kHourMs + 30'000,
                                       watermark - M, watermark, watermark + 1,
                                       watermark + 90 * M, kBase + hours * kHourMs};
    std::mt19937_64 rng(seed * 7 + 1);
    for (int i = 0; i < 6; ++i) {
      edges.push_back(kBase + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hours * kHourMs)));
    }
    const std::uint64_t bucket_counts[] = {0, 1, 2, 3, 7, 24, 60, 144};
    int compared = 0;
    int combination = 0;
    for (std::size_t a = 0; a < edges.size(); ++a) {
      for (std::size_t b = 0; b < edges.size(); ++b) {
        const std::int64_t from = edges[a] - (b % 3 == 0 ? 2 * kHourMs : 0);
        const std::int64_t to = edges[b] + (a % 4 == 0 ? kHourMs : 0);
        if (to <= from) continue;
        for (std::uint64_t n : bucket_counts) {
          for (const Filter& filter : filters) {
            // A spread of the combinations.
            if (combination++ % 37 != 0) continue;
            const std::string want = every_query(*rows_only, filter, from, to, n);
            ASSERT_EQ(every_query(*minutes, filter, from, to, n), want)
                << "seed " << seed << " window " << from << " .. " << to << " in " << n;
            ASSERT_EQ(every_query(*grouped_in_sql, filter, from, to, n), want)
                << "grouped by SQL, seed " << seed << " window " << from << " .. " << to
                << " in " << n;
            ASSERT_EQ(want.find("error"), std::string::npos) << want;
            ++compared;
          }
        }
      }
    }
    EXPECT_GT(compared, 100);
  }
};

class MinuteRowsOfSeed : public MinuteRows, public ::testing::WithParamInterface<unsigned> {};

TEST_P(MinuteRowsOfSeed, EveryQueryAnswersAsFromTheTrafficRows) {
  const unsigned seed = GetParam();
  constexpr std::int64_t kHours = 6;
  ASSERT_NO_FATAL_FAILURE(make(seed, kHours));
  ASSERT_NO_FATAL_FAILURE(expect_minute_rows_exact());
  ASSERT_GT(count("traffic_minutely"), 100);
  ASSERT_LT(count("traffic_minutely"), count("traffic"));

  // Rolled up to the fourth hour: hourly rows before it, raw rows after.
  ASSERT_TRUE(aggregate(kBase + 4 * kHourMs + 11 * M + 17));
  ASSERT_NO_FATAL_FAILURE(expect_same_answers(seed, kHours, kBase + 4 * kHourMs));

  // A late report for a rolled-up hour, then 72 hours on: every hour rolled
  // and the raw rows pruned up to a time inside a minute, which leaves part
  // of that minute's rows.
  write({event::Stats{event::ByteCounts{uuid(1), Timestamp{kBase + 30 * M + 5}, 1u << 30,
                                        1u << 20, std::nullopt}}});
  const std::int64_t cut = kBase + 2 * kHourMs + 25 * M + 31'007;
  ASSERT_TRUE(aggregate(cut + 72 * kHourMs));
  ASSERT_NO_FATAL_FAILURE(expect_minute_rows_exact());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM traffic WHERE time_ms < " + std::to_string(cut)),
            std::vector<std::string>{"0"});
  ASSERT_NO_FATAL_FAILURE(expect_same_answers(seed, kHours, kBase + 70 * kHourMs));
}

INSTANTIATE_TEST_SUITE_P(RandomHistories, MinuteRowsOfSeed, ::testing::Values(1u, 2u, 3u));

TEST_F(MinuteRows, AQueryReadsOneSnapshotAndLeavesNoTransactionOpen) {
  ASSERT_NO_FATAL_FAILURE(make(4, 2));
  auto reader = Reader::open(db_path());
  ASSERT_TRUE(reader);
  auto& conn = reader->connection();
  const auto queries = [&] { return every_query(*reader, Filter::all(), kBase, kBase + 2 * kHourMs, 2); };
  const std::string before = queries();
  ASSERT_EQ(before.find("error"), std::string::npos) << before;
  EXPECT_FALSE(conn.in_transaction());

  // A later write is seen by the next query: no snapshot outlives its query.
  write({event::Stats{event::ByteCounts{uuid(1), Timestamp{kBase + 30 * M + 5}, 1u << 30,
                                        1u << 20, std::nullopt}}});
  const std::string after = queries();
  EXPECT_NE(after, before);
  EXPECT_FALSE(conn.in_transaction());

  // Inside a transaction of the caller's, the queries read the caller's
  // snapshot and leave the transaction open.
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  EXPECT_EQ(queries(), after);
  EXPECT_TRUE(conn.in_transaction());
  ASSERT_TRUE(conn.execute_batch("COMMIT"));
}

TEST_F(MinuteRows, AFileOfAnEarlierBuildGainsThemAndAnswersTheSame) {
  ASSERT_NO_FATAL_FAILURE(make(9, 3));
  // The file as an earlier build left it: no minute rows, no triggers, no
  // index of the hours' spans.
  exec("DROP TRIGGER traffic_minutely_remove; DROP TABLE traffic_minutely;"
       " DROP INDEX traffic_hourly_span");
  ASSERT_EQ(rows("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger'"),
            std::vector<std::string>{"0"});
  // An earlier build writes it on: traffic rows alone.
  exec("INSERT INTO traffic (flow_id, time_ms, bytes_in, bytes_out) VALUES (1, " +
       std::to_string(kBase + 3 * kHourMs + 7) + ", 5, 5)");
  const Filter filter = Filter::of_app(AppGroup{"/Applications/Safari.app"});
  auto queries = [&](Reader& reader) {
    return every_query(reader, Filter::all(), kBase, kBase + 3 * kHourMs + M, 60) +
           every_query(reader, filter, kBase + 5 * M, kBase + 2 * kHourMs, 2);
  };
  // A window app of this build reads the file before its agent brings it up
  // to date.
  auto early = Reader::open(db_path());
  ASSERT_TRUE(early);
  const std::string before = queries(*early);
  ASSERT_EQ(before.find("error"), std::string::npos) << before;
  ASSERT_NE(before.find("Safari"), std::string::npos) << before;

  store_.reset();
  auto opened = store::db::Store::open(db_path());
  ASSERT_TRUE(opened) << opened.error().message;
  store_.emplace(std::move(*opened));
  EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"1"});
  ASSERT_NO_FATAL_FAILURE(expect_minute_rows_exact());
  ASSERT_GT(count("traffic_minutely"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'traffic_hourly_span'"),
            std::vector<std::string>{"1"});

  // The same reader now reads the file's minute rows, and so does a new one.
  EXPECT_EQ(queries(*early), before);
  auto reader = Reader::open(db_path());
  ASSERT_TRUE(reader);
  EXPECT_EQ(queries(*reader), before);
  EXPECT_NE(reader->spans(reader->window(ts(kBase), ts(kBase + kHourMs), 60).value(), true).minutes,
            "[]");
  // Opening again adds nothing more.
  store_.reset();
  ASSERT_TRUE(store::db::Store::open(db_path()));
}

// Every query of a long window, read with the hours kept between queries
// and with SQL's grouping, which keeps nothing.
class SettledHours : public MinuteRows {
 protected:
  void SetUp() override {
    MinuteRows::SetUp();
    SettledRows::forget();
  }

  void expect_as_sql(const std::string& what) {
    auto kept = Reader::open(db_path());
    auto in_sql = Reader::open(db_path());
    ASSERT_TRUE(kept && in_sql);
    in_sql->group_in_memory(false);
    for (const auto& [from, to, n] :
         {std::tuple{kBase - 2 * kHourMs, kBase + 7 * kHourMs, std::uint64_t{7}},
          std::tuple{kBase + 17 * M, kBase + 5 * kHourMs + 3, std::uint64_t{3}}}) {
      const std::string want = every_query(*in_sql, Filter::all(), from, to, n) +
                               every_query(*in_sql, Filter::of_place(Place::domain("example.com")),
                                           from, to, n);
      ASSERT_EQ(want.find("error"), std::string::npos) << want;
      // Twice: once read, once kept.
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(every_query(*kept, Filter::all(), from, to, n) +
                      every_query(*kept, Filter::of_place(Place::domain("example.com")), from, to, n),
                  want)
            << what << ", window " << from << " .. " << to << ", time " << i;
      }
    }
  }
};

TEST_F(SettledHours, AreReadAgainWhenTheHourlyRowsChange) {
  ASSERT_NO_FATAL_FAILURE(make(5, 6));
  ASSERT_TRUE(aggregate(kBase + 3 * kHourMs + 11 * M));
  ASSERT_NO_FATAL_FAILURE(expect_as_sql("rolled up to the third hour"));

  // A row added to an hour already kept, and one taken from another.
  exec("INSERT INTO traffic_hourly (hour_ms, app_id, ip_id, host_id, port, flows, bytes_in,"
       " bytes_out) SELECT hour_ms, app_id, ip_id, host_id, port, 3, 70000, 9000"
       " FROM traffic_hourly WHERE hour_ms = " + std::to_string(kBase + kHourMs) + " LIMIT 1");
  ASSERT_NO_FATAL_FAILURE(expect_as_sql("a row added"));
  exec("DELETE FROM traffic_hourly WHERE rowid = (SELECT MIN(rowid) FROM traffic_hourly)");
  ASSERT_NO_FATAL_FAILURE(expect_as_sql("a row taken"));

  // The aggregation moves on: new hours and a new watermark.
  ASSERT_TRUE(aggregate(kBase + 6 * kHourMs + 11 * M));
  ASSERT_NO_FATAL_FAILURE(expect_as_sql("rolled up to the sixth hour"));
}

TEST_F(SettledHours, AreReadOnTheSnapshotOfTheQuery) {
  ASSERT_NO_FATAL_FAILURE(make(7, 12));
  ASSERT_TRUE(aggregate(kBase + 11 * kHourMs + 11 * M));
  auto kept = Reader::open(db_path());
  auto in_sql = Reader::open(db_path());
  ASSERT_TRUE(kept && in_sql);
  in_sql->group_in_memory(false);
  const std::int64_t from = kBase - kHourMs;
  const std::int64_t to = kBase + 11 * kHourMs;
  const std::string want = every_query(*in_sql, Filter::all(), from, to, 11);
  ASSERT_EQ(want.find("error"), std::string::npos) << want;

  // Rows of settled hours taken while the query's snapshot is open: what
  // the query reads (more hours than one connection reads alone) is still
  // the table as its snapshot holds it.
  auto& conn = kept->connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  ASSERT_TRUE(conn.query_int64("SELECT COUNT(*) FROM traffic_hourly"));
  exec("DELETE FROM traffic_hourly WHERE hour_ms IN (" + std::to_string(kBase + 2 * kHourMs) +
       ", " + std::to_string(kBase + 8 * kHourMs) + ")");
  EXPECT_EQ(every_query(*kept, Filter::all(), from, to, 11), want);
  ASSERT_TRUE(conn.execute_batch("COMMIT"));

  // And once it is over, the next query reads them gone.
  const std::string after = every_query(*in_sql, Filter::all(), from, to, 11);
  EXPECT_NE(after, want);
  EXPECT_EQ(every_query(*kept, Filter::all(), from, to, 11), after);
}

// A report keeps what its settled hours make, and the next report of the
// window goes on from it with what came since. Whatever changed in between
// (raw rows, newly settled hours, a kept hour's rows, the names, scopes and
// programs the rows are placed by), its answer is that of a reader that
// keeps nothing and groups in SQL.
TEST_F(SettledHours, AKeptReportGoesOnAsAReportBuiltFromNothing) {
  ASSERT_NO_FATAL_FAILURE(make(21, 10));
  ASSERT_TRUE(aggregate(kBase + 4 * kHourMs + 11 * M));
  auto kept = Reader::open(db_path());
  ASSERT_TRUE(kept);
  const Filter filters[] = {Filter::all(), Filter::of_place(Place::domain("example.com")),
                            Filter::of_place(Place::host("api.example.com")),
                            Filter::of_app(AppGroup{"/Applications/Safari.app"})};
  // Buckets of hours: the windows ending in the future, as a page's longest
  // windows do, and one inside the history.
  const std::tuple<std::int64_t, std::int64_t, std::uint64_t> windows[] = {
      {kBase - 30 * M, kBase + 14 * kHourMs - 30 * M, 7},
      {kBase, kBase + 12 * kHourMs, 1},
      {kBase + kHourMs, kBase + 9 * kHourMs, 4}};
  auto expect_as_sql = [&](const std::string& step) {
    auto in_sql = Reader::open(db_path());
    ASSERT_TRUE(in_sql);
    in_sql->group_in_memory(false);
    for (const auto& [from, to, n] : windows) {
      for (const Filter& filter : filters) {
        const std::string want = answer(in_sql->report(filter, ts(from), ts(to), n));
        ASSERT_EQ(want.find("error"), std::string::npos) << want;
        EXPECT_EQ(answer(kept->report(filter, ts(from), ts(to), n)), want)
            << step << ", window " << from << " .. " << to << " in " << n;
      }
    }
  };
  auto flow = [&](int n, std::int64_t t, const char* remote, std::optional<std::string> host) {
    return event::NewFlow{.protocol = rules::types::Protocol::tcp(),
                          .id = uuid(n),
                          .app = {.team_id = std::nullopt,
                                  .signing_id = "late",
                                  .path = "/Applications/Safari.app/Contents/MacOS/Safari"},
                          .apple = false,
                          .pid = 100,
                          .remote = sorvanel_core::testing::ip(remote),
                          .host = std::move(host),
                          .port = 443,
                          .direction = event::Direction::Outbound,
                          .time = Timestamp{t}};
  };
  // New flows to known and new places, and a late report of an old flow,
  // all after the watermark.
  auto new_rows = [&](int first, std::int64_t t) {
    for (int k = 0; k < 4; ++k) {
      const auto f =
          flow(first + k, t + k * 61'000, k % 2 ? "93.184.216.34" : "198.51.100.7",
               k % 2 ? std::optional<std::string>("www.example.com")
                     : std::optional<std::string>("new" + std::to_string(first) + ".example.com"));
      write({event::FlowNew{f},
             event::Stats{event::ByteCounts{f.id, Timestamp{f.time.ms + 700},
                                            5000u + static_cast<unsigned>(k), 70u, f}}});
    }
  };
  const std::string hour = std::to_string(kBase + 2 * kHourMs);
  const std::pair<std::string, std::function<void()>> steps[] = {
      {"first", [] {}},
      {"again", [] {}},
      {"new raw rows", [&] { new_rows(9000, kBase + 9 * kHourMs + 5 * M); }},
      {"newly settled hours",
       [&] {
         new_rows(9100, kBase + 10 * kHourMs + 2 * M);
         ASSERT_TRUE(aggregate(kBase + 7 * kHourMs + 11 * M));
       }},
      {"newly settled hours, again", [&] { ASSERT_TRUE(aggregate(kBase + 9 * kHourMs + 3 * M)); }},
      {"a kept hour's row added",
       [&] {
         exec(
             "INSERT INTO traffic_hourly (hour_ms, app_id, ip_id, host_id, "
             "port, flows, bytes_in,"
             " bytes_out) SELECT hour_ms, app_id, ip_id, host_id, port, 2, "
             "80000, 900"
             " FROM traffic_hourly WHERE hour_ms = " +
             hour + " AND host_id IS NOT NULL LIMIT 1");
       }},
      {"a host's domain changed",
       [&] {
         exec(
             "UPDATE hosts SET domain = 'example.org' WHERE name = "
             "'www.example.com'");
       }},
      {"a name recorded as local",
       [&] {
         exec(
             "INSERT INTO destinations (scope, kind, value, first_seen_ms, "
             "last_seen_ms)"
             " VALUES ('local', 'name', 'example.org', 0, 0)");
       }},
      {"a name's spelling recorded",
       [&] {
         exec("DELETE FROM destinations WHERE value = 'example.org'");
         exec(
             "INSERT INTO destinations (scope, kind, value, first_seen_ms, "
             "last_seen_ms)"
             " VALUES ('internet', 'name', 'Example.ORG', 0, 0)");
       }},
      {"a program's row changed",
       [&] {
         exec(
             "UPDATE apps SET path = '/usr/local/bin/ssh2' WHERE path = "
             "'/usr/bin/ssh'");
       }},
      {"a device named on an address",
       [&] {
         exec("INSERT INTO hosts (name) VALUES ('Printer.local')");
         exec(
             "INSERT INTO local_devices (network, ip_id, source, "
             "display_name, first_seen_ms,"
             " last_seen_ms) SELECT x'0102', id, 'mdns', 'Printer.local', 0, "
             "9000000000000000"
             " FROM ips WHERE addr = x'c0a80114'");
       }},
  };
  for (const auto& [step, change] : steps) {
    ASSERT_NO_FATAL_FAILURE(change());
    ASSERT_NO_FATAL_FAILURE(expect_as_sql(step));
  }
}

// A statement's hours asked for by two queries at once: the one that asks
// first reads them, the other does its own work meanwhile and takes the
// first one's groups; when that read fails, it reads them itself. The
// statement reads through held(), which on the first connection holds the
// read until the second query is waiting (and then may fail), and on the
// second counts its calls.
struct SharedRead {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool waiting = false;
  bool fail = false;
  int second_calls = 0;
};

void held_first(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto& shared = *static_cast<SharedRead*>(sqlite3_user_data(ctx));
  std::unique_lock lock(shared.mutex);
  shared.reading = true;
  shared.changed.notify_all();
  shared.changed.wait(lock, [&] { return shared.waiting; });
  if (shared.fail) {
    sqlite3_result_error(ctx, "the read failed", -1);
    return;
  }
  sqlite3_result_value(ctx, argv[0]);
}

void held_second(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto& shared = *static_cast<SharedRead*>(sqlite3_user_data(ctx));
  const std::lock_guard lock(shared.mutex);
  ++shared.second_calls;
  sqlite3_result_value(ctx, argv[0]);
}

TEST_F(SettledHours, QueriesAskingAtOnceReadThemOnce) {
  ASSERT_NO_FATAL_FAILURE(make(4, 4));
  ASSERT_TRUE(aggregate(kBase + 4 * kHourMs + 11 * M));
  const HourlyStatement hourly{.sql = settled_hours_sql("hour_ms", "0", "held(flows) >= 0"),
                               .bind = [](sqlite::Statement&) -> std::expected<void, sqlite::Error> {
                                 return {};
                               },
                               .values = {}};
  const std::int64_t first = kBase, end = kBase + 4 * kHourMs;
  for (const bool fail : {false, true}) {
    SettledRows::forget();
    SharedRead shared;
    shared.fail = fail;
    auto one = sqlite::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    auto two = sqlite::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(sqlite3_create_function_v2(one->handle(), "held", 1, SQLITE_UTF8, &shared,
                                         held_first, nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function_v2(two->handle(), "held", 1, SQLITE_UTF8, &shared,
                                         held_second, nullptr, nullptr, nullptr),
              SQLITE_OK);
    const FileId file = FileId::of(*one);
    std::expected<std::shared_ptr<const query::SettledHours>, sqlite::Error> first_got, second_got;
    std::thread reader([&] {
      const ReadSnapshot snapshot(*one);
      first_got = SettledRows::of(*one, file, hourly, first, end);
    });
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.reading; });
    }
    {
      const ReadSnapshot snapshot(*two);
      second_got = SettledRows::of(*two, file, hourly, first, end, {}, [&]() -> std::expected<void, sqlite::Error> {
        const std::lock_guard lock(shared.mutex);
        shared.waiting = true;
        shared.changed.notify_all();
        return {};
      });
    }
    reader.join();
    ASSERT_TRUE(second_got) << second_got.error().message;
    EXPECT_GT((*second_got)->rows(), 0u);
    if (fail) {
      EXPECT_FALSE(first_got);
      EXPECT_GT(shared.second_calls, 0);
    } else {
      ASSERT_TRUE(first_got) << first_got.error().message;
      EXPECT_EQ(*first_got, *second_got);
      EXPECT_EQ(shared.second_calls, 0);
    }
  }
}

// The programs page's queries (places, program traffic, top domains) read
// a window's settled hours once between them, and keep one set of them.
TEST_F(SettledHours, TheProgramsPagesQueriesKeepOneSetOfHours) {
  ASSERT_NO_FATAL_FAILURE(make(3, 6));
  ASSERT_TRUE(aggregate(kBase + 5 * kHourMs + 11 * M));
  auto reader = Reader::open(db_path());
  ASSERT_TRUE(reader);
  const Timestamp from{kBase - kHourMs}, to{kBase + 6 * kHourMs};
  ASSERT_TRUE(reader->places(from, to, 7));
  const std::size_t kept = SettledRows::kept_bytes();
  EXPECT_GT(kept, 0u);
  auto top = reader->top_domains(from, to, 7);
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_FALSE(top->empty());
  ASSERT_TRUE(reader->app_traffic(from, to, 7));
  EXPECT_EQ(SettledRows::kept_bytes(), kept);
}

// The groups take an hourly statement's columns by their storage class:
// NULL where a host, an address or a latest start may be missing, and any
// other class refused with the error reading the row column by column gives.
TEST_F(SettledHours, TakeTheStatementsColumnsByTheirStorageClass) {
  ASSERT_NO_FATAL_FAILURE(make(4, 4));
  ASSERT_TRUE(aggregate(kBase + 4 * kHourMs + 11 * M));
  struct Case {
    std::string_view what;
    // The statement's ten columns.
    std::string columns;
    bool fails = false;
  };
  const Case cases[] = {
      {"every column", "host_id, ip_id, app_id, hour_ms, 0, flows, last_started_ms, bytes_in, bytes_out, hour_ms"},
      {"no host, address or start", "NULL, NULL, app_id, hour_ms, 0, flows, NULL, bytes_in, bytes_out, hour_ms"},
      {"a program as text", "host_id, ip_id, 'x', hour_ms, 0, flows, NULL, bytes_in, bytes_out, hour_ms", true},
      {"no flows", "host_id, ip_id, app_id, hour_ms, 0, NULL, NULL, bytes_in, bytes_out, hour_ms", true},
      {"bytes as a real number", "host_id, ip_id, app_id, hour_ms, 0, flows, NULL, bytes_in + 0.5, bytes_out, hour_ms",
       true},
      {"a host as a blob", "x'01', ip_id, app_id, hour_ms, 0, flows, NULL, bytes_in, bytes_out, hour_ms", true},
      {"a start as text", "host_id, ip_id, app_id, hour_ms, 0, flows, 'late', bytes_in, bytes_out, hour_ms", true},
  };
  const std::int64_t first = kBase, end = kBase + 4 * kHourMs;
  for (const Case& c : cases) {
    SettledRows::forget();
    const std::string sql =
        "SELECT " + c.columns + " FROM traffic_hourly WHERE hour_ms >= ?1 AND hour_ms < ?2 ORDER BY rowid";
    const HourlyStatement hourly{.sql = sql,
                                 .bind = [](sqlite::Statement&) -> std::expected<void, sqlite::Error> {
                                   return {};
                                 },
                                 .values = {}};
    auto conn = sqlite::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    // What reading the first row column by column gives.
    auto stmt = conn->prepare(sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, first) && stmt->bind(2, end));
    auto stepped = stmt->step();
    ASSERT_TRUE(stepped && *stepped);
    auto row = stmt->row<std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t, std::int64_t,
                         std::int64_t, std::int64_t, std::optional<std::int64_t>, std::int64_t, std::int64_t,
                         std::int64_t>();
    ASSERT_EQ(row.has_value(), !c.fails) << c.what;

    const ReadSnapshot snapshot(*conn);
    auto got = SettledRows::of(*conn, FileId::of(*conn), hourly, first, end);
    if (c.fails) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, row.error().message) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    ASSERT_FALSE((*got)->hours.empty()) << c.what;
    // The first row is the first group of its hour.
    const auto& [host, ip, app, hour, kind, flows, last_ms, in, out, hour_ms] = *row;
    const auto& [key, sums] = (*got)->hours.front()->front();
    EXPECT_EQ(key, key_of(host, ip, app, hour, kind)) << c.what;
    EXPECT_EQ(sums.last_ms.has_value(), last_ms.has_value()) << c.what;
    // Where the statement gives no host, address or start, no group has one.
    std::size_t with_host = 0, with_start = 0;
    (*got)->each([&](const Key& k, const RowSums& s) {
      with_host += (k.present & 3) != 0;
      with_start += s.last_ms.has_value();
    });
    EXPECT_EQ(with_host == 0, !host && !ip) << c.what;
    EXPECT_EQ(with_start == 0, !last_ms) << c.what;
  }
}

// Another file put where the one read was: with the same hourly rows and
// rowids, other bytes, and with or without rows of later hours (which look
// like rows added since); renamed over it, or made anew after it was
// removed, when the file system can give it the inode the old one had.
struct OtherFile {
  bool later_rows = false;
  bool made_again = false;
};

class SettledHoursOfAnotherFile : public SettledHours,
                                  public ::testing::WithParamInterface<OtherFile> {};

TEST_P(SettledHoursOfAnotherFile, AreOfTheFileTheyWereReadFrom) {
  ASSERT_NO_FATAL_FAILURE(make(6, 4));
  ASSERT_TRUE(aggregate(kBase + 4 * kHourMs + 11 * M));
  const auto other = dir_ / "other.db";
  exec("VACUUM INTO '" + other.string() + "'");
  {
    auto conn = sqlite::Connection::open(other, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("UPDATE traffic_hourly SET bytes_in = bytes_in * 3 + 1"));
    if (GetParam().later_rows) {
      ASSERT_TRUE(conn->execute_batch(
          "INSERT INTO traffic_hourly SELECT hour_ms + 100 * 3600000, app_id, ip_id, host_id,"
          " port, verdict, rule_id, flows, last_started_ms, bytes_in, bytes_out"
          " FROM traffic_hourly"));
    }
  }
  FileId before_id;
  std::string before;
  {
    auto first = Reader::open(db_path());
    ASSERT_TRUE(first);
    before_id = FileId::of(first->connection());
    before = every_query(*first, Filter::all(), kBase, kBase + 5 * kHourMs, 5);
  }

  // The file replaced under the same name, as a restore from a backup does.
  store_.reset();
  if (GetParam().made_again) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
    std::filesystem::copy_file(other, db_path());
  } else {
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
    std::filesystem::rename(other, db_path());
  }
  auto kept = Reader::open(db_path());
  auto in_sql = Reader::open(db_path());
  ASSERT_TRUE(kept && in_sql);
  EXPECT_FALSE(FileId::of(kept->connection()) == before_id);
  in_sql->group_in_memory(false);
  const std::string want = every_query(*in_sql, Filter::all(), kBase, kBase + 5 * kHourMs, 5);
  EXPECT_NE(want, before);
  EXPECT_EQ(every_query(*kept, Filter::all(), kBase, kBase + 5 * kHourMs, 5), want);
}

INSTANTIATE_TEST_SUITE_P(Replacements, SettledHoursOfAnotherFile,
                         ::testing::Values(OtherFile{false, false}, OtherFile{true, false},
                                           OtherFile{false, true}, OtherFile{true, true}));

// A file removed and made again under its name mostly takes the inode the
// old one had (on ext4 at once): only its birth time tells them apart.
TEST(FileIdentity, TellsAFileMadeAgainUnderItsNameApart) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("sorvanel-file-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "sorvanel.db";
  {
    struct statx st {};
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME)) {
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "the file system keeps no birth times";
    }
  }
  auto id_of_new_file = [&] {
    auto conn = sorvanel_core::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    return conn ? FileId::of(*conn) : FileId{};
  };
  bool inode_again = false;
  for (int i = 0; i < 3; ++i) {
    const FileId before = id_of_new_file();
    std::filesystem::remove(path);
    const FileId after = id_of_new_file();
    std::filesystem::remove(path);
    ASSERT_TRUE(before.known() && after.known());
    if (after.inode != before.inode) continue;
    inode_again = true;
    EXPECT_FALSE(after == before);
  }
  std::filesystem::remove_all(dir);
  if (!inode_again) GTEST_SKIP() << "the file system gave the file another inode each time";
}

// The bucket of an hour as SQLite works it out, overflowing steps included.
TEST(HourBucket, IsTheBucketTheStatementsWorkOut) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT MAX(((?4 - ?1) * ?3) / MAX(?2 - ?1, 1), 0)");
  ASSERT_TRUE(stmt);
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  const std::int64_t times[] = {kLeast, kLeast + 1, -7 * kHourMs - 1, -1, 0, 1, kBase,
                                kBase + kHourMs, kBase + 30 * kHourMs + 5, kMost - 1, kMost};
  const std::uint64_t counts[] = {1, 7, 144, std::uint64_t{1} << 40};
  int compared = 0;
  for (std::int64_t from : times) {
    for (std::int64_t to : times) {
      for (std::uint64_t n : counts) {
        for (std::int64_t hour : times) {
          ASSERT_TRUE(stmt->bind_all(from, to, static_cast<std::int64_t>(n), hour));
          ASSERT_TRUE(stmt->step().value_or(false));
          // Read as the queries' statements read it, a real number included.
          const std::int64_t want = sqlite3_column_int64(stmt->handle(), 0);
          stmt->reset();
          ASSERT_EQ((HourBucket{from, to, n}.of(hour)), want)
              << "from " << from << " to " << to << " in " << n << " hour " << hour;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 11 * 11 * 4 * 11);
  EXPECT_EQ((HourBucket{kBase, kBase + kHourMs, 0}.of(kBase + 5 * kHourMs)), 0);
}

// A reader keeps the traffic rows of timelines with buckets under a minute
// between its queries. Whatever is written, rolled up or pruned between
// them, its answers are those of a new reader that groups in SQL: windows
// that slide, reach back, jump away, end in rows not settled yet and are too
// long to keep, after new flows, late rows inside a kept stretch, a new
// watermark and pruning into the stretch.
TEST_F(MinuteRows, KeptRowsAnswerAsTheDatabaseAcrossWrites) {
  constexpr std::int64_t kHours = 4;
  ASSERT_NO_FATAL_FAILURE(make(11, kHours));
  const std::int64_t end = kBase + kHours * kHourMs;
  auto kept = Reader::open(db_path());
  ASSERT_TRUE(kept);
  const TimelineWindow windows[] = {
      {kBase + kHourMs, kBase + 2 * kHourMs, 360},
      {kBase + kHourMs + 15'000, kBase + 2 * kHourMs + 15'000, 360},
      {kBase + kHourMs + 17, kBase + 2 * kHourMs + 5, 144},
      {kBase + 20 * M, kBase + 80 * M, 180},
      {end - 30 * M, end + 15'000, 180},
      {kBase + 3 * kHourMs, end + 10 * M, 1000},
      {kBase + 10 * M, kBase + 10 * M + 59'999, 7},
      {kBase, end + kHourMs, 5000},
      {kBase + kHourMs, kBase + kHourMs, 1},
      // Buckets of an hour and more: hourly rows before the watermark.
      {kBase, end + kHourMs, 2},
      {kBase + 30 * M, end, 3},
      {kBase + 2 * kHourMs + 7, end + 5 * kHourMs, 1},
  };
  auto expect_same = [&](const std::string& step) { expect_timelines_as_sql(*kept, windows, step); };
  ASSERT_NO_FATAL_FAILURE(expect_same("first"));
  ASSERT_NO_FATAL_FAILURE(expect_same("again"));

  // New flows after the end, and reports of flows the history has.
  auto flow = [&](int n, std::int64_t t) {
    return event::NewFlow{.protocol = rules::types::Protocol::tcp(),
                          .id = uuid(n),
                          .app = {.team_id = std::nullopt,
                                  .signing_id = "late" + std::to_string(n % 2),
                                  .path = n % 2 ? "/usr/bin/ssh" : "/Applications/Safari.app/Contents/MacOS/Safari"},
                          .apple = false,
                          .pid = 100,
                          .remote = sorvanel_core::testing::ip("93.184.216.34"),
                          .host = std::nullopt,
                          .port = 443,
                          .direction = event::Direction::Outbound,
                          .time = Timestamp{t}};
  };
  for (int k = 0; k < 5; ++k) {
    const std::int64_t t = end + k * 7'000;
    write({event::FlowNew{flow(9000 + k, t)},
           event::Stats{event::ByteCounts{uuid(9000 + k), Timestamp{t + 500}, 100u + static_cast<unsigned>(k), 10u, flow(9000 + k, t)}}});
  }
  ASSERT_NO_FATAL_FAILURE(expect_same("new flows at the end"));

  // A late report inside the kept stretches, for a flow of the history and
  // for a new one.
  write({event::Stats{event::ByteCounts{uuid(1), Timestamp{kBase + 90 * M + 5}, 1u << 30,
                                        1u << 20, std::nullopt}}});
  ASSERT_NO_FATAL_FAILURE(expect_same("a late report"));
  write({event::Stats{event::ByteCounts{uuid(9100), Timestamp{kBase + kHourMs + 30'001}, 7u, 7u,
                                        flow(9100, kBase + kHourMs + 30'000)}}});
  ASSERT_NO_FATAL_FAILURE(expect_same("a late flow"));

  // Rolled up to the third hour: the watermark moves, nothing is pruned.
  ASSERT_TRUE(aggregate(kBase + 3 * kHourMs + 11 * M));
  ASSERT_NO_FATAL_FAILURE(expect_same("a new watermark"));

  // Rows that no writer of ours changes, changed all the same.
  const std::string inside = " WHERE time_ms BETWEEN " + std::to_string(kBase + kHourMs + 10 * M) +
                             " AND " + std::to_string(kBase + kHourMs + 50 * M);
  exec("DELETE FROM traffic WHERE rowid = (SELECT rowid FROM traffic" + inside +
       " ORDER BY time_ms DESC LIMIT 1)");
  ASSERT_NO_FATAL_FAILURE(expect_same("a traffic row removed"));
  exec("DELETE FROM flows WHERE id = (SELECT flow_id FROM traffic" + inside +
       " ORDER BY time_ms LIMIT 1)");
  ASSERT_NO_FATAL_FAILURE(expect_same("a flow removed"));
  exec("DELETE FROM flows WHERE id = (SELECT id FROM flows WHERE id NOT IN"
       " (SELECT flow_id FROM traffic) ORDER BY id LIMIT 1 OFFSET 3)");
  ASSERT_EQ(rows("SELECT changes()"), std::vector<std::string>{"1"});
  ASSERT_NO_FATAL_FAILURE(expect_same("a flow without rows removed"));
  exec("INSERT INTO traffic_hourly (hour_ms, app_id, flows, bytes_in, bytes_out) VALUES (" +
       std::to_string(kBase + kHourMs) + ", (SELECT MAX(id) FROM apps), 3, 100000, 100)");
  ASSERT_NO_FATAL_FAILURE(expect_same("an hourly row added"));
  exec("DELETE FROM traffic_hourly WHERE rowid = (SELECT MIN(rowid) FROM traffic_hourly)");
  ASSERT_NO_FATAL_FAILURE(expect_same("an hourly row removed"));

  // 72 hours on, the raw rows are pruned up to a time inside the kept
  // stretches, and the flows that ended before it with them.
  const std::int64_t cut = kBase + kHourMs + 25 * M + 31'007;
  ASSERT_TRUE(aggregate(cut + 72 * kHourMs));
  ASSERT_EQ(rows("SELECT COUNT(*) FROM traffic WHERE time_ms < " + std::to_string(cut)),
            std::vector<std::string>{"0"});
  ASSERT_NO_FATAL_FAILURE(expect_same("pruned"));
  ASSERT_NO_FATAL_FAILURE(expect_same("pruned, again"));
}

// The map's kept hours go when the map is left, and only they: the hours
// the other pages' queries kept stay, and the map reads its own again with
// the same answer.
TEST_F(MinuteRows, ForgettingTheMapsHoursKeepsTheOtherQueriesHours) {
  constexpr std::int64_t kHours = 5;
  ASSERT_NO_FATAL_FAILURE(make(13, kHours));
  ASSERT_TRUE(aggregate(kBase + kHours * kHourMs + 11 * M));
  SettledRows::forget();
  auto reader = Reader::open(db_path());
  ASSERT_TRUE(reader);
  const Timestamp from{kBase};
  const Timestamp to{kBase + kHours * kHourMs};
  // Hour-wide buckets: the hours come from the rolled-up rows.
  const std::string report = answer(reader->report(Filter::all(), from, to, kHours));
  const std::size_t without_map = SettledRows::kept_bytes();
  ASSERT_GT(without_map, 0u);
  const std::string map = answer(reader->map_traffic(from, to, kHours));
  const std::size_t with_map = SettledRows::kept_bytes();
  ASSERT_GT(with_map, without_map);

  Reader::forget_map_traffic();
  EXPECT_EQ(SettledRows::kept_bytes(), without_map);
  EXPECT_EQ(answer(reader->report(Filter::all(), from, to, kHours)), report);
  EXPECT_EQ(SettledRows::kept_bytes(), without_map);  // nothing read again
  EXPECT_EQ(answer(reader->map_traffic(from, to, kHours)), map);
  EXPECT_EQ(SettledRows::kept_bytes(), with_map);
}

// What every reader keeps for its timelines is kept under one bound: each
// reader's own, measured as its query gives it back, and let go of when the
// process reads another file.
TEST_F(MinuteRows, KeptRowsOfEveryReaderAreMeasuredInOneCache) {
  constexpr std::int64_t kHours = 4;
  ASSERT_NO_FATAL_FAILURE(make(11, kHours));
  TimelineMemos::forget();
  const TimelineWindow windows[] = {{kBase + kHourMs, kBase + 2 * kHourMs, 360},
                                    {kBase + 20 * M, kBase + 80 * M, 180}};
  auto first = Reader::open(db_path());
  ASSERT_TRUE(first);
  ASSERT_NO_FATAL_FAILURE(expect_timelines_as_sql(*first, windows, "first reader"));
  const std::size_t one = TimelineMemos::kept_bytes();
  // The rows of an hour and their flows at the least.
  ASSERT_GT(one, static_cast<std::size_t>(count("traffic") / kHours) * sizeof(KeptRows::Row));
  ASSERT_NO_FATAL_FAILURE(expect_timelines_as_sql(*first, windows, "first reader, again"));
  EXPECT_EQ(TimelineMemos::kept_bytes(), one);

  auto second = Reader::open(db_path());
  ASSERT_TRUE(second);
  ASSERT_NO_FATAL_FAILURE(expect_timelines_as_sql(*second, windows, "second reader"));
  EXPECT_EQ(TimelineMemos::kept_bytes(), 2 * one);

  // A reader of another file: the kept rows of this one are let go.
  const auto copy = db_path().parent_path() / "copy.db";
  exec("VACUUM INTO '" + copy.string() + "'");
  auto other = Reader::open(copy);
  ASSERT_TRUE(other);
  const timeline::TimelineQuery q{.from = kBase + kHourMs, .to = kBase + 2 * kHourMs, .buckets = 360,
                                  .top = 3, .metric = timeline::Metric::Total};
  const auto answered = other->timeline(q);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_GT(TimelineMemos::kept_bytes(), 0u);
  EXPECT_LT(TimelineMemos::kept_bytes(), 2 * one);
  ASSERT_NO_FATAL_FAILURE(expect_timelines_as_sql(*first, windows, "first reader, read again"));

  TimelineMemos::forget();
  EXPECT_EQ(TimelineMemos::kept_bytes(), 0u);
}

// A reader that keeps nothing yet reads its long stretches (traffic rows
// in parts, minute rows and flows, hours) on side connections, and checks
// what it keeps there. Rows written after the query's snapshot began and before the
// side connection's did are not in the answer, read afresh or kept: it is
// the database as the query's snapshot holds it, and the next query reads
// them.
TEST_F(MinuteRows, LongStretchesAreReadOnTheSnapshotOfTheQuery) {
  constexpr std::int64_t kHours = 14;
  ASSERT_NO_FATAL_FAILURE(make(13, kHours));
  ASSERT_TRUE(aggregate(kBase + 13 * kHourMs + 11 * M));
  struct Case {
    const char* what;
    TimelineWindow window;
    // What the writer does between the two snapshots, the first time and
    // once the reader keeps the stretch (none where the checks of what is
    // kept read on the query's own connection).
    std::string write;
    std::string again;
  };
  const Case cases[] = {
      {"traffic rows in parts", {kBase + 13 * kHourMs, kBase + 14 * kHourMs, 360},
       "DELETE FROM traffic WHERE time_ms BETWEEN " + std::to_string(kBase + 13 * kHourMs + 40 * M) +
           " AND " + std::to_string(kBase + 13 * kHourMs + 50 * M),
       ""},
      {"minute rows in parts", {kBase, kBase + 13 * kHourMs, 39},
       "DELETE FROM traffic WHERE time_ms BETWEEN " + std::to_string(kBase + 10 * kHourMs) + " AND " +
           std::to_string(kBase + 11 * kHourMs),
       "DELETE FROM traffic WHERE time_ms BETWEEN " + std::to_string(kBase + 6 * kHourMs) + " AND " +
           std::to_string(kBase + 6 * kHourMs + 20 * M)},
      {"minute rows", {kBase, kBase + 4 * kHourMs, 12},
       "DELETE FROM traffic WHERE time_ms BETWEEN " + std::to_string(kBase + 2 * kHourMs) + " AND " +
           std::to_string(kBase + 3 * kHourMs),
       "DELETE FROM traffic WHERE time_ms BETWEEN " + std::to_string(kBase + 30 * M) + " AND " +
           std::to_string(kBase + 50 * M)},
      {"hours", {kBase, kBase + 13 * kHourMs, 13},
       "DELETE FROM traffic_hourly WHERE hour_ms IN (" + std::to_string(kBase + 2 * kHourMs) + ", " +
           std::to_string(kBase + 9 * kHourMs) + ")",
       "DELETE FROM traffic_hourly WHERE hour_ms = " + std::to_string(kBase + 5 * kHourMs)},
  };
  auto in_sql = Reader::open(db_path());
  ASSERT_TRUE(in_sql);
  in_sql->group_in_memory(false);
  for (const Case& c : cases) {
    const timeline::TimelineQuery q{.from = c.window.from, .to = c.window.to,
                                    .buckets = c.window.buckets, .top = 3};
    auto kept = Reader::open(db_path());
    ASSERT_TRUE(kept);
    std::string want = answer(in_sql->timeline(q));
    ASSERT_EQ(want.find("error"), std::string::npos) << want;
    for (const std::string& write : {c.write, c.again}) {
      if (write.empty()) continue;
      bool written = false;
      SideReads::before_side() = [&] {
        if (!written) exec(write);
        written = true;
      };
      EXPECT_EQ(answer(kept->timeline(q)), want) << c.what << ": " << write;
      SideReads::before_side() = nullptr;
      ASSERT_TRUE(written) << c.what << ": " << write;
      const std::string after = answer(in_sql->timeline(q));
      EXPECT_NE(after, want) << c.what << ": " << write;
      want = after;
    }
    EXPECT_EQ(answer(kept->timeline(q)), want) << c.what;
  }
}

// The side connections kept for the next queries read the file they were
// opened on: a file put in place of it, with the same rows and other bytes,
// is read by a reader of its own.
TEST_F(MinuteRows, LongStretchesAreReadFromTheFileInPlace) {
  ASSERT_NO_FATAL_FAILURE(make(14, 4));
  const timeline::TimelineQuery queries[] = {
      {.from = kBase, .to = kBase + 4 * kHourMs, .buckets = 12, .top = 3},
      {.from = kBase + kHourMs, .to = kBase + kHourMs + 30 * M, .buckets = 360, .top = 3},
  };
  const auto other = dir_ / "other.db";
  exec("VACUUM INTO '" + other.string() + "'");
  {
    auto conn = sqlite::Connection::open(other, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("UPDATE traffic SET bytes_in = bytes_in * 3 + 1;"
                                    "UPDATE traffic_minutely SET bytes_in = bytes_in * 3 + 1"));
  }
  std::string before;
  {
    auto first = Reader::open(db_path());
    ASSERT_TRUE(first);
    for (const auto& q : queries) before += answer(first->timeline(q));
  }

  store_.reset();
  std::filesystem::rename(other, db_path());
  std::filesystem::remove(db_path().string() + "-wal");
  std::filesystem::remove(db_path().string() + "-shm");
  auto kept = Reader::open(db_path());
  auto in_sql = Reader::open(db_path());
  ASSERT_TRUE(kept && in_sql);
  in_sql->group_in_memory(false);
  std::string want;
  std::string got;
  for (const auto& q : queries) {
    want += answer(in_sql->timeline(q));
    got += answer(kept->timeline(q));
  }
  EXPECT_NE(want, before);
  EXPECT_EQ(got, want);
}

// A reader keeps the minute rows of timelines with buckets of a minute and
// more but under an hour, and the starts of their flows, between its
// queries. Whatever is written or removed between them, its answers are
// those of a new reader that groups in SQL: late rows and a late flow inside
// the kept minutes, a traffic row removed from a minute that keeps others of
// its flow (the minute row only shrinks), a minute row changed behind the
// writer's back, a flow removed, and pruning into the kept minutes.
TEST_F(MinuteRows, KeptMinutesAnswerAsTheDatabaseAcrossWrites) {
  constexpr std::int64_t kHours = 4;
  ASSERT_NO_FATAL_FAILURE(make(12, kHours));
  const std::int64_t end = kBase + kHours * kHourMs;
  auto kept = Reader::open(db_path());
  ASSERT_TRUE(kept);
  const TimelineWindow windows[] = {
      {kBase, end, 12},
      {kBase + 7 * M + 13, end - 5 * M, 50},
      {kBase + kHourMs, kBase + 3 * kHourMs, 120},
      {end - 2 * kHourMs, end + 10 * M, 13},
      {kBase - kHourMs, end + kHourMs, 100},
      // Longer than the minutes kept.
      {kBase, kBase + 80 * kHourMs, 200},
  };
  auto expect_same = [&](const std::string& step) { expect_timelines_as_sql(*kept, windows, step); };
  ASSERT_NO_FATAL_FAILURE(expect_same("first"));
  ASSERT_NO_FATAL_FAILURE(expect_same("again"));

  write({event::Stats{event::ByteCounts{uuid(1), Timestamp{kBase + 90 * M + 5}, 1u << 30,
                                        1u << 20, std::nullopt}}});
  ASSERT_NO_FATAL_FAILURE(expect_same("a late report"));
  // A flow that starts inside the kept minutes, written after them.
  const event::NewFlow late{.protocol = rules::types::Protocol::tcp(),
                            .id = uuid(9100),
                            .app = {.team_id = std::nullopt,
                                    .signing_id = "late",
                                    .path = "/usr/bin/ssh"},
                            .apple = false,
                            .pid = 100,
                            .remote = sorvanel_core::testing::ip("93.184.216.34"),
                            .host = std::nullopt,
                            .port = 443,
                            .direction = event::Direction::Outbound,
                            .time = Timestamp{kBase + kHourMs + 30'000}};
  write({event::FlowNew{late},
         event::Stats{event::ByteCounts{uuid(9100), Timestamp{kBase + kHourMs + 30'001}, 7u, 7u, late}}});
  ASSERT_NO_FATAL_FAILURE(expect_same("a late flow"));

  // A row of a minute that holds more rows of its flow: the minute row stays,
  // with fewer bytes.
  const std::string shared_minute =
      "SELECT t.rowid FROM traffic t WHERE t.time_ms BETWEEN " + std::to_string(kBase + kHourMs) +
      " AND " + std::to_string(kBase + 3 * kHourMs) +
      " AND t.bytes_in + t.bytes_out > 0 AND EXISTS (SELECT 1 FROM traffic u WHERE"
      " u.flow_id = t.flow_id AND u.rowid != t.rowid AND u.time_ms / 60000 = t.time_ms / 60000)"
      " ORDER BY t.time_ms LIMIT 1";
  ASSERT_EQ(rows(shared_minute).size(), 1u);
  const auto minute_rows = count("traffic_minutely");
  exec("DELETE FROM traffic WHERE rowid = (" + shared_minute + ")");
  ASSERT_EQ(count("traffic_minutely"), minute_rows);
  ASSERT_NO_FATAL_FAILURE(expect_same("a traffic row removed"));

  exec("UPDATE traffic_minutely SET bytes_out = bytes_out + 1 WHERE minute_ms = (SELECT MIN(minute_ms)"
       " FROM traffic_minutely WHERE minute_ms >= " + std::to_string(kBase + 2 * kHourMs) + ")");
  ASSERT_NO_FATAL_FAILURE(expect_same("a minute row changed"));

  exec("DELETE FROM flows WHERE id = (SELECT flow_id FROM traffic_minutely WHERE minute_ms >= " +
       std::to_string(kBase + 2 * kHourMs) + " ORDER BY minute_ms LIMIT 1)");
  ASSERT_EQ(rows("SELECT changes()"), std::vector<std::string>{"1"});
  ASSERT_NO_FATAL_FAILURE(expect_same("a flow removed"));

  // 72 hours on, the raw rows are pruned up to a time inside the kept
  // minutes.
  const std::int64_t cut = kBase + kHourMs + 25 * M + 31'007;
  ASSERT_TRUE(aggregate(cut + 72 * kHourMs));
  ASSERT_EQ(rows("SELECT COUNT(*) FROM traffic WHERE time_ms < " + std::to_string(cut)),
            std::vector<std::string>{"0"});
  ASSERT_NO_FATAL_FAILURE(expect_same("pruned"));
  ASSERT_NO_FATAL_FAILURE(expect_same("pruned, again"));
}

}  // namespace
}  // namespace sorvanel_core::query
