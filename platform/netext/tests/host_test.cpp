#include "platform/netext/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/dispatch/fake_clock.h"
#include "platform/netext/wire.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_platform::netext {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A provider whose answers a test sets, recording every call.
class Scripted final : public FilterDataProvider {
 public:
  struct Call {
    std::string what;  // "new", "out", "in", "out-complete", "in-complete", "report"
    std::uint64_t offset = 0;
    std::size_t size = 0;
    FilterReport::Event event{};
    std::uint64_t bytes_in = 0, bytes_out = 0;
    std::thread::id thread = std::this_thread::get_id();
  };

  std::function<NewFlowVerdict(const FilterFlow&)> onNew = [](const FilterFlow&) {
    return NewFlowVerdict::allowVerdict();
  };
  std::function<DataVerdict(std::uint64_t, std::span<const std::uint8_t>)> onOut = [](auto, auto) {
    return DataVerdict::allowVerdict();
  };
  std::function<DataVerdict(std::uint64_t, std::span<const std::uint8_t>)> onIn = [](auto, auto) {
    return DataVerdict::allowVerdict();
  };
  bool applyOnStart = true;
  bool inboundAtOnce = false;   // read when the host is made
  bool completeAtOnce = false;  // likewise

  void startFilter(Completion completion) override {
    if (applyOnStart) applySettings(FilterSettings{}, [](auto) {});
    completion(std::nullopt);
  }
  NewFlowVerdict handleNewFlow(const FilterFlow& flow) override {
    {
      std::lock_guard guard(mutex_);
      last = flow;
    }
    record({.what = "new"});
    return onNew(flow);
  }
  DataVerdict handleOutboundData(const FilterFlow&, std::uint64_t offset, std::span<const std::uint8_t> b) override {
    record({.what = "out", .offset = offset, .size = b.size()});
    return onOut(offset, b);
  }
  DataVerdict handleInboundData(const FilterFlow&, std::uint64_t offset, std::span<const std::uint8_t> b) override {
    record({.what = "in", .offset = offset, .size = b.size()});
    return onIn(offset, b);
  }
  DataVerdict handleOutboundDataComplete(const FilterFlow&) override {
    record({.what = "out-complete"});
    return DataVerdict::allowVerdict();
  }
  DataVerdict handleInboundDataComplete(const FilterFlow&) override {
    record({.what = "in-complete"});
    return DataVerdict::allowVerdict();
  }
  void handleReport(const FilterReport& r) override {
    record({.what = "report", .event = r.event, .bytes_in = r.bytesInboundCount, .bytes_out = r.bytesOutboundCount});
  }
  bool inboundDataReturnsAtOnce() const override { return inboundAtOnce; }
  bool dataCompleteReturnsAtOnce() const override { return completeAtOnce; }

  std::vector<Call> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // The data calls ("out"/"in"), as "what@offset+size".
  std::vector<std::string> dataCalls() {
    std::vector<std::string> out;
    for (const Call& c : calls()) {
      if (c.what == "out" || c.what == "in") {
        out.push_back(c.what + "@" + std::to_string(c.offset) + "+" + std::to_string(c.size));
      }
    }
    return out;
  }
  std::vector<Call> reports(FilterReport::Event event) {
    std::vector<Call> out;
    for (const Call& c : calls()) {
      if (c.what == "report" && c.event == event) out.push_back(c);
    }
    return out;
  }

  // The newest flow; written under the lock, as flows open on several
  // threads, and read by a test once its one flow has moved on.
  FilterFlow last;

 private:
  void record(Call c) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(c));
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Notices of one source, with a wait for one that matches.
class Notices {
 public:
  void add(const json& n) {
    {
      std::lock_guard guard(mutex_);
      notices_.push_back(n);
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }
  // The threads the notices of `type` came from.
  std::vector<std::thread::id> threadsOf(const std::string& type) {
    std::lock_guard guard(mutex_);
    std::vector<std::thread::id> out;
    for (std::size_t i = 0; i < notices_.size(); ++i) {
      if (notices_[i]["type"] == type) out.push_back(threads_[i]);
    }
    return out;
  }
  // Waits (a guard of some seconds against a hung test) for a notice of
  // `type` (and `state`).
  bool wait(const std::string& type, const std::string& state = "", std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return countLocked(type, state) >= count; });
  }
  std::vector<json> all() {
    std::lock_guard guard(mutex_);
    return notices_;
  }
  std::uint64_t passed(const std::string& direction) {
    std::uint64_t total = 0;
    for (const json& n : all()) {
      if (n["type"] == "passed" && n["direction"] == direction) total += n["bytes"].get<std::uint64_t>();
    }
    return total;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const json& n : all()) {
      if (n["type"] == "state") out.push_back(n["state"]);
    }
    return out;
  }

 private:
  std::size_t countLocked(const std::string& type, const std::string& state) const {
    std::size_t n = 0;
    for (const json& j : notices_) {
      if (j["type"] == type && (state.empty() || j.value("state", "") == state)) ++n;
    }
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> notices_;
  std::vector<std::thread::id> threads_;
};

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(n, fill); }

SourceFlow socketFlow(std::int64_t protocol, FlowDirection direction, std::uint16_t port) {
  return SourceFlow{.socket = true,
                    .info = SocketFlowInfo{.socketProtocol = protocol,
                                           .direction = direction,
                                           .remoteEndpoint = HostEndpoint{"192.0.2.1", port},
                                           .remoteHostname = std::nullopt,
                                           .sourceAppAuditToken = std::nullopt,
                                           .sourceProcessAuditToken = std::nullopt}};
}

// Allow, with statistics reports at the low frequency.
NewFlowVerdict allowWithReports() {
  auto v = NewFlowVerdict::allowVerdict();
  v.shouldReport = true;
  v.statisticsReportFrequency = StatisticsReportFrequency::Low;
  return v;
}

struct Host : ::testing::Test {
  std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
  std::shared_ptr<Scripted> provider = std::make_shared<Scripted>();
  std::shared_ptr<FilterHost> host = FilterHost::create(provider, HostSettings{}, clock);
  Notices notices;
  std::shared_ptr<FilterHost::Source> source;

  void SetUp() override {
    ASSERT_TRUE(host->startFilter());
    source = host->connect([this](const json& n) { notices.add(n); });
  }
  void TearDown() override { source.reset(); }

  // How many notices of `type` came on the calling thread.
  std::ptrdiff_t here(const std::string& type) {
    return std::ranges::count(notices.threadsOf(type), std::this_thread::get_id());
  }
  // Sends flow 1 outbound bytes that only pass until some pass on this
  // thread, which shows its open has let go of the flow; the bytes sent.
  std::uint64_t passUntilIdle() {
    std::uint64_t sent = 0;
    for (int i = 0; i < 1000 && here("passed") == 0; ++i) {
      source->data(1, FlowDirection::Outbound, bytes(10));
      sent += 10;
      std::this_thread::sleep_for(1ms);
    }
    return sent;
  }

  // Waits for everything posted so far to be handled: a flow that is closed
  // after it reports "closed".
  void closeAndWait(std::uint64_t n = 1) {
    source->close(n);
    ASSERT_TRUE(notices.wait("closed"));
  }
};

TEST_F(Host, ATlsFlowIsShownItsRecordWhenWholeThenPassedInBulk) {
  provider->onNew = [](const FilterFlow&) {
    auto v = NewFlowVerdict::filterDataVerdict(false, 0, true, 16389);
    v.shouldReport = true;
    return v;
  };
  provider->onOut = [](std::uint64_t offset, std::span<const std::uint8_t> b) {
    if (offset == 0 && b.size() < 517) return DataVerdict::passBytesPeekBytes(0, 517);
    return DataVerdict::allowVerdict();
  };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  source->data(1, FlowDirection::Outbound, bytes(105));
  source->data(1, FlowDirection::Inbound, bytes(40));  // not filtered: passes at once
  ASSERT_TRUE(notices.wait("passed"));
  source->data(1, FlowDirection::Outbound, bytes(500));
  source->data(1, FlowDirection::Outbound, bytes(3000));  // after pass all: no call
  source->end(1, FlowDirection::Outbound);
  closeAndWait();

  EXPECT_EQ(provider->dataCalls(), (std::vector<std::string>{"out@0+105", "out@0+517"}));
  EXPECT_EQ(notices.passed("out"), 3605u);
  EXPECT_EQ(notices.passed("in"), 40u);
  EXPECT_EQ(notices.states(), (std::vector<std::string>{"filtered"}));
  const auto closed = provider->reports(FilterReport::Event::FlowClosed);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].bytes_out, 3605u);
  EXPECT_EQ(closed[0].bytes_in, 40u);
  EXPECT_EQ(provider->reports(FilterReport::Event::DataDecision).size(), 2u);
  EXPECT_EQ(provider->last.socket->remoteEndpoint, (HostEndpoint{"192.0.2.1", 443}));
}

TEST_F(Host, UdpDatagramsAreShownOneByOneAtTheirStreamOffsets) {
  provider->onNew = [](const FilterFlow&) { return NewFlowVerdict::filterDataVerdict(false, 0, true, 4096); };
  provider->onOut = [](std::uint64_t offset, std::span<const std::uint8_t> b) {
    if (offset > 4095) return DataVerdict::allowVerdict();
    return DataVerdict::passBytesPeekBytes(b.size(), 4096);
  };
  source->openFlow(1, socketFlow(17, FlowDirection::Outbound, 443));
  for (std::size_t size : {1200u, 1200u, 1200u, 1200u, 300u, 300u}) source->data(1, FlowDirection::Outbound, bytes(size));
  closeAndWait();
  // 0, 1200, 2400, 3600 asked; 4800 gets pass all; the last passes without a call.
  EXPECT_EQ(provider->dataCalls(), (std::vector<std::string>{"out@0+1200", "out@1200+1200", "out@2400+1200",
                                                              "out@3600+1200", "out@4800+300"}));
  EXPECT_EQ(notices.passed("out"), 5400u);
}

TEST_F(Host, BytesThatOnlyPassArePassedOnTheSourcesThreadWhenTheFlowIsIdle) {
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 80));
  ASSERT_TRUE(notices.wait("state", "allowed"));
  // Once the open has let go of the flow, bytes pass at once, on the thread
  // that brought them; none is shown to the provider.
  const std::uint64_t sent = passUntilIdle();
  EXPECT_GE(here("passed"), 1);
  source->data(1, FlowDirection::Inbound, bytes(70));
  closeAndWait();
  EXPECT_EQ(notices.passed("out"), sent);
  EXPECT_EQ(notices.passed("in"), 70u);
  EXPECT_TRUE(provider->dataCalls().empty());
}

TEST_F(Host, AnIdleFlowsCountsAndCloseAreHandledOnTheSourcesThread) {
  provider->onNew = [](const FilterFlow&) { return allowWithReports(); };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  ASSERT_TRUE(notices.wait("state", "allowed"));
  const std::uint64_t sent = passUntilIdle();
  ASSERT_GE(here("passed"), 1);
  // The counts of a flow's end (counted, then closed) call no callback that
  // may wait: neither wakes a callback thread. Counts never go back, and
  // the close reports the larger of them and what passed.
  source->counted(1, 5000, 7000);
  source->counted(1, 10, 10);
  source->close(1);
  EXPECT_EQ(here("closed"), 1);
  ASSERT_TRUE(notices.wait("closed"));
  const auto closed = provider->reports(FilterReport::Event::FlowClosed);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].bytes_out, std::max<std::uint64_t>(sent, 5000));
  EXPECT_EQ(closed[0].bytes_in, 7000u);
  const json last = notices.all().back();
  EXPECT_EQ(last["bytes_out"], std::max<std::uint64_t>(sent, 5000));
  EXPECT_EQ(last["bytes_in"], 7000u);
}

TEST(HostThreads, InboundBytesAreShownOnTheSourcesThreadOnlyToCallbacksThatReturnAtOnce) {
  // Outbound bytes only pass (the side is not filtered), which an idle flow
  // does on the source's thread: once one has, the flow is idle, and the
  // inbound bytes sent next find it so.
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "inbound callbacks return at once" : "inbound callbacks may wait");
    auto provider = std::make_shared<Scripted>();
    provider->inboundAtOnce = atOnce;
    provider->onNew = [](const FilterFlow&) { return NewFlowVerdict::filterDataVerdict(true, 100, false, 0); };
    provider->onIn = [](auto, std::span<const std::uint8_t> b) { return DataVerdict::passBytesPeekBytes(b.size(), 100); };
    auto host = FilterHost::create(provider, HostSettings{}, std::make_shared<dispatch::ManualClock>());
    ASSERT_TRUE(host->startFilter());
    Notices notices;
    auto source = host->connect([&](const json& n) { notices.add(n); });
    source->openFlow(1, socketFlow(17, FlowDirection::Outbound, 53));
    ASSERT_TRUE(notices.wait("state", "filtered"));
    bool idle = false;
    for (int i = 0; i < 1000 && !idle; ++i) {
      source->data(1, FlowDirection::Outbound, bytes(10));
      idle = std::ranges::count(notices.threadsOf("passed"), std::this_thread::get_id()) > 0;
      if (!idle) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(idle);
    source->data(1, FlowDirection::Inbound, bytes(40));
    source->close(1);
    ASSERT_TRUE(notices.wait("closed"));
    std::vector<Scripted::Call> inbound;
    for (const auto& c : provider->calls()) {
      if (c.what == "in") inbound.push_back(c);
    }
    ASSERT_EQ(inbound.size(), 1u);
    EXPECT_EQ(inbound[0].size, 40u);
    EXPECT_EQ(inbound[0].thread == std::this_thread::get_id(), atOnce);
    EXPECT_EQ(notices.passed("in"), 40u);
    source.reset();
  }
}

TEST(HostThreads, TheEndOfASideWithNothingHeldIsShownOnTheSourcesThreadOnlyToCallbacksThatReturnAtOnce) {
  // An outbound side peeked at that never carries a byte (a connection
  // closed before it sent anything); inbound bytes only pass, which shows
  // when the flow is idle.
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "end callbacks return at once" : "end callbacks may wait");
    auto provider = std::make_shared<Scripted>();
    provider->completeAtOnce = atOnce;
    provider->onNew = [](const FilterFlow&) { return NewFlowVerdict::filterDataVerdict(false, 0, true, 100); };
    auto host = FilterHost::create(provider, HostSettings{}, std::make_shared<dispatch::ManualClock>());
    ASSERT_TRUE(host->startFilter());
    Notices notices;
    auto source = host->connect([&](const json& n) { notices.add(n); });
    source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
    ASSERT_TRUE(notices.wait("state", "filtered"));
    bool idle = false;
    for (int i = 0; i < 1000 && !idle; ++i) {
      source->data(1, FlowDirection::Inbound, bytes(10));
      idle = std::ranges::count(notices.threadsOf("passed"), std::this_thread::get_id()) > 0;
      if (!idle) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(idle);
    source->end(1, FlowDirection::Outbound);
    ASSERT_TRUE(notices.wait("passing"));
    EXPECT_EQ(std::ranges::count(notices.threadsOf("passing"), std::this_thread::get_id()), atOnce ? 1 : 0);
    source->close(1);
    ASSERT_TRUE(notices.wait("closed"));
    std::vector<Scripted::Call> ends;
    for (const auto& c : provider->calls()) {
      if (c.what == "out-complete") ends.push_back(c);
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].thread == std::this_thread::get_id(), atOnce);
    EXPECT_TRUE(provider->dataCalls().empty());
    source.reset();
  }
}

TEST_F(Host, BytesThatOnlyPassWaitBehindACallbackOfTheirFlow) {
  // The outbound record is shown to a callback that blocks; inbound bytes
  // (not filtered) that come meanwhile pass after its verdict, in order.
  std::mutex mutex;
  std::condition_variable changed;
  bool inCallback = false, release = false;
  provider->onNew = [](const FilterFlow&) { return NewFlowVerdict::filterDataVerdict(false, 0, true, 100); };
  provider->onOut = [&](auto, auto) {
    std::unique_lock lock(mutex);
    inCallback = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return release; });
    return DataVerdict::dropVerdict();
  };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  source->data(1, FlowDirection::Outbound, bytes(100));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inCallback; }));
  }
  source->data(1, FlowDirection::Inbound, bytes(40));
  source->end(1, FlowDirection::Inbound);
  EXPECT_EQ(notices.passed("in"), 0u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(notices.wait("closed"));
  // Dropped by the verdict the bytes waited for: none of them passed.
  EXPECT_EQ(notices.states(), (std::vector<std::string>{"filtered", "dropped"}));
  EXPECT_EQ(notices.passed("in"), 0u);
}

TEST_F(Host, BytesGivenFromABufferTheSourceFillsAgainAreShownAsTheyCame) {
  // A source that reads frames into one buffer hands the host views of it,
  // and fills it again as soon as the call returns: bytes that wait (behind
  // the flow's new-flow callback, or for a callback thread) are the host's
  // own copy by then.
  std::mutex mutex;
  std::condition_variable changed;
  bool inCallback = false, release = false;
  std::vector<std::string> shown;
  provider->onNew = [&](const FilterFlow&) {
    std::unique_lock lock(mutex);
    inCallback = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return release; });
    return NewFlowVerdict::filterDataVerdict(false, 0, true, 100);
  };
  provider->onOut = [&](std::uint64_t, std::span<const std::uint8_t> b) {
    std::lock_guard lock(mutex);
    shown.emplace_back(b.begin(), b.end());
    // The first chunk is not enough: the next is waited for.
    return b.size() < 6 ? DataVerdict::passBytesPeekBytes(0, 100) : DataVerdict::allowVerdict();
  };
  std::vector<std::uint8_t> buffer{'a', 'b', 'c'};
  const auto give = [&](std::string_view next) {
    source->data(1, FlowDirection::Outbound, std::span<const std::uint8_t>(buffer));
    buffer.assign(next.begin(), next.end());
  };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inCallback; }));
  }
  give("def");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(notices.wait("state", "filtered"));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!shown.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  give("xyz");
  give("ghi");  // after pass all: passes where it lies
  closeAndWait();
  EXPECT_EQ(shown, (std::vector<std::string>{"abc", "abcdef"}));
  EXPECT_EQ(notices.passed("out"), 9u);
}

TEST_F(Host, EveryFlowGetsAnIdentifierOfItsOwn) {
  // More flows than one draw of random bytes holds identifiers for.
  constexpr std::uint64_t kFlows = 600;
  for (std::uint64_t n = 1; n <= kFlows; ++n) source->openFlow(n, socketFlow(6, FlowDirection::Outbound, 80));
  std::set<std::string> ids;
  for (const json& n : notices.all()) {
    if (n["type"] != "flow") continue;
    const std::string id = n["id"];
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << id;  // version 4
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), kFlows);
  for (std::uint64_t n = 1; n <= kFlows; ++n) source->close(n);
  ASSERT_TRUE(notices.wait("closed", "", kFlows));
}

TEST_F(Host, APausedFlowHoldsItsBytesUntilItIsResumed) {
  provider->onNew = [](const FilterFlow&) { return NewFlowVerdict::pauseVerdict(); };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  source->data(1, FlowDirection::Outbound, bytes(100));
  source->data(1, FlowDirection::Inbound, bytes(10));
  source->close(1);  // waits for the verdict
  ASSERT_TRUE(notices.wait("state", "paused"));
  clock->advance(1500ms);
  EXPECT_EQ(notices.passed("out"), 0u);
  provider->resumeFlow(provider->last, DataVerdict::allowVerdict());  // the wrong kind: ignored
  provider->resumeFlow(provider->last, NewFlowVerdict::allowVerdict());
  ASSERT_TRUE(notices.wait("closed"));
  EXPECT_EQ(notices.states(), (std::vector<std::string>{"paused", "resumed", "allowed"}));
  for (const json& n : notices.all()) {
    if (n.value("state", "") == "resumed") {
      EXPECT_EQ(n["paused_ms"], 1500);
    }
  }
  EXPECT_EQ(notices.passed("out"), 100u);
  EXPECT_EQ(notices.passed("in"), 10u);
}

TEST_F(Host, ADataPauseThenADropEndsTheFlowWithoutPassingItsBytes) {
  provider->onNew = [](const FilterFlow&) {
    auto v = NewFlowVerdict::filterDataVerdict(false, 0, true, 16389);
    v.shouldReport = true;
    return v;
  };
  provider->onOut = [](auto, auto) { return DataVerdict::pauseVerdict(); };
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  source->data(1, FlowDirection::Outbound, bytes(50));
  ASSERT_TRUE(notices.wait("state", "paused"));
  source->data(1, FlowDirection::Outbound, bytes(50));
  provider->resumeFlow(provider->last, DataVerdict::dropVerdict());
  ASSERT_TRUE(notices.wait("closed"));
  EXPECT_EQ(notices.states(), (std::vector<std::string>{"filtered", "paused", "resumed", "dropped"}));
  EXPECT_EQ(notices.passed("out"), 0u);
  EXPECT_EQ(provider->dataCalls(), (std::vector<std::string>{"out@0+50"}));
  EXPECT_EQ(provider->reports(FilterReport::Event::FlowClosed).size(), 1u);
}

TEST_F(Host, FlowsThatAskForReportsGetStatisticsEveryFiveSecondsOfFlowTime) {
  provider->onNew = [](const FilterFlow&) { return allowWithReports(); };
  source->openFlow(1, socketFlow(17, FlowDirection::Inbound, 443));
  source->data(1, FlowDirection::Inbound, bytes(700));
  ASSERT_TRUE(notices.wait("passed"));
  auto statistics = [&] { return provider->reports(FilterReport::Event::Statistics); };
  clock->advance(4999ms);
  source->data(1, FlowDirection::Outbound, bytes(30));
  ASSERT_TRUE(notices.wait("passed", "", 2));
  EXPECT_TRUE(statistics().empty());
  clock->advance(1ms);
  for (int i = 0; i < 1000 && statistics().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(statistics().size(), 1u);
  EXPECT_EQ(statistics()[0].bytes_in, 700u);
  EXPECT_EQ(statistics()[0].bytes_out, 30u);
  clock->advance(5s);
  for (int i = 0; i < 1000 && statistics().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(statistics().size(), 2u);
  closeAndWait();
  EXPECT_EQ(provider->reports(FilterReport::Event::FlowClosed).size(), 1u);
  EXPECT_TRUE(provider->dataCalls().empty());
}

TEST_F(Host, AFlowsFirstReportComesOnTimeBehindFlowsThatEndedBeforeTheirs) {
  provider->onNew = [](const FilterFlow&) { return allowWithReports(); };
  auto statistics = [&] { return provider->reports(FilterReport::Event::Statistics); };
  auto waitForStatistics = [&](std::size_t n) {
    for (int i = 0; i < 1000 && statistics().size() < n; ++i) std::this_thread::sleep_for(1ms);
  };
  // Flows 1 and 2 ask for reports first and end before their time; flow 3
  // asks 2 s later and stays open.
  source->openFlow(1, socketFlow(6, FlowDirection::Outbound, 443));
  source->openFlow(2, socketFlow(6, FlowDirection::Outbound, 443));
  ASSERT_TRUE(notices.wait("state", "allowed", 2));
  clock->advance(1s);
  source->close(1);
  source->close(2);
  ASSERT_TRUE(notices.wait("closed", "", 2));
  clock->advance(1s);
  source->openFlow(3, socketFlow(17, FlowDirection::Inbound, 443));
  source->data(3, FlowDirection::Inbound, bytes(300));
  ASSERT_TRUE(notices.wait("passed"));
  clock->advance(3s);  // the ended flows' time: nothing for them
  clock->advance(2s - 1ms);
  source->data(3, FlowDirection::Inbound, bytes(20));
  ASSERT_TRUE(notices.wait("passed", "", 2));
  EXPECT_TRUE(statistics().empty());
  clock->advance(1ms);
  waitForStatistics(1);
  ASSERT_EQ(statistics().size(), 1u);
  EXPECT_EQ(statistics()[0].bytes_in, 320u);
  clock->advance(5s);  // its next report, timed after the first
  waitForStatistics(2);
  EXPECT_EQ(statistics().size(), 2u);
  source->close(3);
  ASSERT_TRUE(notices.wait("closed", "", 3));
}

// Holds the new-flow callbacks of flows it blocks until it is released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t waiting = 0;
  bool open = false;

  void release() {
    {
      std::lock_guard guard(mutex);
      open = true;
    }
    changed.notify_all();
  }
  // Whether `count` callbacks have come to the gate within some seconds.
  bool reached(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
  }
  // A new-flow callback that waits at the gate, but for flows to `port`.
  std::function<NewFlowVerdict(const FilterFlow&)> blockingAllBut(std::uint16_t port) {
    return [this, port](const FilterFlow& flow) {
      if (flow.socket->remoteEndpoint->port != port) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return open; });
      }
      return NewFlowVerdict::allowVerdict();
    };
  }
};

TEST_F(Host, CallbacksThatBlockHoldUpOnlyTheirOwnFlows) {
  // Many flows wait in their new-flow callbacks at once (each on a question
  // to the agent, say); a flow that comes after them is decided meanwhile.
  constexpr std::uint16_t kBlocked = 48;
  auto gate = std::make_shared<Gate>();
  // However the test ends, the callbacks are let go before the host ends.
  const std::unique_ptr<Gate, void (*)(Gate*)> releasing(gate.get(), [](Gate* g) { g->release(); });
  provider->onNew = gate->blockingAllBut(443);
  for (std::uint16_t i = 1; i <= kBlocked; ++i) source->openFlow(i, socketFlow(6, FlowDirection::Outbound, 1000 + i));
  ASSERT_TRUE(gate->reached(kBlocked)) << gate->waiting << " of the flows got to their callbacks";
  source->openFlow(kBlocked + 1, socketFlow(6, FlowDirection::Outbound, 443));
  EXPECT_TRUE(notices.wait("state", "allowed")) << "the last flow waited for the blocked ones";
  gate->release();
  EXPECT_TRUE(notices.wait("state", "allowed", kBlocked + 1));
}

TEST(SourceFrames, AHeaderIsReadOrRefusedWhenAMemberIsOfTheWrongKind) {
  auto open = read_source_frame(json::parse(
      R"({"type":"flow","flow":2,"protocol":17,"direction":"out","remote_host":"192.0.2.1","remote_port":443,)"
      R"("hostname":"a.example","app_token":[1,2,3]})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, SourceFrame::Type::Flow);
  EXPECT_EQ(open->flow, 2u);
  EXPECT_EQ(open->opened.info.socketProtocol, 17);
  EXPECT_EQ(open->opened.info.remoteHostname, "a.example");
  EXPECT_EQ(open->opened.info.sourceAppAuditToken, (std::vector<std::uint8_t>{1, 2, 3}));
  auto data = read_source_frame(json::parse(R"({"type":"data","flow":3,"direction":"in"})"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, SourceFrame::Type::Data);
  EXPECT_EQ(data->direction, FlowDirection::Inbound);
  auto unknown = read_source_frame(json::parse(R"({"type":"later"})"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->type, SourceFrame::Type::Other);

  for (const char* header : {R"({"type":"flow","flow":2,"hostname":17})", R"({"type":"data","flow":"2"})",
                             R"({"type":7})", R"({"type":"flow","direction":["out"]})",
                             R"({"type":"flow","remote_host":"192.0.2.1","remote_port":"443"})",
                             R"({"type":"flow","app_token":["a"]})", R"({"type":"flow","app_token":[1,256]})",
                             R"({"type":"flow","remote_host":"192.0.2.1","remote_port":2.6e28})",
                             R"({"type":"data","flow":-1})", R"({"type":"flow","remote_host":"h","remote_port":65536})",
                             R"({"type":"flow","app_token":[0,2.6e28]})"}) {
    EXPECT_FALSE(read_source_frame(json::parse(header))) << header;
  }
}

// What the JSON parser and read_source_frame make of a header: the frame or
// the error the connection is dropped with.
std::expected<SourceFrame, std::string> read_parsed(std::string_view text) {
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::unexpected("frame header is no JSON object");
  return read_source_frame(parsed);
}

TEST(SourceFrames, AHeaderReadFromItsTextIsReadAsTheParserReadsIt) {
  struct Case {
    std::string text;
    bool plain;  // read without the parser
  };
  const Case cases[] = {
      {R"({"app_token":[0,1,2,255],"direction":"out","flow":12,"hostname":"a.example","protocol":6,)"
       R"("remote_host":"192.0.2.1","remote_port":443,"socket":true,"type":"flow"})",
       true},
      {R"({"direction":"any","flow":0,"protocol":17,"socket":false,"type":"flow"})", true},
      {R"({"type":"flow","remote_host":"192.0.2.1","process_token":[],"direction":"sideways"})", true},
      {R"({"type":"flow","remote_host":"h","remote_port":65535,"protocol":9223372036854775807})", true},
      {R"({"type":"flow","remote_port":70000})", true},
      {R"({"direction":"in","flow":3,"type":"data"})", true},
      {R"({"direction":"out","flow":3,"type":"end"})", true},
      {R"({"flow":18446744073709551615,"type":"close"})", true},
      {R"({"type":"data","flow":1,"protocol":9223372036854775808})", true},
      {R"({"type":"later","extra":null,"n":5,"s":"x","b":false})", true},
      {" { \"type\" : \"data\" ,\n\"flow\" : 7 } \r\n", true},
      {"{}", true},
      // Left to the parser: what it reads otherwise, or refuses.
      {R"({"type":"data","type":"close"})", false},
      {R"({"type":"d\u0061ta","flow":4})", false},
      {"{\"type\":\"flow\",\"hostname\":\"b\xc3\xbc" "cher.example\"}", false},
      {"{\"type\":\"\xff\"}", false},
      {"{\"type\":\"da\tta\"}", false},
      {"\xef\xbb\xbf{\"type\":\"close\"}", false},
      {R"({"type":"flow","protocol":-1})", false},
      {R"({"type":"flow","protocol":9223372036854775808})", false},
      {R"({"type":"data","flow":18446744073709551616})", false},
      {R"({"type":"data","flow":1.0})", false},
      {R"({"type":"data","flow":01})", false},
      {R"({"type":"data","flow":1e2})", false},
      {R"({"type":"flow","socket":1})", false},
      {R"({"type":"flow","hostname":null})", false},
      {R"({"type":"flow","app_token":"x"})", false},
      {R"({"type":"data","nested":{"a":[1]}})", false},
      {R"({"type":"flow","flow":2,"hostname":17})", false},
      {R"({"type":"data","flow":"2"})", false},
      {R"({"type":7})", false},
      {R"({"type":"flow","direction":["out"]})", false},
      {R"({"type":"flow","remote_host":"192.0.2.1","remote_port":"443"})", false},
      {R"({"type":"flow","remote_host":"h","remote_port":65536})", false},
      {R"({"type":"flow","app_token":[1,256]})", false},
      {R"({"type":"flow","app_token":[1,]})", false},
      {R"({"type":"data","flow":-1})", false},
      {R"({"type":"data",})", false},
      {R"({"type":"data"} x)", false},
      {R"({"type":"data")", false},
      {R"(["type"])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = read_parsed(c.text);
    const auto plain = read_plain_source_frame(c.text);
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    if (plain) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*plain, *parsed) << c.text;
    }
    const auto read =
        read_source_header(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
    ASSERT_EQ(read.has_value(), parsed.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(*read, *parsed) << c.text;
    } else {
      EXPECT_EQ(read.error(), parsed.error()) << c.text;
    }
  }
}

TEST(HostSettingsless, WithoutFilterSettingsNothingIsFiltered) {
  auto provider = std::make_shared<Scripted>();
  provider->applyOnStart = false;
  auto host = FilterHost::create(provider, HostSettings{}, std::make_shared<dispatch::ManualClock>());
  ASSERT_TRUE(host->startFilter());
  Notices notices;
  auto source = host->connect([&](const json& n) { notices.add(n); });
  source->openFlow(7, socketFlow(6, FlowDirection::Outbound, 443));
  source->data(7, FlowDirection::Outbound, bytes(10));
  source->close(7);
  ASSERT_TRUE(notices.wait("closed"));
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_EQ(notices.passed("out"), 10u);
  ASSERT_FALSE(notices.all().empty());
  EXPECT_EQ(notices.all()[0]["type"], "flow");
  EXPECT_EQ(notices.all()[0]["id"].get<std::string>().size(), 36u);
}

// The host ends while its flows are still opening: what was queued still
// runs, and a flow timing its first statistics report as the host ends finds
// the host's queues still there.
TEST(HostEnding, TheFlowsQueuedAtTheEndStillOpenAndClose) {
  for (int round = 0; round < 20; ++round) {
    auto provider = std::make_shared<Scripted>();
    provider->onNew = [](const FilterFlow&) {
      auto v = NewFlowVerdict::allowVerdict();
      v.shouldReport = true;
      v.statisticsReportFrequency = StatisticsReportFrequency::Low;
      return v;
    };
    auto host = FilterHost::create(provider, HostSettings{}, std::make_shared<dispatch::ManualClock>());
    ASSERT_TRUE(host->startFilter());
    auto source = host->connect([](const json&) {});
    for (std::uint64_t n = 1; n <= 8; ++n) source->openFlow(n, socketFlow(6, FlowDirection::Outbound, 443));
    source.reset();  // closes its flows
    host.reset();
    EXPECT_EQ(provider->reports(FilterReport::Event::NewFlow).size(), 8u) << "round " << round;
    EXPECT_EQ(provider->reports(FilterReport::Event::FlowClosed).size(), 8u) << "round " << round;
  }
}

// A host serving flow sources on a socket of its own, in a child process
// that may hold at most `limit` descriptors; it runs until the object goes.
class LimitedHost {
 public:
  explicit LimitedHost(rlim_t limit) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const rlimit r{limit, limit};
      char said = 'n';
      if (::setrlimit(RLIMIT_NOFILE, &r) == 0) {
        auto host = FilterHost::create(std::make_shared<Scripted>(), HostSettings{.socket = socket()},
                                       std::make_shared<dispatch::ManualClock>());
        if (host->startFilter() && host->listen()) said = 'y';
        if (::write(ready[1], &said, 1) == 1 && said == 'y') {
          while (::read(hold[0], &said, 1) < 0 && errno == EINTR) {
          }
        }
      }
      ::_exit(0);  // leaves the host as the process ends
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char said = 'n';
    started_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~LimitedHost() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool started() const { return started_; }
  std::filesystem::path socket() const { return dir_ / "flows"; }
  // The descriptors the child holds below `limit` (it may have inherited
  // some above it): at the limit every one it may open is taken.
  std::size_t descriptorsBelow(int limit) const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      if (std::stoi(e.path().filename().string()) < limit) ++n;
    }
    return n;
  }
  // The CPU time the child has used so far, all its threads, in clock ticks.
  long cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // utime and stime are the 14th and 15th fields, the 2nd (the command,
    // in parentheses) the only one that may hold spaces.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);
    }
    return ticks;
  }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
  int hold_ = -1;
  bool started_ = false;
};

// A flow source's connection, as the flow source speaks on it.
class SourceConnection {
 public:
  explicit SourceConnection(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SourceConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceConnection(const SourceConnection&) = delete;
  SourceConnection& operator=(const SourceConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const json& header, std::span<const std::uint8_t> payload = {}) {
    return wire::write_all(fd_, wire::encode(header, payload));
  }
  // Reads notices until one of `type` comes; false when the host closes the
  // connection or says nothing for some seconds (a guard against a hung
  // test: a served connection answers at once).
  bool waitFor(const std::string& type) {
    while (true) {
      while (true) {
        auto frame = reader_.next();
        if (!frame || !*frame) break;
        read_.push_back((*frame)->header);
        if ((*frame)->header.value("type", "") == type) return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return false;
      std::uint8_t chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      reader_.add(std::span(chunk, static_cast<std::size_t>(n)));
    }
  }
  // Opens flow 1 and waits for the host to number it.
  bool open() {
    return send({{"type", "flow"},
                 {"flow", 1},
                 {"protocol", 6},
                 {"direction", "out"},
                 {"remote_host", "192.0.2.1"},
                 {"remote_port", 443}}) &&
           waitFor("flow");
  }
  bool close() { return send({{"type", "close"}, {"flow", 1}}) && waitFor("closed"); }
  // Every notice read so far.
  const std::vector<json>& read() const { return read_; }

 private:
  int fd_ = -1;
  wire::Reader reader_;
  std::vector<json> read_;
};

// A socket's notices are written without being built as JSON first: they
// say, member for member, what an in-process source is told of the same
// flows, and read back as the same JSON text.
TEST(HostConnections, ASocketsNoticesAreThoseOfAnInProcessSource) {
  testing::TempDir dir;
  auto provider = std::make_shared<Scripted>();
  provider->onNew = [](const FilterFlow& flow) {
    if (flow.socket && flow.socket->remoteEndpoint && flow.socket->remoteEndpoint->port == 22) {
      return NewFlowVerdict::dropVerdict();
    }
    auto v = NewFlowVerdict::filterDataVerdict(false, 0, true, 5);
    v.shouldReport = true;
    return v;
  };
  provider->onOut = [](std::uint64_t offset, std::span<const std::uint8_t>) {
    return offset == 0 ? DataVerdict::passBytesPeekBytes(3, 4) : DataVerdict::allowVerdict();
  };
  auto host = FilterHost::create(provider, HostSettings{.socket = dir / "flows"},
                                 std::make_shared<dispatch::ManualClock>());
  ASSERT_TRUE(host->startFilter());
  ASSERT_TRUE(host->listen());

  // Flow 1 peeked and passed in parts, flow 2 dropped at its start; each
  // step waits for its notice, so both sources see the same order.
  const json flow1 = {{"type", "flow"}, {"flow", 1}, {"protocol", 6}, {"direction", "out"},
                      {"remote_host", "192.0.2.1"}, {"remote_port", 443}};
  const json flow2 = {{"type", "flow"}, {"flow", 2}, {"protocol", 6}, {"direction", "out"},
                      {"remote_host", "192.0.2.1"}, {"remote_port", 22}};
  const json out = {{"type", "data"}, {"flow", 1}, {"direction", "out"}};
  const json in = {{"type", "data"}, {"flow", 1}, {"direction", "in"}};
  const json close = {{"type", "close"}, {"flow", 1}};
  const std::vector<std::uint8_t> hello = bytes(9, 7), reply = bytes(40, 8);

  SourceConnection socket(dir / "flows");
  ASSERT_TRUE(socket.send(flow1) && socket.waitFor("state"));
  ASSERT_TRUE(socket.send(out, hello) && socket.waitFor("passing"));
  ASSERT_TRUE(socket.send(in, reply) && socket.waitFor("passed"));
  ASSERT_TRUE(socket.send(close) && socket.waitFor("closed"));
  ASSERT_TRUE(socket.send(flow2) && socket.waitFor("closed"));

  Notices notices;
  auto source = host->connect([&](const json& n) { notices.add(n); });
  auto socketFlowOf = [](const json& frame) {
    return read_source_frame(frame)->opened;
  };
  source->openFlow(1, socketFlowOf(flow1));
  ASSERT_TRUE(notices.wait("state"));
  source->data(1, FlowDirection::Outbound, hello);
  ASSERT_TRUE(notices.wait("passing"));
  source->data(1, FlowDirection::Inbound, reply);
  ASSERT_TRUE(notices.wait("passed", "", 3));
  source->close(1);
  ASSERT_TRUE(notices.wait("closed"));
  source->openFlow(2, socketFlowOf(flow2));
  ASSERT_TRUE(notices.wait("closed", "", 2));

  // The identifiers are drawn anew for every flow.
  auto texts = [](std::vector<json> all) {
    std::vector<std::string> dumped;
    for (json& n : all) {
      if (n.contains("id")) n["id"] = "-";
      dumped.push_back(n.dump());
    }
    return dumped;
  };
  const std::vector<std::string> expected = texts(notices.all());
  EXPECT_EQ(texts(socket.read()), expected);
  EXPECT_GE(expected.size(), 9u);
  source.reset();
  host->stop();
}

// Each connection's descriptor and threads go as it ends: far more sources
// than the descriptors allow, one after another, are all served.
TEST(HostConnections, SourcesOneAfterAnotherAreAllServedUnderADescriptorLimit) {
  LimitedHost host(64);
  ASSERT_TRUE(host.started());
  for (int i = 0; i < 300; ++i) {
    SourceConnection source(host.socket());
    ASSERT_TRUE(source.connected()) << "connection " << i;
    ASSERT_TRUE(source.open()) << "connection " << i << " was not served";
    ASSERT_TRUE(source.close()) << "connection " << i;
  }
}

// Sources that come while every descriptor is taken wait, with the host
// idle, until others end; then they are served.
TEST(HostConnections, AtTheDescriptorLimitNewSourcesWaitIdleUntilOthersEnd) {
  constexpr int kLimit = 64;
  LimitedHost host(kLimit);
  ASSERT_TRUE(host.started());
  // One source comes and goes first, and the next is served only once its
  // thread was joined: the sanitizers' runtime takes a descriptor the first
  // time it checks an object of a new type, here the end of such a thread,
  // which must not come at the limit.
  for (int i = 0; i < 2; ++i) {
    SourceConnection first(host.socket());
    ASSERT_TRUE(first.open() && first.close());
  }
  std::vector<std::unique_ptr<SourceConnection>> sources;
  // More than the host can take at once, and fewer than it can once the
  // first three quarters have ended.
  for (int i = 0; i < kLimit * 3 / 2; ++i) {
    sources.push_back(std::make_unique<SourceConnection>(host.socket()));
    ASSERT_TRUE(sources.back()->connected()) << "connection " << i;
  }
  ASSERT_TRUE(sources.front()->open());
  // The host takes connections until its descriptors run out.
  for (int i = 0; i < 3000 && host.descriptorsBelow(kLimit) < std::size_t{kLimit}; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(host.descriptorsBelow(kLimit), std::size_t{kLimit});
  // Refused connections wait in the socket's backlog; the host does not try
  // them again and again meanwhile. Half a second of a busy loop is tens of
  // ticks; waiting, it uses none. The threads of the last connections taken
  // may still be starting on a busy machine, so the host has a few seconds
  // to fall quiet; one that spins never does.
  bool quiet = false;
  for (int window = 0; window < 20 && !quiet; ++window) {
    const long before = host.cpuTicks();
    std::this_thread::sleep_for(500ms);
    quiet = host.cpuTicks() - before <= 5;
  }
  EXPECT_TRUE(quiet) << "the host spins while it cannot take a connection";

  // Those end; the sources that waited are taken and served.
  sources.erase(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(kLimit * 3 / 4));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(sources[i]->open()) << "waiting connection " << i << " was not served";
    ASSERT_TRUE(sources[i]->close()) << "waiting connection " << i;
  }
}

// A socket source whose flows' callbacks block, each flow sent only once the
// one before has reached its callback, more of them than the host has threads
// to read sources with: the source is read on all the while (by a thread that
// waited for its bytes, or by one made for it, or once they are all busy by
// the last reader while the callback threads take the flows), a flow sent
// after them is decided before they are let go, and the source ends cleanly
// once they are.
TEST(HostConnections, ASocketSourceIsReadOnWhileTheCallbacksItStartedBlock) {
  constexpr std::uint16_t kBlocked = 24;
  testing::TempDir dir;
  auto provider = std::make_shared<Scripted>();
  auto gate = std::make_shared<Gate>();
  const std::unique_ptr<Gate, void (*)(Gate*)> releasing(gate.get(), [](Gate* g) { g->release(); });
  provider->onNew = gate->blockingAllBut(443);
  auto host = FilterHost::create(provider, HostSettings{.socket = dir / "flows"},
                                 std::make_shared<dispatch::ManualClock>());
  ASSERT_TRUE(host->startFilter());
  ASSERT_TRUE(host->listen());
  auto flow = [](std::uint16_t n, std::uint16_t port) {
    return json{{"type", "flow"}, {"flow", n}, {"protocol", 6}, {"direction", "out"},
                {"remote_host", "192.0.2.1"}, {"remote_port", port}};
  };
  {
    SourceConnection socket(dir / "flows");
    // Flows decided at once come first, one after another: the host has
    // reading threads waiting by the time the others block.
    for (std::uint16_t i = 101; i <= 104; ++i) ASSERT_TRUE(socket.send(flow(i, 443)) && socket.waitFor("state"));
    for (std::uint16_t i = 1; i <= kBlocked; ++i) {
      ASSERT_TRUE(socket.send(flow(i, 1000 + i)));
      ASSERT_TRUE(gate->reached(i)) << "flow " << i << " was not read while " << i - 1 << " callbacks block";
    }
    ASSERT_TRUE(socket.send(flow(kBlocked + 1, 443)) && socket.waitFor("state"));
    EXPECT_EQ(socket.read().back().value("flow", 0), kBlocked + 1);
    gate->release();
    for (std::uint16_t i = 1; i <= kBlocked; ++i) ASSERT_TRUE(socket.waitFor("state")) << i;
  }
  host->stop();
}

}  // namespace
}  // namespace sorvanel_platform::netext
