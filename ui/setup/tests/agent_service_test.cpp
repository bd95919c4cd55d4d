// The agent's liveness from its status file, build numbers, and the check
// that a pid to be signalled really runs the agent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "ui/setup/agent_service.h"

namespace Sorvanel::permissions {
namespace {

using sorvanel_core::agent_status::AgentStatus;

// One leading plus is accepted, but digits must follow. The largest 64-bit value still parses; one
// more gives no number instead of wrapping round.
TEST(AgentServiceTest, BuildNumbers) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"42", 42}, {"+42", 42}, {"", std::nullopt}, {"+", std::nullopt}, {"42a", std::nullopt},
      {"-1", std::nullopt}, {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_build(text), expected) << text;
}

TEST(AgentServiceTest, Liveness) {
  const std::int64_t now = 1'000'000;
  // The age is subtracted from now, so a negative one dates the record in the future: -1 gives
  // 1,000,001 against a now of 1,000,000.
  const auto record = [&](std::int64_t age, std::string build, std::uint64_t stalled = 0) {
    AgentStatus s;
    s.updated_ms.ms = now - age;
    s.build = std::move(build);
    s.stalled_seconds = stalled;
    s.pid = 77;
    return std::optional<AgentStatus>(s);
  };
  struct Case {
    const char* name;
    std::optional<AgentStatus> record;
    std::string app_build;
    bool jumped;
    std::uint32_t expected;
  };
  // The pairs 4999 and 5000 ms, and 29 and 30 s, pin the two limits to the exact unit. The last
  // three rows show that a build number that does not parse, on either side, is not compared: the
  // agent counts as healthy and not as outdated.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "42", false, kNotRunning},
      {"4999 ms old", record(4999, "42"), "42", false, kHealthy},
      {"5000 ms old", record(5000, "42"), "42", false, kNotRunning},
      {"dated in the future", record(-1, "42"), "42", false, kNotRunning},
      {"right after a clock jump", record(0, "42"), "42", true, kNotRunning},
      {"older build", record(0, "41"), "42", false, kOutdated},
      {"older build, plus sign", record(0, "+41"), "42", false, kOutdated},
      {"stalled 30 s", record(0, "42", 30), "42", false, kStalled},
      {"stalled 29 s", record(0, "42", 29), "42", false, kHealthy},
      {"build with a letter", record(0, "41a"), "42", false, kHealthy},
      {"negative build", record(0, "-41"), "42", false, kHealthy},
      {"empty app build", record(0, "41"), "", false, kHealthy},
  };
  for (const Case& c : cases) EXPECT_EQ(liveness(c.record, now, c.app_build, c.jumped), c.expected) << c.name;
}

// A jump is a mismatch between how far the wall clock and the steady clock moved since the call
// before. The first call has nothing to compare with. At 3,611,000 the wall clock has moved
// 3,600,000 ms in one steady second; the next call measures from that new reading, so one jump is
// reported once.
TEST(AgentServiceTest, ClockWatch) {
  ClockWatch watch;
  const std::chrono::steady_clock::time_point t0{};
  EXPECT_FALSE(watch.jumped(10'000, t0));
  EXPECT_FALSE(watch.jumped(11'000, t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(watch.jumped(3'611'000, t0 + std::chrono::seconds(2)));  // an hour forward
  EXPECT_FALSE(watch.jumped(3'612'000, t0 + std::chrono::seconds(3)));
  EXPECT_TRUE(watch.jumped(12'000, t0 + std::chrono::seconds(4)));  // back again
}

// Uses a harmless child process as the pid's owner and changes only the program path that the pid
// is expected to run.
TEST(AgentServiceTest, OnlyTheAgentIsSignalled) {
  auto store = std::make_shared<sorvanel_platform::sysext::MemoryStore>();
  sorvanel_platform::login_items::Service service(store);
  sorvanel_platform::testing::ChildProcess other("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(other.started());
  // A stale pid that belongs to another program is left alone.
  restart_agent({true, other.pid(), false}, service, "/nonexistent/SorvanelAgent");
  // With WNOHANG, 0 means that the child exists and has not ended, so no signal has killed it.
  EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
  // The mismatch skips only the signal; the service is still started.
  EXPECT_EQ(store->read().login_item.kickstarts, 1u);
  EXPECT_FALSE(runs_program(1, "/nonexistent/SorvanelAgent"));
  // The agent's own pid is signalled.
  restart_agent({true, other.pid(), false}, service, "/bin/sleep");
  EXPECT_EQ(other.wait(), -1);  // ended by the signal
}

}  // namespace
}  // namespace Sorvanel::permissions
