/*
 * Tests how a new network flow becomes a decision. An event is normalized into a Flow, gets a host
 * name from the event itself or from remembered DNS answers, and is matched against the current
 * rule set; a flow without a name may first be reported as waiting. The result, Asked, keeps the
 * flow, so it can be decided again after the rules change. Rules, names and local networks can be
 * replaced while other threads decide, which the last test exercises.
 */
#include "core/rules/decider.h"

#include <gtest/gtest.h>

#include "core/tests/rule_fixtures.h"

#include <atomic>
#include <thread>

namespace sorvanel_core::rules::decider {
namespace {

using engine::Decision;
using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::DestScope;
using types::Rule;
using types::RuleId;
using types::Timestamp;

// Milliseconds; the tests place DNS answers and late flows relative to it.
constexpr Timestamp kStart{1'700'000'000'000};

using sorvanel_core::testing::stored_rule;

// The set is built once and then shared as const, so a decider can swap whole sets instead of
// changing one in use. Built-in rules are in it even when no stored ones are given.
std::shared_ptr<const set::RuleSet> rules(std::vector<Rule> stored_rules,
                                          set::Mode mode = set::Mode::Ask) {
  return std::make_shared<const set::RuleSet>(
      set::RuleSet::build({std::move(stored_rules), {}, mode}));
}

// The default port 443 keeps flows clear of the built-in dns rules for 53 and 853.
event::NewFlow new_flow(const char* remote, std::optional<std::string> host = std::nullopt,
                        std::uint16_t port = 443) {
  event::NewFlow f{};
  f.protocol = types::Protocol::tcp();
  f.app = event::AppKey{"T", "com.t.app", "/Applications/T.app/Contents/MacOS/T"};
  f.remote = net::IpAddr::parse(remote);
  f.host = std::move(host);
  f.port = port;
  f.direction = event::Direction::Outbound;
  f.time = kStart;
  return f;
}

// Starts with no remembered names and no local networks, so a test sees just what it adds itself.
FlowDecider decider(std::shared_ptr<const set::RuleSet> set) {
  return FlowDecider(std::move(set), names::Names{}, networks::LocalNetworks{});
}

TEST(Flow, FromEvent) {
  networks::LocalNetworks none;
  event::NewFlow e = new_flow("::ffff:192.168.1.9", std::nullopt, 5353);
  // The mapped address is unwrapped to plain IPv4, the name is trimmed, lowercased and freed of
  // its final dot, and port 5353 makes the scope Discovery.
  flow::Flow f = flow::Flow::from_event(e, std::string_view("  Printer.Local. "), false, none);
  EXPECT_EQ(f.scope, DestScope::Discovery);
  EXPECT_EQ(f.address, net::IpAddr::parse("192.168.1.9"));
  EXPECT_EQ(f.host, "printer.local");
  EXPECT_EQ(f.port, 5353);
  e.port.reset();
  // Without the port the same address is merely Local, and a name that is nothing but a dot counts
  // as no name.
  f = flow::Flow::from_event(e, std::string_view(" . "), false, none);
  EXPECT_EQ(f.scope, DestScope::Local);
  EXPECT_EQ(f.port, 0);
  EXPECT_FALSE(f.host);
  // With no address at all the scope falls back to Internet.
  e.remote.reset();
  e.direction = event::Direction::Inbound;
  e.app.path = "/opt/homebrew/Cellar/jq/1.7/bin/jq";
  f = flow::Flow::from_event(e, std::nullopt, true, none);
  EXPECT_EQ(f.scope, DestScope::Internet);
  EXPECT_TRUE(f.inbound);
  EXPECT_TRUE(f.app.apple);
  EXPECT_EQ(f.app.path, "/opt/homebrew/Cellar/jq/*/bin/jq");
}

TEST(FlowDecider, WaitsForANameThenDecidesByIt) {
  FlowDecider d = decider(rules({stored_rule(3, AppMatch::team("T"), DestMatch::host("api.example.com"), Action::Deny)}));
  const event::NewFlow e = new_flow("93.184.216.34");
  // The second argument allows waiting for a name; with false the flow is decided at once.
  const Asked waiting = d.flow_new(e, true);
  EXPECT_TRUE(waiting.waiting);
  // While waiting, the action is a provisional Allow without a rule id, so callers must look at
  // waiting to tell it from a real one.
  EXPECT_EQ(waiting.action, Action::Allow);
  EXPECT_EQ(waiting.verdict(), std::pair(std::optional<std::int64_t>{}, Action::Allow));

  // The name that arrives makes rule 3 match and turns the provisional Allow into Deny.
  const Asked named = d.named(e, std::string("api.example.com"));
  EXPECT_FALSE(named.waiting);
  EXPECT_EQ(named.verdict(), std::pair(std::optional<std::int64_t>{3}, Action::Deny));

  const Asked at_once = d.flow_new(e, false);
  EXPECT_FALSE(at_once.waiting);
  EXPECT_EQ(at_once.action, Action::Ask);  // the mode, without the name
  // Ends the wait without a name: the host rule cannot match, so the mode decides.
  const Asked nameless = d.nameless(e);
  EXPECT_EQ(nameless.action, Action::Ask);
  EXPECT_FALSE(nameless.flow.host);
}

TEST(FlowDecider, NamesAddressesFromDnsAnswers) {
  FlowDecider d = decider(rules({stored_rule(4, AppMatch::any(), DestMatch::domain("example.com"), Action::Deny)}));
  const event::DnsAnswer answer{"www.example.com", 60, *net::IpAddr::parse("93.184.216.34")};
  // Ten minutes before the flow, so the TTL of 60 seconds is already over, but the extra hour
  // still keeps the name usable.
  d.dns(std::span(&answer, 1), Timestamp{kStart.ms - 600'000});
  const Asked a = d.flow_new(new_flow("93.184.216.34"), true);
  EXPECT_EQ(a.flow.host, "www.example.com");
  EXPECT_EQ(a.verdict(), std::pair(std::optional<std::int64_t>{4}, Action::Deny));
  // Past TTL + one hour the name is no longer used.
  event::NewFlow late = new_flow("93.184.216.34");
  // The limit is the answer's time plus 60'000 ms of TTL and 3'600'000 ms of grace; this flow
  // comes one millisecond later.
  late.time = Timestamp{kStart.ms - 600'000 + 60'000 + 3'600'000 + 1};
  EXPECT_FALSE(d.flow_new(late, false).flow.host);
  // The flow's own name wins over the remembered one.
  EXPECT_EQ(d.flow_new(new_flow("93.184.216.34", "other.org"), false).flow.host, "other.org");
}

TEST(FlowDecider, NoAppRuleAndVerdicts) {
  FlowDecider d = decider(rules({}));
  const Asked fresh = d.flow_new(new_flow("93.184.216.34"), false);
  EXPECT_EQ(fresh.action, Action::Ask);
  EXPECT_TRUE(fresh.no_app_rule);
  // Rule 5 is for the same program but another host, so the mode still decides; no_app_rule turns
  // false because the program now has a rule at all.
  d.set_rules(rules({stored_rule(5, AppMatch::team("T"), DestMatch::host("elsewhere.net"), Action::Ask)}));
  const Asked known = d.flow_new(new_flow("93.184.216.34", "x.org"), false);
  EXPECT_EQ(known.action, Action::Ask);
  EXPECT_FALSE(known.no_app_rule);
  // Built-in rules record no rule id.
  const Asked dns = d.flow_new(new_flow("1.1.1.1", std::nullopt, 53), false);
  EXPECT_EQ(dns.decision.rule, RuleId::builtin("dns"));
  EXPECT_EQ(dns.verdict(), std::pair(std::optional<std::int64_t>{}, Action::Allow));
}

TEST(FlowDecider, RecheckUsesTheCurrentRules) {
  FlowDecider d = decider(rules({}));
  const Asked before = d.flow_new(new_flow("93.184.216.34", "a.org"), false);
  EXPECT_EQ(before.action, Action::Ask);
  d.set_rules(rules({stored_rule(8, AppMatch::team("T"), DestMatch::any(), Action::Allow)}));
  // Works from the kept flow, host name included, so no event is needed again.
  const Asked after = d.recheck(before.flow, kStart);
  EXPECT_EQ(after.action, Action::Allow);
  EXPECT_EQ(after.verdict().first, 8);
}

TEST(FlowDecider, RulesReplacedWhileDecisionsRun) {
  FlowDecider d = decider(rules({}));
  std::atomic<bool> stop{false};
  std::atomic<long> decided{0};
  // Declared after everything the threads use, so it is destroyed first, and destroying a jthread
  // joins it. The stop flag must be set before that, or the join would not end.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      const event::DnsAnswer answer{"h" + std::to_string(t) + ".example.com", 60,
                                    *net::IpAddr::parse("10.0.0." + std::to_string(t + 1))};
      while (!stop.load()) {
        d.dns(std::span(&answer, 1), kStart);
        const Asked a = d.flow_new(new_flow("10.0.0.1"), true);
        EXPECT_TRUE(a.action == Action::Ask || a.action == Action::Allow || a.waiting);
        decided.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    d.set_rules(rules({stored_rule(i + 1, AppMatch::team("T"), DestMatch::any(), i % 2 ? Action::Allow : Action::Ask)}));
    networks::LocalNetworks local;
    local.insert(networks::Prefix{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, static_cast<std::uint8_t>(i)});
    d.set_local(std::move(local));
  }
  while (decided.load() < 500) std::this_thread::yield();
  // Reached after at least 500 decisions, so the threads have really been running before they are
  // told to stop.
  stop = true;
}

}  // namespace
}  // namespace sorvanel_core::rules::decider
