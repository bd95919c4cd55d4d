/*
 * Feeds hand-made flows, data chunks and reports to FilterDataProvider and checks both the verdict
 * it returns and the event it sends. Events land in FakeOutlet, which records them and answers
 * questions with a verdict set by kind, so the test plays the agent. Paused flows go through a
 * PendingFlows whose queue runs on a manual clock. The last two tests put the provider behind a
 * FilterHost and wait for the notices that a flow's source receives.
 */
#include "extension/filter_data_provider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/dispatch/fake_clock.h"
#include "platform/netext/host.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using netext::DataVerdict;
using netext::FlowDirection;
using netext::NewFlowVerdict;
using sorvanel_platform::dispatch::ManualClock;
using sorvanel_platform::dispatch::SerialQueue;

// Records what the provider sends and answers questions by the event's kind.
class FakeOutlet final : public EventOutlet {
 public:
  struct Sent {
    xpc::Dictionary event;
    bool asked;
  };
  void broadcast(xpc::Dictionary event) override { add({std::move(event), false}); }
  // The kind is copied before the event is moved away. add() locks mutex_ itself, so the lock here
  // must come after that call: std::mutex is not recursive. A kind with no answer set gets Allow.
  Verdict ask(xpc::Dictionary event) override {
    const std::string kind(event.get_string("kind").value_or(""));
    add({std::move(event), true});
    std::lock_guard guard(mutex_);
    auto it = answers.find(kind);
    return it == answers.end() ? Verdict::Allow : it->second;
  }
  std::vector<Sent> sent() {
    std::lock_guard guard(mutex_);
    return sent_;
  }
  void answer(const std::string& kind, Verdict v) {
    std::lock_guard guard(mutex_);
    answers[kind] = v;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    sent_.clear();
  }

 private:
  void add(Sent s) {
    std::lock_guard guard(mutex_);
    sent_.push_back(std::move(s));
  }
  std::mutex mutex_;
  std::map<std::string, Verdict> answers;
  std::vector<Sent> sent_;
};

// A file that can't be opened gives an empty vector and no failure here; a wrong name shows up
// later, in the checks that use the bytes.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(FLOW_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flows built here share one identifier, so a verdict given to PendingFlows for one of them
// applies to the next as well. Without a port the remote endpoint stays unset.
netext::FilterFlow socketFlow(std::int64_t protocol, FlowDirection direction, std::optional<std::uint16_t> port,
                              std::string host = "192.0.2.9") {
  netext::FilterFlow flow;
  flow.identifier[15] = 1;
  netext::SocketFlowInfo info;
  info.socketProtocol = protocol;
  info.direction = direction;
  if (port) info.remoteEndpoint = netext::HostEndpoint{std::move(host), *port};
  info.sourceAppAuditToken = std::vector<std::uint8_t>(32, 3);
  flow.socket = info;
  return flow;
}

// Verdicts are compared whole, so an expected data verdict must also carry the Low report
// frequency that the provider sets.
DataVerdict lowVerdict(DataVerdict v) {
  v.statisticsReportFrequency = netext::StatisticsReportFrequency::Low;
  return v;
}
const DataVerdict pass_all = lowVerdict(DataVerdict::allowVerdict());
DataVerdict passChunk(std::uint64_t n) { return lowVerdict(DataVerdict::passBytesPeekBytes(n, 4096)); }

struct Provider : ::testing::Test {
  // The order of these members matters: the queue needs the clock, pending needs the queue, and
  // the provider keeps using the outlet and pending, which must therefore outlive it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.pending", clock);
  std::shared_ptr<PendingFlows> pending = PendingFlows::create(queue);
  FakeOutlet outlet;
  std::shared_ptr<FilterDataProvider> provider = std::make_shared<FilterDataProvider>(outlet, *pending);

  xpc::Dictionary only() {
    auto sent = outlet.sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? xpc::Dictionary{} : sent[0].event;
  }
};

// peekMode() and handleNewFlow() must agree: a flow that the agent allows gets newFlowVerdict() of
// its mode. Port 53 counts for TCP out and UDP in alike, QUIC needs outbound UDP to 443, and
// outbound TCP gets the TLS peek even when its endpoint is unknown.
TEST_F(Provider, NewFlowsArePeekedByPortProtocolAndDirection) {
  using Peek = FilterDataProvider::Peek;
  struct Case {
    const char* label;
    netext::FilterFlow flow;
    Peek peek;
    // True where outbound data will be looked at. The DNS rows expect false although their verdict
    // does peek at inbound bytes.
    bool peeked;
  };
  const Case cases[] = {
      {"TCP to port 53", socketFlow(6, FlowDirection::Outbound, 53), Peek::dnsAnswers, false},
      {"UDP from port 53", socketFlow(17, FlowDirection::Inbound, 53), Peek::dnsAnswers, false},
      {"UDP out to 443", socketFlow(17, FlowDirection::Outbound, 443), Peek::quic, true},
      {"UDP in from 443", socketFlow(17, FlowDirection::Inbound, 443), Peek::nothing, false},
      {"UDP out to 8443", socketFlow(17, FlowDirection::Outbound, 8443), Peek::nothing, false},
      {"TCP out to 443", socketFlow(6, FlowDirection::Outbound, 443), Peek::tlsHello, true},
      {"TCP out, no endpoint", socketFlow(6, FlowDirection::Outbound, std::nullopt), Peek::tlsHello, true},
      {"TCP in", socketFlow(6, FlowDirection::Inbound, 22), Peek::nothing, false},
      {"ICMP", socketFlow(1, FlowDirection::Outbound, 0), Peek::nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    outlet.clear();
    EXPECT_EQ(FilterDataProvider::peekMode(*c.flow.socket), c.peek);
    EXPECT_EQ(provider->handleNewFlow(c.flow), FilterDataProvider::newFlowVerdict(c.peek));
    const xpc::Dictionary event = only();
    EXPECT_EQ(event.get_string("kind"), "flow_new");
    EXPECT_EQ(event.get_bool("peeked"), c.peeked);
    EXPECT_EQ(event.get_data("audit_token")->size(), 32u);
    EXPECT_TRUE(outlet.sent()[0].asked);
  }
  // A TLS flow skips inbound data and peeks at 16389 outbound bytes: a 5-byte record header plus
  // 16384, the longest plaintext record TLS allows.
  const auto tls = FilterDataProvider::newFlowVerdict(Peek::tlsHello);
  EXPECT_EQ(tls, [] {
    auto v = NewFlowVerdict::filterDataVerdict(false, 0, true, 16389);
    v.shouldReport = true;
    v.statisticsReportFrequency = netext::StatisticsReportFrequency::Low;
    return v;
  }());
  EXPECT_EQ(FilterDataProvider::newFlowVerdict(Peek::dnsAnswers).peekInboundBytes, 4096u);
  EXPECT_EQ(FilterDataProvider::newFlowVerdict(Peek::quic).peekOutboundBytes, 4096u);
  // A flow with nothing to peek at is allowed straight away but still asks for reports, which
  // handleReport() turns into events.
  const auto nothing = FilterDataProvider::newFlowVerdict(Peek::nothing);
  EXPECT_EQ(nothing.kind, NewFlowVerdict::Kind::Allow);
  EXPECT_TRUE(nothing.shouldReport);

  outlet.clear();
  EXPECT_EQ(provider->handleNewFlow(netext::FilterFlow{}), NewFlowVerdict::allowVerdict());
  EXPECT_TRUE(outlet.sent().empty());
}

TEST_F(Provider, TheAgentsAnswerDecidesTheNewFlow) {
  const auto flow = socketFlow(6, FlowDirection::Outbound, 443);
  outlet.answer("flow_new", Verdict::Block);
  EXPECT_EQ(provider->handleNewFlow(flow), NewFlowVerdict::dropVerdict());
  outlet.answer("flow_new", Verdict::Pending);
  EXPECT_EQ(provider->handleNewFlow(flow), NewFlowVerdict::pauseVerdict());
  // The steps below reuse the same identifier, so the pause made above is cleared first. The empty
  // sync() returns once the work queued before it has run.
  pending->releaseAll();  // no host: the resume finds nothing to do
  queue->sync([] {});

  // A late verdict that overtook the pause request: applied at once.
  pending->answer(FlowUuid{flow.identifier}, Verdict::Allow);
  // The outlet still answers Pending, so this verdict comes from the one given ahead. An early
  // Allow yields the TLS peek and not a bare allow, which keeps the ClientHello check in force.
  EXPECT_EQ(provider->handleNewFlow(flow),
            FilterDataProvider::newFlowVerdict(FilterDataProvider::Peek::tlsHello));
  pending->answer(FlowUuid{flow.identifier}, Verdict::Block);
  EXPECT_EQ(provider->handleNewFlow(flow), NewFlowVerdict::dropVerdict());
}

TEST_F(Provider, TlsRecordsAreSentWholeAndOnlyFromTheStartOfTheStream) {
  const auto flow = socketFlow(6, FlowDirection::Outbound, 443);
  auto hello = [](std::vector<std::uint8_t> head, std::size_t total) {
    head.resize(total, 0x11);
    return head;
  };
  // 22 3 1 2 0: a record of 512 bytes, 517 with its header.
  const auto partial = hello({22, 3, 1, 2, 0}, 100);
  // With 100 of 517 bytes at hand, nothing is passed and the peek is widened to the full record.
  // The agent is not asked until the record is complete.
  EXPECT_EQ(provider->handleOutboundData(flow, 0, partial), lowVerdict(DataVerdict::passBytesPeekBytes(0, 517)));
  EXPECT_TRUE(outlet.sent().empty());
  const auto whole = hello({22, 3, 1, 2, 0}, 700);
  // The chunk holds the record and 183 bytes more. The payload is cut at the record's end, while
  // the verdict frees the whole stream.
  EXPECT_EQ(provider->handleOutboundData(flow, 0, whole), pass_all);
  xpc::Dictionary event = only();
  EXPECT_EQ(event.get_string("kind"), "tls_hello");
  EXPECT_EQ(event.get_data("payload")->size(), 517u);
  EXPECT_EQ(event.get_int64("protocol"), 6);

  struct Case {
    const char* label;
    std::vector<std::uint8_t> chunk;
    const char* kind;
    std::size_t payload;
  };
  // The length is in the fourth and fifth bytes, high byte first: 0 and 250 make 250, or 255 with
  // the header; 0x40 and 0x01 make 16385, one above the limit. A chunk without a usable header is
  // asked about as no_name at once, even at three bytes, instead of waiting for more.
  const Case cases[] = {
      {"250-byte record in a 600-byte chunk", hello({22, 3, 1, 0, 250}, 600), "tls_hello", 255},
      {"not a handshake", hello({71, 69, 84, 32}, 40), "no_name", 0},
      {"three bytes", {22, 3, 1}, "no_name", 0},
      {"a record longer than TLS allows", hello({22, 3, 1, 0x40, 0x01}, 4000), "no_name", 0},
      {"the curl capture", fixture("tls/curl.bin"), "tls_hello", 517},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    outlet.clear();
    EXPECT_EQ(provider->handleOutboundData(flow, 0, c.chunk), pass_all);
    event = only();
    EXPECT_EQ(event.get_string("kind"), c.kind);
    EXPECT_EQ(event.get_data("payload").value_or(std::span<const std::uint8_t>{}).size(), c.payload);
    EXPECT_TRUE(event.contains("protocol"));
  }

  outlet.clear();
  // A hello is looked for at offset 0. Further on, even bytes that look like a record header pass
  // without an event.
  EXPECT_EQ(provider->handleOutboundData(flow, 517, hello({22, 3, 1, 0, 5}, 100)), pass_all);
  EXPECT_TRUE(outlet.sent().empty());

  outlet.answer("no_name", Verdict::Block);
  EXPECT_EQ(provider->handleOutboundData(flow, 0, std::vector<std::uint8_t>{71}), lowVerdict(DataVerdict::dropVerdict()));
  outlet.answer("tls_hello", Verdict::Pending);
  EXPECT_EQ(provider->handleOutboundData(flow, 0, whole), lowVerdict(DataVerdict::pauseVerdict()));
  pending->releaseAll();
  queue->sync([] {});
}

// Chunks go to the agent as long as they start below offset 4096. The first flag marks offset 0,
// the last flag a chunk that reaches or crosses 4096.
TEST_F(Provider, QuicDatagramsAreSentUpToOffset4095) {
  const auto flow = socketFlow(17, FlowDirection::Outbound, 443);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    bool first, last;
    std::size_t payload;
  };
  // 1200 + 1200 = 2400 stays below 4096, so last is false. 4000 + 200 = 4200 crosses it, yet the
  // chunk is sent whole, because the 4096 cap applies to one payload and not to the running total.
  // 4095 + 1 just reaches the end.
  const Case cases[] = {{0, 1200, true, false, 1200},
                        {1200, 1200, false, false, 1200},
                        {4000, 200, false, true, 200},
                        {0, 5000, true, true, 4096},
                        {4095, 1, false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    outlet.clear();
    // The verdict covers the full chunk even where the payload was cut: 5000 bytes pass although
    // the agent got 4096.
    EXPECT_EQ(provider->handleOutboundData(flow, c.offset, std::vector<std::uint8_t>(c.size, 1)), passChunk(c.size));
    const xpc::Dictionary event = only();
    EXPECT_EQ(event.get_string("kind"), "quic_datagrams");
    EXPECT_EQ(event.get_bool("first"), c.first);
    EXPECT_EQ(event.get_bool("last"), c.last);
    EXPECT_EQ(event.get_data("payload")->size(), c.payload);
    EXPECT_EQ(event.get_int64("protocol"), 17);
  }
  outlet.clear();
  EXPECT_EQ(provider->handleOutboundData(flow, 4096, std::vector<std::uint8_t>(1200, 1)), pass_all);
  EXPECT_TRUE(outlet.sent().empty());
  outlet.answer("quic_datagrams", Verdict::Block);
  EXPECT_EQ(provider->handleOutboundData(flow, 0, fixture("quic/ngtcp2-initial.bin")),
            lowVerdict(DataVerdict::dropVerdict()));
}

// DNS answers are broadcast, not asked about, so the agent's answer plays no part in the verdict.
// Unlike QUIC there is no offset limit: the peek is renewed even at 90000, and later answers on
// the same flow are seen too.
TEST_F(Provider, DnsAnswersAreBroadcastForTheFlowsWholeLife) {
  const auto flow = socketFlow(6, FlowDirection::Outbound, 53);
  const auto answer = fixture("dns/curl-a-tcp.bin");
  for (std::uint64_t offset : {0u, 52u, 90000u}) {
    outlet.clear();
    EXPECT_EQ(provider->handleInboundData(flow, offset, answer), passChunk(answer.size()));
    const xpc::Dictionary event = only();
    EXPECT_FALSE(outlet.sent()[0].asked);
    EXPECT_EQ(event.get_string("kind"), "dns_response");
    const auto payload = event.get_data("payload");
    EXPECT_EQ(std::vector<std::uint8_t>(payload->begin(), payload->end()), answer);
    EXPECT_FALSE(event.contains("protocol"));
    EXPECT_EQ(event.size(), 4u);  // kind, id, time_ms, payload
  }
  outlet.clear();
  provider->handleInboundData(flow, 0, std::vector<std::uint8_t>(5000, 1));
  EXPECT_EQ(only().get_data("payload")->size(), 4096u);
}

TEST_F(Provider, ReportsBecomeStatisticsAndCloseEvents) {
  using Event = netext::FilterReport::Event;
  const auto flow = socketFlow(17, FlowDirection::Inbound, 443);
  provider->handleReport({.flow = &flow, .event = Event::Statistics, .bytesInboundCount = 7, .bytesOutboundCount = 9});
  xpc::Dictionary event = only();
  EXPECT_EQ(event.get_string("kind"), "flow_stats");
  EXPECT_EQ(event.get_uint64("bytes_in"), 7u);
  EXPECT_EQ(event.get_uint64("bytes_out"), 9u);
  EXPECT_EQ(event.get_string("direction"), "in");
  EXPECT_FALSE(outlet.sent()[0].asked);

  outlet.clear();
  provider->handleReport(
      {.flow = &flow, .event = Event::FlowClosed, .bytesInboundCount = 70, .bytesOutboundCount = 90});
  EXPECT_EQ(only().get_string("kind"), "flow_closed");

  outlet.clear();
  // None of these may send an event: two other kinds of report, and a null flow, which must be
  // caught before it is read.
  provider->handleReport({.flow = &flow, .event = Event::DataDecision});
  provider->handleReport({.flow = &flow, .event = Event::NewFlow});
  provider->handleReport({.flow = nullptr, .event = Event::Statistics});
  EXPECT_TRUE(outlet.sent().empty());

  netext::FilterFlow other;  // not a socket flow
  provider->handleReport({.flow = &other, .event = Event::Statistics, .bytesInboundCount = 1, .bytesOutboundCount = 2});
  event = only();
  // Without socket information the event keeps its byte counts and leaves out the direction.
  EXPECT_EQ(event.size(), 5u);  // kind, id, time_ms, bytes_in, bytes_out
  EXPECT_EQ(event.get_uint64("bytes_out"), 2u);
}

// Notices of an in-process flow source.
class Notices {
 public:
  void add(const nlohmann::json& n) {
    {
      std::lock_guard guard(mutex_);
      all_.push_back(n);
    }
    changed_.notify_all();
  }
  // Counts over the whole history, since notices are never removed: a state that has already been
  // seen satisfies the wait at once, so waiting for a second pause takes a count of 2. After 10
  // seconds it gives up and returns false.
  bool waitState(const std::string& state, std::ptrdiff_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::ranges::count_if(all_, [&](const auto& n) { return n.value("state", "") == state; }) >= count;
    });
  }
  bool waitClosed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::ranges::any_of(all_, [](const auto& n) { return n["type"] == "closed"; });
    });
  }
  std::vector<nlohmann::json> all() {
    std::lock_guard guard(mutex_);
    return all_;
  }
  // Takes the first flow notice, or returns an empty id if none has come, so call it after a wait
  // that implies one.
  FlowUuid id() {
    for (const auto& n : all()) {
      if (n["type"] == "flow") return *parse_uuid_text(n["id"].get<std::string>());
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> all_;
};

TEST_F(Provider, APausedFlowIsResumedByItsLateVerdictAfterTheSettleTime) {
  auto host = netext::FilterHost::create(provider, netext::HostSettings{}, clock);
  ASSERT_TRUE(host->startFilter());
  // Declared before the source, whose callback holds a reference to it, and so destroyed after it.
  Notices notices;
  auto source = host->connect([&](const nlohmann::json& n) { notices.add(n); });
  outlet.answer("flow_new", Verdict::Pending);
  outlet.answer("tls_hello", Verdict::Pending);
  netext::SourceFlow flow{.socket = true, .info = *socketFlow(6, FlowDirection::Outbound, 443).socket};
  source->openFlow(1, flow);
  const auto hello = fixture("tls/gnutls-cli.bin");
  source->data(1, FlowDirection::Outbound, hello);
  ASSERT_TRUE(notices.waitState("paused"));
  const FlowUuid id = notices.id();

  pending->answer(id, Verdict::Allow);  // at once: the flow waits out the settle time
  // Lets the queue take in the answer before the clock moves; otherwise the settle time could
  // start late and the sums below would be off.
  queue->sync([] {});
  clock->advance(4ms);
  queue->sync([] {});
  // After 4 ms the flow must still be held; the 1 ms that follows completes a settle time of 5 ms.
  EXPECT_FALSE(std::ranges::any_of(notices.all(), [](const auto& n) { return n.value("state", "") == "resumed"; }));
  clock->advance(1ms);
  ASSERT_TRUE(notices.waitState("filtered"));

  // The ClientHello: paused again, this time on its data, then blocked by the
  // time-out.
  for (int i = 0; i < 1000 && outlet.sent().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  // The first event is flow_new, the second the tls_hello for the data handed over before the
  // first pause ended.
  ASSERT_EQ(outlet.sent().size(), 2u);
  EXPECT_EQ(outlet.sent()[1].event.get_data("payload")->size(), hello.size());
  // The second pause must be in place before the clock jumps, or the 30 seconds would pass with
  // nothing to time out.
  ASSERT_TRUE(notices.waitState("paused", 2));
  clock->advance(30s);
  ASSERT_TRUE(notices.waitState("dropped"));
  ASSERT_TRUE(notices.waitClosed());
  // The flow was allowed to open, but none of its data may have got through before the drop.
  for (const auto& n : notices.all()) {
    if (n["type"] == "passed") ADD_FAILURE() << n.dump();
  }
  source.reset();
}

TEST_F(Provider, StartingAppliesSettingsThatFilterEveryFlow) {
  auto host = netext::FilterHost::create(provider, netext::HostSettings{}, clock);
  ASSERT_TRUE(host->startFilter());
  Notices notices;
  auto source = host->connect([&](const nlohmann::json& n) { notices.add(n); });
  // The test sets no rule of its own: the flow reaching the outlet shows that the settings applied
  // at start send it to the provider.
  source->openFlow(1, {.socket = true, .info = *socketFlow(6, FlowDirection::Outbound, 443).socket});
  ASSERT_TRUE(notices.waitState("filtered"));
  EXPECT_EQ(only().get_string("kind"), "flow_new");
}

}  // namespace
}  // namespace sorvanel_extension
