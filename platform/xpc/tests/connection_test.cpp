#include "platform/xpc/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/xpc/tests/xpc_fixture.h"

namespace sorvanel_platform::xpc {
namespace {

using Connections = XpcFixture;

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
// what its peers send. The recorders are shared with the peers' handlers,
// which may still see their final error after the listener is gone.
struct Doubler {
  std::shared_ptr<dispatch::SerialQueue> queue;
  std::optional<std::string> requirement;
  std::shared_ptr<Recorder> peers = std::make_shared<Recorder>();     // listener errors
  std::shared_ptr<Recorder> received = std::make_shared<Recorder>();  // what every peer sent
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
      peer->set_event_handler([received = received](const Message& m) {
        if (const Dictionary* d = as_dictionary(m)) {
          if (auto reply = d->create_reply()) {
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
  for (int i = 1; i <= asks; ++i) {
    if (i % 2 == 0) client->send_message(kind("plain", i));
    else client->send_message_with_reply(kind("ask", i), queue, replies->handler());
  }
  ASSERT_TRUE(replies->wait(asks / 2));
  ASSERT_TRUE(server.received->wait(asks + 1));
  for (int i = 0; i < asks / 2; ++i) {
    const Dictionary* reply = as_dictionary(replies->at(static_cast<std::size_t>(i)));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->get_int64("n"), 2 * (2 * i + 1));
    EXPECT_EQ(reply->size(), 1u);
    EXPECT_FALSE(reply->create_reply());  // a reply cannot be answered again
  }
  const auto received = server.received->messages();
  EXPECT_EQ(as_dictionary(received[0])->get_string("kind"), "subscribe");
  for (int i = 1; i <= asks; ++i) {
    const Dictionary* d = as_dictionary(received[static_cast<std::size_t>(i)]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_int64("n"), i);
    EXPECT_EQ(d->create_reply().has_value(), i % 2 == 1) << "only asks can be answered";
  }
  EXPECT_EQ(events->count(), 0u);
  EXPECT_EQ(client->pid(), getpid());

  client->cancel();
  ASSERT_TRUE(events->wait(1));
  EXPECT_EQ(error_of(events->at(0)).description(), "Connection invalid");
  ASSERT_TRUE(server.received->wait(asks + 2));
  EXPECT_EQ(error_of(server.received->at(asks + 1)).kind, ErrorKind::Invalid);  // its peer went away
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

}  // namespace
}  // namespace sorvanel_platform::xpc
