// The list of denied programs: what goes on it and when it is sent,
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

// The agent's names for programs, through the same stand-in the extension
// asks; `slow` holds up naming wget until it is signalled, when given.
std::shared_ptr<identity::SignatureChecks> programs(const sorvanel_platform::codesign::Settings& settings,
                                                    sorvanel_platform::dispatch::Semaphore* slow = nullptr) {
  auto vendor = std::make_shared<sorvanel_platform::codesign::Requirement>(
      *sorvanel_platform::codesign::Requirement::compile(identity::vendor_requirement_text()));
  return std::make_shared<identity::SignatureChecks>(
      [signing = sorvanel_platform::codesign::CodeSigning(settings), vendor, slow](const identity::Token& t) {
        identity::Identity id = identity::identify_audit_token(signing, vendor.get(), t);
        if (slow && id.key.path == "/usr/bin/wget") slow->wait_for(20s);
        return id;
      });
}

auto decider_with(std::shared_ptr<const rules::set::RuleSet> set) {
  return std::make_shared<rules::decider::FlowDecider>(std::move(set), sorvanel_core::names::Names{},
                                                       sorvanel_core::networks::LocalNetworks{});
}

const rules::flow::App kCurl{"", "curl", "/usr/bin/curl", true};
const rules::flow::App kWget{"", "wget", "/usr/bin/wget", true};

TEST(DeniedPrograms, FollowTheRulesAndGoOutWhenTheyChange) {
  auto decider = decider_with(denying({"/usr/bin/curl"}));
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

  // A new subscription gets the list as the rules stand, before any flow.
  denied.resend(send);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].covers(kCurl));
  EXPECT_FALSE(sent[0].covers(kWget));
  denied.rules_changed(send);  // nothing changed on the list: not sent
  EXPECT_EQ(sent.size(), 1u);

  decider->set_rules(denying({"/usr/bin/wget"}));
  denied.rules_changed(send);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].covers(kCurl));
  EXPECT_TRUE(sent[1].covers(kWget));
  decider->set_rules(denying({}));
  denied.rules_changed(send);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[2].empty());
  decider->set_rules(denying({"/usr/bin/nothing"}));
  denied.rules_changed(send);
  EXPECT_FALSE(sent.back().covers(kCurl));
  const std::size_t count = sent.size();
  decider->set_rules(denying({}));
  denied.rules_changed(send);
  denied.resend(send);  // nothing on it: nothing to send
  EXPECT_EQ(sent.size(), count + 1);
  EXPECT_TRUE(sink->lines().empty());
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
  // The token of recorded process `n` (a pid that does not run here) of the
  // program at `path`, filed in the codesign stand-in's table of processes,
  // which names it to both the agent and the extension; those in /usr/bin
  // are signed with their file name as identifier.
  identity::Token process(std::uint32_t n, const std::string& path) {
    sorvanel_platform::codesign::AuditToken t;
    t.val = {501, 501, 20, 501, 20, 0x7fff0000u + n, 100001, 7};
    std::optional<std::string> identifier;
    if (path.starts_with("/usr/bin/")) identifier = path.substr(9);
    EXPECT_TRUE(sorvanel_platform::codesign::ProcessTable::add(
        folder.settings.codesign.process_table, {t, path, identifier, std::nullopt, false, identifier.has_value()}));
    return t.bytes();
  }
  static sorvanel_platform::xpc::Dictionary flow_new(std::uint8_t n, const identity::Token& process,
                                                     sorvanel_core::event::Direction direction =
                                                         sorvanel_core::event::Direction::Outbound) {
    ext::SocketFlow flow;
    flow.identifier.bytes[15] = n;
    flow.sourceAppAuditToken.emplace(process.begin(), process.end());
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
  const identity::Token curl = process(1, "/usr/bin/curl"), wget = process(2, "/usr/bin/wget"),
                        tool = process(3, "/home/u/tool");
  sorvanel_platform::dispatch::Semaphore slow;
  auto checks = programs(folder.settings.codesign, &slow);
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

  // curl's first flow: the agent answers in time.
  EXPECT_EQ(server->ask(flow_new(1, curl)), ext::Verdict::Block);
  ASSERT_TRUE(logged("Programs the agent's rules deny: 1"));

  // wget's first flow: its program takes the agent longer than the wait.
  auto late = std::async(std::launch::async, [&] { return server->ask(flow_new(2, wget)); });
  while (late.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
  EXPECT_EQ(late.get(), ext::Verdict::Allow);
  EXPECT_TRUE(logged("The agent did not answer in time: allowing, and not asking for a while"));

  // The extension does not ask for a while; curl's next flows stay blocked,
  // those of a curl process the agent never saw among them; those of other
  // programs and inbound ones go through.
  clock->advance(4s);
  const identity::Token curl_again = process(4, "/usr/bin/curl");
  EXPECT_EQ(server->ask(flow_new(3, curl)), ext::Verdict::Block);
  EXPECT_EQ(server->ask(flow_new(4, curl_again)), ext::Verdict::Block);
  EXPECT_EQ(server->ask(flow_new(5, curl_again)), ext::Verdict::Block);
  EXPECT_EQ(server->ask(flow_new(6, wget)), ext::Verdict::Allow);
  EXPECT_EQ(server->ask(flow_new(7, tool)), ext::Verdict::Allow);
  EXPECT_EQ(server->ask(flow_new(8, curl, sorvanel_core::event::Direction::Inbound)), ext::Verdict::Allow);

  // Asking again: a flow of one more new curl process whose own answer is
  // late (behind the events of its flow that wait for wget) is blocked too.
  clock->advance(2s);
  const identity::Token curl_third = process(5, "/usr/bin/curl");
  auto curl_late = std::async(std::launch::async, [&] { return server->ask(flow_new(2, curl_third)); });
  while (curl_late.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
  EXPECT_EQ(curl_late.get(), ext::Verdict::Block);
  EXPECT_TRUE(logged("The agent did not answer in time: blocking a program its rules deny, and not asking for a while"));
  slow.signal();

  // The user allows curl again: off the list, curl's flows go through
  // while the extension does not ask.
  decider->set_rules(denying({}));
  denied->rules_changed([&](const sorvanel_platform::xpc::Dictionary& d) { (void)link->send(d); });
  ASSERT_TRUE(logged("Programs the agent's rules deny: 0"));
  EXPECT_EQ(server->ask(flow_new(9, curl_again)), ext::Verdict::Allow);
  sub.reset();
}

}  // namespace
}  // namespace sorvanel_agent
