// The list of denied programs: which processes go on it and when it is sent,
// and the road with the real event server on a manual clock, where a flow of
// a program the rules deny stays blocked while the agent's answers are late.
#include "agent/denied_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "agent/xpc_link.h"
#include "core/rules/set.h"
#include "core/tests/rule_fixtures.h"
#include "extension/event_server.h"
#include "extension/tests/agent_folder.h"
#include "platform/dispatch/fake_clock.h"
#include "platform/dispatch/semaphore.h"
#include "platform/log/fake_sink.h"

namespace sorvanel_agent {
namespace {

using namespace std::chrono_literals;
namespace ext = sorvanel_extension;
namespace rules = sorvanel_core::rules;
using rules::types::Action;
using rules::types::AppMatch;
using rules::types::DestMatch;
using sorvanel_core::testing::stored_rule;
using sorvanel_platform::log::CaptureSink;
using sorvanel_platform::log::Logger;

constexpr sorvanel_core::event::Timestamp kNow{1'700'000'000'000};

std::shared_ptr<const rules::set::RuleSet> denying(std::vector<std::string> paths) {
  std::vector<rules::types::Rule> stored;
  for (const auto& path : paths) {
    stored.push_back(stored_rule(static_cast<std::int64_t>(stored.size() + 1), AppMatch::exact_path(path),
                                 DestMatch::any(), Action::Deny));
  }
  return std::make_shared<const rules::set::RuleSet>(
      rules::set::RuleSet::build({std::move(stored), {}, rules::set::Mode::Allow}));
}

ext::AuditToken token(std::uint8_t pid) {
  ext::AuditToken t{};
  t[20] = pid;
  return t;
}

// Process 1 is curl, 2 wget, any other an unsigned tool; `slow` holds up
// the look-up of process 2 until it is signalled, when given.
std::shared_ptr<identity::SignatureChecks> programs(sorvanel_platform::dispatch::Semaphore* slow = nullptr) {
  return std::make_shared<identity::SignatureChecks>([slow](const identity::Token& t) {
    identity::Identity id;
    if (t[20] == 1 || t[20] == 2) {
      if (t[20] == 2 && slow) slow->wait_for(20s);
      id.key.path = t[20] == 1 ? "/usr/bin/curl" : "/usr/bin/wget";
      id.key.signing_id = t[20] == 1 ? "curl" : "wget";
      id.apple = true;
    } else {
      id.key.path = "/home/u/tool" + std::to_string(t[20]);
    }
    return id;
  });
}

auto decider_with(std::shared_ptr<const rules::set::RuleSet> set) {
  return std::make_shared<rules::decider::FlowDecider>(std::move(set), sorvanel_core::names::Names{},
                                                       sorvanel_core::networks::LocalNetworks{});
}

TEST(DeniedPrograms, ListsTheProcessesOfDeniedProgramsAndFollowsTheRules) {
  auto decider = decider_with(denying({"/usr/bin/curl"}));
  auto checks = programs();
  DeniedPrograms denied(decider, [] { return kNow; });
  auto sink = std::make_shared<CaptureSink>();
  const Logger log("test", "denied", sink);
  std::vector<ext::DeniedPrograms> sent;
  const DeniedPrograms::Send send = [&](const sorvanel_platform::xpc::Dictionary& d) {
    std::optional<ext::DeniedPrograms> list;
    ASSERT_TRUE(ext::readDeniedProgramsMessage(d, list, log));
    ASSERT_TRUE(list);
    sent.push_back(*list);
  };
  using Lists = std::vector<ext::DeniedPrograms>;

  denied.resend(send);  // nothing on it yet: nothing to send
  EXPECT_EQ(sent, Lists{});
  denied.seen(token(1), *checks, send);
  EXPECT_EQ(sent, (Lists{{token(1)}}));
  denied.seen(token(1), *checks, send);  // already on it
  denied.seen(token(2), *checks, send);  // wget: allowed, the list stays
  denied.seen(std::vector<std::uint8_t>(31, 1), *checks, send);  // no token
  EXPECT_EQ(sent, (Lists{{token(1)}}));
  denied.resend(send);
  EXPECT_EQ(sent, (Lists{{token(1)}, {token(1)}}));

  // New rules: every process seen is held against them.
  decider->set_rules(denying({"/usr/bin/wget"}));
  denied.rules_changed(send);
  EXPECT_EQ(sent.back(), (ext::DeniedPrograms{token(2)}));
  decider->set_rules(denying({}));
  denied.rules_changed(send);
  EXPECT_EQ(sent.back(), ext::DeniedPrograms{});
  const std::size_t count = sent.size();
  decider->set_rules(denying({"/usr/bin/nothing"}));
  denied.rules_changed(send);  // nothing changed on the list: not sent
  denied.resend(send);
  EXPECT_EQ(sent.size(), count);
  EXPECT_TRUE(sink->lines().empty());
}

TEST(DeniedPrograms, TheEarliestProcessSeenGoesFirstPastTheLimit) {
  auto decider = decider_with(denying({"/usr/bin/curl"}));
  auto checks = programs();
  DeniedPrograms denied(decider, [] { return kNow; });
  std::size_t sends = 0;
  const DeniedPrograms::Send send = [&](const sorvanel_platform::xpc::Dictionary&) { ++sends; };
  denied.seen(token(1), *checks, send);
  for (std::size_t n = 0; n < DeniedPrograms::kLimit; ++n) {
    ext::AuditToken t = token(3);
    t[0] = static_cast<std::uint8_t>(n);
    t[1] = static_cast<std::uint8_t>(n >> 8);
    denied.seen(t, *checks, send);
  }
  // curl left the list as it was forgotten: the list went out again.
  EXPECT_EQ(sends, 2u);
  EXPECT_TRUE(denied.denied().empty());
}

// The agent's side on the real link to the real event server, whose wait
// for an answer and back-off pass on a manual clock.
struct Road : ::testing::Test {
  ext::AgentFolder folder;
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  Logger log{"no.halvdrune.sorvanel", "events", sink};
  std::shared_ptr<sorvanel_platform::dispatch::ManualClock> clock =
      std::make_shared<sorvanel_platform::dispatch::ManualClock>();
  std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> pendingQueue =
      std::make_shared<sorvanel_platform::dispatch::SerialQueue>("test.pending", clock);
  std::shared_ptr<ext::EventServer> server;

  void SetUp() override {
    folder.signSelf("QJ3TXW8KLM");
    server = ext::EventServer::create(ext::PendingFlows::create(pendingQueue), log, clock, folder.settings);
    server->start(nlohmann::json{{"NetworkExtension", {{"NEMachServiceName", ext::service}}}});
  }
  void TearDown() override { server.reset(); }

  bool logged(const std::string& line) {
    for (int i = 0; i < 5000; ++i) {
      if (std::ranges::count(sink->messages(), line) > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  static sorvanel_platform::xpc::Dictionary flow_new(std::uint8_t n, std::uint8_t pid,
                                                     sorvanel_core::event::Direction direction =
                                                         sorvanel_core::event::Direction::Outbound) {
    ext::SocketFlow flow;
    flow.identifier.bytes[15] = n;
    const ext::AuditToken t = token(pid);
    flow.sourceAppAuditToken.emplace(t.begin(), t.end());
    flow.remoteFlowEndpoint = ext::Endpoint{"192.0.2.43", 443};
    flow.socketProtocol = 6;
    flow.direction = direction;
    auto event = ext::makeEvent(ext::EventKind::FlowNew, flow.identifier);
    ext::addFlowFields(flow, event);
    event.set_bool("peeked", true);
    return event;
  }
};

TEST_F(Road, AProgramTheRulesDenyStaysBlockedWhileTheAgentIsLate) {
  sorvanel_platform::dispatch::Semaphore slow;
  auto checks = programs(&slow);
  auto decider = decider_with(denying({"/usr/bin/curl"}));
  auto denied = std::make_shared<DeniedPrograms>(decider);
  auto [errors_tx, errors_rx] = xpc::ErrorChannel::open();
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto ctx = std::make_shared<EventContext>(
      EventContext{std::move(store_tx), std::make_shared<SharedStatus>(), decider, AskerHandle{}});
  auto link = std::make_shared<xpc::ExtensionLink>();
  std::optional<xpc::Subscription> sub = xpc::subscribe_to_extension(
      std::string(ext::service), link, checks, std::move(errors_tx), ctx, folder.settings, denied);
  ASSERT_TRUE(logged("Client subscribed (1 total)"));

  // curl's first flow: the agent answers in time and lists curl.
  EXPECT_EQ(server->ask(flow_new(1, 1)), ext::Verdict::Block);
  ASSERT_TRUE(logged("Programs the agent's rules deny: 1"));

  // wget's first flow: its program takes the agent longer than the wait.
  auto late = std::async(std::launch::async, [&] { return server->ask(flow_new(2, 2)); });
  while (late.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
  EXPECT_EQ(late.get(), ext::Verdict::Allow);
  EXPECT_TRUE(logged("The agent did not answer in time: allowing, and not asking for a while"));

  // The extension does not ask for a while; curl's next flows stay blocked,
  // those of other programs and inbound ones go through.
  clock->advance(4s);
  EXPECT_EQ(server->ask(flow_new(3, 1)), ext::Verdict::Block);
  EXPECT_EQ(server->ask(flow_new(4, 1)), ext::Verdict::Block);
  EXPECT_EQ(server->ask(flow_new(5, 2)), ext::Verdict::Allow);
  EXPECT_EQ(server->ask(flow_new(6, 7)), ext::Verdict::Allow);
  EXPECT_EQ(server->ask(flow_new(7, 1, sorvanel_core::event::Direction::Inbound)), ext::Verdict::Allow);

  // Asking again: a curl flow whose own answer is late (behind the events
  // of its flow that wait for wget) is blocked too.
  clock->advance(2s);
  auto curl_late = std::async(std::launch::async, [&] { return server->ask(flow_new(2, 1)); });
  while (curl_late.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
  EXPECT_EQ(curl_late.get(), ext::Verdict::Block);
  EXPECT_TRUE(logged("The agent did not answer in time: blocking a program its rules deny, and not asking for a while"));
  slow.signal();

  // The user allows curl again: off the list, curl's flows go through
  // while the extension does not ask.
  decider->set_rules(denying({}));
  denied->rules_changed([&](const sorvanel_platform::xpc::Dictionary& d) { (void)link->send(d); });
  ASSERT_TRUE(logged("Programs the agent's rules deny: 0"));
  EXPECT_EQ(server->ask(flow_new(9, 1)), ext::Verdict::Allow);
  sub.reset();
}

}  // namespace
}  // namespace sorvanel_agent
