// The whole road with real processes: the flow source replays captured
// flows into SorvanelExtension, which asks SorvanelAgent, which decides them
// by the rules in the database and records them there.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "agent/tests/whole_road.h"
#include "core/rules/store.h"

namespace sorvanel_agent {
namespace {

using whole_road::WholeRoad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(WholeRoad, FlowsAreDecidedRecordedAndFollowTheRules) {
  auto extension = start(SORVANEL_EXTENSION);
  ASSERT_TRUE(until(*extension, "Listening on"));
  auto agent = start(SORVANEL_AGENT);
  std::vector<std::string> log;
  ASSERT_TRUE(until(*agent, "Subscribed to QJ3TXW8KLM.no.halvdrune.sorvanel.events", &log))
      << ::testing::PrintToString(log);

  // No stored rules: mode Allow, every flow goes on.
  auto results = replay();
  ASSERT_EQ(results.size(), 8u);
  for (const auto& [name, result] : results) EXPECT_EQ(result, "allowed") << name;
  EXPECT_EQ(settle("SELECT COUNT(*) FROM flows WHERE verdict = 'allow'", 8), 8);
  EXPECT_GT(count("SELECT COUNT(*) FROM traffic"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hosts WHERE name = 'curl.example.com'"), 1);  // from its ClientHello
  EXPECT_EQ(count("SELECT COUNT(*) FROM hosts WHERE name = 'quic.example.com'"), 1);  // from its QUIC Initial
  // However late the agent answers (on a loaded machine its reply can miss
  // the extension's 50 ms), the flows follow the rules: the extension then
  // decides by itself for a while, by the list of programs the rules deny.
  // How fast the replies come is the ask benchmark's to measure.

  // A rule added to the database changes the next decision.
  {
    auto store = sorvanel_core::rules::store::RuleStore::open(db);
    ASSERT_TRUE(store);
    sorvanel_core::rules::types::Rule deny;
    deny.id = sorvanel_core::rules::types::RuleId::stored(0);
    deny.app = sorvanel_core::rules::types::AppMatch::exact_path("/usr/bin/curl");
    deny.dest = sorvanel_core::rules::types::DestMatch::any();
    deny.action = sorvanel_core::rules::types::Action::Deny;
    ASSERT_TRUE(store->save(deny));
  }
  ASSERT_TRUE(until(*agent, "Rules changed: 1 stored, mode Allow"));
  ASSERT_TRUE(until(*extension, "Programs the agent's rules deny: 1"));
  results = replay();
  EXPECT_EQ(results.at("curl.example.com"), "dropped");
  EXPECT_EQ(results.at("plain-http"), "dropped");  // curl too
  EXPECT_EQ(results.at("s-client.example.org"), "allowed");
  EXPECT_EQ(settle("SELECT COUNT(*) FROM flows WHERE verdict = 'deny' AND rule_id IS NOT NULL", 2), 2);

  // A second agent leaves at once.
  auto second = start(SORVANEL_AGENT);
  ASSERT_TRUE(until(*second, "Another agent is already running."));
  EXPECT_EQ(second->wait(), 0);

  // The extension goes away and comes back: the agent subscribes again.
  ::kill(extension->pid(), SIGKILL);
  extension->wait();
  ASSERT_TRUE(until(*agent, "Disconnected: "));
  extension = start(SORVANEL_EXTENSION);
  ASSERT_TRUE(until(*extension, "Listening on"));
  const auto lost = std::chrono::steady_clock::now();
  ASSERT_TRUE(until(*agent, "Subscribed to"));
  EXPECT_GE(std::chrono::steady_clock::now() - lost, 500ms);  // the 2 s pause, less the restart

  // SIGTERM: the agent reports that every event received was saved.
  ::kill(agent->pid(), SIGTERM);
  ASSERT_TRUE(until(*agent, "told to end (signal 15): ending"));
  ASSERT_TRUE(until(*agent, "events received are saved"));
  const int status = agent->wait();
  EXPECT_EQ(status, 143);
}

TEST_F(WholeRoad, AnAskedFlowWaitsForTheAnswerThatBecomesARule) {
  // An agent of its own with the stand-in prompt beside it, which answers
  // every first question "allow, this destination, always".
  const fs::path bundled = bundled_agent(PROMPT_STANDIN);
  auto extension = start(SORVANEL_EXTENSION);
  ASSERT_TRUE(until(*extension, "Listening on"));
  auto agent = start(bundled.string());
  std::vector<std::string> log;
  ASSERT_TRUE(until(*agent, "Subscribed to", &log)) << ::testing::PrintToString(log);
  {
    auto store = sorvanel_core::rules::store::RuleStore::open(db);
    ASSERT_TRUE(store);
    sorvanel_core::rules::types::Rule ask;
    ask.id = sorvanel_core::rules::types::RuleId::stored(0);
    ask.app = sorvanel_core::rules::types::AppMatch::exact_path("/usr/bin/curl");
    ask.dest = sorvanel_core::rules::types::DestMatch::domain("example.com");
    ask.action = sorvanel_core::rules::types::Action::Ask;
    ASSERT_TRUE(store->save(ask));
  }
  ASSERT_TRUE(until(*agent, "Rules changed: 1 stored"));

  const auto results = replay();
  EXPECT_EQ(results.at("curl.example.com"), "allowed");
  EXPECT_GT(paused_ms.at("curl.example.com"), 0);
  EXPECT_EQ(paused_ms.at("plain-http"), 0);
  EXPECT_EQ(settle("SELECT COUNT(*) FROM rules WHERE action = 'allow' AND dest_kind = 'domain'"
                   " AND dest_value = 'example.com' AND deleted_ms IS NULL",
                   1),
            1);
  EXPECT_EQ(settle("SELECT COUNT(*) FROM flows f JOIN hosts h ON h.id = f.host_id"
                   " WHERE h.name = 'curl.example.com' AND f.verdict = 'allow'",
                   1),
            1);
  // The answered flow's own row names the rule its answer became.
  EXPECT_EQ(settle("SELECT COUNT(*) FROM flows f JOIN hosts h ON h.id = f.host_id"
                   " WHERE h.name = 'curl.example.com' AND f.rule_id = (SELECT id FROM rules"
                   " WHERE action = 'allow' AND dest_value = 'example.com' AND deleted_ms IS NULL)",
                   1),
            1);
  EXPECT_FALSE(missed_a_reply(drain(*extension)));
}

}  // namespace
}  // namespace sorvanel_agent
