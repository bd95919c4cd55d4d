// The agent killed outright while flows stream in: each time the database is
// whole, the agent starts again and subscribes, and what is lost is no more
// than the batch of its last second, which it had not written yet.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

#include "agent/tests/whole_road.h"

namespace sorvanel_agent {
namespace {

using sorvanel_platform::testing::ChildProcess;
using whole_road::now_ms;
using whole_road::WholeRoad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The flows of the sample scenario, each recorded as one row.
constexpr std::int64_t kScenarioFlows = 8;
// The writer commits a batch a second after its first event; what it took
// longer than that to write and to hand over is allowed on top.
constexpr std::int64_t kUnsavedMs = 1000 + 400;

struct Durability : WholeRoad {
  // One replay of the scenario, from before it started to after it ended.
  struct Run {
    std::int64_t start_ms;
    std::int64_t end_ms;
    int status;
  };

  std::unique_ptr<whole_road::ReadOn> extension;
  std::mutex mutex;
  std::vector<Run> runs;
  std::atomic<bool> stop{false};
  std::thread load;

  bool start_extension() {
    extension = listening_extension();
    return extension != nullptr;
  }

  // Replays the scenario over and over until told to stop.
  void start_load() {
    load = std::thread([this] {
      while (!stop) {
        const std::int64_t start_ms = now_ms();
        ChildProcess source(FLOW_SOURCE, {"--wait", "5", (fs::path(FLOW_SCENARIOS) / "browsing.json").string()},
                            environment());
        while (source.read_line(10s)) {
        }
        const int status = source.wait();
        std::lock_guard guard(mutex);
        runs.push_back({start_ms, now_ms(), status});
      }
    });
  }
  ~Durability() override {
    stop = true;
    if (load.joinable()) load.join();
  }

  // The runs an agent subscribed from `subscribed_ms` saw whole and had
  // time to save before it was killed at `killed_ms`.
  std::vector<Run> saved_runs(std::int64_t subscribed_ms, std::int64_t killed_ms) {
    std::lock_guard guard(mutex);
    std::vector<Run> saved;
    for (const Run& r : runs) {
      if (r.status == 0 && r.start_ms >= subscribed_ms && r.end_ms + kUnsavedMs <= killed_ms) saved.push_back(r);
    }
    return saved;
  }
};

TEST_F(Durability, AnAgentKilledUnderLoadKeepsItsDatabaseAndLosesAtMostItsLastSecond) {
  ASSERT_TRUE(start_extension());
  start_load();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifetime_ms(2000, 3500);

  std::size_t checked = 0;
  for (int kill = 0; kill < 3; ++kill) {
    auto agent = start(SORVANEL_AGENT);
    std::vector<std::string> log;
    ASSERT_TRUE(until(*agent, "Subscribed to", &log)) << ::testing::PrintToString(log);
    const std::int64_t subscribed_ms = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime_ms(random)));

    const std::int64_t killed_ms = now_ms();
    agent->kill();
    agent->wait();

    EXPECT_EQ(integrity(), "ok\n") << "after kill " << kill;
    for (const Run& r : saved_runs(subscribed_ms, killed_ms)) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM flows WHERE started_ms BETWEEN " + std::to_string(r.start_ms) +
                      " AND " + std::to_string(r.end_ms)),
                kScenarioFlows)
          << "a replay that ended " << killed_ms - r.end_ms << " ms before kill " << kill;
      ++checked;
    }
  }
  // Each agent lived long enough to save some replays whole.
  EXPECT_GE(checked, 3u);

  // The last start: the agent records again.
  auto agent = start(SORVANEL_AGENT);
  ASSERT_TRUE(until(*agent, "Subscribed to"));
  const std::int64_t before = count("SELECT COUNT(*) FROM flows");
  std::int64_t after = before;
  for (int i = 0; i < 50 && after <= before; ++i) {
    std::this_thread::sleep_for(100ms);
    after = count("SELECT COUNT(*) FROM flows");
  }
  EXPECT_GT(after, before);
}

TEST_F(WholeRoad, AnAgentThatCannotOpenItsDatabaseSaysWhichAndThatFlowsGoUnrecorded) {
  fs::create_directories(db.parent_path());
  {
    std::ofstream garbage(db);
    garbage << "this is no database, but it is long enough to look like a header of one\n";
  }
  auto agent = start(SORVANEL_AGENT);
  std::vector<std::string> log;
  ASSERT_TRUE(until(*agent, "Failed to open the database", &log)) << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), "Failed to open the database " + db.string() +
                            ", trying again every 10 s (flows are let through unrecorded until then): "
                            "file is not a database");
}

}  // namespace
}  // namespace sorvanel_agent
