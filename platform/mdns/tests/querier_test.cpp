// The querier against a responder on loopback that answers each question
// by unicast, one record kind at a time, so that resolving needs the
// querier's follow-up questions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/mdns/browser.h"
#include "platform/mdns/message.h"

namespace sorvanel_platform::mdns {
namespace {

using namespace std::chrono_literals;

// A tiny mDNS responder with its own thread, which does all the reading from the socket. The
// test's thread only sends goodbyes and reads results, so asked_, largest_ and asker_ are shared
// under mutex_, while port_ is fixed before the thread starts.
class Responder {
 public:
  Responder() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind left the port at 0, so the system picked a free one; it is read back here for the
    // querier's settings.
    socklen_t len = sizeof a;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since serve() uses the socket at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    // The flag must be set before the join, or serve() never ends. Its poll times out after 20 ms,
    // which bounds the wait, and the socket is closed only once the thread no longer uses it.
    stop_ = true;
    thread_.join();
    ::close(sock_);
  }
  std::uint16_t port() const { return port_; }

  // The PTR names asked so far, and the largest query.
  std::set<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::size_t largest() {
    std::lock_guard lock(mutex_);
    return largest_;
  }

  // Withdraws the printer: a goodbye to whoever asked last.
  void goodbye() {
    // A PTR record with TTL 0 makes the querier drop the instance and report ServiceRemoved. Call
    // this only after a query has been served: until then asker_ holds no address.
    MessageWriter w(true);
    w.add_ptr(labels_of("_ipp._tcp.local"), 0, kPrinter);
    const auto bytes = w.bytes();
    std::lock_guard lock(mutex_);
    ::sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&asker_), sizeof asker_);
  }

 private:
  inline static const Labels kPrinter{"Office Printer", "_ipp", "_tcp", "local"};

  void serve() {
    std::vector<std::uint8_t> buf(9000);
    while (!stop_) {
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const auto msg = parse_message(std::span(buf).first(static_cast<std::size_t>(n)));
      if (!msg || msg->response) continue;
      {
        std::lock_guard lock(mutex_);
        largest_ = std::max(largest_, static_cast<std::size_t>(n));
        for (const Question& q : msg->questions) {
          if (q.type == kTypePtr) asked_.insert(q.name);
        }
      }
      // The answers to all questions of one packet share one message. A packet with no known
      // question still gets a response, just without records.
      MessageWriter w(true);
      for (const Question& q : msg->questions) answer(q, w);
      const auto bytes = w.bytes();
      std::lock_guard lock(mutex_);
      asker_ = from;
      ::sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  // Names are compared exactly, case included. The answers form a chain: the PTR record names the
  // instance, whose SRV and TXT records the querier asks for next, and the SRV target leads it to
  // the A and AAAA questions.
  static void answer(const Question& q, MessageWriter& w) {
    if (q.type == kTypePtr && q.name == "_services._dns-sd._udp.local") {
      w.add_ptr(labels_of(q.name), 4500, labels_of("_ipp._tcp.local"));
      w.add_ptr(labels_of(q.name), 4500, labels_of("_printer._tcp.local"));
    } else if (q.type == kTypePtr && q.name == "_ipp._tcp.local") {
      w.add_ptr(labels_of(q.name), 4500, kPrinter);
    } else if (q.type == kTypeSrv && q.name == "Office Printer._ipp._tcp.local") {
      w.add_srv(kPrinter, 120, 631, labels_of("printer.local"));
    } else if (q.type == kTypeTxt && q.name == "Office Printer._ipp._tcp.local") {
      w.add_txt(kPrinter, 4500, {{"ty", "Office Jet"}, {"duplex", std::nullopt}});
    } else if (q.type == kTypeA && q.name == "printer.local") {
      w.add_address(labels_of(q.name), 120, std::vector<std::uint8_t>{192, 168, 1, 20});
    } else if (q.type == kTypeAaaa && q.name == "printer.local") {
      std::vector<std::uint8_t> v6(16, 0);
      // This is fe80::1. The querier treats an address as link-local when the first byte is 0xfe
      // and the top two bits of the second are 10, as in 0x80.
      v6[0] = 0xfe, v6[1] = 0x80, v6[15] = 1;
      w.add_address(labels_of(q.name), 120, v6);
    }
  }

  int sock_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // Where the last valid query came from, under mutex_; goodbye() sends there.
  sockaddr_in asker_{};
  std::set<std::string> asked_;
  std::size_t largest_ = 0;
  std::thread thread_;
};

// The next event that is not SearchStarted, within a guard against a hung test.
std::optional<Event> next_event(Stream& s) {
  // The deadline is renewed on each pass, so the 10 s limit applies to each event, not to the
  // whole call. A closed and drained stream ends the loop without waiting.
  while (auto e = s.next_until(std::chrono::steady_clock::now() + 10s)) {
    if (!std::holds_alternative<SearchStarted>(*e)) return e;
  }
  return std::nullopt;
}

Settings loopback(const Responder& r) {
  Settings s;
  s.group = {127, 0, 0, 1};
  s.port = r.port();
  return s;
}

TEST(MdnsQuerier, BrowsesResolvesAndWithdrawsAService) {
  Responder responder;
  auto querier = create_querier(loopback(responder));
  ASSERT_TRUE(querier) << querier.error().message;
  auto stream = (*querier)->browse("_ipp._tcp.local.");
  ASSERT_TRUE(stream);

  auto found = next_event(**stream);
  ASSERT_TRUE(found && std::holds_alternative<ServiceFound>(*found));
  EXPECT_EQ(std::get<ServiceFound>(*found).fullname, "Office Printer._ipp._tcp.local.");

  // The A and AAAA answers come one by one: the last resolution has both.
  std::optional<ResolvedService> resolved;
  // The querier reports a service again only when its details changed, so this works whether the
  // addresses arrive in one resolution or in two.
  while (!resolved || resolved->addresses.size() < 2) {
    auto e = next_event(**stream);
    ASSERT_TRUE(e && std::holds_alternative<ServiceResolved>(*e));
    resolved = std::get<ServiceResolved>(*e).service;
  }
  EXPECT_EQ(resolved->service_type, "_ipp._tcp.local.");
  EXPECT_EQ(resolved->fullname, "Office Printer._ipp._tcp.local.");
  EXPECT_EQ(resolved->hostname, "printer.local.");
  EXPECT_EQ(resolved->port, 631);
  // The link-local address is scoped to the interface it was heard on.
  std::vector<std::uint8_t> v6(16, 0);
  v6[0] = 0xfe, v6[1] = 0x80, v6[15] = 1;
  EXPECT_NE(std::ranges::find(resolved->addresses, ScopedAddress{{192, 168, 1, 20}, 0}), resolved->addresses.end());
  const auto scoped = std::ranges::find(resolved->addresses, v6, &ScopedAddress::bytes);
  ASSERT_NE(scoped, resolved->addresses.end());
  // Interface indexes start at 1, so 0 would mean that the arrival interface was not recorded. The
  // IPv4 address above keeps scope 0 because only link-local IPv6 addresses are scoped.
  EXPECT_NE(scoped->scope, 0u);
  EXPECT_EQ(resolved->txt, (std::vector<TxtEntry>{{"ty", "Office Jet"}, {"duplex", std::nullopt}}));

  responder.goodbye();
  auto removed = next_event(**stream);
  ASSERT_TRUE(removed && std::holds_alternative<ServiceRemoved>(*removed));
  EXPECT_EQ(std::get<ServiceRemoved>(*removed).fullname, "Office Printer._ipp._tcp.local.");

  // SearchStopped is queued before the stream closes, and a closed stream still hands out what it
  // holds, so the event can be read afterwards.
  ASSERT_TRUE((*querier)->stop_browse("_ipp._tcp.local."));
  auto stopped = next_event(**stream);
  EXPECT_TRUE(stopped && std::holds_alternative<SearchStopped>(*stopped));
  // Closed: no wait for the deadline.
  EXPECT_FALSE((*stream)->next_until(std::chrono::steady_clock::now() + 1h));
  EXPECT_FALSE((*querier)->stop_browse("_ipp._tcp.local."));
}

TEST(MdnsQuerier, MetaQueryFindsTheAnnouncedTypes) {
  Responder responder;
  auto querier = create_querier(loopback(responder));
  ASSERT_TRUE(querier);
  auto stream = (*querier)->browse(kServiceTypesQuery);
  ASSERT_TRUE(stream);
  std::vector<std::string> types;
  // For the meta-query each found name is itself a type. Such names are never resolved, so nothing
  // but ServiceFound may arrive here.
  while (types.size() < 2) {
    auto e = next_event(**stream);
    ASSERT_TRUE(e && std::holds_alternative<ServiceFound>(*e));
    types.push_back(std::get<ServiceFound>(*e).fullname);
  }
  // The order is that of the PTR records in the response, since events are queued as the records
  // are handled.
  EXPECT_EQ(types, (std::vector<std::string>{"_ipp._tcp.local.", "_printer._tcp.local."}));
}

TEST(MdnsQuerier, ManyTypesAreAskedInPacketsThatFitAFrame) {
  Responder responder;
  auto querier = create_querier(loopback(responder));
  ASSERT_TRUE(querier);
  std::vector<std::unique_ptr<Stream>> streams;
  std::set<std::string> types;
  for (int i = 0; i < 80; ++i) {
    // Kept in lower case and without the trailing dot, the form in which the querier asks and the
    // parser returns the name, so that the sets compare equal.
    const std::string type = "_type-with-a-long-name-" + std::to_string(i) + "._tcp.local";
    types.insert(type);
    streams.push_back(std::move((*querier)->browse(type + ".")).value());
  }
  // A guard against a hung test, not a timing under test.
  for (int i = 0; i < 1000 && responder.asked() != types; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(responder.asked(), types);
  // A question here takes at most 42 bytes, so all 80 need about 3,350 and cannot share a frame. A
  // packet leaves once it reaches 1200 bytes, so it may exceed that by part of one question, up to
  // 1241 here.
  EXPECT_LE(responder.largest(), 1500u);

  // Stopping one browse leaves the others running.
  ASSERT_TRUE((*querier)->stop_browse("_type-with-a-long-name-0._tcp.local."));
  auto stopped = next_event(*streams[0]);
  EXPECT_TRUE(stopped && std::holds_alternative<SearchStopped>(*stopped));
  // stop_browse queues its event before it returns, so a wrongly stopped stream would already hold
  // one and try_next need not wait.
  for (std::size_t i = 1; i < streams.size(); ++i) {
    while (auto e = streams[i]->try_next()) EXPECT_FALSE(std::holds_alternative<SearchStopped>(*e)) << i;
  }
}

TEST(MdnsQuerier, RefusesANameItCannotAsk) {
  Responder responder;
  auto querier = create_querier(loopback(responder));
  ASSERT_TRUE(querier);
  EXPECT_FALSE((*querier)->browse(""));
  // Only trailing dots are stripped; the double dot inside leaves an empty label, which the writer
  // refuses.
  EXPECT_FALSE((*querier)->browse("a..local."));
}

}  // namespace
}  // namespace sorvanel_platform::mdns
