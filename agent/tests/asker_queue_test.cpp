/*
 * Tests how flows that wait for a decision are grouped into questions, shown, answered, expired
 * and checked again when rules change. The fixture runs each flow through a FlowDecider and hands
 * the decision to the queue, so the grouping depends on rules() as much as on the queue. Queue
 * calls return Effects, such as verdicts, rules to save and usage events, which the tests compare
 * by value and in order. Time is passed in, so limits are tested to the millisecond without
 * waiting. Limiter tokens and the changed flag carry over from call to call, so the order of steps
 * within a test matters.
 */
#include "agent/asker/queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/localtime.h"
#include "core/rules/set.h"
#include "core/tests/rule_fixtures.h"

namespace sorvanel_agent::asker::queue {
namespace {

namespace ev = sorvanel_core::event;
namespace proto = sorvanel_prompt::protocol;
using sorvanel_core::net::IpAddr;
using sorvanel_core::rules::decider::FlowDecider;
using sorvanel_core::rules::set::Mode;
using sorvanel_core::rules::set::RuleSet;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::testing::stored_rule;
using Outcome = PromptUsage::Outcome;

constexpr Timestamp kNow{1'700'000'000'000};
// A program no rule is about.
const AppKey kNew{"N", "com.n", "/Applications/N.app/Contents/MacOS/N"};
// Programs that rules are about (each has a deny rule for blocked.example).
const AppKey kKnown{"K", "com.k", "/Applications/K.app/Contents/MacOS/K"};
const AppKey kOther{"L", "com.l", "/usr/local/bin/l"};
const AppKey kThird{"M", "com.m", "/usr/local/bin/m"};

// Rules 1 to 3 make K, L and M programs that rules are about, so their flows to other hosts become
// site questions instead of program questions. Rule 4 gives K a destination whose own rule asks,
// which leads to another reason text. Extra rules are added to these four, so a test that swaps
// the set keeps the base.
std::shared_ptr<const RuleSet> rules(std::vector<sorvanel_core::rules::types::Rule> extra = {}) {
  std::vector<sorvanel_core::rules::types::Rule> all = {
      stored_rule(1, AppMatch::signing("K", "com.k"), DestMatch::host("blocked.example"), Action::Deny),
      stored_rule(2, AppMatch::signing("L", "com.l"), DestMatch::host("blocked.example"), Action::Deny),
      stored_rule(3, AppMatch::signing("M", "com.m"), DestMatch::host("blocked.example"), Action::Deny),
      stored_rule(4, AppMatch::signing("K", "com.k"), DestMatch::domain("asks.example"), Action::Ask),
  };
  for (auto& r : extra) all.push_back(std::move(r));
  return std::make_shared<const RuleSet>(RuleSet::build({std::move(all), {}, Mode::Ask}));
}

// Only the last byte is set, so equal numbers give equal ids and the tests can name a flow by a
// small number.
FlowUuid id(std::uint8_t n) {
  FlowUuid u;
  u.bytes[15] = n;
  return u;
}

// These verdicts name no stored rule. A test that expects one, such as rule 9 in
// RecheckAppliesNewRules, writes its Verdict in full.
Effects verdicts(std::initializer_list<std::pair<std::uint8_t, Action>> list) {
  Effects out;
  for (auto [n, a] : list) out.emplace_back(std::in_place_type<effect::Verdict>, id(n), a);
  return out;
}

// Duration and scope stay empty for outcomes that carry none: Dismissed, Expired and an Ask
// answer.
AskerEffect track(Outcome o, std::optional<proto::Duration> d = std::nullopt,
                  std::optional<proto::Scope> s = std::nullopt) {
  return effect::Track{{o, d, s}};
}

// gtest builds a new fixture for each test, so every test starts with an empty queue, a fresh
// limiter and the base rules.
struct QueueTest : ::testing::Test {
  std::shared_ptr<FlowDecider> decider = std::make_shared<FlowDecider>(
      rules(), sorvanel_core::names::Names{}, sorvanel_core::networks::LocalNetworks{});
  QuestionQueue q;

  ev::NewFlow flow(std::uint8_t n, const AppKey& app, std::optional<std::string> host,
                   std::optional<std::string> addr = "93.184.216.34") {
    ev::NewFlow f{};
    f.protocol = sorvanel_core::rules::types::Protocol::tcp();
    f.id = id(n);
    f.app = app;
    f.host = std::move(host);
    // Without an address, remote stays unset; together with no host this makes a flow that no
    // destination rule can be built for.
    if (addr) f.remote = IpAddr::parse(*addr);
    f.port = 443;
    f.direction = ev::Direction::Outbound;
    f.time = kNow;
    return f;
  }
  Effects add(std::uint8_t n, const AppKey& app, std::optional<std::string> host, Timestamp now = kNow,
              std::optional<std::string> addr = "93.184.216.34") {
    const ev::NewFlow f = flow(n, app, std::move(host), std::move(addr));
    // Empty effects mean that the flow waits in a question. A flow that is refused a question, or
    // covered by a remembered answer, gets its verdict back at once.
    return q.add(f.id, f.app, f.apple, decider->flow_new(f, false), now);
  }
  // Flows per question in queue order: {2, 2} is two questions with two flows each.
  std::vector<std::size_t> sizes() const {
    std::vector<std::size_t> out;
    for (const auto& question : q.questions) out.push_back(question.flows.size());
    return out;
  }
  proto::Response response(std::uint64_t question, proto::Verdict v, proto::Scope s, proto::Duration d) {
    return proto::Response{question, v, s, d};
  }
};

TEST_F(QueueTest, FlowsGroupBySiteOrProgram) {
  // K has rules, so a.example.com and b.example.com are grouped under their shared site
  // example.com.
  EXPECT_TRUE(add(1, kKnown, "a.example.com").empty());
  EXPECT_TRUE(q.changed);
  // The queue sets the flag and does not clear it here, so the test resets it to see the effect of
  // the next call alone.
  q.changed = false;
  EXPECT_TRUE(add(2, kKnown, "b.example.com").empty());
  EXPECT_TRUE(q.changed);
  q.changed = false;
  // The same flow again changes nothing.
  EXPECT_TRUE(add(2, kKnown, "b.example.com").empty());
  EXPECT_FALSE(q.changed);
  // A program no rule is about: one question whatever the destination.
  add(3, kNew, "one.example");
  add(4, kNew, std::nullopt);
  // Flows 1 and 2 share the first question, 3 and 4 the second; the repeated flow 2 was not
  // counted twice.
  ASSERT_EQ(sizes(), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(q.questions[0].id, 1u);
  EXPECT_EQ(q.questions[1].id, 2u);
  EXPECT_EQ(q.questions[0].deadline, Timestamp{kNow.ms + kQuestionDeadlineMs});
  EXPECT_EQ(*q.questions[0].flows[0].asked.flow.host, "a.example.com");
  EXPECT_FALSE(q.questions[1].key.is_site());
}

TEST_F(QueueTest, BuildsWhatThePromptShows) {
  // K gets two site questions at the same moment, which the site spacing would refuse.
  q.limiter.unlimited = true;
  add(1, kKnown, "www.example.com");
  add(2, kKnown, "api.example.com");
  add(3, kKnown, "asks.example");
  add(4, kNew, std::nullopt, kNow, "2001:db8::1");
  std::vector<std::uint64_t> sites_asked;
  // The functions are given by position: the program's icon, the host's icon, and the sites for a
  // program question.
  const Lookups lookups{
      [](const AppKey& app) -> std::optional<proto::Bytes> {
        if (app == kKnown) return proto::Bytes{1, 2};
        return std::nullopt;
      },
      [](const std::string& host) -> std::optional<proto::Bytes> {
        if (host == "www.example.com") return proto::Bytes{7};
        return std::nullopt;
      },
      [&](std::uint64_t question, const AppKey&) {
        // Recorded to show which questions run this lookup.
        sites_asked.push_back(question);
        return std::vector<proto::Site>{{"a.example", std::nullopt},
                                        {"b.example", proto::Bytes{9}},
                                        {"c.example", std::nullopt},
                                        {"d.example", std::nullopt}};
      },
  };
  const Timestamp later{kNow.ms + 1'000};
  const proto::Question site = build_question(q.questions[0], q, later, lookups);
  EXPECT_EQ(site.id, 1u);
  EXPECT_EQ(site.app_name, "K");
  // The path shown is cut at the .app folder. A program outside a bundle keeps its whole path, as
  // RiskAndProtocolText checks.
  EXPECT_EQ(site.app_path, "/Applications/K.app");
  EXPECT_EQ(site.app_icon, (proto::Bytes{1, 2}));
  // The first flow stands for the whole question, so its host and icon are shown and not those of
  // api.example.com.
  EXPECT_EQ(site.host, "www.example.com");
  EXPECT_EQ(site.host_icon, (proto::Bytes{7}));
  EXPECT_EQ(site.ip, "93.184.216.34");
  EXPECT_EQ(site.port, 443);
  EXPECT_EQ(site.protocol, "tcp");
  EXPECT_EQ(site.kind, proto::Kind{proto::SiteKind{}});
  EXPECT_EQ(site.reason, "No rule covers this connection yet");
  EXPECT_EQ(site.risk, proto::Risk::Low);
  EXPECT_EQ(site.flows, 2u);
  // The two waiting flows less the one shown; the program question below has a single flow and so
  // 0.
  EXPECT_EQ(site.similar, 1u);
  // Asked at kNow and built 1,000 ms later: 27,000 ms left out of 28,000.
  EXPECT_EQ(site.remaining_ms, 27'000u);

  EXPECT_EQ(build_question(q.questions[1], q, later, lookups).reason, "A rule asks about this connection");

  const proto::Question program = build_question(q.questions[2], q, later, lookups);
  EXPECT_EQ(program.reason, "No rule is about this app yet");
  EXPECT_EQ(program.host, std::nullopt);
  EXPECT_EQ(program.host_icon, std::nullopt);
  EXPECT_EQ(program.app_icon, std::nullopt);
  EXPECT_EQ(program.ip, "2001:db8::1");
  EXPECT_EQ(program.similar, 0u);
  ASSERT_TRUE(std::holds_alternative<proto::AppKind>(program.kind));
  // The lookup offers four sites and the question keeps three.
  EXPECT_EQ(std::get<proto::AppKind>(program.kind).sites.size(), 3u);
  // Questions 1 and 2 were built as well, but site questions do not run the sites lookup.
  EXPECT_EQ(sites_asked, (std::vector<std::uint64_t>{3}));

  // Past the deadline the time left is 0, never negative.
  EXPECT_EQ(build_question(q.questions[0], q, Timestamp{kNow.ms + 60'000}, lookups).remaining_ms, 0u);
}

TEST_F(QueueTest, RiskAndProtocolText) {
  // A missing and an empty first AppKey field both give elevated risk, while K, with the field
  // filled, is Low in the test above.
  add(1, AppKey{std::nullopt, std::nullopt, "/usr/local/bin/tool"}, "x.example");
  add(2, AppKey{"", "com.e", "/opt/e"}, "x.example");
  const Lookups none{};
  EXPECT_EQ(build_question(q.questions[0], q, kNow, none).risk, proto::Risk::Elevated);
  EXPECT_EQ(build_question(q.questions[0], q, kNow, none).app_path, "/usr/local/bin/tool");
  EXPECT_EQ(build_question(q.questions[1], q, kNow, none).risk, proto::Risk::Elevated);
  // Set on the waiting flow after it was added: the risk is worked out anew at each build, and an
  // apple flow is Low even with that field empty.
  q.questions[1].flows[0].apple = true;
  EXPECT_EQ(build_question(q.questions[1], q, kNow, none).risk, proto::Risk::Low);
  EXPECT_EQ(protocol_text({17}), "udp");
  EXPECT_EQ(protocol_text({1}), "ip protocol 1");
}

TEST(PromptLimiterTest, TokensAndSiteSpacing) {
  const auto a = AppMatch::signing("A", "a");
  const auto b = AppMatch::signing("B", "b");
  const auto c = AppMatch::signing("C", "c");
  {
    // Three program questions at once, then none within the token time.
    PromptLimiter l;
    EXPECT_TRUE(l.allow(a, false, kNow));
    EXPECT_TRUE(l.allow(b, false, kNow));
    EXPECT_TRUE(l.allow(c, false, kNow));
    // One millisecond short of the token time the fourth question is refused. The refusal does not
    // restart the wait, as the next line passes a millisecond later.
    EXPECT_FALSE(l.allow(std::nullopt, false, Timestamp{kNow.ms + kLimiterTokenMs - 1}));
    EXPECT_TRUE(l.allow(std::nullopt, false, Timestamp{kNow.ms + kLimiterTokenMs}));
  }
  {
    // A site question needs two tokens; with one left only a program question passes.
    PromptLimiter l;
    // A site question needs two tokens to be there but spends only one, so the three tokens at the
    // start go to 2 and then 1. The third site question finds one token and is refused without
    // spending it, which leaves it for the program question.
    EXPECT_TRUE(l.allow(a, true, kNow));
    EXPECT_TRUE(l.allow(b, true, kNow));
    EXPECT_FALSE(l.allow(c, true, kNow));
    EXPECT_TRUE(l.allow(c, false, kNow));
  }
  {
    // A second site question of one program waits 600 s, tokens or not.
    PromptLimiter l;
    EXPECT_TRUE(l.allow(a, true, kNow));
    // The first question left two tokens, enough for another site question, so this refusal comes
    // from the spacing alone.
    EXPECT_FALSE(l.allow(a, true, Timestamp{kNow.ms + kSiteSpacingMs - 1}));
    EXPECT_TRUE(l.allow(a, true, Timestamp{kNow.ms + kSiteSpacingMs}));
  }
  {
    // After first-run setup the clock stands 120 s before its end.
    const Timestamp end{kNow.ms};
    PromptLimiter l;
    // Tokens are earned from the clock's time on, one per 300 s. The first comes at -120 + 300 =
    // 180 s after the end, and the second at -120 + 600 = 480 s, when a site question first finds
    // the two it needs.
    l.clock = Timestamp{end.ms - 120'000};
    EXPECT_FALSE(l.allow(a, false, Timestamp{end.ms + 179'999}));
    EXPECT_TRUE(l.allow(a, false, Timestamp{end.ms + 180'000}));
    // A fresh limiter, because the one above has just spent its only token.
    PromptLimiter s;
    s.clock = Timestamp{end.ms - 120'000};
    EXPECT_FALSE(s.allow(a, true, Timestamp{end.ms + 479'999}));
    EXPECT_TRUE(s.allow(a, true, Timestamp{end.ms + 480'000}));
  }
  {
    PromptLimiter l;
    l.unlimited = true;
    // Neither the tokens nor the spacing applies: ten site questions of one program pass at the
    // same moment.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(l.allow(a, true, kNow));
  }
}

TEST_F(QueueTest, ARefusedFlowGoesAhead) {
  add(1, kKnown, "a.example");
  add(2, kOther, "b.example");
  // The questions of K and L leave one token of three, too few for a site question of M. Its flow
  // is then allowed at once rather than left waiting without a question.
  EXPECT_EQ(add(3, kThird, "c.example"), verdicts({{3, Action::Allow}}));
  EXPECT_EQ(q.questions.size(), 2u);
}

TEST_F(QueueTest, DismissAndExpiryAllowAndLeaveNoToken) {
  add(1, kNew, "a.example");
  add(2, kNew, "b.example");
  add(3, kKnown, "c.example", Timestamp{kNow.ms + 1'000});
  q.changed = false;
  // Question 1 holds flows 1 and 2, so both are allowed, and one usage event follows for the
  // question as a whole.
  Effects dismissed = q.dismiss(1, Timestamp{kNow.ms + 10});
  EXPECT_EQ(dismissed, (Effects{effect::Verdict{id(1), Action::Allow}, effect::Verdict{id(2), Action::Allow},
                                track(Outcome::Dismissed)}));
  EXPECT_TRUE(q.changed);
  // The question is gone, so a second dismissal gives no further verdicts or usage events.
  EXPECT_TRUE(q.dismiss(1, kNow).empty());

  // The deadline of K's question, which was asked 1,000 ms after kNow.
  const Timestamp due{kNow.ms + 1'000 + kQuestionDeadlineMs};
  EXPECT_TRUE(q.expire_due(Timestamp{due.ms - 1}).empty());
  EXPECT_EQ(q.expire_due(due), (Effects{effect::Verdict{id(3), Action::Allow}, track(Outcome::Expired)}));
  EXPECT_TRUE(q.empty());
  // No question for the next 300 s.
  EXPECT_EQ(add(4, kNew, "d.example", Timestamp{due.ms + kLimiterTokenMs - 1}),
            verdicts({{4, Action::Allow}}));
  // The one token earned by now is enough because N gets a program question; a site question would
  // need two.
  EXPECT_TRUE(add(5, kNew, "d.example", Timestamp{due.ms + kLimiterTokenMs}).empty());
}

TEST_F(QueueTest, OnceAnswersAreRememberedForFiveSeconds) {
  q.limiter.unlimited = true;
  add(1, kKnown, "www.example.com");
  EXPECT_EQ(
      q.answer(response(1, proto::Verdict::Allow, proto::Scope::Destination, proto::Duration::Once), kNow),
      (Effects{effect::Verdict{id(1), Action::Allow},
               track(Outcome::Allow, proto::Duration::Once, proto::Scope::Destination)}));
  EXPECT_EQ(add(2, kKnown, "api.example.com", Timestamp{kNow.ms + 4'999}), verdicts({{2, Action::Allow}}));
  EXPECT_TRUE(add(3, kKnown, "other.example", Timestamp{kNow.ms + 4'999}).empty());
  // The answer covers times before its end only: at 4,999 ms it still applied, at exactly 5,000 ms
  // it is removed and the same host is asked about again.
  q.prune_once_answers(Timestamp{kNow.ms + 5'000});
  EXPECT_TRUE(q.once_answers.empty());
  EXPECT_TRUE(add(4, kKnown, "api.example.com", Timestamp{kNow.ms + 5'000}).empty());
}

TEST_F(QueueTest, DenyOnceForTheProgramCoversItsOtherQuestions) {
  q.limiter.unlimited = true;
  add(1, kKnown, "a.example");
  add(2, kOther, "a.example");
  add(3, kKnown, "b.example");
  add(4, kKnown, "b.example");
  // The App scope reaches past question 1: flows 3 and 4 of K are denied too, though they wait in
  // another question. L's question stays, although it is about the same site. There was one
  // answer, so there is one usage event.
  const Effects effects =
      q.answer(response(1, proto::Verdict::Deny, proto::Scope::App, proto::Duration::Once), kNow);
  EXPECT_EQ(effects, (Effects{effect::Verdict{id(1), Action::Deny}, effect::Verdict{id(3), Action::Deny},
                              effect::Verdict{id(4), Action::Deny},
                              track(Outcome::Deny, proto::Duration::Once, proto::Scope::App)}));
  ASSERT_EQ(q.questions.size(), 1u);
  EXPECT_EQ(q.questions[0].flows[0].app, kOther);
  // Any site of the program, but only for flows with a site key.
  EXPECT_EQ(add(5, kKnown, "c.example"), verdicts({{5, Action::Deny}}));
  // Put in by hand, with nullopt standing for any site. No rule is about N, so its flow has a
  // program key and still becomes a question.
  q.once_answers.push_back({kNew, std::nullopt, Timestamp{kNow.ms + 5'000}, Action::Deny});
  EXPECT_TRUE(add(6, kNew, "c.example").empty());
}

TEST_F(QueueTest, AnswersStoreRules) {
  // Four questions are asked at the same moment and the limiter starts with three tokens, so it is
  // switched off.
  q.limiter.unlimited = true;
  add(1, kKnown, "www.shop.example.com");
  add(2, kKnown, std::nullopt, kNow, "2001:db8::7");
  add(3, kNew, "x.example");
  add(4, kKnown, std::nullopt, kNow, std::nullopt);

  auto today =
      q.answer(response(1, proto::Verdict::Allow, proto::Scope::Destination, proto::Duration::Today), kNow);
  auto expected =
      stored_rule(0, AppMatch::signing("K", "com.k"), DestMatch::domain("example.com"), Action::Allow);
  expected.expires_ms = sorvanel_core::local_time::next_midnight(kNow);
  // SaveRule carries the flows that the answer decided, here flow 1. The verdict stands ahead of
  // the save in the list.
  EXPECT_EQ(today, (Effects{effect::Verdict{id(1), Action::Allow}, effect::SaveRule{expected, {id(1)}},
                            track(Outcome::Allow, proto::Duration::Today, proto::Scope::Destination)}));

  auto always =
      q.answer(response(2, proto::Verdict::Deny, proto::Scope::Destination, proto::Duration::Always), kNow);
  // A verdict, the rule and the usage event, in that order, so the rule is at index 1. Without a
  // host the rule is for the single address.
  ASSERT_EQ(always.size(), 3u);
  EXPECT_EQ(std::get<effect::SaveRule>(always[1]).rule,
            stored_rule(0, AppMatch::signing("K", "com.k"), DestMatch::ip(*IpAddr::parse("2001:db8::7")),
                        Action::Deny));
  EXPECT_EQ(std::get<effect::SaveRule>(always[1]).flows, std::vector<FlowUuid>{id(2)});

  // Ask for the whole program: a rule, no verdict, the question stays unchanged.
  q.changed = false;
  auto ask = q.answer(response(3, proto::Verdict::Ask, proto::Scope::App, proto::Duration::Always), kNow);
  EXPECT_EQ(
      ask,
      (Effects{effect::SaveRule{stored_rule(0, *AppMatch::of(kNew, false), DestMatch::any(), Action::Ask), {}},
               track(Outcome::Ask)}));
  // Questions 1 and 2 were answered and removed; 3 is still open after its Ask answer, and 4 has
  // had no answer yet.
  EXPECT_EQ(q.questions.size(), 2u);
  EXPECT_FALSE(q.changed);

  // Neither host nor address: no rule, the verdicts and the usage event still.
  EXPECT_EQ(
      q.answer(response(4, proto::Verdict::Allow, proto::Scope::Destination, proto::Duration::Always), kNow),
      (Effects{effect::Verdict{id(4), Action::Allow},
               track(Outcome::Allow, proto::Duration::Always, proto::Scope::Destination)}));
  // A question that is gone: nothing.
  EXPECT_TRUE(
      q.answer(response(4, proto::Verdict::Allow, proto::Scope::App, proto::Duration::Once), kNow).empty());
}

TEST_F(QueueTest, ClosedFlowsLeaveTheirQuestions) {
  add(1, kKnown, "a.example");
  add(2, kKnown, "a.example");
  add(3, kOther, "b.example");
  q.changed = false;
  // Flow 2 still waits in the same question, so the question stays and there is nothing to do or
  // report.
  EXPECT_TRUE(q.flow_closed(id(1)).empty());
  EXPECT_FALSE(q.changed);
  EXPECT_EQ(sizes(), (std::vector<std::size_t>{1, 1}));
  // Flow 3 was the last of its question, so the question goes too and counts as Expired. The
  // closed flow itself gets no verdict.
  EXPECT_EQ(q.flow_closed(id(3)), (Effects{track(Outcome::Expired)}));
  EXPECT_TRUE(q.changed);
  EXPECT_EQ(q.questions[0].flows[0].flow, id(2));
}

TEST_F(QueueTest, RecheckAppliesNewRules) {
  add(1, kKnown, "a.example");
  // Added once the site spacing has passed, as K's second site question would otherwise be
  // refused.
  add(2, kKnown, "b.example", Timestamp{kNow.ms + kSiteSpacingMs});
  q.changed = false;
  // Rule 9 matches only the host of flow 1, so the recheck settles that flow and leaves flow 2 in
  // its question.
  decider->set_rules(
      rules({stored_rule(9, AppMatch::signing("K", "com.k"), DestMatch::host("a.example"), Action::Allow)}));
  // The verdict names the stored rule that decided it.
  EXPECT_EQ(q.recheck(*decider, kNow), (Effects{effect::Verdict{id(1), Action::Allow, 9}}));
  EXPECT_TRUE(q.changed);
  ASSERT_EQ(q.questions.size(), 1u);
  EXPECT_EQ(q.questions[0].flows[0].flow, id(2));
}

TEST_F(QueueTest, AProgramQuestionSplitsOnceARuleIsAboutTheProgram) {
  // The same split is run with and without the limiter, because the new site questions have to
  // pass it like any others.
  for (const bool unlimited : {true, false}) {
    SCOPED_TRACE(unlimited);
    q = QuestionQueue{};
    q.limiter.unlimited = unlimited;
    add(1, kOther, "before.example");
    add(2, kNew, "a.example");
    add(3, kNew, "b.example");
    add(4, kNew, "c.b.example");
    const Timestamp deadline = q.questions[1].deadline;
    // Rule 9 matches none of the waiting hosts. It matters only because it is about N, whose flows
    // must now be grouped by site.
    decider->set_rules(rules(
        {stored_rule(9, AppMatch::signing("N", "com.n"), DestMatch::host("blocked.example"), Action::Deny)}));
    const Effects effects = q.recheck(*decider, kNow);
    if (unlimited) {
      EXPECT_TRUE(effects.empty());
      // L's question is untouched, a.example stands alone, and b.example and c.b.example share the
      // site b.example.
      ASSERT_EQ(sizes(), (std::vector<std::size_t>{1, 1, 2}));
      EXPECT_EQ(q.questions[1].flows[0].flow, id(2));
      // The split does not give the waiting flow more time: its question keeps the deadline of the
      // one it came from.
      EXPECT_EQ(q.questions[1].deadline, deadline);
      EXPECT_TRUE(q.questions[2].key.is_site());
      // Ids 1 and 2 were taken before the split, so 4 here means that the split used two new ids.
      EXPECT_EQ(q.questions[2].id, 4u);
    } else {
      // The questions of L and N have left one token of three, too few for a site question, so the
      // three flows of N are allowed instead.
      EXPECT_EQ(effects, verdicts({{2, Action::Allow}, {3, Action::Allow}, {4, Action::Allow}}));
      EXPECT_EQ(sizes(), (std::vector<std::size_t>{1}));
    }
    // The decider outlives the loop round, unlike the queue. With rule 9 still in place, the
    // second round would ask about N by site from the start, with no program question to split.
    decider->set_rules(rules());
  }
}

TEST_F(QueueTest, LetThroughAllowsEverything) {
  add(1, kKnown, "a.example");
  add(2, kKnown, "a.example");
  add(3, kNew, "b.example");
  q.changed = false;
  // Verdicts come in question order and no usage event follows, unlike after a dismissal or an
  // expiry.
  EXPECT_EQ(q.let_through(), verdicts({{1, Action::Allow}, {2, Action::Allow}, {3, Action::Allow}}));
  EXPECT_TRUE(q.changed && q.empty());
}

}  // namespace
}  // namespace sorvanel_agent::asker::queue
