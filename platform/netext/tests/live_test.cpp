// The live filter on real connections. The packet reader and the chains'
// rules are tested on their own; everything else runs inside a network
// namespace each test makes for itself, with real clients (curl, bash's
// /dev/tcp and /dev/udp, openssl s_server as the TLS server) against servers
// the test starts there. Those tests need root (or CAP_NET_ADMIN and
// CAP_SYS_ADMIN) and iptables-nft, and skip saying why without them.
#include <gtest/gtest.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <mutex>
#include <thread>

#include "platform/codesign/audit_token.h"
#include "platform/netext/live.h"
#include "platform/netext/live/chains.h"
#include "platform/netext/live/packet.h"
#include "platform/testing/child_process.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tls_server.h"

namespace sorvanel_platform::netext {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using codesign::AuditToken;
using testing::ChildProcess;
using testing::CountingServer;
using testing::TempDir;

// ---- The packet reader -------------------------------------------------

std::vector<std::uint8_t> ipv4(std::uint8_t protocol, std::vector<std::uint8_t> transport) {
  const std::size_t total = 20 + transport.size();
  std::vector<std::uint8_t> p = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                                 0,    0, 0x40, 0, 64, protocol, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
  p.insert(p.end(), transport.begin(), transport.end());
  return p;
}

std::vector<std::uint8_t> ipv6(std::uint8_t next, std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> p = {0x60, 0, 0, 0, static_cast<std::uint8_t>(rest.size() >> 8),
                                 static_cast<std::uint8_t>(rest.size()), next, 64};
  for (int i = 0; i < 15; ++i) p.push_back(0);
  p.push_back(1);  // ::1
  for (int i = 0; i < 15; ++i) p.push_back(0);
  p.push_back(2);  // ::2
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

std::vector<std::uint8_t> tcp(std::uint8_t flags, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> t = {0xc0, 0x01, 0x01, 0xbb, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0x50, flags, 0xff, 0xff,
                                 0,    0,    0,    0};
  t.insert(t.end(), payload.begin(), payload.end());
  return t;
}

std::vector<std::uint8_t> udp(std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> u = {0x30, 0x39, 0x00, 0x35, 0, static_cast<std::uint8_t>(8 + payload.size()), 0, 0};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

TEST(LivePacket, ReadsAddressesPortsFlagsAndPayload) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint8_t> protocol;  // none: not a packet the filter reads
    std::string source;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    bool syn = false;
    std::size_t payload = 0;
  };
  // A hop-by-hop options header (8 bytes) before the UDP header.
  std::vector<std::uint8_t> hopByHop = {17, 0, 0, 0, 0, 0, 0, 0};
  auto withHop = udp({1, 2, 3});
  hopByHop.insert(hopByHop.end(), withHop.begin(), withHop.end());
  auto laterFragment = ipv4(6, tcp(0x02, {}));
  laterFragment[7] = 0x08;  // fragment offset 8
  auto cut = ipv4(6, tcp(0x18, {1, 2, 3}));
  cut.resize(30);
  const std::vector<Case> cases = {
      {"tcp syn", ipv4(6, tcp(0x02, {})), 6, "10.0.0.1", 49153, 443, true, 0},
      {"tcp data", ipv4(6, tcp(0x18, {22, 3, 1})), 6, "10.0.0.1", 49153, 443, false, 3},
      {"udp", ipv4(17, udp({1, 2, 3, 4})), 17, "10.0.0.1", 12345, 53, false, 4},
      {"ipv6 tcp", ipv6(6, tcp(0x02, {})), 6, "::1", 49153, 443, true, 0},
      {"ipv6 hop-by-hop then udp", ipv6(0, hopByHop), 17, "::1", 12345, 53, false, 3},
      {"icmp", ipv4(1, {8, 0, 0, 0, 0, 0, 0, 0}), std::nullopt, "", 0, 0, false, 0},
      {"a later fragment", laterFragment, std::nullopt, "", 0, 0, false, 0},
      {"cut short", cut, std::nullopt, "", 0, 0, false, 0},
      {"empty", {}, std::nullopt, "", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = live::parse_packet(c.bytes);
    ASSERT_EQ(p.has_value(), c.protocol.has_value());
    if (!p) continue;
    EXPECT_EQ(p->protocol, *c.protocol);
    EXPECT_EQ(p->source.address.text(), c.source);
    EXPECT_EQ(p->source.port, c.sourcePort);
    EXPECT_EQ(p->destination.port, c.destinationPort);
    EXPECT_EQ(p->syn, c.syn);
    EXPECT_EQ(p->payload_size, c.payload);
    EXPECT_EQ(p->payload_offset + p->payload_size, c.bytes.size());
  }
}

TEST(LiveChains, QueueOnlyNewFlowsAndPeekedDirectionsAndBypassTheQueue) {
  for (const live::Family family : {live::Family::V4, live::Family::V6}) {
    SCOPED_TRACE(family == live::Family::V6 ? "ipv6" : "ipv4");
    const std::string rules = live::chain_rules({.queue = 9, .loopback = false}, family);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < rules.size();) {
      const std::size_t end = rules.find('\n', at);
      lines.push_back(rules.substr(at, end - at));
      at = end + 1;
    }
    int queued = 0;
    std::set<std::string> bareAcknowledgementsLeave;  // the chains that let them
                                                      // go before queueing
    for (const std::string& line : lines) {
      const std::string chain = line.substr(0, line.find(' ', 3));
      if (line.find("--tcp-flags SYN,FIN,RST NONE -m bpf") != std::string::npos && line.ends_with("-j RETURN")) {
        bareAcknowledgementsLeave.insert(chain);
        // The program reads the family's own header.
        EXPECT_NE(line.find(family == live::Family::V6 ? "\"10,48 0 0 6," : "\"12,40 0 0 2,"), std::string::npos)
            << line;
      }
      if (line.find("NFQUEUE") == std::string::npos) continue;
      ++queued;
      EXPECT_NE(line.find("--queue-num 9 --queue-bypass"), std::string::npos) << line;
      // A packet the reader already decided is never queued again.
      EXPECT_NE(line.find("-m mark --mark 0x00000000/0x0f000000"), std::string::npos) << line;
      EXPECT_TRUE(bareAcknowledgementsLeave.contains(chain)) << line;
    }
    EXPECT_EQ(queued, 6);
    EXPECT_EQ(bareAcknowledgementsLeave.size(), 2u);
    // Only our chains are created; the machine's chains only get the jumps.
    for (const std::string& line : lines) {
      if (line.starts_with(":")) {
        EXPECT_TRUE(line.starts_with(":SORVANEL-")) << line;
      }
      if (line.starts_with("-I ")) {
        EXPECT_TRUE(line.ends_with("-j SORVANEL-OUT") || line.ends_with("-j SORVANEL-IN")) << line;
      }
      if (line.starts_with("-A ")) {
        EXPECT_TRUE(line.starts_with("-A SORVANEL-")) << line;
      }
    }
    EXPECT_NE(rules.find("-A SORVANEL-OUT -o lo -j RETURN"), std::string::npos);
    EXPECT_EQ(live::chain_rules({.queue = 9, .loopback = true}, family).find("-o lo"), std::string::npos);
  }
}

// ---- In a network namespace ---------------------------------------------

std::string executable_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A provider that records what it is shown, peeks as the extension does
// (DNS answers inbound, the first bytes outbound), and drops the flows of the
// programs it is told to, or pauses every new flow.
class Recorder : public FilterDataProvider {
 public:
  struct Seen {
    FilterFlow flow;
    std::string remote;
    std::uint16_t port = 0;
    std::int64_t protocol = 0;
    std::uint32_t pid = 0;
    std::string path;  // read while the flow waits, so the program still runs
    std::vector<std::uint8_t> outbound;
    std::vector<std::uint8_t> inbound;
    // Its close report's byte counts, once it came.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> closed;
  };
  struct Options {
    std::set<std::string> blocked;
    bool pause = false;
  };

  Recorder() = default;
  explicit Recorder(Options options) : options_(std::move(options)) {}

  void startFilter(Completion completion) override { applySettings(FilterSettings{}, completion); }

  NewFlowVerdict handleNewFlow(const FilterFlow& flow) override {
    Seen s;
    s.flow = flow;
    const SocketFlowInfo& info = *flow.socket;
    s.remote = info.remoteEndpoint->hostname;
    s.port = info.remoteEndpoint->port;
    s.protocol = info.socketProtocol;
    if (info.sourceAppAuditToken) {
      if (auto token = AuditToken::from_bytes(*info.sourceAppAuditToken)) {
        s.pid = token->pid();
        s.path = executable_of(static_cast<pid_t>(s.pid));
      }
    }
    const bool drop = options_.blocked.contains(s.path);
    const std::uint16_t port = s.port;
    const std::int64_t protocol = s.protocol;
    {
      std::lock_guard guard(mutex_);
      seen_[flow.identifier] = std::move(s);
    }
    changed_.notify_all();
    if (drop) return NewFlowVerdict::dropVerdict();
    if (options_.pause) return NewFlowVerdict::pauseVerdict();
    return verdictFor(port, protocol);
  }

  static NewFlowVerdict verdictFor(std::uint16_t port, std::int64_t protocol) {
    NewFlowVerdict v = port == 53 ? NewFlowVerdict::filterDataVerdict(true, 4096, false, 0)
                                  : NewFlowVerdict::filterDataVerdict(false, 0, true, protocol == 6 ? 16389 : 4096);
    v.shouldReport = true;
    v.statisticsReportFrequency = StatisticsReportFrequency::Low;
    return v;
  }

  void handleReport(const FilterReport& report) override {
    if (!report.flow || report.event != FilterReport::Event::FlowClosed) return;
    {
      std::lock_guard guard(mutex_);
      seen_[report.flow->identifier].closed = std::pair{report.bytesOutboundCount, report.bytesInboundCount};
    }
    changed_.notify_all();
  }

  // The flow to `port` once it has closed; a guard against a hung test.
  std::optional<Seen> closed(std::uint16_t port) {
    std::unique_lock guard(mutex_);
    std::optional<Seen> found;
    changed_.wait_for(guard, 20s, [&] {
      for (const auto& [id, s] : seen_) {
        if (s.port == port && s.closed) found = s;
      }
      return found.has_value();
    });
    return found;
  }

  // The flows to `port` once `count` of them have closed; a guard against a
  // hung test.
  std::vector<Seen> closedAll(std::uint16_t port, std::size_t count) {
    std::unique_lock guard(mutex_);
    std::vector<Seen> found;
    changed_.wait_for(guard, 60s, [&] {
      found.clear();
      for (const auto& [id, s] : seen_) {
        if (s.port == port && s.closed) found.push_back(s);
      }
      return found.size() >= count;
    });
    return found;
  }

  DataVerdict handleOutboundData(const FilterFlow& flow, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) override {
    record(flow, offset, bytes, &Seen::outbound);
    // Datagrams one by one up to offset 4095, as QUIC's are; then all.
    if (flow.socket->socketProtocol == 17 && offset <= 4095) {
      return DataVerdict::passBytesPeekBytes(bytes.size(), 4096);
    }
    return DataVerdict::allowVerdict();
  }

  DataVerdict handleInboundData(const FilterFlow& flow, std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) override {
    record(flow, offset, bytes, &Seen::inbound);
    // Every answer of the flow is shown, as DNS answers are.
    return DataVerdict::passBytesPeekBytes(bytes.size(), 4096);
  }

  // The flows seen so far to `port`, once `count` of them (and `out` and
  // `in` bytes of their first one's data) are there; a guard against a hung
  // test, not a timing under test.
  std::vector<Seen> to(std::uint16_t port, std::size_t count = 1, std::size_t out = 0, std::size_t in = 0) {
    std::unique_lock guard(mutex_);
    std::vector<Seen> found;
    changed_.wait_for(guard, 20s, [&] {
      found.clear();
      for (const auto& [id, s] : seen_) {
        if (s.port == port) found.push_back(s);
      }
      return found.size() >= count && found.front().outbound.size() >= out && found.front().inbound.size() >= in;
    });
    return found;
  }

 private:
  void record(const FilterFlow& flow, std::uint64_t offset, std::span<const std::uint8_t> bytes,
              std::vector<std::uint8_t> Seen::*side) {
    {
      std::lock_guard guard(mutex_);
      auto& got = seen_[flow.identifier].*side;
      if (offset == got.size()) got.insert(got.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
  }

  const Options options_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::array<std::uint8_t, 16>, Seen> seen_;
};

// A UDP socket on loopback, at `port` or one the system picks, whose
// receives give up after 20 s (a guard against a hung test).
class UdpServer {
 public:
  explicit UdpServer(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const timeval guard{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~UdpServer() { ::close(fd_); }
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  bool bound() const { return bound_; }

  // Receives one datagram and answers its sender with `reply`; the size of
  // the one received (-1 when none came).
  ssize_t answer(std::string_view reply) const {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    char got[64] = {};
    const ssize_t n = ::recvfrom(fd_, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0) ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    return n;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool bound_ = false;
};

// A client program run to its end; its exit status.
int run(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child(program, args, {"PATH=/usr/bin:/bin", "HOME=/nonexistent"});
  while (child.read_line()) {
  }
  return child.wait();
}

std::vector<std::string> curl_arguments(const std::string& url, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-s", "-o", "/dev/null", "--connect-timeout", "20", "--max-time", "30"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(url);
  return args;
}

int curl(const std::string& program, const std::string& url, std::vector<std::string> more = {}) {
  return run(program, curl_arguments(url, std::move(more)));
}

class LiveFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::enter_network_namespace()) GTEST_SKIP() << *why;
    ::setenv("SORVANEL_LIVE_LOOPBACK", "1", 1);
  }

  void start(std::shared_ptr<FilterDataProvider> provider) {
    auto started = startLiveFilterMode(std::move(provider));
    ASSERT_TRUE(started) << started.error();
    host_ = std::move(*started);
  }

  void TearDown() override {
    if (host_) {
      host_->stop();
      EXPECT_FALSE(live::chains_present());
    }
  }

  TempDir dir_;
  std::unique_ptr<LiveHost> host_;
};

TEST_F(LiveFilter, TheClientHelloOfCurlReachesTheProviderOverIpv4AndIpv6) {
  struct Case {
    const char* host;
    const char* resolve;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1", 8443}, {"::1", "[::1]", 8444}};
  std::vector<std::unique_ptr<testing::TlsServer>> servers;
  for (const Case& c : cases) {
    servers.push_back(std::make_unique<testing::TlsServer>(dir_.path(), c.resolve, c.port));
    ASSERT_TRUE(servers.back()->listening());
  }
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string port = std::to_string(c.port);
    EXPECT_EQ(curl("/usr/bin/curl", "https://secure.example:" + port + "/",
                   {"--insecure", "--resolve", "secure.example:" + port + ":" + c.resolve}),
              0);
    const auto seen = recorder->to(c.port, 1, 5);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].remote, c.host);
    EXPECT_EQ(seen[0].protocol, 6);
    EXPECT_EQ(seen[0].path, fs::canonical("/usr/bin/curl").string());
    // The TLS record of the ClientHello, with the name the client asked for.
    ASSERT_GE(seen[0].outbound.size(), 5u);
    EXPECT_EQ(seen[0].outbound[0], 22);
    const std::string hello(seen[0].outbound.begin(), seen[0].outbound.end());
    EXPECT_NE(hello.find("secure.example"), std::string::npos);
  }
}

TEST_F(LiveFilter, ABlockedProgramFailsAtOnceAndReachesNothingWhileAnotherGoesThrough) {
  CountingServer server;
  const fs::path blocked = dir_ / "blocked" / "curl";
  fs::create_directories(blocked.parent_path());
  fs::copy_file(fs::canonical("/usr/bin/curl"), blocked);
  auto recorder = std::make_shared<Recorder>(Recorder::Options{.blocked = {blocked.string()}, .pause = false});
  start(recorder);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The socket is ended at once: "could not connect" (7), not a time-out (28).
  EXPECT_EQ(curl(blocked.string(), url), 7);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_EQ(curl("/usr/bin/curl", url), 0);
  EXPECT_EQ(server.accepted(), 1);
  const auto seen = recorder->to(server.port(), 2);
  ASSERT_EQ(seen.size(), 2u);
}

TEST_F(LiveFilter, ABlockedProgramsDatagramsAreDroppedForAsLongAsItsSocketLasts) {
  UdpServer server;
  const std::string port = std::to_string(server.port());
  const fs::path blocked = dir_ / "blocked" / "bash";
  fs::create_directories(blocked.parent_path());
  fs::copy_file(fs::canonical("/bin/bash"), blocked);
  auto recorder = std::make_shared<Recorder>(Recorder::Options{.blocked = {blocked.string()}, .pause = false});
  start(recorder);
  // The blocked program sends again and again on its socket, a while
  // apart; then another program sends once.
  ChildProcess sender(blocked.string(),
                      {"-c", "exec 3<>/dev/udp/127.0.0.1/" + port +
                                 "; for i in 1 2 3; do printf blocked >&3; read -t 0.2 -u 3 none; done; exit 0"},
                      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(sender.wait(), 0);
  EXPECT_EQ(run("/bin/bash", {"-c", "printf allowed > /dev/udp/127.0.0.1/" + port}), 0);
  char datagram[64] = {};
  const ssize_t n = ::recv(server.fd(), datagram, sizeof datagram, 0);
  EXPECT_EQ(std::string(datagram, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "allowed");
  // The blocked socket was asked about once.
  const auto seen = recorder->to(server.port(), 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::ranges::count(seen, blocked.string(), &Recorder::Seen::path), 1);
}

TEST_F(LiveFilter, AOneShotProgramIsNamedOverTcpAndUdp) {
  CountingServer server;
  UdpServer udp;
  const std::uint16_t udpPort = udp.port();
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  struct Case {
    const char* name;
    std::string script;
    std::uint16_t port;
    std::int64_t protocol;
    std::string first;  // its first outbound bytes
  };
  const std::vector<Case> cases = {
      {"tcp", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) + "; printf GET >&3", server.port(), 6,
       "GET"},
      // A datagram's sender is named while it waits for the answer; one
      // that is gone by then is not.
      {"udp", "exec 3<>/dev/udp/127.0.0.1/" + std::to_string(udpPort) + "; printf ping >&3; read -r -N 4 -u 3 answer",
       udpPort, 17, "ping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell connects, writes and exits at once.
    ChildProcess shell("/bin/bash", {"-c", c.script}, {"PATH=/usr/bin:/bin"});
    const pid_t pid = shell.pid();
    // The answer to the datagram.
    if (c.protocol == 17) {
      EXPECT_EQ(udp.answer("pong"), 4);
    }
    EXPECT_EQ(shell.wait(), 0);
    const auto seen = recorder->to(c.port, 1, c.first.size());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].protocol, c.protocol);
    EXPECT_EQ(seen[0].pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(seen[0].path, fs::canonical("/bin/bash").string());
    EXPECT_EQ(std::string(seen[0].outbound.begin(), seen[0].outbound.end()), c.first);
  }
}

// Bare acknowledgements leave without the queue: a segment of a single byte
// is not one of them.
TEST_F(LiveFilter, APeekedConnectionsOneByteSegmentReachesTheProviderOverIpv4AndIpv6) {
  struct Case {
    const char* name;
    bool v6;
    const char* host;
  };
  const std::vector<Case> cases = {{"ipv4", false, "127.0.0.1"}, {"ipv6", true, "::1"}};
  std::vector<std::unique_ptr<CountingServer>> servers;
  for (const Case& c : cases) servers.push_back(std::make_unique<CountingServer>(c.v6));
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::uint16_t port = servers[i]->port();
    // The handshake's last acknowledgement and the answer's go by before
    // and after the byte.
    EXPECT_EQ(run("/bin/bash", {"-c", "exec 3<>/dev/tcp/" + std::string(cases[i].host) + "/" + std::to_string(port) +
                                          "; sleep 0.1; printf x >&3; read -r -N 2 -u 3 none"}),
              0);
    const auto seen = recorder->closed(port);
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::string(seen->outbound.begin(), seen->outbound.end()), "x");
    EXPECT_EQ(servers[i]->accepted(), 1);
  }
}

TEST_F(LiveFilter, AProgramsLaterConnectionsAreNamedAsItsFirstAndAnothersOnTheSameDescriptorAsItsOwn) {
  CountingServer server;
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  const std::string connect = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) + "; printf GET >&3; ";
  // One shell connects three times on the same descriptor and keeps the
  // last connection open; a second one then connects on its own descriptor
  // of that number.
  ChildProcess first(
      "/bin/bash",
      {"-c", connect + "exec 3>&-; " + connect + "exec 3>&-; " + connect + "echo connected; exec sleep 60"},
      {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(first.read_line(), "connected");
  ChildProcess second("/bin/bash", {"-c", connect}, {"PATH=/usr/bin:/bin"});
  const pid_t secondPid = second.pid();
  EXPECT_EQ(second.wait(), 0);
  const auto seen = recorder->to(server.port(), 4);
  ASSERT_EQ(seen.size(), 4u);
  std::map<std::uint32_t, int> byPid;
  for (const auto& s : seen) {
    ++byPid[s.pid];
    EXPECT_EQ(s.path, fs::canonical("/bin/bash").string());
  }
  EXPECT_EQ(byPid[static_cast<std::uint32_t>(first.pid())], 3);
  EXPECT_EQ(byPid[static_cast<std::uint32_t>(secondPid)], 1);
}

// One byte from a pipe, waiting at most 20 s (a guard against a hung
// test); none at its end or on the guard.
std::optional<char> byte_from(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  char c = 0;
  if (::poll(&p, 1, 20'000) != 1 || ::read(fd, &c, 1) != 1) return std::nullopt;
  return c;
}

// The process is asleep (state S in its stat file), a guard of 20 s.
bool asleep(pid_t pid) {
  for (int i = 0; i < 20'000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t at = text.rfind(')');
    if (at != std::string::npos && at + 2 < text.size() && text[at + 2] == 'S') return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST_F(LiveFilter, ASocketSharedAfterAForkIsNamedAfterTheProcessConnectingItElseTheOneThatMadeIt) {
  // A process makes a socket and forks: parent and child both hold it. One
  // of them sleeps while the other connects or sends on it. A connection is
  // the connecting process's; a datagram's sender cannot be told once the
  // call returned, so it is the maker's.
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  struct Case {
    const char* name;
    int type;
    bool child_sends;
    bool child_named;
  };
  const std::vector<Case> cases = {{"tcp, the parent connects", SOCK_STREAM, false, false},
                                   {"tcp, the child connects", SOCK_STREAM, true, true},
                                   {"udp, the parent sends", SOCK_DGRAM, false, false},
                                   {"udp, the child sends", SOCK_DGRAM, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingServer tcp;
    UdpServer udp;
    const std::uint16_t port = c.type == SOCK_STREAM ? tcp.port() : udp.port();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // `go` wakes the sender; both wait for the end of `hold`; `pid` carries
    // the child's pid, `back` "ready" from the one that sleeps and "sent".
    int go[2];
    int hold[2];
    int pid[2];
    int back[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(pid), 0);
    ASSERT_EQ(::pipe(back), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      // Only calls safe after a fork of a process with threads.
      ::close(go[1]);
      ::close(hold[1]);
      const int fd = ::socket(AF_INET, c.type, 0);
      const pid_t child = ::fork();
      const bool sends = (child == 0) == c.child_sends;
      if (child > 0 && ::write(pid[1], &child, sizeof child) != sizeof child) ::_exit(1);
      char byte = 0;
      if (sends) {
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        const bool ok = c.type == SOCK_STREAM
                            ? ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
                            : ::sendto(fd, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 4;
        if (::write(back[1], ok ? "s" : "f", 1) != 1) ::_exit(1);
      } else if (::write(back[1], "r", 1) != 1) {
        ::_exit(1);
      }
      while (::read(hold[0], &byte, 1) > 0) {
      }
      if (child > 0) ::waitpid(child, nullptr, 0);
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(hold[0]);
    ::close(pid[1]);
    ::close(back[1]);
    pid_t child = 0;
    const bool told = ::read(pid[0], &child, sizeof child) == sizeof child;
    const pid_t sleeper = c.child_sends ? parent : child;
    if (told) {
      EXPECT_EQ(byte_from(back[0]), 'r');
      EXPECT_TRUE(asleep(sleeper));
      EXPECT_EQ(::write(go[1], "g", 1), 1);
      EXPECT_EQ(byte_from(back[0]), 's');
      const auto seen = recorder->to(port);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].pid, static_cast<std::uint32_t>(c.child_named ? child : parent));
    }
    ::close(go[1]);
    ::close(hold[1]);
    ::close(pid[0]);
    ::close(back[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(told);
  }
}

TEST_F(LiveFilter, DatagramsAreShownOneByOneUntilTheProviderPassesTheRest) {
  UdpServer server;
  const std::uint16_t port = server.port();
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  // Seven datagrams of 1,200 bytes on one socket: those at offsets 0 to
  // 3,600 are passed one by one, the one at 4,800 lets the rest pass.
  ChildProcess client("/bin/bash",
                      {"-c", "exec 3<>/dev/udp/127.0.0.1/" + std::to_string(port) +
                                 "; for i in 1 2 3 4 5 6 7; do printf '%1200s' x >&3; done"},
                      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(client.wait(), 0);
  int received = 0;
  char datagram[2048];
  while (received < 7 && ::recv(server.fd(), datagram, sizeof datagram, 0) == 1200) ++received;
  EXPECT_EQ(received, 7);
  const auto seen = recorder->to(port, 1, 6000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].protocol, 17);
  EXPECT_EQ(seen[0].outbound.size(), 6000u);
}

// Forgets every connection of the test's namespace, as connection tracking
// does with those that time out.
void forget_connections() {
  nfct_handle* handle = nfct_open(CONNTRACK, 0);
  ASSERT_NE(handle, nullptr);
  std::uint32_t family = AF_INET;
  EXPECT_EQ(nfct_query(handle, NFCT_Q_FLUSH, &family), 0);
  nfct_close(handle);
}

TEST_F(LiveFilter, AConnectionsEndAndBytesComeFromConnectionTracking) {
  CountingServer server;
  UdpServer udp;
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  {
    SCOPED_TRACE("tcp");
    EXPECT_EQ(curl("/usr/bin/curl", "http://127.0.0.1:" + std::to_string(server.port()) + "/"), 0);
    // Both ends have closed it: its close report comes with what it
    // carried, the request out and the answer in (headers of every packet
    // included).
    const auto seen = recorder->closed(server.port());
    ASSERT_TRUE(seen);
    const auto [out, in] = *seen->closed;
    EXPECT_GT(out, seen->outbound.size());
    EXPECT_GT(in, 40u);
  }
  {
    SCOPED_TRACE("udp");
    ChildProcess client("/bin/bash",
                        {"-c", "exec 3<>/dev/udp/127.0.0.1/" + std::to_string(udp.port()) +
                                   "; printf ping >&3; read -r -N 4 -u 3 answer"},
                        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(udp.answer("pong"), 4);
    EXPECT_EQ(client.wait(), 0);
    ASSERT_EQ(recorder->to(udp.port(), 1, 4).size(), 1u);
    // A datagram flow has no end of its own: it ends when connection
    // tracking forgets it, with its counts.
    forget_connections();
    const auto seen = recorder->closed(udp.port());
    ASSERT_TRUE(seen);
    const auto [out, in] = *seen->closed;
    EXPECT_GE(out, 4u + 28u);
    EXPECT_GE(in, 4u + 28u);
  }
}

// What a connection's close report may count beyond its request: the
// headers of its few outbound packets (the handshake's, the request's,
// acknowledgements, its end).
constexpr std::uint64_t kHeaders = 500;

// Client programs connecting again and again, each from the first of its
// local ports that is free: a connection on a port follows one the server
// still remembers, so connection tracking replaces the old one's entry with
// the new one's.
TEST_F(LiveFilter, ConnectionsFromThePortsOfOnesJustEndedAreFlowsOfTheirOwnWithTheirOwnCounts) {
  // The server closes first: a client's port is free again as soon as it has closed too.
  CountingServer server(false, testing::ResponseEnd::Close);
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  constexpr int kClients = 4;
  constexpr int kEach = 60;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/?";
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int c = 0; c < kClients; ++c) {
    // Ports enough for all of them, should one not be free for a while.
    const int from = 40000 + 100 * c;
    std::vector<std::string> args = {"-s", "--connect-timeout", "20", "--max-time", "60", "--local-port",
                                     std::to_string(from) + "-" + std::to_string(from + kEach)};
    // Long and short requests in turn: a flow given the counts of the
    // connection before it on its port shows them.
    for (int i = 0; i < kEach; ++i) {
      args.insert(args.end(), {"-o", "/dev/null", url + std::string(i % 2 == 0 ? 800 : 1, 'a')});
    }
    clients.push_back(std::make_unique<ChildProcess>("/usr/bin/curl", args,
                                                     std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent"}));
  }
  for (auto& client : clients) {
    while (client->read_line()) {
    }
    EXPECT_EQ(client->wait(), 0);
  }
  constexpr std::size_t kConnections = kClients * kEach;
  EXPECT_EQ(server.accepted(), static_cast<int>(kConnections));
  // Every connection is a flow of its own, closed once with what it
  // carried.
  const auto seen = recorder->closedAll(server.port(), kConnections);
  EXPECT_EQ(seen.size(), kConnections);
  EXPECT_EQ(recorder->to(server.port(), kConnections).size(), kConnections);
  for (const auto& s : seen) {
    const auto [out, in] = *s.closed;
    EXPECT_GE(out, s.outbound.size());
    EXPECT_LT(out, s.outbound.size() + kHeaders) << std::string(s.outbound.begin(), s.outbound.end()).substr(0, 20);
  }
}

// A provider that keeps peeking at outbound bytes and takes its time with
// the end of the first flow's: the host closes that flow only once told.
class SlowFirstEnd : public Recorder {
 public:
  DataVerdict handleOutboundData(const FilterFlow& flow, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) override {
    Recorder::handleOutboundData(flow, offset, bytes);
    return DataVerdict::passBytesPeekBytes(bytes.size(), 16389);
  }
  DataVerdict handleOutboundDataComplete(const FilterFlow&) override {
    std::unique_lock guard(mutex_);
    if (ends_++ == 0) {
      changed_.notify_all();
      changed_.wait_for(guard, 20s, [&] { return go_; });
    }
    return DataVerdict::allowVerdict();
  }
  // Whether the first end came; a guard of 20 s.
  bool firstEndCame() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, 20s, [&] { return ends_ > 0; });
  }
  void letFirstEndGo() {
    {
      std::lock_guard guard(mutex_);
      go_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ends_ = 0;
  bool go_ = false;
};

TEST_F(LiveFilter, ANewConnectionFromTheEndpointsOfOneTheHostStillClosesIsAFlowOfItsOwn) {
  CountingServer server(false, testing::ResponseEnd::Close);
  auto provider = std::make_shared<SlowFirstEnd>();
  start(provider);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The first connection has ended; the host has not closed its flow yet.
  EXPECT_EQ(curl("/usr/bin/curl", url + "first", {"--local-port", "40100"}), 0);
  ASSERT_TRUE(provider->firstEndCame());
  // The second, from the same port, is a flow of its own.
  EXPECT_EQ(curl("/usr/bin/curl", url + "second", {"--local-port", "40100"}), 0);
  EXPECT_EQ(server.accepted(), 2);
  const auto seen = provider->to(server.port(), 2);
  provider->letFirstEndGo();
  ASSERT_EQ(seen.size(), 2u);
  const auto closed = provider->closedAll(server.port(), 2);
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& s : closed) {
    const std::string request(s.outbound.begin(), s.outbound.end());
    EXPECT_TRUE(request.starts_with("GET /first ") || request.starts_with("GET /second ")) << request;
    const auto [out, in] = *s.closed;
    EXPECT_GE(out, s.outbound.size());
    EXPECT_LT(out, s.outbound.size() + kHeaders);
  }
}

TEST_F(LiveFilter, APausedConnectionWaitsInTheQueueUntilItIsResumed) {
  CountingServer server;
  auto recorder = std::make_shared<Recorder>(Recorder::Options{.blocked = {}, .pause = true});
  start(recorder);
  ChildProcess client("/usr/bin/curl", curl_arguments("http://127.0.0.1:" + std::to_string(server.port()) + "/"),
                      {"PATH=/usr/bin:/bin", "HOME=/nonexistent"});
  const auto seen = recorder->to(server.port());
  ASSERT_EQ(seen.size(), 1u);
  // Its SYN is held: the server has seen nothing of it.
  EXPECT_EQ(server.accepted(), 0);
  recorder->resumeFlow(seen[0].flow, Recorder::verdictFor(server.port(), 6));
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(LiveFilter, DnsAnswersReachTheProviderBeforeTheClient) {
  // A resolver on port 53 that answers every query with "answer".
  UdpServer resolver(53);
  ASSERT_TRUE(resolver.bound());
  auto recorder = std::make_shared<Recorder>();
  start(recorder);
  ChildProcess client("/bin/bash",
                      {"-c", "exec 3<>/dev/udp/127.0.0.1/53; printf query >&3; read -r -N 6 -u 3 got; "
                             "[ \"$got\" = answer ]"},
                      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(resolver.answer("answer"), 5);
  EXPECT_EQ(client.wait(), 0);
  const auto seen = recorder->to(53, 1, 0, 6);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::string(seen[0].inbound.begin(), seen[0].inbound.end()), "answer");
  // The query went out unpeeked.
  EXPECT_TRUE(seen[0].outbound.empty());
}

}  // namespace
}  // namespace sorvanel_platform::netext
