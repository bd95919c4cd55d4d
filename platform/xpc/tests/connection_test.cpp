#include "platform/xpc/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <expected>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "platform/dispatch/fake_clock.h"

#include "platform/xpc/tests/xpc_fixture.h"
#include "platform/xpc/wire.h"

namespace sorvanel_platform::xpc {
namespace {

using Connections = XpcFixture;
using namespace std::chrono_literals;

const Error& error_of(const Message& m) {
  static const Error none{ErrorKind::Invalid, "(a dictionary, not an error)"};
  const Error* e = as_error(m);
  return e != nullptr ? *e : none;
}

Dictionary kind(std::string_view k, std::int64_t n = 0) {
  Dictionary d;
  d.set_string("kind", k);
  d.set_int64("n", n);
  return d;
}

// A listener that answers every request with its "n" doubled and records
// what its peers send; told to, it sends a plain message with the same "n"
// before each reply. The recorders are shared with the peers' handlers,
// which may still see their final error after the listener is gone.
struct Doubler {
  std::shared_ptr<dispatch::SerialQueue> queue;
  std::optional<std::string> requirement;
  std::shared_ptr<Recorder> peers = std::make_shared<Recorder>();     // listener errors
  std::shared_ptr<Recorder> received = std::make_shared<Recorder>();  // what every peer sent
  std::shared_ptr<std::atomic<bool>> tells = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<Connection>> accepted;                  // on the queue only
  Listener listener;

  Doubler(const std::string& name, std::shared_ptr<dispatch::SerialQueue> q, const Settings& settings,
          std::optional<std::string> require = std::nullopt)
      : queue(q), requirement(std::move(require)), listener(name, q, settings) {
    listener.set_event_handler([this](const Listener::Event& event) {
      if (const auto* error = std::get_if<Error>(&event)) {
        peers->add(*error);
        return;
      }
      const auto& peer = std::get<std::shared_ptr<Connection>>(event);
      if (requirement) {
        EXPECT_EQ(peer->set_peer_code_signing_requirement(*requirement), 0);
      }
      peer->set_event_handler([received = received, tells = tells](const Message& m) {
        if (const Dictionary* d = as_dictionary(m)) {
          if (auto reply = d->create_reply()) {
            if (*tells) {
              Dictionary told;
              told.set_int64("n", d->get_int64("n"));
              d->remote_connection()->send_message(told);
            }
            reply->set_int64("n", d->get_int64("n") * 2);
            d->remote_connection()->send_message(*reply);
          }
        }
        received->add(m);
      });
      peer->resume();
      accepted.push_back(peer);
    });
    listener.resume();
  }
  ~Doubler() {
    listener.cancel();
    queue->sync([this] {
      for (auto& c : accepted) c->cancel();
      accepted.clear();
    });
  }
};

TEST_F(Connections, AServiceNobodyServesFailsAtOnce) {
  auto client = Connection::create_mach_service("no.example.absent", nullptr, settings);
  auto events = std::make_shared<Recorder>();
  auto reply = std::make_shared<Recorder>();
  client->set_event_handler(events->handler());
  client->send_message_with_reply(kind("ask"), queue, reply->handler());
  client->resume();
  ASSERT_TRUE(events->wait(1));
  ASSERT_TRUE(reply->wait(1));
  EXPECT_EQ(error_of(events->at(0)).kind, ErrorKind::Invalid);
  EXPECT_EQ(error_of(events->at(0)).description(), "Connection invalid: no service named no.example.absent");
  EXPECT_EQ(error_of(reply->at(0)).kind, ErrorKind::Invalid);

  auto late = std::make_shared<Recorder>();
  client->send_message_with_reply(kind("ask"), queue, late->handler());
  ASSERT_TRUE(late->wait(1));
  EXPECT_EQ(error_of(late->at(0)).kind, ErrorKind::Invalid);

  for (const char* bad : {"", "..", "a/b"}) {
    auto c = Connection::create_mach_service(bad, nullptr, settings);
    auto e = std::make_shared<Recorder>();
    c->set_event_handler(e->handler());
    c->resume();
    ASSERT_TRUE(e->wait(1));
    EXPECT_EQ(error_of(e->at(0)).kind, ErrorKind::Invalid) << bad;
  }
}

TEST_F(Connections, MessagesKeepTheirOrderAndRepliesFindTheirHandlers) {
  Doubler server("no.example.doubler", queue, settings);
  auto client = Connection::create_mach_service("no.example.doubler", nullptr, settings);
  auto events = std::make_shared<Recorder>();
  auto replies = std::make_shared<Recorder>();
  client->set_event_handler(events->handler());
  client->send_message(kind("subscribe"));  // before resume: sent once connected
  client->resume();
  constexpr int asks = 200;
  // Plain messages sent at once and ones that may wait for the next send
  // keep their places among the asks alike.
  for (int i = 1; i <= asks; ++i) {
    if (i % 4 == 0) client->send_message_soon(kind("soon", i));
    else if (i % 2 == 0) client->send_message(kind("plain", i));
    else client->send_message_with_reply(kind("ask", i), queue, replies->handler());
  }
  ASSERT_TRUE(replies->wait(asks / 2));
  ASSERT_TRUE(server.received->wait(asks + 1));
  // Sent when the connection is quiet, with nothing after it: it goes out
  // once its time has passed.
  client->send_message_soon(kind("last", asks + 1));
  ASSERT_TRUE(server.received->wait(asks + 2));
  for (int i = 0; i < asks / 2; ++i) {
    const Dictionary* reply = as_dictionary(replies->at(static_cast<std::size_t>(i)));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->get_int64("n"), 2 * (2 * i + 1));
    EXPECT_EQ(reply->size(), 1u);
    EXPECT_FALSE(reply->create_reply());  // a reply cannot be answered again
  }
  const auto received = server.received->messages();
  EXPECT_EQ(as_dictionary(received[0])->get_string("kind"), "subscribe");
  for (int i = 1; i <= asks + 1; ++i) {
    const Dictionary* d = as_dictionary(received[static_cast<std::size_t>(i)]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_int64("n"), i);
    EXPECT_EQ(d->create_reply().has_value(), i % 2 == 1 && i <= asks) << "only asks can be answered";
  }
  EXPECT_EQ(events->count(), 0u);
  EXPECT_EQ(client->pid(), getpid());

  // One that may wait, sent just before the connection is cancelled, still
  // goes out ahead of the end.
  client->send_message_soon(kind("before the end", asks + 2));
  client->cancel();
  ASSERT_TRUE(events->wait(1));
  EXPECT_EQ(error_of(events->at(0)).description(), "Connection invalid");
  ASSERT_TRUE(server.received->wait(asks + 4));
  const Dictionary* before_end = as_dictionary(server.received->at(asks + 2));
  ASSERT_NE(before_end, nullptr);
  EXPECT_EQ(before_end->get_int64("n"), asks + 2);
  EXPECT_EQ(error_of(server.received->at(asks + 3)).kind, ErrorKind::Invalid);  // its peer went away
}

// A client without a target queue answers on its connection's own thread:
// the replies and plain messages its handler sends while that thread
// delivers a burst go out together, in the order they were sent, also past
// the most that wait for one write.
TEST_F(Connections, WhatAHandlerOnTheConnectionsThreadSendsKeepsItsOrder) {
  // The listener's handler shares what it uses: its final error comes on
  // the queue after the test is done.
  Listener listener("no.example.asker", queue, settings);
  auto peers = std::make_shared<Recorder>();
  auto accepted = std::make_shared<std::promise<std::shared_ptr<Connection>>>();
  auto from_client = std::make_shared<Recorder>();  // its plain messages
  listener.set_event_handler([peers, accepted, from_client](const Listener::Event& event) {
    const auto* peer = std::get_if<std::shared_ptr<Connection>>(&event);
    if (peer == nullptr) return peers->add(std::get<Error>(event));
    (*peer)->set_event_handler(from_client->handler());
    (*peer)->resume();
    accepted->set_value(*peer);
  });
  listener.resume();

  auto client = Connection::create_mach_service("no.example.asker", nullptr, settings);
  client->set_event_handler([](const Message& m) {
    const Dictionary* d = as_dictionary(m);
    if (d == nullptr) return;
    Dictionary told;
    told.set_int64("n", d->get_int64("n"));
    d->remote_connection()->send_message(told);
    auto reply = d->create_reply();
    if (!reply) return;
    reply->set_int64("n", d->get_int64("n") * 3);
    reply->set_string("word", std::string(static_cast<std::size_t>(d->get_int64("n")), 'w'));
    d->remote_connection()->send_message(*reply);
  });
  client->resume();
  client->send_message(kind("hello"));
  auto server_side = accepted->get_future();
  ASSERT_EQ(server_side.wait_for(10s), std::future_status::ready);
  const std::shared_ptr<Connection> peer = server_side.get();
  ASSERT_TRUE(from_client->wait(1));

  constexpr int kAsks = 100;  // several times the frames that wait for one write
  auto replies = std::make_shared<Recorder>();
  for (int i = 1; i <= kAsks; ++i) peer->send_message_with_reply(kind("ask", i), queue, replies->handler());
  ASSERT_TRUE(replies->wait(kAsks));
  ASSERT_TRUE(from_client->wait(kAsks + 1));
  for (int i = 1; i <= kAsks; ++i) {
    const Dictionary* reply = as_dictionary(replies->at(static_cast<std::size_t>(i - 1)));
    ASSERT_NE(reply, nullptr) << i;
    EXPECT_EQ(reply->get_int64("n"), 3 * i);
    EXPECT_EQ(reply->get_string("word"), std::string(static_cast<std::size_t>(i), 'w'));
    const Dictionary* told = as_dictionary(from_client->at(static_cast<std::size_t>(i)));
    ASSERT_NE(told, nullptr) << i;
    EXPECT_EQ(told->get_int64("n"), i);
  }
  EXPECT_EQ(peers->count(), 0u);
  client->cancel();
  peer->cancel();
}

TEST_F(Connections, ARequestWaitingWhenThePeerGoesGetsTheError) {
  auto server = std::make_unique<Listener>("no.example.silent", queue, settings);
  std::shared_ptr<Connection> peer;
  auto accepted = std::make_shared<Recorder>();
  server->set_event_handler([&](const Listener::Event& e) {
    if (std::holds_alternative<Error>(e)) return;  // the listener's end
    peer = std::get<std::shared_ptr<Connection>>(e);
    peer->set_event_handler(accepted->handler());  // never replies
    peer->resume();
  });
  server->resume();
  auto client = Connection::create_mach_service("no.example.silent", nullptr, settings);
  auto events = std::make_shared<Recorder>();
  auto reply = std::make_shared<Recorder>();
  client->set_event_handler(events->handler());
  client->resume();
  client->send_message_with_reply(kind("ask"), queue, reply->handler());
  ASSERT_TRUE(accepted->wait(1));
  queue->sync([&] { peer->cancel(); });
  ASSERT_TRUE(reply->wait(1));
  ASSERT_TRUE(events->wait(1));
  EXPECT_EQ(error_of(reply->at(0)).kind, ErrorKind::Interrupted);
  EXPECT_EQ(error_of(events->at(0)).kind, ErrorKind::Interrupted);
  ASSERT_TRUE(accepted->wait(2));
  EXPECT_EQ(error_of(accepted->at(1)).description(), "Connection invalid");
  server->cancel();
  queue->sync([&] { peer.reset(); });
}

TEST_F(Connections, AServedNameCannotBeServedTwiceButAStaleSocketIsReplaced) {
  {
    // A socket file left behind by a listener that is gone.
    const std::string stale = (settings.socket_folder / "no.example.twice").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Doubler first("no.example.twice", queue, settings);
  Doubler second("no.example.twice", queue, settings);
  ASSERT_TRUE(second.peers->wait(1));
  EXPECT_EQ(error_of(second.peers->at(0)).description(),
            "Connection invalid: the service no.example.twice is served already");
  EXPECT_EQ(first.peers->count(), 0u);

  auto client = Connection::create_mach_service("no.example.twice", nullptr, settings);
  auto reply = std::make_shared<Recorder>();
  client->resume();
  client->send_message_with_reply(kind("ask", 4), queue, reply->handler());
  ASSERT_TRUE(reply->wait(1));
  ASSERT_NE(as_dictionary(reply->at(0)), nullptr);
  EXPECT_EQ(as_dictionary(reply->at(0))->get_int64("n"), 8);
  client->cancel();
}

TEST_F(Connections, ThePeerRequirementIsCheckedBeforeAnyMessage) {
  struct Case {
    std::optional<std::string> team;  // how this test program is signed
    bool accepted;
  };
  const Case cases[] = {{"QJ3TXW8KLM", true}, {"ABCDE12345", false}, {std::nullopt, false}};
  int round = 0;
  for (const Case& c : cases) {
    std::filesystem::remove(settings.codesign.signature_store);
    if (c.team) sign("/proc/self/exe", *c.team);
    const std::string name = "no.example.guarded." + std::to_string(round++);
    Doubler server(name, queue, settings, team_requirement);
    auto client = Connection::create_mach_service(name, nullptr, settings);
    auto events = std::make_shared<Recorder>();
    auto reply = std::make_shared<Recorder>();
    client->set_event_handler(events->handler());
    client->resume();
    client->send_message(kind("subscribe"));
    client->send_message_with_reply(kind("ask", 1), queue, reply->handler());
    ASSERT_TRUE(reply->wait(1));
    ASSERT_TRUE(server.received->wait(c.accepted ? 2 : 1));
    if (c.accepted) {
      ASSERT_NE(as_dictionary(reply->at(0)), nullptr);
      EXPECT_EQ(as_dictionary(server.received->at(0))->get_string("kind"), "subscribe");
    } else {
      EXPECT_EQ(error_of(reply->at(0)).kind, ErrorKind::Interrupted) << c.team.value_or("unsigned");
      const Error& refused = error_of(server.received->at(0));
      EXPECT_EQ(refused.kind, ErrorKind::Invalid);
      EXPECT_TRUE(refused.reason.starts_with("peer refused: ")) << refused.reason;
      ASSERT_TRUE(events->wait(1));
      EXPECT_EQ(server.received->count(), 1u) << "no message of a refused peer is delivered";
    }
    client->cancel();
  }
}

TEST_F(Connections, ARequirementThatDoesNotCompileIsRefused) {
  auto c = Connection::create_mach_service("no.example.x", nullptr, settings);
  EXPECT_EQ(c->set_peer_code_signing_requirement("anchor nobody"), EINVAL);
  EXPECT_EQ(c->set_peer_code_signing_requirement(team_requirement), 0);
}

// A listener that answers no request until the test releases them.
struct Holder {
  std::shared_ptr<dispatch::SerialQueue> queue;
  std::shared_ptr<Recorder> received = std::make_shared<Recorder>();
  std::vector<std::shared_ptr<Connection>> accepted;  // on the queue only
  Listener listener;

  Holder(const std::string& name, std::shared_ptr<dispatch::SerialQueue> q, const Settings& settings)
      : queue(q), listener(name, q, settings) {
    listener.set_event_handler([this](const Listener::Event& event) {
      if (std::holds_alternative<Error>(event)) return;  // the listener's end
      const auto& peer = std::get<std::shared_ptr<Connection>>(event);
      peer->set_event_handler(received->handler());
      peer->resume();
      accepted.push_back(peer);
    });
    listener.resume();
  }
  ~Holder() {
    listener.cancel();
    queue->sync([this] {
      for (auto& c : accepted) c->cancel();
      accepted.clear();
    });
  }
  // Answers every request received so far, in order, with its "n" doubled.
  void release() {
    queue->sync([this] {
      for (const Message& m : received->messages()) {
        const Dictionary* d = as_dictionary(m);
        auto reply = d != nullptr ? d->create_reply() : std::nullopt;
        if (!reply) continue;
        reply->set_int64("n", d->get_int64("n") * 2);
        d->remote_connection()->send_message(*reply);
      }
    });
  }
};

std::int64_t doubled(const std::optional<Message>& reply) {
  const Dictionary* d = reply ? as_dictionary(*reply) : nullptr;
  return d != nullptr ? d->get_int64("n") : -1;
}

TEST_F(Connections, ThreadsWaitingForRepliesAtOnceEachGetTheirOwn) {
  // With a target queue the waiters deliver the peer's messages themselves;
  // without one they leave them, and replies to handlers, to the I/O thread.
  for (const bool queued : {true, false}) {
    const std::string name = queued ? "no.example.many.queued" : "no.example.many";
    Doubler server(name, queue, settings);
    *server.tells = true;
    auto client = Connection::create_mach_service(name, queued ? queue : nullptr, settings);
    auto events = std::make_shared<Recorder>();
    auto handled = std::make_shared<Recorder>();
    client->set_event_handler(events->handler());
    client->resume();
    constexpr int threads = 12;
    constexpr int asks = 40;
    std::vector<std::thread> askers;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < threads; ++t) {
      askers.emplace_back([&, t] {
        for (int i = 0; i < asks; ++i) {
          const std::int64_t n = t * 1000 + i;
          // Every third thread also asks with a handler between its waits.
          if (t % 3 == 0) client->send_message_with_reply(kind("ask", -n - 1), nullptr, handled->handler());
          const auto reply = client->send_message_with_reply_sync(kind("ask", n), *dispatch::system_clock(),
                                                                  dispatch::system_clock()->now() + 20s);
          if (doubled(reply) != 2 * n) ++wrong;
        }
      });
    }
    for (auto& a : askers) a.join();
    EXPECT_EQ(wrong, 0) << (queued ? "queued" : "on the I/O thread");
    constexpr std::size_t handlers = (threads + 2) / 3 * asks;
    constexpr std::size_t total = threads * asks + handlers;
    ASSERT_TRUE(handled->wait(handlers));
    ASSERT_TRUE(events->wait(total));
    ASSERT_TRUE(server.received->wait(total));
    // The peer's messages come in the order it sent them: that of the requests it received.
    for (std::size_t i = 0; i < total; ++i) {
      EXPECT_EQ(as_dictionary(events->at(i))->get_int64("n"), as_dictionary(server.received->at(i))->get_int64("n"))
          << i;
    }
    for (const Message& m : handled->messages()) EXPECT_LT(doubled(m), 0);
    client->cancel();
  }
}

TEST_F(Connections, MessagesThatMayWaitGoOutWithOtherThreadsAsksInTheirOwnOrder) {
  // One thread sends messages that may wait while others wait for replies:
  // the asks' writes take the waiting frames along, and the last ones go
  // out on their own. Every thread's frames come in the order it sent them.
  Doubler server("no.example.soon", queue, settings);
  auto client = Connection::create_mach_service("no.example.soon", queue, settings);
  client->resume();
  constexpr int kAskers = 3;
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  threads.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) client->send_message_soon(kind("soon", i));
  });
  for (int t = 1; t <= kAskers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::int64_t n = t * 1000 + i;
        const auto reply = client->send_message_with_reply_sync(kind("ask", n), *dispatch::system_clock(),
                                                                dispatch::system_clock()->now() + 20s);
        if (doubled(reply) != 2 * n) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  constexpr std::size_t total = (kAskers + 1) * kEach;
  ASSERT_TRUE(server.received->wait(total));
  std::map<std::int64_t, std::int64_t> next;  // by sending thread: the next "n" it should send
  for (const Message& m : server.received->messages()) {
    const Dictionary* d = as_dictionary(m);
    ASSERT_NE(d, nullptr);
    const std::int64_t n = d->get_int64("n");
    std::int64_t& expected = next[n / 1000];
    EXPECT_EQ(n % 1000, expected) << d->get_string("kind").value_or("");
    expected = n % 1000 + 1;
  }
  for (const auto& [thread, count] : next) EXPECT_EQ(count, kEach) << thread;
  client->cancel();
}

// The far end of a service, speaking the frames by hand on a socket the
// test reads and writes itself.
struct RawPeer {
  int server = -1;
  int fd = -1;
  std::vector<std::uint8_t> bytes;
  std::size_t start = 0;

  RawPeer(const Settings& settings, const std::string& name) {
    const std::string path = (settings.socket_folder / name).string();
    server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(server, 1), 0);
  }
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
    ::close(server);
  }
  bool accept() {
    fd = ::accept(server, nullptr, nullptr);
    return fd >= 0;
  }
  // The next whole frame the connection sent, waiting for its bytes.
  std::expected<wire::Decoded, std::string> next() {
    while (true) {
      if (bytes.size() - start >= 4) {
        const std::uint32_t length = std::uint32_t{bytes[start]} | std::uint32_t{bytes[start + 1]} << 8 |
                                     std::uint32_t{bytes[start + 2]} << 16 | std::uint32_t{bytes[start + 3]} << 24;
        if (bytes.size() - start - 4 >= length) {
          auto frame = wire::decode(std::span(bytes).subspan(start + 4, length));
          start += 4 + length;
          return frame;
        }
      }
      std::uint8_t chunk[1 << 16];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return std::unexpected("the connection sent nothing more");
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  }
  bool write(const std::vector<std::uint8_t>& frames) {
    return ::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frames.size());
  }
};

TEST_F(Connections, FramesSentFromManyThreadsBehindAFullSocketKeepEachThreadsOrder) {
  // The peer reads nothing at first: the socket fills, and the frames of
  // every sending thread queue behind each other while the I/O thread
  // writes them out as the peer starts reading.
  RawPeer peer(settings, "no.example.slow");
  auto client = Connection::create_mach_service("no.example.slow", queue, settings);
  client->resume();
  ASSERT_TRUE(peer.accept());

  constexpr int threads = 4;
  constexpr int frames = 150;
  const std::vector<std::uint8_t> filler(4096, 7);
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < frames; ++i) {
        Dictionary d = kind("sent", t * 1000 + i);
        d.set_data("filler", filler);
        client->send_message(d);
      }
    });
  }
  std::this_thread::sleep_for(20ms);  // not needed for the result; lets the socket fill first
  std::vector<int> next(threads, 0);
  for (int read = 0; read < threads * frames; ++read) {
    auto frame = peer.next();
    ASSERT_TRUE(frame) << frame.error() << " after " << read << " frames";
    const std::int64_t n = frame->dictionary.get_int64("n");
    ASSERT_EQ(frame->dictionary.get_data("filler")->size(), filler.size());
    // Each thread's frames come whole and in the order it sent them.
    EXPECT_EQ(n % 1000, next[static_cast<std::size_t>(n / 1000)]++) << "thread " << n / 1000;
  }
  for (auto& s : senders) s.join();
  client->cancel();
}

// The sockets this process holds open, by inode number (which, unlike a
// descriptor's number, no other socket takes while one is open).
std::set<ino_t> open_sockets() {
  std::set<ino_t> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) sockets.insert(st.st_ino);
  }
  return sockets;
}

ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST_F(Connections, AConnectionThatEndsWhileThreadsWriteClosesItsSocketOnceTheyAreDone) {
  // Threads keep sending into a socket the peer does not read while the
  // connection ends: the one writing at that moment writes without any of
  // the connection's locks, and the socket must be closed once it is done
  // (with the connection still held), not under it nor never.
  struct Case {
    const char* name;
    bool peer_ends;  // else the client cancels
  };
  for (const Case& c : {Case{"no.example.hangs.up", true}, Case{"no.example.cancels", false}}) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_unique<RawPeer>(settings, c.name);
    const std::set<ino_t> before = open_sockets();
    auto client = Connection::create_mach_service(c.name, queue, settings);
    auto events = std::make_shared<Recorder>();
    client->set_event_handler(events->handler());
    client->resume();
    ASSERT_TRUE(peer->accept());
    // Only the sockets this case makes are looked at: those of connections
    // an earlier test cancelled may still be closing on their own threads.
    std::set<ino_t> made;
    std::ranges::set_difference(open_sockets(), before, std::inserter(made, made.end()));
    const ino_t accepted = inode_of(peer->fd);
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(made.erase(accepted), 1u);
    const ino_t ours = *made.begin();

    std::atomic<bool> stop = false;
    const std::vector<std::uint8_t> filler(4096, 7);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; !stop; ++i) {
          Dictionary d = kind("sent", t * 1000000 + i);
          d.set_data("filler", filler);
          client->send_message(d);
        }
      });
    }
    std::this_thread::sleep_for(20ms);  // not needed for the result; lets the socket fill first
    if (c.peer_ends) {
      ::close(peer->fd);
      peer->fd = -1;
    } else {
      client->cancel();
    }
    ASSERT_TRUE(events->wait(1));
    ASSERT_NE(as_error(events->at(0)), nullptr);
    stop = true;
    for (auto& s : senders) s.join();
    // Ours is closed, and no other socket with it: the peer's end of a
    // cancelled connection, and the listening socket, are still open.
    const std::set<ino_t> now = open_sockets();
    EXPECT_FALSE(now.contains(ours));
    EXPECT_EQ(now.contains(accepted), !c.peer_ends);
    EXPECT_TRUE(now.contains(inode_of(peer->server)));
    client->cancel();
  }
}

TEST_F(Connections, AWaiterWhoseReplyCameBeforeAFrameForTheIOThreadLeavesTheRestToIt) {
  // Without a target queue a message's handler runs on the I/O thread. The
  // reading waiter meets one right after its own reply, with the next
  // waiter's reply behind it in the same read: that read must go back to
  // the I/O thread, or the second waiter polls a socket with nothing more
  // to come while its reply sits unread.
  RawPeer peer(settings, "no.example.raw");
  auto client = Connection::create_mach_service("no.example.raw", nullptr, settings);
  auto events = std::make_shared<Recorder>();
  client->set_event_handler(events->handler());
  client->resume();
  ASSERT_TRUE(peer.accept());
  const auto ask = [&](std::int64_t n) {
    return std::async(std::launch::async, [&, n] {
      return client->send_message_with_reply_sync(kind("ask", n), *dispatch::system_clock(),
                                                  dispatch::system_clock()->now() + 10s);
    });
  };
  const auto reply_to = [](const wire::Decoded& request) {
    Dictionary d;
    d.set_int64("n", request.dictionary.get_int64("n") * 2);
    return wire::encode(wire::Frame::Reply, request.id, d);
  };
  // A first round trip: by its end the peer is checked, and a waiter that
  // comes while nobody reads takes the reading at once.
  auto warm = ask(1);
  auto first = peer.next();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(peer.write(reply_to(*first)));
  EXPECT_EQ(doubled(warm.get()), 2);

  auto leading = ask(2);
  auto a = peer.next();
  ASSERT_TRUE(a) << a.error();
  auto waiting = ask(3);
  auto b = peer.next();
  ASSERT_TRUE(b) << b.error();
  std::vector<std::uint8_t> frames = reply_to(*a);
  const std::vector<std::uint8_t> told = wire::encode(wire::Frame::Message, 0, kind("told", 7));
  frames.insert(frames.end(), told.begin(), told.end());
  const std::vector<std::uint8_t> second = reply_to(*b);
  frames.insert(frames.end(), second.begin(), second.end());
  ASSERT_TRUE(peer.write(frames));

  EXPECT_EQ(doubled(leading.get()), 4);
  EXPECT_EQ(doubled(waiting.get()), 6);
  ASSERT_TRUE(events->wait(1));
  EXPECT_EQ(as_dictionary(events->at(0))->get_int64("n"), 7);
  client->cancel();
}

TEST_F(Connections, AReplyAfterItsWaitRanOutIsDroppedAndTheNextIsDelivered) {
  Holder server("no.example.held", queue, settings);
  auto clock = std::make_shared<dispatch::ManualClock>();
  auto client = Connection::create_mach_service("no.example.held", queue, settings);
  client->resume();
  // One waiter reads the socket itself, in poll(), the others sleep until
  // it hands them their replies: the clock's move must wake each of them.
  constexpr int kLate = 3;
  std::vector<std::future<std::optional<Message>>> late;
  for (int i = 1; i <= kLate; ++i) {
    late.push_back(std::async(std::launch::async, [&, i] {
      return client->send_message_with_reply_sync(kind("ask", i), *clock, clock->now() + 50ms);
    }));
  }
  ASSERT_TRUE(server.received->wait(kLate));
  for (auto& l : late) {
    while (l.wait_for(1ms) != std::future_status::ready) clock->advance(10ms);
    EXPECT_FALSE(l.get());
  }

  // No thread waits now: the I/O thread reads the replies, the late ones
  // finding nothing to answer.
  auto reply = std::make_shared<Recorder>();
  client->send_message_with_reply(kind("ask", 10), queue, reply->handler());
  ASSERT_TRUE(server.received->wait(kLate + 1));
  server.release();
  ASSERT_TRUE(reply->wait(1));
  EXPECT_EQ(doubled(reply->at(0)), 20);
  EXPECT_EQ(reply->count(), 1u);

  // And a waiter after that reads again.
  auto next = std::async(std::launch::async, [&] {
    return client->send_message_with_reply_sync(kind("ask", 11), *clock, clock->now() + 50ms);
  });
  ASSERT_TRUE(server.received->wait(kLate + 2));
  server.release();
  EXPECT_EQ(doubled(next.get()), 22);
  client->cancel();
}

TEST_F(Connections, AnEndWhileThreadsWaitWakesEachWithTheError) {
  struct Case {
    const char* name;
    bool peer_ends;  // else the client cancels
    ErrorKind kind;
  };
  for (const Case& c : {Case{"no.example.gone", true, ErrorKind::Interrupted},
                        Case{"no.example.cancelled", false, ErrorKind::Invalid}}) {
    auto server = std::make_unique<Holder>(c.name, queue, settings);
    auto client = Connection::create_mach_service(c.name, queue, settings);
    client->resume();
    auto clock = std::make_shared<dispatch::ManualClock>();
    std::vector<std::future<std::optional<Message>>> waits;
    for (int i = 0; i < 6; ++i) {
      waits.push_back(std::async(std::launch::async, [&, i] {
        return client->send_message_with_reply_sync(kind("ask", i), *clock, clock->now() + 1h);
      }));
    }
    ASSERT_TRUE(server->received->wait(6));
    if (c.peer_ends) server.reset();
    else client->cancel();
    for (auto& w : waits) {
      const auto reply = w.get();
      ASSERT_TRUE(reply) << c.name;
      ASSERT_NE(as_error(*reply), nullptr) << c.name;
      EXPECT_EQ(as_error(*reply)->kind, c.kind) << c.name;
    }
    // Once ended, a wait gives the error at once.
    const auto after = client->send_message_with_reply_sync(kind("ask", 9), *clock, clock->now() + 1h);
    ASSERT_TRUE(after && as_error(*after));
    EXPECT_EQ(as_error(*after)->kind, c.kind);
    client->cancel();
  }
}

}  // namespace
}  // namespace sorvanel_platform::xpc
