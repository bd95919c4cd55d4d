/*
 * Checks the usage heartbeat in two parts: heartbeat_event, which works out one event from plain
 * facts, and UsageHeartbeat, which decides when to send one and what to do when a step fails. The
 * second takes its clock, sleep, consent, install ID and sending from hooks, so the test passes
 * hours in no time and makes steps fail at will. Both parts use the same small rule set, built
 * around a given time so that one of its rules has already expired.
 */
#include "agent/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/names.h"
#include "core/networks/local_networks.h"
#include "core/rules/set.h"
#include "core/tests/rule_fixtures.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::status {
namespace {

using namespace std::chrono_literals;
namespace rules = sorvanel_core::rules;
using rules::types::Action;
using rules::types::AppMatch;
using rules::types::DestMatch;
using sorvanel_core::event::Timestamp;
using sorvanel_core::testing::stored_rule;

// At the given time one allow rule and two deny rules are in force, and no ask rule. Rule 3 runs
// out a second later, so counts of deny rules hold only for that very moment. Only the dns switch
// is listed; the system one keeps its default, on.
rules::set::RuleSet rule_set_at(std::chrono::system_clock::time_point now) {
  const Timestamp t = Timestamp::from_system(now);
  rules::set::LoadedRules loaded;
  loaded.mode = rules::set::Mode::Ask;
  loaded.switches = {{"dns", false}};
  loaded.rules = {
      stored_rule(1, AppMatch::team("ABCDE12345"), DestMatch::any(), Action::Allow),
      stored_rule(2, AppMatch::team("ABCDE12346"), DestMatch::domain("example.com"), Action::Deny),
      stored_rule(3, AppMatch::team("ABCDE12347"), DestMatch::any(), Action::Deny, std::nullopt, std::nullopt,
                  Timestamp{t.ms + 1000}),
      // Expired: not counted.
      stored_rule(4, AppMatch::team("ABCDE12348"), DestMatch::any(), Action::Ask, std::nullopt, std::nullopt,
                  Timestamp{t.ms - 1}),
  };
  return rules::set::RuleSet::build(loaded);
}

TEST(HeartbeatEvent, CountsRulesInForceAndTimesThatCannotGoBack) {
  const auto now = std::chrono::system_clock::time_point{} + 500'000h;
  const auto set = rule_set_at(now);
  // The facts point at the set, which must outlive them. Ages are rounded down: 49 h make 2 days,
  // and 3 h 59 min make 3 hours. Filtering is reported because 3 events were received against 0 at
  // the previous beat.
  HeartbeatFacts facts{{14, 5}, &set, {}, now, now - 49h, now - 3h - 59min, 3, 0};
  facts.settings.appearance = sorvanel_core::settings::Appearance::Dark;
  facts.settings.popup_flame = false;
  const auto e = heartbeat_event(facts);
  EXPECT_EQ(e.macos, "14.5");
  EXPECT_EQ(e.mode, "ask");
  EXPECT_EQ(e.appearance, "dark");
  EXPECT_FALSE(e.popup_flame);
  EXPECT_TRUE(e.website_icons);
  EXPECT_TRUE(e.allow_default_system);
  EXPECT_FALSE(e.allow_default_dns);
  EXPECT_EQ(e.rules_allow, 1u);
  EXPECT_EQ(e.rules_deny, 2u);
  EXPECT_EQ(e.rules_ask, 0u);
  EXPECT_EQ(e.age_days, 2u);
  EXPECT_EQ(e.agent_uptime_hours, 3u);
  EXPECT_TRUE(e.filtering);

  // A first-run time in the future, a clock that went back, no new events.
  facts.first_run_finished = now + 48h;
  facts.agent_started = now + 2h;
  facts.previous_received = 3;
  const auto back = heartbeat_event(facts);
  EXPECT_EQ(back.age_days, 0u);
  EXPECT_EQ(back.agent_uptime_hours, 0u);
  EXPECT_FALSE(back.filtering);
  // With no first run on record, the age is 0 as well.
  facts.first_run_finished.reset();
  EXPECT_EQ(heartbeat_event(facts).age_days, 0u);
}

// Asks the system the test runs on, so there is no fixed answer to expect. The minor number may be
// 0, and only the major one is checked.
TEST(SystemVersion, ReadsTwoNumbers) {
  const auto [major, minor] = system_version();
  EXPECT_GT(major, 0);
  (void)minor;
}

TEST(UsageHeartbeat, FirstAfterThirtySecondsThenHourlyWithFilteringSinceThePrevious) {
  using sorvanel_analytics::Consent;
  sorvanel_platform::testing::TempDir dir;
  auto status = std::make_shared<SharedStatus>();
  // This clock moves only when the sleep hook adds to it, so the uptimes below follow from the
  // recorded sleeps.
  auto clock = std::chrono::system_clock::time_point{} + 500'000h;
  auto decider = std::make_shared<rules::decider::FlowDecider>(
      std::make_shared<const rules::set::RuleSet>(rule_set_at(clock)), sorvanel_core::names::Names{},
      sorvanel_core::networks::LocalNetworks{});
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<sorvanel_analytics::event::Heartbeat> beats;
  std::vector<std::chrono::milliseconds> budgets;
  Consent answer = Consent::Yes;
  int id_asked = 0;
  // The hooks hold references to the locals above, so the test can change the consent between
  // beats. Making the install ID and sending both fail each time, yet a beat must go on after
  // either. An event of another kind than Heartbeat would make std::get throw.
  UsageHeartbeat::Hooks hooks{
      [&] { return clock; },
      [&](std::chrono::milliseconds d) {
        sleeps.push_back(d);
        clock += d;
      },
      [&] { return answer; },
      [&] {
        ++id_asked;
        return std::expected<std::string, std::string>(std::unexpect, "the disk is full");
      },
      [&](const sorvanel_analytics::UsageEvent& e) { beats.push_back(std::get<sorvanel_analytics::event::Heartbeat>(e)); },
      [&](std::chrono::milliseconds budget) {
        budgets.push_back(budget);
        return std::expected<void, std::string>(std::unexpect, "no route");
      },
  };
  UsageHeartbeat heartbeat(dir / "sorvanel.db", decider, status, hooks);
  heartbeat.start();
  // start only waits; the first event comes with the first call of beat.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{30s});
  testing::internal::CaptureStderr();
  heartbeat.beat();
  // GoogleTest allows one capture of stderr at a time, so this one has to end before the next
  // begins.
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, testing::HasSubstr("Cannot save the install ID: the disk is full\n"));
  EXPECT_THAT(printed, testing::HasSubstr("Sending usage events failed: no route\n"));
  // Without a yes the identifier is not made: no file appears before it.
  status->events_received = 4;
  testing::internal::CaptureStderr();
  answer = Consent::Unknown;
  heartbeat.beat();
  answer = Consent::No;
  heartbeat.beat();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(testing::HasSubstr("install ID")));
  // Only the first beat had a yes. The two without it did not ask for an ID, though their events
  // were still recorded.
  EXPECT_EQ(id_asked, 1);
  ASSERT_EQ(beats.size(), 3u);
  // Events received go 0, 4, 4 over the three beats. Only the second sees more than the beat
  // before it, so only that one reports filtering.
  EXPECT_FALSE(beats[0].filtering);
  EXPECT_TRUE(beats[1].filtering);
  EXPECT_FALSE(beats[2].filtering);
  EXPECT_EQ(beats[0].agent_uptime_hours, 0u);
  // The beats fall 30 s, 1 h 30 s and 2 h 30 s after the start, since each records its event
  // before it sleeps for an hour.
  EXPECT_EQ(beats[2].agent_uptime_hours, 2u);
  EXPECT_EQ(beats[0].rules_allow, 1u);
  EXPECT_EQ(sleeps.back(), 3600s);
  // Sending is tried on each beat with a limit of 60 s, whatever the consent and although the
  // earlier tries failed.
  EXPECT_EQ(budgets, std::vector<std::chrono::milliseconds>(3, 60s));
}

}  // namespace
}  // namespace sorvanel_agent::status
