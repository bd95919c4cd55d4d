/*
 * Checks what a rule set reports about a program, a destination or both: the rule the user could
 * set for it (target), the stored rule for exactly that target, the decision in force (now) and
 * the decision if that rule were gone (without). Each test builds a set from stored rules, a mode
 * and switches for built-in rules, then asks it for a policy. When no rule decides, the mode does.
 */
#include "core/rules/set.h"

#include <gtest/gtest.h>

#include "core/tests/rule_fixtures.h"

namespace sorvanel_core::rules {
namespace {

using engine::Decision;
using report::Place;
using report::Scope;
using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::Rule;
using types::RuleId;
using S = Decision::Source;

using sorvanel_core::testing::stored_rule;

set::RuleSet rule_set(std::vector<Rule> rules, set::Mode mode = set::Mode::Ask,
                      std::vector<builtin::Switch> switches = {}) {
  return set::RuleSet::build({std::move(rules), std::move(switches), mode});
}

// Without a team or signing id only the path identifies the program, so its target is an
// exact_path match.
const event::AppKey kTool{std::nullopt, std::nullopt, "/usr/local/bin/tool"};

TEST(Policy, ProgramWithItsOwnBlanketRule) {
  const set::RuleSet rs =
      rule_set({stored_rule(7, AppMatch::exact_path("/usr/local/bin/tool"), DestMatch::any(), Action::Deny)});
  const policy::Policy p = rs.app_policy(kTool, false);
  ASSERT_TRUE(p.target);
  EXPECT_EQ(p.target->first, AppMatch::exact_path("/usr/local/bin/tool"));
  EXPECT_EQ(p.stored_action, Action::Deny);
  EXPECT_EQ(p.stored_id, 7);
  EXPECT_EQ(p.now.source, S::Rule);
  EXPECT_EQ(p.now.stage, 3);
  EXPECT_EQ(p.now.rule, RuleId::stored(7));
  // With rule 7 left out nothing else matches, and the decision falls to the mode, Ask.
  EXPECT_EQ(p.without.source, S::Mode);
  EXPECT_EQ(p.without.action, Action::Ask);
}

TEST(Policy, ExpiredOrNarrowedRulesAreNotTheTargetsRule) {
  Rule expired = stored_rule(7, AppMatch::exact_path("/usr/local/bin/tool"), DestMatch::any(), Action::Deny);
  // One second after the epoch is long past, so this rule neither decides nor counts as the
  // target's own.
  expired.expires_ms = types::Timestamp{1000};
  Rule with_protocol = stored_rule(8, AppMatch::exact_path("/usr/local/bin/tool"), DestMatch::any(), Action::Deny);
  with_protocol.protocol = types::Protocol::tcp();
  {
    const policy::Policy p = rule_set({expired}).app_policy(kTool, false);
    EXPECT_FALSE(p.stored_action);
    EXPECT_EQ(p.now.source, S::Mode);
  }
  {
    const policy::Policy p = rule_set({with_protocol}).app_policy(kTool, false);
    EXPECT_FALSE(p.stored_action);
    EXPECT_EQ(p.now.rule, RuleId::stored(8));  // it still decides
    // The target has no rule of its own to leave out, so both decisions are the same one.
    EXPECT_EQ(p.without, p.now);
  }
}

TEST(Policy, DestinationsAndPlaces) {
  const set::RuleSet rs = rule_set(
      {stored_rule(3, AppMatch::signing("T", "com.t"), DestMatch::domain("example.com"), Action::Allow),
       stored_rule(4, AppMatch::any(), DestMatch::host("nas"), Action::Deny)});
  const event::AppKey app{"T", "com.t", "/Applications/T.app/Contents/MacOS/T"};
  // The place is spelled Example.com and the rule example.com; domains match in any letter case.
  const auto d = rs.destination_policy(app, false, Scope::Internet, Place::domain("Example.com"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->target->first, AppMatch::signing("T", "com.t"));
  EXPECT_EQ(d->stored_action, Action::Allow);
  EXPECT_EQ(d->now.rule, RuleId::stored(3));
  // A place policy is asked for no particular program, so its target matches any.
  const auto host = rs.place_policy(Scope::Local, Place::host("nas"));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->target->first, AppMatch::any());
  EXPECT_EQ(host->stored_id, 4);
  EXPECT_EQ(host->now.action, Action::Deny);

  // A DNS place and an unknown one give no policy at all, so the optional must be checked before
  // use.
  EXPECT_FALSE(rs.place_policy(Scope::Discovery, Place::dns()));
  EXPECT_FALSE(rs.destination_policy(app, false, Scope::Internet, Place::unknown()));
  const auto discovery = rs.place_policy(Scope::Discovery, Place::discovery());
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->now.rule, RuleId::builtin("discovery"));
  EXPECT_EQ(discovery->now.action, Action::Allow);

  const auto local = rs.place_policy(Scope::Local, Place::address(*net::IpAddr::parse("192.168.1.4")));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->target->second, DestMatch::ip(*net::IpAddr::parse("192.168.1.4")));
  // The built-in rule for local devices does not decide until its switch is on, as local_on shows.
  EXPECT_EQ(local->now.source, S::Mode);
  EXPECT_EQ(local->now.action, Action::Ask);
  const auto local_on =
      rule_set({}, set::Mode::Ask, {{"local", true}})
          .place_policy(Scope::Local, Place::address(*net::IpAddr::parse("192.168.1.4")));
  EXPECT_EQ(local_on->now.rule, RuleId::builtin("local"));
}

TEST(Policy, NoTargetForAnUndescribableProgram) {
  // An empty key leaves nothing to match a program by, yet a policy still comes back, only without
  // a target.
  const policy::Policy p = rule_set({}).app_policy(event::AppKey{}, false);
  EXPECT_FALSE(p.target);
  EXPECT_FALSE(p.stored_action);
}

}  // namespace
}  // namespace sorvanel_core::rules
