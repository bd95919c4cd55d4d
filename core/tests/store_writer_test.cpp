#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/store/rows.h"
#include "core/tests/store_fixture.h"

namespace sorvanel_core::store::db {
namespace {

using namespace sorvanel_core::testing;
using rules::types::Action;
using ::testing::ElementsAre;

using StoreWrite = StoreTest;

TEST_F(StoreWrite, NamesANewFlowByItsHostThenByMemory) {
  // The memory learns 93.184.216.34 -> mem.example.com from an answer.
  write({dns(kT0 - 1000, {answer("mem.example.com", "93.184.216.34")})});
  write({
      flow_new(flow(1).host("seen.example.org").at(kT0 + 30)),
      flow_new(flow(2)),
      flow_new(flow(3).remote("198.51.100.7").at(kT0 + 10)),
      flow_new(flow(4).remote(std::nullopt).at(kT0 + 20)),
  });
  EXPECT_THAT(rows("SELECT f.host_source, COALESCE(h.name, 'NULL') FROM flows f "
                   "LEFT JOIN hosts h ON h.id = f.host_id ORDER BY f.id"),
              ElementsAre("observed|seen.example.org", "dns|mem.example.com", "unknown|NULL",
                          "unknown|NULL"));
  EXPECT_THAT(rows("SELECT name, domain FROM hosts ORDER BY id"),
              ElementsAre("mem.example.com|example.com", "seen.example.org|example.org"));
  // One program row for all four flows, first seen at the earliest start of
  // the batch and last seen at the latest.
  EXPECT_THAT(
      rows("SELECT team_id, signing_id, apple, first_seen_ms, last_seen_ms FROM apps"),
      ElementsAre("|com.apple.Safari|1|" + std::to_string(kT0) + "|" + std::to_string(kT0 + 30)));
}

TEST_F(StoreWrite, DnsAnswerNamesUnnamedFlowsOfTheHourUpToIt) {
  const std::int64_t t = kT0 + 2 * kHourMs;
  write({
      flow_new(flow(1).at(t - kHourMs)),
      flow_new(flow(2).at(t)),
      flow_new(flow(3).at(t + 1)),
      flow_new(flow(4).at(t - kHourMs - 1)),
      flow_new(flow(5).at(t).host("observed.example.net")),
      flow_new(flow(6).at(t).remote("203.0.113.9")),
  });
  write({dns(t, {answer("late.example.com", "203.0.113.9")})});
  // Flow 6 is now "dns"; a later answer for its address leaves it be.
  write({dns(t, {answer("cdn.example.com", "93.184.216.34"),
                 answer("other.example.com", "203.0.113.9")})});
  EXPECT_THAT(
      rows("SELECT f.id, f.host_source, COALESCE(h.name, 'NULL') FROM flows f "
           "LEFT JOIN hosts h ON h.id = f.host_id ORDER BY f.id"),
      ElementsAre("1|dns|cdn.example.com", "2|dns|cdn.example.com", "3|unknown|NULL",
                  "4|unknown|NULL", "5|observed|observed.example.net", "6|dns|late.example.com"));
  EXPECT_THAT(rows("SELECT hex(i.addr), h.name, r.last_seen_ms FROM resolutions r "
                   "JOIN ips i ON i.id = r.ip_id JOIN hosts h ON h.id = r.host_id ORDER BY h.name"),
              ElementsAre("5DB8D822|cdn.example.com|" + std::to_string(t),
                          "CB007109|late.example.com|" + std::to_string(t),
                          "CB007109|other.example.com|" + std::to_string(t)));
  // The named flows widened the destination of their domain.
  EXPECT_THAT(
      rows("SELECT scope, kind, value, first_seen_ms, last_seen_ms FROM destinations "
           "WHERE kind = 'name' ORDER BY value"),
      ElementsAre(
          "internet|name|example.com|" + std::to_string(t - kHourMs) + "|" + std::to_string(t),
          "internet|name|example.net|" + std::to_string(t) + "|" + std::to_string(t)));
  // The memory holds the latest answer: until its time + 1 h + TTL.
  EXPECT_EQ(store().names.lookup(ip("203.0.113.9"), event::Timestamp{t + kHourMs + 60'000}),
            "other.example.com");
}

TEST_F(StoreWrite, DnsAnswersNameFlowsOfAnEarlierAgentAndAnswersThatComeLate) {
  const std::int64_t t = kT0 + 2 * kHourMs;
  write({flow_new(flow(1).at(t).remote("203.0.113.9"))});
  // The agent starts again; the unnamed flow is in the database only.
  store_.reset();
  store_.emplace(Store::open(db_path()).value());
  write({dns(t + 10, {answer("first.example.com", "203.0.113.9")}),
         flow_new(flow(2).at(t + 20).remote("198.51.100.7")),
         flow_new(flow(3).at(t + 20).remote("198.51.100.8")), named(3, t + 30, "own.example.org")});
  // Hours of event time later, an answer for the time of flow 2 arrives.
  write({dns(t + 3 * kHourMs, {})});
  write({dns(t + 1000, {answer("late.example.com", "198.51.100.7"),
                        answer("other.example.com", "198.51.100.8")})});
  EXPECT_THAT(rows("SELECT f.id, f.host_source, h.name FROM flows f "
                   "JOIN hosts h ON h.id = f.host_id ORDER BY f.id"),
              ElementsAre("1|dns|first.example.com", "2|dns|late.example.com",
                          "3|observed|own.example.org"));
}

TEST_F(StoreWrite, ByteReportsWriteGrowthOverTheLargestTotals) {
  write({flow_new(flow(1))});
  write({stats(1, kT0 + 5000, 100, 50)});
  write({stats(1, kT0 + 10000, 150, 50), stats(1, kT0 + 15000, 150, 50)});
  write({closed(1, kT0 + 20000, 140, 60)});
  // A later report that went back in both directions writes nothing.
  write({stats(1, kT0 + 25000, 10, 10)});
  EXPECT_THAT(rows("SELECT time_ms - " + std::to_string(kT0) +
                   ", bytes_in, bytes_out FROM traffic ORDER BY rowid"),
              ElementsAre("5000|100|50", "10000|50|0", "20000|0|10"));
  // The flow's totals keep the larger of each direction.
  EXPECT_THAT(rows("SELECT bytes_in, bytes_out, ended_ms - started_ms FROM flows"),
              ElementsAre("150|60|20000"));
  EXPECT_THAT(rows("SELECT last_seen_ms - first_seen_ms FROM apps"), ElementsAre("20000"));
  EXPECT_THAT(rows("SELECT last_seen_ms - first_seen_ms FROM destinations"), ElementsAre("20000"));
  const OpenFlow& o = store().open_flows.at(uuid(1));
  EXPECT_EQ(o.bytes_in, 150u);
  EXPECT_EQ(o.bytes_out, 60u);
  EXPECT_EQ(o.closed_ms, event::Timestamp{kT0 + 20000});
}

TEST_F(StoreWrite, MinuteRowsAddUpTheTrafficOfEveryBatchOfTheirMinuteAndSaturate) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
  const std::int64_t m = store::minute_start(kT0) + 60'000;
  write({flow_new(flow(1)), flow_new(flow(2)), stats(1, m + 1000, 100, 50)});
  // Later batches of a minute add to the rows it has and make the ones it
  // lacks; a sum past the largest the table takes stays at it.
  write({stats(1, m + 2000, 150, 70), stats(2, m + 2000, kMost - 10, 1)});
  write({stats(1, m + 60'500, 160, 70), stats(2, m + 3000, kMost + 90, 2)});
  EXPECT_THAT(rows("SELECT flow_id, minute_ms - " + std::to_string(m) +
                   ", bytes_in, bytes_out FROM traffic_minutely ORDER BY minute_ms, flow_id"),
              ElementsAre("1|0|150|70", "2|0|9223372036854775807|2", "1|60000|10|0"));
  // A row taken away behind the writer's back (its traffic pruned) is made
  // again by the next batch of its minute.
  ASSERT_TRUE(store().conn.execute_batch("DELETE FROM traffic WHERE flow_id = 1 AND time_ms >= " +
                                         std::to_string(m + 60'000)));
  write({stats(1, m + 61'000, 170, 75)});
  EXPECT_THAT(rows("SELECT minute_ms - " + std::to_string(m) +
                   ", bytes_in, bytes_out FROM traffic_minutely WHERE flow_id = 1 ORDER BY minute_ms"),
              ElementsAre("0|150|70", "60000|10|5"));
}

TEST_F(StoreWrite, FlowsLeftOpenByAnEarlierAgentEndAtTheirLastReport) {
  write({flow_new(flow(1)), stats(1, kT0 + 5000, 10, 10), stats(1, kT0 + 9000, 20, 10),
         stats(1, kT0 + 12000, 20, 10), flow_new(flow(2).at(kT0 + 100)), flow_new(flow(3)),
         closed(3, kT0 + 300, 0, 0), stats(4, kT0 + 7000, 5, 5, new_flow(flow(4).at(kT0 + 7000)))});
  // The agent stops; the next one finds flows 1, 2 and 4 still open.
  store_.reset();
  store_.emplace(Store::open(db_path()).value());
  EXPECT_THAT(rows("SELECT id, ended_ms - " + std::to_string(kT0) + " FROM flows ORDER BY id"),
              ElementsAre("1|9000", "2|100", "3|300", "4|7000"));
  // Its own flows are open until their events close them.
  write({flow_new(flow(5).at(kT0 + 20000))});
  EXPECT_THAT(rows("SELECT COALESCE(ended_ms, 'NULL') FROM flows WHERE id = 5"),
              ElementsAre("NULL"));
}

TEST_F(StoreWrite, ByteReportsOfUnknownFlowsNeedTheirDescription) {
  const event::NewFlow described = new_flow(flow(2).at(kT0 + 7000));
  write({stats(1, kT0 + 5000, 100, 50), stats(2, kT0 + 7000, 1000, 500, described),
         stats(2, kT0 + 9000, 1200, 500)});
  // The bytes before the first report of flow 2 are its baseline.
  EXPECT_THAT(rows("SELECT flow_id, bytes_in, bytes_out FROM traffic"), ElementsAre("1|200|0"));
  EXPECT_THAT(rows("SELECT started_ms - " + std::to_string(kT0) + ", bytes_in FROM flows"),
              ElementsAre("7000|1200"));
  EXPECT_FALSE(store().open_flows.contains(uuid(1)));
  // Huge totals are stored clamped to the largest signed 64-bit value.
  write({stats(2, kT0 + 9500, ~std::uint64_t{0}, 500)});
  EXPECT_THAT(rows("SELECT bytes_in FROM flows"), ElementsAre("9223372036854775807"));
}

TEST_F(StoreWrite, VerdictsNamesAndNamelessFlows) {
  write({
      flow_new(flow(1).remote("10.0.0.5")),
      verdict(1, kT0 + 10, Action::Deny, 7),
      flow_new(flow(2)),
      verdict(2, kT0 + 10, Action::Allow, 8),
      flow_new(flow(3)),
      verdict(3, kT0 + 10, Action::Ask),
      flow_new(flow(4)),
      nameless(4, kT0 + 20),
      named(4, kT0 + 30, "late.example.com"),
      flow_new(flow(5).host("first.example.com")),
      named(5, kT0 + 30, "sni.example.org"),
      verdict(9, kT0 + 40, Action::Deny),
      named(9, kT0 + 40, "nobody.example.com"),
  });
  EXPECT_THAT(rows("SELECT f.id, COALESCE(f.verdict, 'NULL'), COALESCE(f.rule_id, 'NULL'), "
                   "COALESCE(f.ended_ms - f.started_ms, 'NULL'), f.host_source, "
                   "COALESCE(h.name, 'NULL') FROM flows f LEFT JOIN hosts h ON h.id = f.host_id "
                   "ORDER BY f.id"),
              ElementsAre("1|deny|7|10|unknown|NULL", "2|allow|8|NULL|unknown|NULL",
                          "3|ask|NULL|NULL|unknown|NULL", "4|NULL|NULL|NULL|ambiguous|NULL",
                          "5|NULL|NULL|NULL|observed|sni.example.org"));
  // The name of an ambiguous flow is kept as a host all the same; events of
  // unknown flows write nothing.
  EXPECT_EQ(count("hosts WHERE name = 'late.example.com'"), 1);
  EXPECT_EQ(count("hosts WHERE name = 'nobody.example.com'"), 0);
  EXPECT_EQ(store().open_flows.at(uuid(1)).closed_ms, event::Timestamp{kT0 + 10});
}

// What a flow's name, verdict, bytes and end do within one batch (a flow
// begun in the batch has its row written with them, when nothing between
// can see the row) leave the same rows as the same events written one
// batch each.
TEST(StoreWriteNames, ABatchLeavesTheRowsOfItsEventsWrittenOneByOne) {
  // Both stores know the names, programs and addresses the cases use.
  const std::vector<event::Event> seed = {
      dns(kT0 - 1000, {answer("mem.example.com", "93.184.216.34")}),
      flow_new(flow(200).host("a.example.com").at(kT0 - 900)),
      flow_new(flow(201).host("b.example.org").at(kT0 - 900).remote("198.51.100.7")),
      flow_new(flow(202).at(kT0 - 900).remote("203.0.113.9")),
  };
  struct Case {
    const char* what;
    std::vector<event::Event> events;
  };
  const std::int64_t t = kT0 + 100;
  const Case cases[] = {
      {"named after its start", {flow_new(flow(1).at(t)), named(1, t + 5, "a.example.com")}},
      {"the same name as remembered", {flow_new(flow(1).at(t)), named(1, t + 5, "mem.example.com")}},
      {"events of the flow between",
       {flow_new(flow(1).at(t)), verdict(1, t + 1, Action::Allow, 3), stats(1, t + 2, 10, 20),
        closed(1, t + 3, 15, 40), named(1, t + 5, "b.example.org")}},
      {"other flows between",
       {flow_new(flow(1).at(t)), flow_new(flow(2).at(t + 1).remote("198.51.100.7")), named(2, t + 2, "a.example.com"),
        stats(2, t + 3, 1, 1), named(1, t + 5, "b.example.org")}},
      {"unnamed at its start", {flow_new(flow(1).at(t).remote("203.0.113.9")), named(1, t + 5, "a.example.com")}},
      {"without an address", {flow_new(flow(1).at(t).remote(std::nullopt)), named(1, t + 5, "a.example.com")}},
      {"its own name at its start",
       {flow_new(flow(1).at(t).host("b.example.org")), named(1, t + 5, "a.example.com")}},
      {"a new host", {flow_new(flow(1).at(t)), named(1, t + 5, "new.example.net")}},
      {"a DNS answer between",
       {flow_new(flow(1).at(t).remote("203.0.113.9")), dns(t + 1, {answer("b.example.org", "203.0.113.9")}),
        named(1, t + 5, "a.example.com")}},
      {"ambiguous between", {flow_new(flow(1).at(t)), nameless(1, t + 1), named(1, t + 5, "a.example.com")}},
      {"ambiguous after", {flow_new(flow(1).at(t)), named(1, t + 1, "a.example.com"), nameless(1, t + 5)}},
      {"the id started again between",
       {flow_new(flow(1).at(t)), flow_new(flow(1).at(t + 1).remote("198.51.100.7")),
        named(1, t + 5, "a.example.com")}},
      {"named twice",
       {flow_new(flow(1).at(t)), named(1, t + 1, "a.example.com"), named(1, t + 5, "b.example.org")}},
      {"a DNS answer after",
       {flow_new(flow(1).at(t).remote("203.0.113.9")), named(1, t + 1, "a.example.com"),
        dns(t + 5, {answer("b.example.org", "203.0.113.9")})}},
      {"its whole course",
       {flow_new(flow(1).at(t)), verdict(1, t + 1, Action::Allow, 3), stats(1, t + 2, 10, 20),
        stats(1, t + 3, 30, 25), closed(1, t + 4, 35, 40)}},
      {"denied", {flow_new(flow(1).at(t)), verdict(1, t + 1, Action::Deny, 4), closed(1, t + 2, 0, 0)}},
      {"asked, then allowed",
       {flow_new(flow(1).at(t)), verdict(1, t + 1, Action::Ask), verdict(1, t + 2, Action::Allow, 5)}},
      {"a DNS answer names it before its bytes and verdict",
       {flow_new(flow(1).at(t).remote("203.0.113.9")), stats(1, t + 1, 5, 6),
        dns(t + 2, {answer("b.example.org", "203.0.113.9")}), stats(1, t + 3, 50, 60),
        verdict(1, t + 4, Action::Allow), closed(1, t + 5, 70, 80)}},
      {"ambiguous with its bytes", {flow_new(flow(1).at(t)), stats(1, t + 1, 5, 6), nameless(1, t + 2),
                                    named(1, t + 3, "a.example.com"), closed(1, t + 4, 7, 8)}},
      {"described by its first byte report",
       {stats(1, t, 10, 20, new_flow(flow(1).at(t).remote("198.51.100.7"))), verdict(1, t + 1, Action::Allow),
        closed(1, t + 2, 30, 40)}},
      {"flows of earlier batches beside",
       {stats(200, t, 100, 200), flow_new(flow(1).at(t + 1).path("/usr/bin/curl")), verdict(202, t + 2, Action::Deny),
        stats(1, t + 3, 1, 2), closed(200, t + 4, 150, 250), closed(1, t + 5, 3, 4)}},
      {"the id started again with its bytes",
       {flow_new(flow(1).at(t)), stats(1, t + 1, 5, 5), flow_new(flow(1).at(t + 2).remote("198.51.100.7")),
        stats(1, t + 3, 2, 2), closed(1, t + 4, 3, 3)}},
      // Many flows of one batch, their rows of every table interleaved.
      {"many flows, their bytes across a minute's end",
       [&] {
         std::vector<event::Event> events;
         const std::int64_t minute_end = kT0 + 60'000 - kT0 % 60'000;
         for (std::uint8_t i = 1; i <= 37; ++i) {
           const std::int64_t at = minute_end - 40 + static_cast<std::int64_t>(i);
           events.push_back(flow_new(flow(i).at(at).remote(i % 2 ? "198.51.100.7" : "203.0.113.9")));
           events.push_back(verdict(i, at + 1, i % 3 ? Action::Allow : Action::Deny, 3));
           events.push_back(stats(i, at + 2, i, 2 * i));
           if (i % 4 != 0) events.push_back(closed(i, at + 30, 3 * i, 4 * i));
         }
         return events;
       }()},
  };
  const char* const tables[] = {
      "SELECT * FROM flows ORDER BY id",
      "SELECT * FROM hosts ORDER BY id",
      "SELECT * FROM ips ORDER BY id",
      "SELECT * FROM apps ORDER BY id",
      "SELECT * FROM destinations ORDER BY scope, kind, value",
      "SELECT * FROM traffic ORDER BY rowid",
      "SELECT * FROM traffic_minutely ORDER BY flow_id, minute_ms",
      "SELECT * FROM resolutions ORDER BY ip_id, host_id",
  };
  // A store of its own in a folder of its own.
  struct Own {
    TempDir dir;
    std::optional<Store> s;
    Own() {
      auto opened = Store::open(dir / "sorvanel.db");
      EXPECT_TRUE(opened) << opened.error().message;
      if (opened) s.emplace(std::move(*opened));
    }
    Store& store() { return *s; }
    void write(const std::vector<event::Event>& batch) {
      auto r = s->write(batch);
      EXPECT_TRUE(r) << r.error().message;
    }
    std::vector<std::string> rows(const std::string& sql) {
      auto stmt = s->conn.prepare(sql);
      EXPECT_TRUE(stmt) << stmt.error().message;
      return stmt ? text_rows(*stmt) : std::vector<std::string>{};
    }
  };
  for (const Case& c : cases) {
    Own batched, one_by_one;
    ASSERT_TRUE(batched.s && one_by_one.s);
    batched.write(seed);
    one_by_one.write(seed);
    batched.write(c.events);
    for (const event::Event& e : c.events) one_by_one.write({e});
    for (const char* table : tables) {
      EXPECT_EQ(batched.rows(table), one_by_one.rows(table)) << c.what << ": " << table;
    }
    EXPECT_EQ(batched.store().unnamed.held(3, kT0 - kHourMs, t + 10),
              one_by_one.store().unnamed.held(3, kT0 - kHourMs, t + 10))
        << c.what;
  }
}

// A flow begun early in a batch long enough that the destination rows'
// memory of its facts is dropped before the batch names it: its row is
// read back then, and the rows come out as with its name in a batch of its
// own.
TEST(StoreWriteNames, AFlowWhoseFactsWereDroppedInItsBatchIsReadBackFromItsRow) {
  std::vector<event::Event> begun;
  begun.emplace_back(flow_new(flow(0).host("first.example.com").remote("198.51.100.7")));
  for (std::uint32_t i = 1; i <= 50'001; ++i) {
    event::NewFlow n = new_flow(flow(0).at(kT0 + i));
    n.id = numbered_uuid(i);
    begun.emplace_back(event::FlowNew{std::move(n)});
  }
  const std::vector<event::Event> later = {named(0, kT0 + 60'000, "other.example.net"),
                                           stats(0, kT0 + 60'001, 10, 20)};
  TempDir one_dir, two_dir;
  auto one = Store::open(one_dir / "sorvanel.db");
  auto two = Store::open(two_dir / "sorvanel.db");
  ASSERT_TRUE(one && two);
  std::vector<event::Event> all = begun;
  all.insert(all.end(), later.begin(), later.end());
  ASSERT_TRUE(one->write(all));
  ASSERT_TRUE(two->write(begun));
  ASSERT_TRUE(two->write(later));
  auto rows = [](Store& s, const char* sql) {
    auto stmt = s.conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    return stmt ? text_rows(*stmt) : std::vector<std::string>{};
  };
  for (const char* table : {"SELECT * FROM destinations ORDER BY scope, kind, value",
                            "SELECT * FROM flows WHERE id = 1", "SELECT * FROM traffic ORDER BY rowid"}) {
    EXPECT_EQ(rows(*one, table), rows(*two, table)) << table;
  }
  EXPECT_EQ(rows(*one, "SELECT COUNT(*) FROM destinations WHERE value IN ('example.com', 'example.net')"),
            std::vector<std::string>{"2"});
}

TEST_F(StoreWrite, PastAHundredThousandKnownFlowsTheEarliestClosedGoFirstThenTheEarliestBegun) {
  // Flow i begins at kT0 + i; the first 30,000 close (in reverse order),
  // all within the minute, so that the time passes forget none.
  auto opened = [&](std::uint32_t from, std::uint32_t to) {
    std::vector<event::Event> batch;
    for (std::uint32_t i = from; i < to; ++i) {
      event::NewFlow n = new_flow(flow(0).at(kT0 + i));
      n.id = numbered_uuid(i);
      batch.emplace_back(event::FlowNew{std::move(n)});
    }
    return batch;
  };
  auto batch = opened(0, 100'001);
  for (std::uint32_t i = 0; i < 30'000; ++i) {
    batch.emplace_back(event::Closed{event::ByteCounts{numbered_uuid(i), event::Timestamp{kT0 + 200'000 - i}, 1, 1, {}}});
  }
  write(std::move(batch));
  ASSERT_EQ(store().open_flows.size(), 100'001u);
  write({dns(kT0 + 200'000, {})});
  // 25,001 go, the earliest closed: those begun last among the closed.
  EXPECT_EQ(store().open_flows.size(), 75'000u);
  EXPECT_TRUE(store().open_flows.contains(numbered_uuid(4'998)));
  EXPECT_FALSE(store().open_flows.contains(numbered_uuid(4'999)));
  EXPECT_FALSE(store().open_flows.contains(numbered_uuid(29'999)));
  EXPECT_TRUE(store().open_flows.contains(numbered_uuid(30'000)));
  // Past the bound again, every closed flow goes; that is enough.
  write(opened(200'000, 225'001));
  write({dns(kT0 + 200'001, {})});
  EXPECT_EQ(store().open_flows.size(), 95'002u);
  EXPECT_FALSE(store().open_flows.contains(numbered_uuid(0)));
  // With none closed left, the open flows begun earliest go.
  write(opened(300'000, 305'000));
  write({dns(kT0 + 200'002, {})});
  EXPECT_EQ(store().open_flows.size(), 75'000u);
  EXPECT_FALSE(store().open_flows.contains(numbered_uuid(55'001)));
  EXPECT_TRUE(store().open_flows.contains(numbered_uuid(55'002)));
  EXPECT_TRUE(store().open_flows.contains(numbered_uuid(304'999)));
}

TEST_F(StoreWrite, ARepeatedFlowIdReplacesTheKnownFlow) {
  write({flow_new(flow(1)), flow_new(flow(1).at(kT0 + 100))});
  write({stats(1, kT0 + 200, 10, 10)});
  EXPECT_THAT(rows("SELECT id, COALESCE(bytes_in, 'NULL') FROM flows ORDER BY id"),
              ElementsAre("1|NULL", "2|10"));
}

TEST_F(StoreWrite, ForgetsFlowsClosedAMinuteBeforeTheNewestEvent) {
  const std::int64_t t = kT0 + 100'000;
  write({flow_new(flow(1)), flow_new(flow(2)), flow_new(flow(3)), closed(1, t - 60'000, 1, 1),
         closed(2, t - 59'999, 1, 1)});
  write({dns(t, {})});
  EXPECT_FALSE(store().open_flows.contains(uuid(1)));
  EXPECT_TRUE(store().open_flows.contains(uuid(2)));
  EXPECT_TRUE(store().open_flows.contains(uuid(3)));
  EXPECT_EQ(store().last_prune_ms, event::Timestamp{t});
  // Within 10 s of event time no pass runs again.
  write({dns(t + 9'999, {})});
  EXPECT_TRUE(store().open_flows.contains(uuid(2)));
  write({dns(t + 10'000, {})});
  EXPECT_FALSE(store().open_flows.contains(uuid(2)));
  EXPECT_TRUE(store().open_flows.contains(uuid(3)));
}

TEST_F(StoreWrite, OverFiftyThousandKnownFlowsThoseBegunADayBeforeAreForgotten) {
  constexpr std::int64_t kDayMs = 86'400'000;
  std::vector<event::Event> batch;
  for (std::uint32_t i = 0; i < 50'000; ++i) {
    event::NewFlow n = new_flow(flow(0).at(kT0 + kDayMs));
    n.id.bytes[1] = static_cast<std::uint8_t>(i);
    n.id.bytes[2] = static_cast<std::uint8_t>(i >> 8);
    n.id.bytes[3] = static_cast<std::uint8_t>(i >> 16);
    batch.emplace_back(event::FlowNew{std::move(n)});
  }
  batch.push_back(flow_new(flow(1)));
  write(std::move(batch));
  write({dns(kT0 + kDayMs, {})});
  EXPECT_FALSE(store().open_flows.contains(uuid(1)));
  // A flow written after that pass is day-old at the next one.
  write({flow_new(flow(2).at(kT0 + 5)), flow_new(flow(3).at(kT0 + 6))});
  write({dns(kT0 + kDayMs + 5, {})});
  EXPECT_FALSE(store().open_flows.contains(uuid(2)));
  EXPECT_TRUE(store().open_flows.contains(uuid(3)));
  EXPECT_EQ(store().open_flows.size(), 50'001u);
}

TEST_F(StoreWrite, EmptyBatchCommitsNothing) {
  write({flow_new(flow(1))});
  const auto before = store().open_flows;
  write({});
  EXPECT_EQ(store().open_flows, before);
  EXPECT_EQ(store().last_prune_ms, event::Timestamp{kT0});
  EXPECT_EQ(count("flows"), 1);
}

// A batch that touches every kind of row, known flows and the name memory.
std::vector<event::Event> mixed_batch() {
  return {
      stats(1, kT0 + 1000, 500, 40),
      dns(kT0 + 1100,
          {answer("a.example.com", "203.0.113.1"), answer("b.example.net", "93.184.216.34")}),
      flow_new(flow(3).at(kT0 + 1200).remote("203.0.113.1")),
      flow_new(flow(4).at(kT0 + 1200).remote("198.51.100.4").path("/usr/bin/curl")),
      named(4, kT0 + 1300, "api.example.org"),
      verdict(4, kT0 + 1300, Action::Deny, 3),
      stats(3, kT0 + 1400, 64, 64),
      closed(1, kT0 + 1500, 800, 40),
  };
}

// Everything the writer stores, as text.
std::vector<std::string> everything(StoreTest& t) {
  std::vector<std::string> all;
  for (const char* sql : {
           "SELECT * FROM apps ORDER BY id",
           "SELECT * FROM hosts ORDER BY id",
           "SELECT id, hex(addr) FROM ips ORDER BY id",
           "SELECT * FROM flows ORDER BY id",
           "SELECT * FROM traffic ORDER BY rowid",
           "SELECT * FROM resolutions ORDER BY ip_id, host_id",
           "SELECT * FROM destinations ORDER BY scope, kind, value",
       }) {
    for (std::string& row : t.rows(sql)) all.push_back(sql + (" -> " + row));
  }
  return all;
}

class StoreWriteFailure : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Flow 1 is known with a name from memory, flow 2 is known and closed.
    write({dns(kT0, {answer("old.example.com", "203.0.113.1")}),
           flow_new(flow(1).remote("203.0.113.1")), flow_new(flow(2)), closed(2, kT0 + 10, 5, 5)});
    // The id caches start full, as in a running agent.
    ASSERT_FALSE(store().app_ids.empty());
  }

  // The result of writing the mixed batch once, on a store that never failed.
  std::vector<std::string> reference() {
    TempDir other;
    auto copy = Store::open(other / "sorvanel.db").value();
    EXPECT_TRUE(copy.write(std::vector<event::Event>{
        dns(kT0, {answer("old.example.com", "203.0.113.1")}),
        flow_new(flow(1).remote("203.0.113.1")), flow_new(flow(2)), closed(2, kT0 + 10, 5, 5)}));
    EXPECT_TRUE(copy.write(mixed_batch()));
    std::swap(*store_, copy);
    auto all = everything(*this);
    std::swap(*store_, copy);
    return all;
  }
};

TEST_F(StoreWriteFailure, ABusyDatabaseFailsTheBatchAndTheRetryLandsOnce) {
  const auto flows_before = store().open_flows;
  // Another connection holds the write lock; the writer gives up at once.
  auto other = sqlite::Connection::open(db_path(), SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  sqlite3_busy_timeout(store().conn.handle(), 0);
  const auto batch = mixed_batch();
  auto failed = store().write(batch);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_busy());
  EXPECT_EQ(store().open_flows, flows_before);
  EXPECT_TRUE(store().app_ids.empty() && store().host_ids.empty() && store().ip_ids.empty());

  ASSERT_TRUE(other.execute_batch("COMMIT"));
  auto retried = store().write(batch);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(everything(*this), reference());
}

TEST_F(StoreWriteFailure, AFailureHalfWayRestoresTheWorkingStateInFull) {
  const auto flows_before = store().open_flows;
  // The traffic row of flow 3 is refused, after most of the batch ran.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON traffic WHEN NEW.bytes_in = 64 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto batch = mixed_batch();
  auto failed = store().write(batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_FALSE(store().conn.in_transaction());
  EXPECT_EQ(store().open_flows, flows_before);
  // The answers of the failed batch are gone from the memory again.
  EXPECT_EQ(store().names.lookup(ip("203.0.113.1"), event::Timestamp{kT0 + 1200}),
            "old.example.com");
  EXPECT_FALSE(store().names.find(ip("93.184.216.34")));
  EXPECT_TRUE(store().app_ids.empty() && store().host_ids.empty() && store().ip_ids.empty());

  exec("DROP TRIGGER refuse");
  auto retried = store().write(batch);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(everything(*this), reference());
}

TEST(UnnamedFlowsBound, PastItsBoundTheOlderHalfIsForgottenAndAnsweredMaybe) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE flows (id INTEGER PRIMARY KEY, ip_id INTEGER, started_ms INTEGER, host_source TEXT)"));
  UnnamedFlows unnamed;
  ASSERT_TRUE(unnamed.load(*conn, 0));
  const auto n = static_cast<std::int64_t>(UnnamedFlows::kMaxFlows);
  // Flow i of address i % 100, begun at i.
  for (std::int64_t i = 0; i <= n; ++i) unnamed.add(i % 100, i, i);
  EXPECT_LE(unnamed.size(), UnnamedFlows::kMaxFlows);
  EXPECT_GE(unnamed.size(), UnnamedFlows::kMaxFlows / 2 - 1);
  // The newest are still known, exactly: address 5 has a flow begun at n - 95
  // and none but at multiples of 100 apart.
  EXPECT_TRUE(unnamed.may_have(5, n - 95, n - 95));
  EXPECT_FALSE(unnamed.may_have(5, n - 94, n - 6));
  // The forgotten ones are "maybe".
  EXPECT_TRUE(unnamed.may_have(7, 0, 1));
  EXPECT_TRUE(unnamed.may_have(1000, 0, 1));
}

TEST(UnnamedFlowsBound, AnAddressThatHoldsALargeShareGoesAloneTheOthersStayKnownExactly) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE flows (id INTEGER PRIMARY KEY, ip_id INTEGER, started_ms INTEGER, host_source TEXT)"));
  UnnamedFlows unnamed;
  ASSERT_TRUE(unnamed.load(*conn, 0));
  const auto n = static_cast<std::int64_t>(UnnamedFlows::kMaxFlows);
  // Address 2 has two flows early on; address 1 (a program that never names
  // its flows) fills the table, and goes once it overflows.
  unnamed.add(2, 1'000'001, 10);
  unnamed.add(2, 1'000'002, 20);
  for (std::int64_t i = 0; i < n - 1; ++i) unnamed.add(1, i, 100 + i);
  EXPECT_EQ(unnamed.size(), 2u);
  EXPECT_EQ(unnamed.held(2, 0, 15), std::vector<std::int64_t>{1'000'001});
  EXPECT_EQ(unnamed.held(2, 0, n), (std::vector<std::int64_t>{1'000'001, 1'000'002}));
  EXPECT_FALSE(unnamed.may_have(2, 21, n));
  // Address 1 is "maybe" up to its newest forgotten flow, and known after it.
  const std::int64_t newest = 100 + n - 2;
  EXPECT_TRUE(unnamed.may_have(1, 0, 1));
  EXPECT_EQ(unnamed.held(1, newest, newest + 5), std::nullopt);
  unnamed.add(1, n, newest + 3);
  EXPECT_EQ(unnamed.held(1, newest + 1, newest + 5), std::vector<std::int64_t>{n});
  EXPECT_EQ(unnamed.held(3, 0, newest), std::vector<std::int64_t>{});
  // Once the forgotten starts are older than what is kept at all, address 1
  // is known again from there.
  unnamed.forget_before(newest + 1);
  EXPECT_FALSE(unnamed.may_have(1, newest + 1, newest + 2));
  EXPECT_EQ(unnamed.held(2, newest + 1, newest + 9), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace sorvanel_core::store::db
