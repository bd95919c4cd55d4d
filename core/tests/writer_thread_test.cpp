#include "core/store/writer_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <thread>

#include "core/tests/store_fixture.h"

namespace sorvanel_core::store {
namespace {

using namespace sorvanel_core::testing;
using std::chrono::milliseconds;

// Events that arrive at given times on a clock that only moves when the
// writer waits or receives. After the last arrival the source closes at
// `closes_at_ms`.
class ScriptedSource final : public EventSource {
 public:
  ScriptedSource(std::vector<std::int64_t> arrivals, std::int64_t closes_at_ms,
                 std::int64_t receive_cost_ms = 0)
      : arrivals_(std::move(arrivals)), closes_at_(closes_at_ms), cost_(receive_cost_ms) {}

  std::optional<event::Event> next() override {
    if (next_ == arrivals_.size()) {
      now_ = std::max(now_, closes_at_);
      return std::nullopt;
    }
    return take();
  }

  std::optional<event::Event> next_before(Clock::time_point deadline) override {
    const std::int64_t limit = to_ms(deadline);
    if (next_ < arrivals_.size() && (arrivals_[next_] < limit || arrivals_[next_] <= now_)) {
      return take();
    }
    if (next_ == arrivals_.size() && closes_at_ < limit) {
      now_ = std::max(now_, closes_at_);
      return std::nullopt;
    }
    now_ = std::max(now_, limit);
    return std::nullopt;
  }

  Clock::time_point now() override { return Clock::time_point(milliseconds(now_)); }
  void wait_until(Clock::time_point t) override { now_ = std::max(now_, to_ms(t)); }
  std::int64_t now_ms() const { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  static std::int64_t to_ms(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
  }

  event::Event take() {
    now_ = std::max(now_, arrivals_[next_]);
    const std::int64_t at = arrivals_[next_++];
    now_ += cost_;
    return dns(at, {});
  }

  std::vector<std::int64_t> arrivals_;
  std::size_t next_ = 0;
  std::int64_t closes_at_;
  std::int64_t cost_;
  std::int64_t now_ = 0;
};

// A failure of a write, or of opening the database again.
struct Failure {
  std::string message;
  sqlite::Error::Kind kind = sqlite::Error::Kind::Sqlite;
  int code = SQLITE_BUSY;
};

Failure lost(std::string message) {
  return Failure{std::move(message), sqlite::Error::Kind::FileLost, SQLITE_READONLY_DBMOVED};
}

std::expected<void, sqlite::Error> outcome_of(std::deque<std::optional<Failure>>& results) {
  if (results.empty()) return {};
  const auto failure = results.front();
  results.pop_front();
  if (!failure) return {};
  return std::unexpected(sqlite::Error::of_kind(failure->kind, failure->code, failure->message));
}

// A write that records when it was called with how many events; its
// results are taken from `failures` (none: success) while there are any,
// and those of opening the database again from `reopenings`.
struct FakeWrite {
  ScriptedSource* source;
  std::int64_t takes_ms = 0;
  std::deque<std::optional<Failure>> failures;
  std::vector<std::pair<std::int64_t, std::size_t>> calls;
  std::vector<std::vector<std::int64_t>> batches;
  std::deque<std::optional<Failure>> reopenings = {};
  std::vector<std::int64_t> reopened_at = {};

  Reopen reopen() {
    return [this]() -> std::expected<void, sqlite::Error> {
      reopened_at.push_back(source->now_ms());
      return outcome_of(reopenings);
    };
  }

  WriteBatch fn() {
    return [this](std::span<const event::Event> batch) -> std::expected<void, sqlite::Error> {
      calls.emplace_back(source->now_ms(), batch.size());
      std::vector<std::int64_t> times;
      for (const auto& e : batch) times.push_back(event::time_of(e).ms);
      batches.push_back(std::move(times));
      source->advance(takes_ms);
      return outcome_of(failures);
    };
  }
};

using Calls = std::vector<std::pair<std::int64_t, std::size_t>>;

struct Outcome {
  Calls calls;
  std::vector<std::vector<std::int64_t>> batches;
  std::uint64_t saved = 0;
  std::uint64_t dropped = 0;
  std::string errors;
};

Outcome run(ScriptedSource& source, FakeWrite& write) {
  std::atomic<std::uint64_t> saved{0};
  std::atomic<std::uint64_t> dropped{0};
  std::ostringstream errors;
  write.source = &source;
  run_writer(source, write.fn(), write.reopen(), saved, dropped, errors, "/data/flows.db");
  return Outcome{write.calls, write.batches, saved.load(), dropped.load(), errors.str()};
}

TEST(WriterLoop, CollectsOneSecondAfterTheFirstEvent) {
  // Five events within 300 ms, then one alone, then silence.
  ScriptedSource source({0, 50, 100, 200, 300, 5000}, 60'000);
  FakeWrite write{};
  const Outcome r = run(source, write);
  EXPECT_EQ(r.calls, (Calls{{1000, 5}, {6000, 1}}));
  EXPECT_EQ(r.saved, 6u);
  EXPECT_EQ(r.errors, "");
}

TEST(WriterLoop, ABatchClosesAtItsDeadlineUnderASteadyStream) {
  // An event every millisecond for 5 s, each taking 2 ms to receive: the
  // queue never runs dry, yet every batch ends when its second is over.
  std::vector<std::int64_t> arrivals;
  for (std::int64_t t = 0; t < 5000; ++t) arrivals.push_back(t);
  ScriptedSource source(arrivals, 5000, 2);
  FakeWrite write{.source = nullptr, .takes_ms = 100, .failures = {}, .calls = {}, .batches = {}};
  const Outcome r = run(source, write);
  ASSERT_GT(r.batches.size(), 8u);
  std::size_t total = 0;
  for (const auto& batch : r.batches) {
    EXPECT_LE(batch.size(), 501u);
    total += batch.size();
  }
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(r.saved, 5000u);
  // Nothing is lost or reordered between batches.
  std::int64_t expected = 0;
  for (const auto& batch : r.batches) {
    for (std::int64_t t : batch) EXPECT_EQ(t, expected++);
  }
}

TEST(WriterLoop, ABacklogIsTakenInBatchesOfAtMostTheBound) {
  // Twice the bound and 5,000 more waiting at once: three batches, none
  // over the bound, the first two closing before their second is over.
  ScriptedSource source(std::vector<std::int64_t>(2 * kMaxBatchEvents + 5000, 0), 60'000);
  FakeWrite write{};
  const Outcome r = run(source, write);
  EXPECT_EQ(r.calls, (Calls{{0, kMaxBatchEvents}, {0, kMaxBatchEvents}, {1000, 5000}}));
  EXPECT_EQ(r.saved, 2 * kMaxBatchEvents + 5000);
}

TEST(WriterLoop, ASecondOfFiftyThousandEventsIsOneBatch) {
  // 50 events every millisecond for a second: one transaction, written as
  // the last of them comes.
  std::vector<std::int64_t> arrivals;
  for (std::int64_t i = 0; i < 50'000; ++i) arrivals.push_back(i / 50);
  ScriptedSource source(std::move(arrivals), 5000);
  FakeWrite write{};
  const Outcome r = run(source, write);
  EXPECT_EQ(r.calls, (Calls{{999, 50'000}}));
  EXPECT_EQ(r.saved, 50'000u);
}

TEST(WriterLoop, ClosingTheChannelWritesTheBatchInProgressAndEnds) {
  ScriptedSource source({0, 100}, 200);
  FakeWrite write{};
  const Outcome r = run(source, write);
  EXPECT_EQ(r.calls, (Calls{{200, 2}}));
  EXPECT_EQ(r.saved, 2u);
}

TEST(WriterLoop, RetriesOnceAndCountsWrittenAndDroppedEventsApart) {
  ScriptedSource source({0, 10, 20, 5000, 5010, 9000}, 20'000);
  FakeWrite write{.source = nullptr,
                  .takes_ms = 0,
                  // First batch: fails, then lands; second: fails twice.
                  .failures = {Failure{"database is locked"}, std::nullopt, Failure{"first"},
                               Failure{"second"}},
                  .calls = {},
                  .batches = {}};
  const Outcome r = run(source, write);
  EXPECT_EQ(r.calls, (Calls{{1000, 3}, {1000, 3}, {6000, 2}, {6000, 2}, {10000, 1}}));
  EXPECT_EQ(r.errors,
            "Dropped 2 events, unrecorded while the database /data/flows.db cannot be written: second\n");
  EXPECT_EQ(r.saved, 4u);
  EXPECT_EQ(r.dropped, 2u);
  EXPECT_TRUE(write.reopened_at.empty());
}

TEST(WriterLoop, ABatchThatFindsTheFilesLostIsKeptAndWrittenOnTheDatabaseOpenedAgain) {
  ScriptedSource source({0, 10, 5000}, 20'000);
  FakeWrite write{.source = nullptr,
                  .takes_ms = 0,
                  .failures = {lost("the file /data/flows.db-wal was deleted while the database was open")},
                  .calls = {},
                  .batches = {},
                  // Opening fails twice, the same way, before the folder is back.
                  .reopenings = {Failure{"unable to open database file", sqlite::Error::Kind::Sqlite,
                                         SQLITE_CANTOPEN},
                                 Failure{"unable to open database file", sqlite::Error::Kind::Sqlite,
                                         SQLITE_CANTOPEN}}};
  const Outcome r = run(source, write);
  // Not written again on the lost files: opened anew a second apart until
  // it opens, then written there; the next batch as usual.
  EXPECT_EQ(write.reopened_at, (std::vector<std::int64_t>{1000, 2000, 3000}));
  EXPECT_EQ(r.calls, (Calls{{1000, 2}, {3000, 2}, {6000, 1}}));
  EXPECT_EQ(r.errors,
            "The database /data/flows.db cannot be written (the file /data/flows.db-wal was deleted while the "
            "database was open): opening it again; the 2 events of the batch are kept until they are written\n"
            "Opening the database /data/flows.db again failed: unable to open database file; trying again\n"
            "The database /data/flows.db is open again: the 2 events kept are saved\n");
  EXPECT_EQ(r.saved, 3u);
  EXPECT_EQ(r.dropped, 0u);
}

TEST(WriterLoop, ADatabaseOpenedAgainThatStillCannotBeWrittenDropsTheBatchAsAnyOther) {
  ScriptedSource source({0}, 20'000);
  FakeWrite write{.source = nullptr,
                  .takes_ms = 0,
                  .failures = {lost("the database file /data/flows.db was deleted or replaced while open"),
                               Failure{"database or disk is full", sqlite::Error::Kind::Sqlite, SQLITE_FULL}},
                  .calls = {},
                  .batches = {}};
  const Outcome r = run(source, write);
  EXPECT_EQ(write.reopened_at, (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(r.saved, 0u);
  EXPECT_EQ(r.dropped, 1u);
  EXPECT_THAT(r.errors, ::testing::EndsWith(
                            "Dropped 1 events, unrecorded while the database /data/flows.db cannot be written: "
                            "database or disk is full\n"));
}

// The real thread on a real database.
TEST(SpawnWriter, WritesWhatWasSentAndEndsWithTheLastSender) {
  TempDir dir;
  auto saved = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    auto sender = spawn_writer(dir / "sorvanel.db", saved, dropped);
    ASSERT_TRUE(sender) << sender.error().message;
    EventSender other = *sender;
    ASSERT_TRUE(sender->send(flow_new(flow(1))));
    ASSERT_TRUE(other.send(stats(1, kT0 + 5000, 100, 20)));
    ASSERT_TRUE(other.send(dns(kT0 + 6000, {answer("example.com", "93.184.216.34")})));
  }
  // Every sender is gone: the batch is written at once and the thread lets
  // go of the counters after closing the store.
  for (int i = 0; i < 10'000 && (saved.use_count() > 1 || dropped.use_count() > 1); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(saved.use_count(), 1);
  ASSERT_EQ(dropped.use_count(), 1);
  EXPECT_EQ(saved->load(), 3u);
  EXPECT_EQ(dropped->load(), 0u);
  auto conn = sqlite::Connection::open(dir / "sorvanel.db", SQLITE_OPEN_READONLY).value();
  EXPECT_EQ(conn.query_int64("SELECT SUM(bytes_in) FROM traffic").value(), 100);
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM flows WHERE host_source = 'dns'").value(), 1);
}

TEST(SpawnWriter, ANewerDatabaseStartsNoThread) {
  TempDir dir;
  {
    auto conn =
        sqlite::Connection::open(dir / "sorvanel.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
            .value();
    ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 2"));
  }
  auto saved = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sender = spawn_writer(dir / "sorvanel.db", saved, dropped);
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error().message,
            "the database is version 2, newer than the 1 this Sorvanel knows");
  EXPECT_EQ(saved.use_count(), 1);
  EXPECT_EQ(dropped.use_count(), 1);
}

}  // namespace
}  // namespace sorvanel_core::store
