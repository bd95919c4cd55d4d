// The event server with agents over real XPC connections inside this process
// (the test program is the agents' code, signed in the test's own store), on
// a manual clock: the 50 ms wait and the 5 s back-off pass in virtual time.
#include "extension/event_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <future>

#include "platform/codesign/signature_store.h"
#include "platform/dispatch/fake_clock.h"
#include "platform/dispatch/semaphore.h"
#include "platform/log/fake_sink.h"
#include "extension/tests/agent_folder.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using sorvanel_platform::dispatch::ManualClock;
using sorvanel_platform::dispatch::Semaphore;
using sorvanel_platform::dispatch::SerialQueue;
using sorvanel_platform::log::CaptureSink;
using sorvanel_platform::log::Logger;

// One agent: subscribes (or not), records the events it gets and answers
// those asked with `verdict`, unless it is silent.
class Agent : public std::enable_shared_from_this<Agent> {
 public:
  // `asked` tells a question from a report: it is true when a reply can be made from the message,
  // that is, when the sender waits for one.
  struct Got {
    std::string kind;
    std::string id;
    bool asked;
  };
  // None: never replies.
  void answer(std::optional<Verdict> v) {
    // The test thread sets the verdict while handle() reads it on the agent's queue, hence the
    // lock. The change counts from the next event handled.
    std::lock_guard guard(mutex_);
    verdict_ = v;
  }

  ~Agent() {
    if (connection_) connection_->cancel();
  }

  // The agent's queue outlives it: an agent may end in a task of its queue.
  explicit Agent(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  // Must be called on an agent held by a shared_ptr, and not from its constructor, or
  // weak_from_this() is empty and the events are lost. The handler is set before resume() so that
  // no message arrives without one. With `subscribe` false the agent is connected but gets no
  // events.
  void connect(const xpc::Settings& settings, bool subscribe = true) {
    connection_ = xpc::Connection::create_mach_service(service, queue_, settings);
    // Weakly: the agent must not end on its own queue.
    connection_->set_event_handler([weak = weak_from_this()](const xpc::Message& m) {
      if (auto self = weak.lock()) self->handle(m);
    });
    connection_->resume();
    if (subscribe) connection_->send_message(makeSubscribeMessage());
  }
  void send(const xpc::Dictionary& d) { connection_->send_message(d); }
  void cancel() { connection_->cancel(); }

  // Waits for at least n events since the start, not for n new ones. The signal also comes when
  // the connection ends, and signals may be left from events counted before, so the count decides
  // and the signal only wakes the loop.
  bool wait(std::size_t n) {
    while (count() < n) {
      if (!arrived_.wait_for(10s)) return false;
    }
    return true;
  }
  std::size_t count() {
    std::lock_guard guard(mutex_);
    return got_.size();
  }
  std::vector<Got> got() {
    std::lock_guard guard(mutex_);
    return {got_.begin(), got_.end()};
  }
  bool ended() {
    std::lock_guard guard(mutex_);
    return ended_;
  }

 private:
  // Runs on the agent's queue. Anything but a dictionary is taken as the end of the connection. An
  // event is recorded before its reply is sent, so once ask() has returned the agent's verdict,
  // that event can be read from got() without a wait.
  void handle(const xpc::Message& m) {
    const xpc::Dictionary* d = xpc::as_dictionary(m);
    if (d == nullptr) {
      std::lock_guard guard(mutex_);
      ended_ = true;
    } else {
      std::optional<xpc::Dictionary> reply;
      {
        std::lock_guard guard(mutex_);
        if (verdict_) reply = makeVerdictReply(*d, *verdict_);
        got_.push_back({std::string(d->get_string("kind").value_or("")), std::string(d->get_string("id").value_or("")),
                        d->create_reply().has_value()});
      }
      // Sent after the lock is released, so the test thread is not kept waiting by the connection.
      if (reply) d->remote_connection()->send_message(*reply);
    }
    arrived_.signal();
  }

  const std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<xpc::Connection> connection_;
  std::mutex mutex_;
  std::deque<Got> got_;
  bool ended_ = false;
  std::optional<Verdict> verdict_ = Verdict::Allow;
  Semaphore arrived_;
};

// The number goes into the last byte, so a test can name the same flow again by its number.
FlowUuid flow(std::uint8_t n) {
  FlowUuid id;
  id.bytes[15] = n;
  return id;
}

xpc::Dictionary event(std::uint8_t n) { return makeEvent(EventKind::FlowNew, flow(n)); }

// The server and the paused-flow table share one manual clock, so waits, back-off and time-outs
// pass only when a test moves it; the agents' queue is not on that clock. The members are built in
// this order because later ones use earlier ones: the table needs its queue, and the queue needs
// the clock.
struct Server : ::testing::Test {
  std::shared_ptr<SerialQueue> agentQueue = std::make_shared<SerialQueue>("test.agent");
  AgentFolder folder;
  sorvanel_platform::testing::TempDir& dir = folder.dir;
  xpc::Settings& settings = folder.settings;
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  Logger log{"no.halvdrune.sorvanel", "events", sink};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> pendingQueue = std::make_shared<SerialQueue>("test.pending", clock);
  std::shared_ptr<PendingFlows> pending = PendingFlows::create(pendingQueue);
  std::shared_ptr<EventServer> server;

  void SetUp() override {
    // The store must name this program before an agent connects, since the server checks its peers
    // against it.
    signSelf("QJ3TXW8KLM");
    server = EventServer::create(pending, log, clock, settings);
    server->start(nlohmann::json{{"NetworkExtension", {{"NEMachServiceName", service}}}});
  }
  void TearDown() override { server.reset(); }
  void signSelf(const std::string& team) { folder.signSelf(team); }

  std::shared_ptr<Agent> agent(bool subscribe = true) {
    auto a = std::make_shared<Agent>(agentQueue);
    a->connect(settings, subscribe);
    return a;
  }
  // Waits until the server's log holds `line` (`count` times).
  bool logged(const std::string& line, std::size_t count = 1) {
    // Looks through the captured lines afresh each time, for up to about two seconds of real time.
    // Unlike a pipe, the sink keeps its lines, so tests may ask in any order. The whole line must
    // be equal.
    for (int i = 0; i < 2000; ++i) {
      if (std::ranges::count(sink->messages(), line) >= static_cast<std::ptrdiff_t>(count)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // An ask that the test lets run out: the clock moves until it returns.
  Verdict askRunningOut(xpc::Dictionary e, Agent& first, std::size_t seen) {
    // ask() blocks its caller, so it gets a thread of its own while this one moves the clock. The
    // clock stands still until the agent has its event number `seen`; otherwise the time could run
    // out before the question arrived. With a 50 ms wait about five steps are needed, and a few
    // more may pass before the result is seen.
    auto result = std::async(std::launch::async, [&] { return server->ask(std::move(e)); });
    EXPECT_TRUE(first.wait(seen));
    while (result.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
    return result.get();
  }
};

TEST_F(Server, WithoutAgentsEveryFlowIsAllowedAtOnce) {
  EXPECT_EQ(server->ask(event(1)), Verdict::Allow);
  server->broadcast(event(2));
  EXPECT_TRUE(logged("Listening on QJ3TXW8KLM.no.halvdrune.sorvanel.events (ends if that fails)"));
}

TEST_F(Server, AFlowsBroadcastEventReachesTheAgentBeforeItsNextAsk) {
  auto a = agent();
  ASSERT_TRUE(logged("Client subscribed (1 total)"));
  // Repeated because a wrong order might show only now and then. Twenty rounds of one broadcast
  // and one ask make 40 events, reports at the even places and questions at the odd ones.
  constexpr std::uint8_t rounds = 20;
  for (std::uint8_t n = 1; n <= rounds; ++n) {
    server->broadcast(makeEvent(EventKind::FlowStats, flow(n)));
    EXPECT_EQ(server->ask(makeEvent(EventKind::NoName, flow(n))), Verdict::Allow);
  }
  ASSERT_TRUE(a->wait(2 * rounds));
  const auto got = a->got();
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, i % 2 == 0 ? "flow_stats" : "no_name") << i;
  }
}

TEST_F(Server, TheFirstAgentIsAskedAndEveryAgentHearsBroadcasts) {
  auto a = agent();
  ASSERT_TRUE(logged("Client subscribed (1 total)"));
  auto b = agent();
  ASSERT_TRUE(logged("Client subscribed (2 total)"));
  a->send(makeSubscribeMessage());  // again: still one entry, no line
  a->answer(Verdict::Pending);
  // Pending goes back to the caller as it is. The server does not wait for the late verdict here.
  EXPECT_EQ(server->ask(event(1)), Verdict::Pending);
  a->answer(Verdict::Block);
  EXPECT_EQ(server->ask(event(2)), Verdict::Block);
  server->broadcast(makeEvent(EventKind::FlowStats, flow(3)));
  ASSERT_TRUE(a->wait(3));
  ASSERT_TRUE(b->wait(1));
  const auto gotA = a->got();
  EXPECT_TRUE(gotA[0].asked);
  EXPECT_TRUE(gotA[1].asked);
  EXPECT_FALSE(gotA[2].asked);
  EXPECT_EQ(gotA[2].kind, "flow_stats");
  // Only the broadcast reached the second agent; the two questions went to the first alone.
  ASSERT_EQ(b->count(), 1u);
  EXPECT_EQ(b->got()[0].kind, "flow_stats");
  EXPECT_EQ(std::ranges::count(sink->messages(), "Client subscribed (2 total)"), 1);
  EXPECT_EQ(std::ranges::count(sink->messages(), "Client subscribed (3 total)"), 0);
}

TEST_F(Server, ASilentAgentLetsTheFlowThroughAndIsNotAskedForFiveSeconds) {
  auto a = agent();
  ASSERT_TRUE(logged("Client subscribed (1 total)"));
  auto b = agent();
  ASSERT_TRUE(logged("Client subscribed (2 total)"));
  a->answer(std::nullopt);
  EXPECT_EQ(askRunningOut(event(1), *a, 1), Verdict::Allow);
  EXPECT_TRUE(logged("The agent did not answer in time: allowing, and not asking for a while"));

  a->answer(Verdict::Block);  // would block, but is not asked
  // The back-off lasts 5 s from the miss. This stays 100 ms below it, which leaves room for the
  // extra steps askRunningOut may have made.
  clock->advance(4900ms);
  EXPECT_EQ(server->ask(event(2)), Verdict::Allow);
  ASSERT_TRUE(a->wait(2));
  ASSERT_TRUE(b->wait(1));
  EXPECT_FALSE(a->got()[1].asked);
  EXPECT_FALSE(b->got()[0].asked);
  // The first event the second agent has is flow 2: during the back-off the event goes to both as
  // a report. Flow 1 was a question and went to the first agent only.
  EXPECT_EQ(b->got()[0].id, uuid_text(flow(2)));

  clock->advance(200ms);  // the back-off is over
  // At least 5100 ms have now passed since the miss, so the first agent is asked again and its
  // block counts.
  EXPECT_EQ(server->ask(event(3)), Verdict::Block);
  EXPECT_TRUE(a->got()[2].asked);
  EXPECT_EQ(b->count(), 1u);
}

TEST_F(Server, AConnectionThatOnlySendsVerdictsGetsNoEvents) {
  auto verdicts = agent(false);
  verdicts->send(makeVerdictMessage(flow(1), Verdict::Block));
  xpc::Dictionary unreadable = makeVerdictMessage(flow(9), Verdict::Allow);
  unreadable.set_string("id", "x");
  verdicts->send(unreadable);  // its line shows that the first was handled
  ASSERT_TRUE(logged("Unreadable verdict from the agent"));
  auto a = agent();
  ASSERT_TRUE(logged("Client subscribed (1 total)"));
  // The connection that sent the verdicts came first, but it did not subscribe, so the question
  // goes to the agent that did.
  EXPECT_EQ(server->ask(event(2)), Verdict::Allow);
  // The verdict went to the paused-flow table: it waits for its flow.
  EXPECT_EQ(pending->pause(flow(1), [](Verdict) {}, 30s), Verdict::Block);
  server->broadcast(event(3));
  ASSERT_TRUE(a->wait(2));
  EXPECT_EQ(verdicts->count(), 0u);
}

TEST_F(Server, WhenTheLastAgentGoesEveryPausedFlowIsLetThrough) {
  // Written on the pending queue; that queue hears of the agents' ends
  // through a socket, which orders nothing for a race detector: hence a lock.
  std::mutex mutex;
  std::vector<std::pair<int, Verdict>> resumed;
  // Lets the pending queue finish what it already has, then returns a sorted copy: the table is a
  // hash map, so the order in which flows are resumed is not fixed.
  auto seen = [&] {
    pendingQueue->sync([] {});
    std::lock_guard guard(mutex);
    auto sorted = resumed;
    std::ranges::sort(sorted);
    return sorted;
  };
  auto a = agent();
  auto b = agent();
  ASSERT_TRUE(logged("Client subscribed (2 total)"));
  for (int n : {1, 2}) {
    // The 30 s run on the manual clock, which stands still here, so a time-out cannot be what
    // resumes these flows.
    pending->pause(
        flow(static_cast<std::uint8_t>(n)),
        [&, n](Verdict v) {
          std::lock_guard guard(mutex);
          resumed.emplace_back(n, v);
        },
        30s);
  }
  a->cancel();
  ASSERT_TRUE(logged("Client gone: Connection invalid: the peer went away"));
  EXPECT_TRUE(seen().empty());  // one agent is left
  b->cancel();
  // Both departures log the same words, so the second is recognised by the count of two.
  ASSERT_TRUE(logged("Client gone: Connection invalid: the peer went away", 2));
  EXPECT_EQ(seen(), (std::vector<std::pair<int, Verdict>>{{1, Verdict::Allow}, {2, Verdict::Allow}}));
}

TEST_F(Server, AnAgentOfAnotherTeamIsRefused) {
  // SetUp has already filed this program under the right team. The store is removed first so that
  // only the entry with the other team is found when the agent connects.
  std::filesystem::remove(settings.codesign.signature_store);
  signSelf("ABCDE12345");
  auto a = agent();
  ASSERT_TRUE(logged("Client gone: Connection invalid: peer refused: " +
                     std::filesystem::read_symlink("/proc/self/exe").string() +
                     " does not satisfy the code signing requirement"));
  EXPECT_EQ(server->ask(event(1)), Verdict::Allow);
  server->broadcast(event(2));
  // The end arrives on the agent's queue at its own time, so it is polled for, up to about a
  // second.
  for (int i = 0; i < 1000 && !a->ended(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(a->ended());
  EXPECT_EQ(a->count(), 0u);  // nothing but its connection's end
  EXPECT_EQ(std::ranges::count(sink->messages(), "Client subscribed (1 total)"), 0);
}

TEST(ServerStart, WithoutAServiceNameTheProcessStops) {
  // Queues may already have started threads, and a plain fork would copy only the calling one.
  // This style runs the test program anew for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto clock = std::make_shared<ManualClock>();
  auto queue = std::make_shared<SerialQueue>("test.pending", clock);
  auto pending = PendingFlows::create(queue);
  // EXPECT_DEATH reads the child's standard error. A capturing sink would keep the message inside
  // the process that ends.
  Logger log("no.halvdrune.sorvanel", "events", sorvanel_platform::log::stderr_sink());
  // Three ways to lack a name: no NetworkExtension at all, one that is text and not an object, and
  // a name that is a number. Each must end the process with the same message.
  for (const auto& info : {nlohmann::json::object(), nlohmann::json{{"NetworkExtension", "x"}},
                           nlohmann::json{{"NetworkExtension", {{"NEMachServiceName", 7}}}}}) {
    EXPECT_DEATH(EventServer::create(pending, log, clock)->start(info), "NEMachServiceName missing from Info.plist");
  }
}

}  // namespace
}  // namespace sorvanel_extension
