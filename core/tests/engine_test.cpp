/*
 * Builds small rule sets, asks their engine about sample flows at a fixed time, and compares the
 * whole decision: source, stage, mode, rule id and action. The expected stages run from fixed
 * decisions at 0, through a program's narrowed rules at 1, all-programs denials at 2 and a
 * program's blanket rules at 3, to all-programs allows and asks at 4, with the mode as the last
 * resort. Further tests ask for a decision before the host name is known, ask which programs are
 * denied outright, check how a set is put together, and read a set from several threads while it
 * is being replaced.
 */
#include "core/rules/engine.h"
#include "core/rules/set.h"

#include <gtest/gtest.h>

#include "core/tests/rule_fixtures.h"

#include <atomic>
#include <memory>
#include <thread>

namespace sorvanel_core::rules {
namespace {

using engine::Decision;
using types::Action;
using types::AppMatch;
using types::Cidr;
using types::DestMatch;
using types::DestScope;
using types::PortRange;
using types::Protocol;
using types::Rule;
using types::RuleId;
using types::Timestamp;
using S = Decision::Source;
using K = AppMatch::Kind;

// Decisions are asked at this time or one millisecond before it, so expiry never depends on the
// machine's clock.
constexpr Timestamp kNow{1'700'000'000'000};

using sorvanel_core::testing::stored_rule;

// Built-in rules take part even when no switches are given: the dns case below has no stored rules
// and is still decided by a rule.
set::RuleSet rule_set(std::vector<Rule> rules, set::Mode mode = set::Mode::Ask,
                      std::vector<builtin::Switch> switches = {}) {
  // The braces fill build's argument by position as rules, switches, mode, which is not the order
  // of this function's own parameters.
  return set::RuleSet::build({std::move(rules), std::move(switches), mode});
}

// The defaults describe an outbound TCP flow to the internet on port 443 from a program without
// any identity, so a case names just the fields it is about. Designated initializers have to
// follow declaration order, so moving a field here breaks the cases that name it.
struct FlowSpec {
  std::string team{}, signing{}, path{};
  // Needed for a signing rule with an empty team to match. With it, the curl case is denied by
  // rule 1; without it, the same identifier and path match nothing and the mode decides.
  bool apple = false;
  // Left empty while the name is not known, which is the state decide_early has to judge.
  std::optional<std::string> host{};
  std::optional<const char*> addr{};
  std::uint16_t port = 443;
  // Set by hand and not worked out from addr, so a case about local traffic has to give both where
  // both matter. A rule for Local also matches a flow whose scope is Discovery.
  DestScope scope = DestScope::Internet;
  // An inbound flow gets the fixed allow at stage 0, ahead even of an all-programs deny, so
  // setting this hides the stored rules from a test.
  bool inbound = false;
  Protocol protocol = Protocol::tcp();
};

flow::Flow make(const FlowSpec& s) {
  flow::Flow f;
  f.app = flow::App{s.team, s.signing, s.path, s.apple};
  f.host = s.host;
  // The parse result is dereferenced unchecked, so a spec must hold a well-formed address. Without
  // one the flow keeps the address a new Flow starts with.
  if (s.addr) f.address = net::IpAddr::parse(*s.addr)->canonical();
  f.port = s.port;
  f.scope = s.scope;
  f.inbound = s.inbound;
  f.protocol = s.protocol;
  return f;
}

// The mode field stays Ask even where the set has another mode: the expiry test builds its set
// with Allow and still expects this value for its rule.
Decision rule_decision(std::uint8_t stage, RuleId id, Action a) {
  return Decision{S::Rule, stage, set::Mode::Ask, std::move(id), a};
}

// Stage 0 is shared with fixed decisions, so the source and the absent rule id are what tell the
// two apart.
Decision mode_decision(set::Mode m) {
  return Decision{S::Mode, 0, m, std::nullopt, set::action_of(m)};
}

const FlowSpec kTeamT{.team = "T", .signing = "com.t.app", .path = "/Applications/T.app/Contents/MacOS/T",
                      .host = "api.example.com", .addr = "93.184.216.34"};

// An earlier stage wins however specific a later rule is, except that a program's blanket ask at
// stage 3 gives way to an all-programs allow at stage 4. Within a stage the more specific rule
// wins; at equal specificity deny comes before allow, then stored rules before built-in ones, then
// the lower stored id.
TEST(Engine, DecidesByStageAndPriority) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    FlowSpec flow;
    Decision want;
    // Kept last so that a case can leave it out and get Ask.
    set::Mode mode = set::Mode::Ask;
  };
  // A domain matches on whole labels: api.example.com is covered by example.com and by com, but
  // not by ample.com, although the text ends in it.
  const auto domain = [](const char* d) { return DestMatch::domain(d); };
  // Narrowing a rule changes its stage. Against rule 1, which denies everything at stage 2, a bare
  // allow for team T sits at stage 3 and loses; limited to example.com it moves to stage 1 and
  // wins. For ports, team T's ask at stage 3 yields to the all-programs allow for port 53 at stage
  // 4, while on port 443 that allow does not match and the ask stands.
  const Case cases[] = {
      {"inbound beats an all-programs deny",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny)},
       FlowSpec{.path = "/usr/local/bin/x", .inbound = true},
       Decision{S::Fixed, 0, set::Mode::Ask, RuleId::builtin("inbound"), Action::Allow}},
      {"the maker's team is always let through",
       {stored_rule(1, AppMatch::team("QJ3TXW8KLM"), DestMatch::host("a.b"), Action::Deny)},
       FlowSpec{.team = "QJ3TXW8KLM", .host = "a.b"},
       Decision{S::Fixed, 0, set::Mode::Ask, RuleId::builtin("sorvanel"), Action::Allow},
       set::Mode::Deny},
      {"an all-programs deny beats a blanket program allow",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::team("T"), DestMatch::any(), Action::Allow)},
       kTeamT, rule_decision(2, RuleId::stored(1), Action::Deny)},
      {"a program's narrowed allow beats the all-programs deny",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::team("T"), domain("example.com"), Action::Allow)},
       kTeamT, rule_decision(1, RuleId::stored(2), Action::Allow)},
      {"a program-wide ask yields to an all-programs allow for one port",
       {stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Ask),
        stored_rule(2, AppMatch::any(), DestMatch::any(), Action::Allow, PortRange{53, 53})},
       FlowSpec{.team = "T", .port = 53}, rule_decision(4, RuleId::stored(2), Action::Allow)},
      {"a program-wide ask stands for other ports",
       {stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Ask),
        stored_rule(2, AppMatch::any(), DestMatch::any(), Action::Allow, PortRange{53, 53})},
       FlowSpec{.team = "T", .port = 443}, rule_decision(3, RuleId::stored(1), Action::Ask)},
      {"a program-wide ask stands against an all-programs ask",
       {stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Ask),
        stored_rule(2, AppMatch::any(), DestMatch::host("a.b"), Action::Ask)},
       FlowSpec{.team = "T", .host = "a.b"}, rule_decision(3, RuleId::stored(1), Action::Ask)},
      {"equal rules: the lower stored id",
       {stored_rule(5, AppMatch::any(), domain("example.com"), Action::Allow),
        stored_rule(3, AppMatch::any(), domain("example.com"), Action::Allow)},
       kTeamT, rule_decision(4, RuleId::stored(3), Action::Allow)},
      {"equal rules: stored over built-in",
       {stored_rule(9, AppMatch::any(), DestMatch::in_scope(DestScope::Discovery), Action::Allow)},
       FlowSpec{.path = "/x", .port = 5353, .scope = DestScope::Discovery},
       rule_decision(4, RuleId::stored(9), Action::Allow)},
      {"deny outranks allow at equal specificity",
       {stored_rule(1, AppMatch::team("T"), domain("example.com"), Action::Allow),
        stored_rule(2, AppMatch::team("T"), domain("example.com"), Action::Deny)},
       kTeamT, rule_decision(1, RuleId::stored(2), Action::Deny)},
      {"the longer domain is more specific",
       {stored_rule(1, AppMatch::any(), domain("example.com"), Action::Deny),
        stored_rule(2, AppMatch::any(), domain("api.example.com"), Action::Deny)},
       kTeamT, rule_decision(2, RuleId::stored(2), Action::Deny)},
      {"a host outranks a domain",
       {stored_rule(1, AppMatch::any(), domain("api.example.com"), Action::Allow),
        stored_rule(2, AppMatch::any(), DestMatch::host("api.example.com"), Action::Ask)},
       kTeamT, rule_decision(4, RuleId::stored(2), Action::Ask)},
      {"a domain does not match a name that merely ends in it",
       {stored_rule(1, AppMatch::any(), domain("ample.com"), Action::Deny)},
       kTeamT, mode_decision(set::Mode::Allow), set::Mode::Allow},
      {"a top-level domain covers every host in it",
       {stored_rule(1, AppMatch::any(), domain("com"), Action::Deny)},
       kTeamT, rule_decision(2, RuleId::stored(1), Action::Deny)},
      {"an exact port outranks a wide range",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Allow, PortRange{1, 65535}),
        stored_rule(2, AppMatch::any(), DestMatch::any(), Action::Ask, PortRange{443, 443})},
       kTeamT, rule_decision(4, RuleId::stored(2), Action::Ask)},
      {"a protocol outranks the same rule without one",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Allow, PortRange{443, 443}),
        stored_rule(2, AppMatch::any(), DestMatch::any(), Action::Ask, PortRange{443, 443}, Protocol::tcp())},
       kTeamT, rule_decision(4, RuleId::stored(2), Action::Ask)},
      {"another protocol does not match",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny, std::nullopt, Protocol{132})},
       kTeamT, mode_decision(set::Mode::Ask)},
      {"address ranges by prefix, the longest wins",
       {stored_rule(1, AppMatch::any(), DestMatch::range(*Cidr::parse("93.0.0.0/8")), Action::Deny),
        stored_rule(2, AppMatch::any(), DestMatch::range(*Cidr::parse("93.184.0.0/16")), Action::Deny)},
       kTeamT, rule_decision(2, RuleId::stored(2), Action::Deny)},
      {"an IPv6 range does not cover an IPv4 flow",
       {stored_rule(1, AppMatch::any(), DestMatch::range(*Cidr::parse("::/0")), Action::Deny)},
       kTeamT, mode_decision(set::Mode::Ask)},
      {"an exact address",
       {stored_rule(1, AppMatch::any(), DestMatch::ip(*net::IpAddr::parse("::ffff:93.184.216.34")), Action::Deny)},
       kTeamT, rule_decision(2, RuleId::stored(1), Action::Deny)},
      {"local rules cover discovery traffic",
       {stored_rule(1, AppMatch::exact_path("/x"), DestMatch::in_scope(DestScope::Local), Action::Deny)},
       FlowSpec{.path = "/x", .addr = "224.0.0.251", .scope = DestScope::Discovery},
       rule_decision(1, RuleId::stored(1), Action::Deny)},
      {"a path-prefix rule covers the bundle's helpers",
       {stored_rule(1, AppMatch::path_prefix("/Applications/T.app"), DestMatch::any(), Action::Deny)},
       FlowSpec{.path = "/Applications/T.app/Contents/Helpers/h"},
       rule_decision(3, RuleId::stored(1), Action::Deny)},
      {"a path-prefix rule does not cover a sibling folder",
       {stored_rule(1, AppMatch::path_prefix("/Applications/T.app"), DestMatch::any(), Action::Deny)},
       FlowSpec{.path = "/Applications/T.apps/x"}, mode_decision(set::Mode::Ask)},
      {"the longer folder is more specific",
       {stored_rule(1, AppMatch::path_prefix("/"), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::path_prefix("/opt"), DestMatch::any(), Action::Allow)},
       FlowSpec{.path = "/opt/x"}, rule_decision(3, RuleId::stored(2), Action::Allow)},
      {"signed rules cover browsers",
       {stored_rule(1, AppMatch::of_class(K::Signed), DestMatch::any(), Action::Deny)},
       FlowSpec{.team = "EQHXZ8M8AV", .signing = "com.google.Chrome"},
       // the built-in browsers rule (Allow) and the signed Deny are equally specific: deny ranks higher
       rule_decision(3, RuleId::stored(1), Action::Deny)},
      {"a vendor program found by its signing identifier",
       {stored_rule(1, AppMatch::signing("", "com.apple.curl"), DestMatch::any(), Action::Deny)},
       FlowSpec{.signing = "com.apple.curl", .path = "/usr/bin/curl", .apple = true},
       rule_decision(3, RuleId::stored(1), Action::Deny)},
      {"no vendor flag: no signing look-up with an empty team",
       {stored_rule(1, AppMatch::signing("", "com.apple.curl"), DestMatch::any(), Action::Deny)},
       FlowSpec{.signing = "com.apple.curl", .path = "/usr/bin/curl"}, mode_decision(set::Mode::Ask)},
      {"the built-in dns rule",
       {}, FlowSpec{.path = "/usr/local/bin/dig", .port = 53},
       rule_decision(4, RuleId::builtin("dns"), Action::Allow)},
      {"the mode last", {}, FlowSpec{.path = "/usr/local/bin/x"}, mode_decision(set::Mode::Deny),
       set::Mode::Deny},
  };
  for (const Case& c : cases) {
    const set::RuleSet rs = rule_set(c.rules, c.mode);
    // With nullopt no rule is skipped and the full set is weighed. The cases share this one line,
    // so the text in what is the way to tell which of them failed.
    EXPECT_EQ(rs.engine().decide_skipping(make(c.flow), kNow, std::nullopt), c.want) << c.what;
  }
}

// A rule holds up to, but not including, its end time. This one ends at kNow: one millisecond
// earlier it denies at stage 2, and at kNow the mode decides.
TEST(Engine, ExpiryAtNowNoLongerApplies) {
  // The two nullopts leave ports and protocol open; the last argument is the end time.
  const Rule r = stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny, std::nullopt,
                        std::nullopt, kNow);
  // The mode is the opposite of the rule's action, so an expired rule that still applied would
  // show.
  const set::RuleSet rs = rule_set({r}, set::Mode::Allow);
  const flow::Flow f = make(kTeamT);
  EXPECT_EQ(rs.engine().decide_skipping(f, kNow, std::nullopt), mode_decision(set::Mode::Allow));
  // The same set gives a different answer for an earlier time, so expiry has to be judged when a
  // decision is asked, not when the set is built.
  EXPECT_EQ(rs.engine().decide_skipping(f, Timestamp{kNow.ms - 1}, std::nullopt),
            rule_decision(2, RuleId::stored(1), Action::Deny));
  // A single rule asked directly must draw the same line as the engine, or the two would disagree
  // in the last millisecond.
  EXPECT_FALSE(r.matches(f, kNow));
  EXPECT_TRUE(r.matches(f, Timestamp{kNow.ms - 1}));
}

// Skipping answers what would decide if one rule were not there. Rule 1 would win at stage 3; with
// it left out, the all-programs allow is reached at stage 4.
TEST(Engine, SkipsTheGivenRule) {
  const set::RuleSet rs = rule_set({stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Deny),
                                    stored_rule(2, AppMatch::any(), DestMatch::any(), Action::Allow)});
  const flow::Flow f = make(kTeamT);
  EXPECT_EQ(rs.engine().decide_skipping(f, kNow, RuleId::stored(1)),
            rule_decision(4, RuleId::stored(2), Action::Allow));
}

// An empty result means that the name could still change the outcome and the caller has to wait
// for it. Each block pairs a flow without a name with a set in which a name rule can, or cannot,
// beat what is already known.
TEST(Engine, DecideEarlyWaitsOnlyForNamesThatCanMatter) {
  FlowSpec nameless = kTeamT;
  // Only the name goes; team, path, address and port stay, so whatever differs from kTeamT comes
  // from the name.
  nameless.host.reset();
  {
    const set::RuleSet rs = rule_set(
        {stored_rule(1, AppMatch::team("T"), DestMatch::host("api.example.com"), Action::Deny)});
    // Without a name rule 1 does not match and the flow would fall to the mode, yet the name may
    // turn out to be api.example.com, which brings a deny at stage 1.
    EXPECT_FALSE(rs.engine().decide_early(make(nameless), kNow));
    EXPECT_TRUE(rs.engine().decide_early(make(kTeamT), kNow));  // the name is known
  }
  {
    // The only name rule is in the all-programs allow index, and stage 3 decided.
    const set::RuleSet rs =
        rule_set({stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Allow),
                  stored_rule(2, AppMatch::any(), DestMatch::domain("example.com"), Action::Deny),
                  stored_rule(3, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow)});
    // An all-programs deny on a name could still decide before stage 3.
    EXPECT_FALSE(rs.engine().decide_early(make(nameless), kNow));
  }
  {
    // The one name rule left is an allow at stage 4. It cannot beat team T's allow at stage 3, so
    // the decision is final whatever the name is.
    const set::RuleSet rs =
        rule_set({stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Allow),
                  stored_rule(3, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow)});
    const auto d = rs.engine().decide_early(make(nameless), kNow);
    // Stops the test here when there is no decision, because the next check dereferences it.
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, rule_decision(3, RuleId::stored(1), Action::Allow));
    // With a program-wide ask the all-programs allow index can still win.
    const set::RuleSet ask =
        rule_set({stored_rule(1, AppMatch::team("T"), DestMatch::any(), Action::Ask),
                  stored_rule(3, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow)});
    // A name in example.org would give rule 3's allow and any other name rule 1's ask, so neither
    // can be returned yet.
    EXPECT_FALSE(ask.engine().decide_early(make(nameless), kNow));
  }
  {
    // Fixed decisions never wait.
    const set::RuleSet rs = rule_set(
        {stored_rule(1, AppMatch::team("QJ3TXW8KLM"), DestMatch::host("a.b"), Action::Deny)});
    // The flow has no name and a stored rule for the same team asks for one, but that rule is
    // weighed after the fixed allow and cannot matter.
    EXPECT_TRUE(rs.engine().decide_early(make(FlowSpec{.team = "QJ3TXW8KLM"}), kNow));
  }
}

// Judges a program without having a flow of it. A blanket deny must hold against it, and no rule
// that ranks higher may let even one flow through, so an allow for a single host is enough to take
// the program out. All-programs allows such as the built-in dns rule do not count, since they come
// after a blanket deny.
TEST(Engine, DeniedProgramsAreThoseNoRuleCanLetAFlowOfThrough) {
  // The vendor flag is set, so a rule with an empty team and the identifier curl can find this
  // program.
  const flow::App curl{"", "curl", "/usr/bin/curl", true};
  const Rule deny_curl = stored_rule(1, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(), Action::Deny);
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    flow::App app;
    bool denied;
    // Has no say in the result: with mode Deny and no rules at all, a program is still not
    // covered.
    set::Mode mode = set::Mode::Ask;
  };
  // In the last case /opt/one has a deny for its team, an allow for its signing identifier and a
  // deny for its exact path. An exact path ranks above an identifier and an identifier above a
  // team, so the allow beats rule 1 but loses to rule 3, and the program is covered. With rules 1
  // and 2 alone, as in an earlier case, it is not.
  const std::vector<Case> cases = {
      {"its blanket deny outranks the system programs' allow", {deny_curl}, curl, true},
      {"another program", {deny_curl}, flow::App{"", "wget", "/usr/bin/wget", true}, false},
      {"a rule of the program that allows one destination",
       {deny_curl, stored_rule(2, AppMatch::exact_path("/usr/bin/curl"), DestMatch::host("a.example"), Action::Allow)},
       curl, false},
      {"a rule of the program that denies one port as well",
       {deny_curl, stored_rule(2, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(), Action::Deny,
                               PortRange{80, 80})},
       curl, true},
      {"a more exact blanket allow",
       {stored_rule(1, AppMatch::signing("", "curl"), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(), Action::Allow)},
       curl, false},
      {"a blanket ask", {stored_rule(1, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(), Action::Ask)}, curl,
       false},
      {"every program denied everywhere",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny)}, curl, true},
      {"every program denied on one port only",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny, PortRange{443, 443})}, curl, false},
      {"the maker's programs are never denied",
       {stored_rule(1, AppMatch::any(), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::team("QJ3TXW8KLM"), DestMatch::any(), Action::Deny)},
       flow::App{"QJ3TXW8KLM", "no.halvdrune.sorvanel", "/Applications/Sorvanel.app/Contents/MacOS/Sorvanel"},
       false},
      {"a class denied", {stored_rule(1, AppMatch::of_class(K::Unsigned), DestMatch::any(), Action::Deny)},
       flow::App{"", "", "/home/u/tool", false}, true},
      {"a rule that ran out", {stored_rule(1, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(), Action::Deny,
                                           std::nullopt, std::nullopt, kNow)},
       curl, false},
      {"the mode is no rule", {}, flow::App{"", "", "/home/u/tool", false}, false, set::Mode::Deny},
      {"another program's rule about a destination",
       {deny_curl, stored_rule(2, AppMatch::exact_path("/usr/bin/wget"), DestMatch::host("a.example"), Action::Allow)},
       curl, true},
      {"a team denied but one of its programs allowed",
       {stored_rule(1, AppMatch::team("ABCDE12345"), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::signing("ABCDE12345", "org.example.one"), DestMatch::any(), Action::Allow)},
       flow::App::signed_app("ABCDE12345", "org.example.one", "/opt/one"), false},
      {"a team denied, another of its programs",
       {stored_rule(1, AppMatch::team("ABCDE12345"), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::signing("ABCDE12345", "org.example.one"), DestMatch::any(), Action::Allow)},
       flow::App::signed_app("ABCDE12345", "org.example.two", "/opt/two"), true},
      {"an allow that outranks one denial of the program but not the other",
       {stored_rule(1, AppMatch::team("ABCDE12345"), DestMatch::any(), Action::Deny),
        stored_rule(2, AppMatch::signing("ABCDE12345", "org.example.one"), DestMatch::any(), Action::Allow),
        stored_rule(3, AppMatch::exact_path("/opt/one"), DestMatch::any(), Action::Deny)},
       flow::App::signed_app("ABCDE12345", "org.example.one", "/opt/one"), true},
  };
  for (const Case& c : cases) {
    const set::RuleSet rs = rule_set(c.rules, c.mode);
    EXPECT_EQ(rs.engine().denied_programs(kNow).covers(c.app), c.denied) << c.what;
  }
  // Until its time runs out.
  const set::RuleSet today = rule_set({stored_rule(1, AppMatch::exact_path("/usr/bin/curl"), DestMatch::any(),
                                                   Action::Deny, std::nullopt, std::nullopt, kNow)});
  // The rule ends at kNow, so one millisecond earlier it still counts; the table asks about the
  // same rule at kNow and expects curl not to be covered.
  EXPECT_TRUE(today.engine().denied_programs(Timestamp{kNow.ms - 1}).covers(curl));
}

// A rule with an unusable port range is reported and kept out of the engine, but it stays in the
// stored list, so the list and the engine's entries may differ in length.
TEST(RuleSet, BuiltinsFirstBrokenRulesLeftOutAndGenerationsGrow) {
  ::testing::internal::CaptureStderr();
  // Rule 12 runs from port 443 down to 80 and cannot match anything; rule 13 is the same rule
  // without ports and is usable.
  const set::RuleSet a = rule_set(
      {stored_rule(12, AppMatch::team("T"), DestMatch::any(), Action::Deny, PortRange{443, 80}),
       stored_rule(13, AppMatch::team("T"), DestMatch::any(), Action::Deny)},
      set::Mode::Ask, {{"dns", false}, {"local", true}});
  // Ends the capture begun above. GoogleTest allows one stderr capture at a time, so the two calls
  // have to stay paired.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The output is compared whole, so it also proves that rule 13 caused no message.
  EXPECT_EQ(err, "Rule Stored(12) is not used: the first port is above the last\n");
  EXPECT_EQ(a.builtin_count(), 4u);
  // Must stop the test on failure, since the next line indexes the list.
  ASSERT_EQ(a.stored().size(), 2u);
  EXPECT_EQ(a.stored()[0].id, RuleId::stored(12));
  // Four built-in entries and rule 13; rule 12 has none.
  EXPECT_EQ(a.engine().entries().size(), 5u);
  EXPECT_TRUE(a.default_is_on("local"));
  EXPECT_FALSE(a.default_is_on("dns"));
  const set::RuleSet b = rule_set({});
  EXPECT_GE(a.generation(), 1u);
  // Holds only while nothing else in the process builds a set between a and b, because each build
  // takes the next number.
  EXPECT_EQ(b.generation(), a.generation() + 1);
}

// One thread swaps in new sets while four others decide. A reader holds its own shared_ptr during
// a decision, so a set that is replaced meanwhile lives until its last reader lets go.
TEST(RuleSet, SharedBetweenThreadsWhileReplaced) {
  // Odd n gives denials and even n allows for the same 50 hosts, so neighbouring sets disagree on
  // the action while each has a rule for h7, with id 8.
  auto make_set = [](int n) {
    std::vector<Rule> rules;
    for (int i = 0; i < 50; ++i) {
      rules.push_back(stored_rule(i + 1, AppMatch::team("T"),
                             DestMatch::host("h" + std::to_string(i) + ".example.com"),
                             n % 2 ? Action::Deny : Action::Allow));
    }
    return std::make_shared<const set::RuleSet>(rule_set(std::move(rules)));
  };
  std::shared_ptr<const set::RuleSet> current = make_set(0);
  std::atomic<bool> stop{false};
  std::atomic<long> decided{0};
  // Declared after the values its threads capture by reference: locals are destroyed in reverse
  // order and a jthread joins in its destructor, so current, stop and decided outlive the threads.
  // The loops watch stop rather than a stop token, so it must be true before that join.
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      FlowSpec spec = kTeamT;
      spec.host = "h7.example.com";
      const flow::Flow f = make(spec);
      while (!stop.load()) {
        // Pairs with the atomic_store below. A plain copy of current during a store would be a
        // data race on the pointer itself.
        const std::shared_ptr<const set::RuleSet> rs = std::atomic_load(&current);
        const Decision d = rs->engine().decide_skipping(f, kNow, std::nullopt);
        // Only the source can be checked, as the action depends on which set was current at that
        // moment.
        EXPECT_EQ(d.source, S::Rule);
        decided.fetch_add(1);
      }
    });
  }
  for (int n = 1; n <= 40; ++n) std::atomic_store(&current, make_set(n));
  while (decided.load() < 1000) std::this_thread::yield();
  // Set only after 1000 decisions, so the readers have run even if all 40 stores were over before
  // the first thread started.
  stop = true;
}

}  // namespace
}  // namespace sorvanel_core::rules
