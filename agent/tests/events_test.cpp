/*
 * Checks which messages decide_flow and record_event send to the store writer and to the asker,
 * and in what order. The fixture opens both channels, gives the sending ends to an EventContext
 * and keeps the receiving ends, so no writer or asker has to run. A test makes its calls and then
 * empties the channels with stored or drain, which turn each message into a short line of text to
 * compare. The decider is a real one, so the verdicts come from its rules and from the DNS answers
 * recorded before.
 */
#include "agent/events.h"

#include <gtest/gtest.h>

#include "agent/rule_watch.h"
#include "core/rules/set.h"
#include "core/tests/rule_fixtures.h"

namespace sorvanel_agent {
namespace {

namespace ev = sorvanel_core::event;
using sorvanel_core::rules::types::Action;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::rules::set::Mode;
using sorvanel_core::rules::set::RuleSet;
using sorvanel_core::testing::stored_rule;

// The receivers and the context are optional because they are filled in the constructor's body,
// once the channels are open.
struct EventPath : ::testing::Test {
  EventPath() {
    auto [tx, rx] = sorvanel_core::store::WriterChannel::open();
    receiver.emplace(std::move(rx));
    // One rule denies blocked.example to team T, and the mode asks about the rest. A Deny in these
    // tests therefore means that rule 7 matched, and an Ask that it did not.
    auto rules = std::make_shared<const RuleSet>(RuleSet::build(
        {{stored_rule(7, AppMatch::team("T"), DestMatch::host("blocked.example"), Action::Deny)}, {}, Mode::Ask}));
    auto [inbox_tx, inbox_rx] = asker::Inbox::open();
    inbox.emplace(std::move(inbox_rx));
    ctx.emplace(EventContext{std::move(tx), std::make_shared<SharedStatus>(),
                             std::make_shared<sorvanel_core::rules::decider::FlowDecider>(rules, sorvanel_core::names::Names{},
                                                                                sorvanel_core::networks::LocalNetworks{}),
                             AskerHandle(std::move(inbox_tx))});
  }

  // What reached the store, then what reached the asker, into the log.
  void drain() {
    // The two channels are separate, so the log puts the store's lines first for each drain. To
    // keep the messages of two steps apart, drain after each step.
    stored();
    while (auto m = inbox->try_recv()) {
      if (auto* ask = std::get_if<asker::message::Ask>(&*m)) log.push_back("ask " + ask->flow.host.value_or("-"));
      if (std::holds_alternative<asker::message::FlowClosed>(*m)) log.push_back("closed");
      if (std::holds_alternative<asker::message::LinkLost>(*m)) log.push_back("link lost");
    }
  }

  // An outbound flow of team T, the team of rule 7. Its id is the same on each call, so a test
  // that needs several distinct flows must change the id itself.
  ev::NewFlow flow(std::optional<std::string> host) {
    ev::NewFlow f{};
    f.protocol = sorvanel_core::rules::types::Protocol::tcp();
    f.id.bytes[0] = 9;
    f.app = ev::AppKey{"T", "com.t", "/Applications/T.app/Contents/MacOS/T"};
    f.host = std::move(host);
    f.port = 443;
    f.direction = ev::Direction::Outbound;
    f.time = ev::Timestamp{1'700'000'000'000};
    return f;
  }

  // What reached the store writer, as the names of the event kinds.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    // The names are picked by the variant's index, so they must stand in the order of its
    // alternatives. A verdict adds its action and, when a rule decided, the rule's id: "Verdict
    // deny 7", or just "Verdict ask".
    while (auto e = receiver->try_recv()) {
      const char* names[] = {"FlowNew", "Stats", "Closed", "Dns", "Named", "Nameless", "Verdict"};
      out.push_back(names[e->index()]);
      if (auto* v = std::get_if<ev::Verdict>(&*e)) {
        out.back() += std::string(" ") + std::string(sorvanel_core::rules::types::to_word(v->action)) +
                      (v->rule_id ? " " + std::to_string(*v->rule_id) : "");
      }
      // Reading takes the events out of the channel, so a later drain does not see them again.
      // They stay in the log until it is cleared.
      log.push_back("store " + out.back());
    }
    return out;
  }

  std::optional<sorvanel_core::store::WriterChannel::Receiver> receiver;
  std::optional<asker::Inbox::Receiver> inbox;
  std::optional<EventContext> ctx;
  std::vector<std::string> log;
};

TEST_F(EventPath, EachNameStateSendsItsEventThenTheVerdict) {
  using V = std::vector<std::string>;
  // The flow brings the host itself here; in the next call it has none and the name state brings
  // it. Rule 7 matches both ways.
  EXPECT_EQ(decide_flow(*ctx, {flow("blocked.example"), {NameState::New{true}}}), Action::Deny);
  EXPECT_EQ(stored(), (V{"FlowNew", "Verdict deny 7"}));
  EXPECT_EQ(decide_flow(*ctx, {flow(std::nullopt), {NameState::Name{"blocked.example"}}}), Action::Deny);
  EXPECT_EQ(stored(), (V{"Named", "Verdict deny 7"}));
  log.clear();
  // Ask: the store's events, then the question.
  EXPECT_EQ(decide_flow(*ctx, {flow(std::nullopt), {NameState::NoName{}}}), Action::Ask);
  drain();
  EXPECT_EQ(decide_flow(*ctx, {flow(std::nullopt), {NameState::Ambiguous{}}}), Action::Ask);
  drain();
  EXPECT_EQ(log, (V{"store Verdict ask", "ask -", "store Nameless", "store Verdict ask", "ask -"}));
  // Seven is the number of events the store got from the four calls: 2 + 2 + 1 + 2. NoName adds
  // only its verdict.
  EXPECT_EQ(ctx->status->events_received.load(), 7u);
}

TEST_F(EventPath, AQuestionComesAfterTheVerdict) {
  EXPECT_EQ(decide_flow(*ctx, {flow("other.example"), {NameState::New{false}}}), Action::Ask);
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"store FlowNew", "store Verdict ask", "ask other.example"}));
}

TEST_F(EventPath, ClosedReachesTheStoreAndTheAskerOfAnAskedFlowAndDnsTheDecider) {
  // Ends flow n. Only the id has to match the flow that was asked about.
  auto closed = [&](std::uint8_t n) {
    ev::NewFlow f = flow(std::nullopt);
    f.id.bytes[0] = n;
    record_event(*ctx, ev::Closed{{f.id, ev::Timestamp{5}, 10, 20, std::nullopt}});
  };
  ev::NewFlow asked = flow("other.example");
  asked.id.bytes[0] = 1;
  EXPECT_EQ(decide_flow(*ctx, {asked, {NameState::New{false}}}), Action::Ask);
  drain();
  log.clear();
  closed(2);  // never asked about: the asker does not hear of it
  closed(1);
  closed(1);  // its end reaches the asker once
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"store Closed", "store Closed", "store Closed", "closed"}));
  const ev::DnsAnswer a{"blocked.example", 60, *sorvanel_core::net::IpAddr::parse("10.9.9.9")};
  record_event(*ctx, ev::Dns{{a}, ev::Timestamp{1'700'000'000'000}});
  ev::NewFlow by_address = flow(std::nullopt);
  by_address.remote = sorvanel_core::net::IpAddr::parse("10.9.9.9");
  EXPECT_EQ(decide_flow(*ctx, {by_address, {NameState::New{false}}}), Action::Deny);
}

TEST_F(EventPath, PastTheTrackedFlowsEveryEndReachesTheAskerUntilTheyHaveEnded) {
  // Spreads n over three bytes, low byte first, so that ids stay distinct below 2^24: 258 becomes
  // 2, 1, 0.
  auto id = [](std::size_t n) {
    ev::FlowUuid u{};
    u.bytes[0] = static_cast<std::uint8_t>(n);
    u.bytes[1] = static_cast<std::uint8_t>(n >> 8);
    u.bytes[2] = static_cast<std::uint8_t>(n >> 16);
    return u;
  };
  auto asks = [&](std::size_t n) {
    ev::NewFlow f = flow("other.example");
    f.id = id(n);
    decide_flow(*ctx, {f, {NameState::New{false}}});
  };
  // Tells whether the end of flow n reached the asker. The store gets its line either way, so the
  // log is not empty when back is read. Questions still waiting in the inbox come out before the
  // end and do not disturb the result.
  auto closes = [&](std::size_t n) {
    log.clear();
    record_event(*ctx, ev::Closed{{id(n), ev::Timestamp{5}, 10, 20, std::nullopt}});
    drain();
    return log.back() == "closed";
  };
  const std::size_t tracked = AskerHandle::kTrackedFlows;
  for (std::size_t n = 0; n <= tracked; ++n) asks(n);  // one more than it remembers
  EXPECT_TRUE(closes(tracked));   // the one it could not remember still reaches the asker
  EXPECT_TRUE(closes(tracked + 1));  // and so does any other end meanwhile
  for (std::size_t n = 0; n < tracked; ++n) ASSERT_TRUE(closes(n)) << n;
  // Every remembered flow has ended: only asked flows' ends reach it again.
  EXPECT_FALSE(closes(tracked + 2));
  // Tracking works as before once the overflow is over: a newly asked flow is remembered, and its
  // end is passed on.
  asks(tracked + 3);
  EXPECT_TRUE(closes(tracked + 3));
}

TEST_F(EventPath, AfterItsLinkIsLostALinksFlowsNoLongerReachTheAsker) {
  // The handle for all links is kept aside, because link_lost silences just the handles of one
  // link. The copy in first shares that state with ctx->asker: losing the link through first also
  // stops what decide_flow sends through the context.
  const AskerHandle all = ctx->asker;
  ctx->asker = all.for_new_link();
  const AskerHandle first = ctx->asker;
  decide_flow(*ctx, {flow("other.example"), {NameState::New{false}}});
  first.link_lost();
  first.link_lost();  // once is enough
  // A question of the lost link that was still on its way, and its end.
  decide_flow(*ctx, {flow("late.example"), {NameState::New{false}}});
  // The helper's fixed id makes this the end of the flow that was asked about, so only the lost
  // link keeps it from the asker.
  record_event(*ctx, ev::Closed{{flow("x").id, ev::Timestamp{5}, 10, 20, std::nullopt}});
  ctx->asker = all.for_new_link();
  decide_flow(*ctx, {flow("next.example"), {NameState::New{false}}});
  log.clear();
  drain();
  std::vector<std::string> asker_log;
  // The store's lines are dropped, as this comparison is about the asker alone.
  for (const auto& line : log) {
    if (!line.starts_with("store")) asker_log.push_back(line);
  }
  EXPECT_EQ(asker_log, (std::vector<std::string>{"ask other.example", "link lost", "ask next.example"}));
}

}  // namespace
}  // namespace sorvanel_agent
