/*
 * Checks how messages from the extension become records, and how verdicts and subscriptions behave
 * over a connection. The decoding tests build dictionaries by hand and run them through
 * decode_extension_event with a made-up identity lookup. Two connection tests play the extension
 * themselves: a Listener on a serial queue collects what the agent side sends through a private
 * socket folder. Its handlers run apart from the test body, so the body waits on semaphores before
 * it looks at the results. Two more subscribe to a name that nobody serves, to see the failure and
 * the release.
 */
#include "agent/xpc_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/tests/temp_dir.h"
#include "platform/dispatch/semaphore.h"

namespace sorvanel_agent::xpc {
namespace {

namespace ev = sorvanel_core::event;
using pxpc::Dictionary;

// IdsAndMalformedEvents also gives this id in lower case without dashes and expects both spellings
// to decode to one flow id.
const std::string kId = "0123ABCD-4567-89EF-0123-456789ABCDEF";

// Feeds dictionaries to the decoder and hands back either the records or the error text. The
// identity lookup names a program after byte 20 of its token, so a path such as /bin/token77 in a
// record proves which token was looked up.
struct Decoding : ::testing::Test {
  std::shared_ptr<identity::SignatureChecks> checks = std::make_shared<identity::SignatureChecks>(
      [](const identity::Token& t) {
        identity::Identity id;
        id.key.path = "/bin/token" + std::to_string(t[20]);
        return id;
      });

  static Dictionary event(const char* kind, std::string id = kId) {
    Dictionary d;
    d.set_string("kind", kind);
    d.set_string("id", id);
    d.set_uint64("time_ms", 1'700'000'000'000);
    d.set_int64("protocol", 6);
    return d;
  }
  // On a decoding error this records a failure and returns an empty list; a later at(0) then
  // throws, which fails the test instead of reading past the end.
  std::vector<Decoded> decode(const Dictionary& d) {
    auto r = decode_extension_event(d, *checks);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : std::vector<Decoded>{};
  }
  std::string error(const Dictionary& d) {
    auto r = decode_extension_event(d, *checks);
    return r ? "(decoded)" : r.error();
  }
  static const FlowRecord& flow(const std::vector<Decoded>& v, std::size_t i = 0) {
    return std::get<FlowRecord>(v.at(i));
  }
};

TEST_F(Decoding, FlowFields) {
  Dictionary d = event("flow_new");
  d.set_bool("peeked", true);
  std::vector<std::uint8_t> token(32, 0);
  token[20] = 77;
  d.set_data("audit_token", token);
  const std::uint8_t v4[] = {10, 0, 0, 9};
  d.set_data("remote_addr", v4);
  d.set_uint64("remote_port", 443);
  d.set_string("hostname", "example.com");
  d.set_string("direction", "out");
  auto out = decode(d);
  ASSERT_EQ(out.size(), 1u);
  const FlowRecord& f = flow(out);
  EXPECT_TRUE(std::get<NameState::New>(f.name.state).peeked);
  EXPECT_EQ(f.flow.app.path, "/bin/token77");
  EXPECT_EQ(f.flow.pid, 77);
  EXPECT_EQ(f.flow.remote, sorvanel_core::net::IpAddr::parse("10.0.0.9"));
  EXPECT_EQ(f.flow.port, 443);
  EXPECT_EQ(f.flow.host, "example.com");
  EXPECT_EQ(f.flow.direction, ev::Direction::Outbound);
  EXPECT_EQ(f.flow.time, ev::Timestamp{1'700'000'000'000});

  // Odd values: no port, no address, direction Any, a pid without identity.
  d.set_uint64("remote_port", 65536);
  // Eight bytes are neither an IPv4 address (4) nor an IPv6 one (16). The port set just before is
  // one more than the largest, 65535.
  const std::uint8_t eight[8] = {};
  d.set_data("remote_addr", eight);
  d.set_string("direction", "OUT");
  // The first 24 of the 32 bytes still hold the pid at byte 20, but are no longer a whole token,
  // so no program path is found.
  d.set_data("audit_token", std::span(token).first(24));
  // `f` refers into the old list and must not be used after this assignment, so the checks below
  // call flow(out) anew.
  out = decode(d);
  EXPECT_FALSE(flow(out).flow.port);
  EXPECT_FALSE(flow(out).flow.remote);
  EXPECT_EQ(flow(out).flow.direction, ev::Direction::Any);
  EXPECT_EQ(flow(out).flow.pid, 77);
  EXPECT_FALSE(flow(out).flow.app.path);
}

TEST_F(Decoding, IdsAndMalformedEvents) {
  const auto a = decode(event("no_name"));
  const auto b = decode(event("no_name", "0123abcd456789ef0123456789abcdef"));
  EXPECT_EQ(flow(a).flow.id, flow(b).flow.id);
  EXPECT_TRUE(std::holds_alternative<NameState::NoName>(flow(a).name.state));

  Dictionary no_kind = event("x");
  // Replaces the string by a number: a `kind` of the wrong type reads as absent, so the error says
  // None and not the value.
  no_kind.set_int64("kind", 3);
  EXPECT_EQ(error(no_kind), "unknown kind None");
  EXPECT_EQ(error(event("flow_nuevo")), "unknown kind Some(\"flow_nuevo\")");
  Dictionary no_id;
  no_id.set_string("kind", "flow_new");
  EXPECT_EQ(error(no_id), "missing `id`");
  Dictionary no_protocol = event("flow_new");
  Dictionary stripped;
  for (const auto& [key, value] : no_protocol.values()) {
    // Copies each field as a string. The number in time_ms comes out as an empty string, so it is
    // set again as an unsigned number below, and only `protocol` is missing.
    if (key != "protocol") stripped.set_string(key, no_protocol.get_string(key).value_or(""));
  }
  stripped.set_uint64("time_ms", 5);
  EXPECT_EQ(error(stripped), "missing `protocol`");
  // A signed number where an unsigned one belongs is a malformed event.
  for (const auto& [key, kind] : {std::pair{"time_ms", "no_name"}, {"remote_port", "flow_new"},
                                  {"bytes_in", "flow_stats"}, {"bytes_out", "flow_closed"}}) {
    Dictionary d = event(kind);
    d.set_int64(key, 12);
    EXPECT_EQ(error(d), "bad `" + std::string(key) + "`");
  }
}

TEST_F(Decoding, StatsDnsTlsAndQuic) {
  Dictionary stats;
  stats.set_string("kind", "flow_stats");
  stats.set_string("id", kId);
  stats.set_uint64("time_ms", 9);
  stats.set_uint64("bytes_in", 100);
  auto out = decode(stats);
  const auto& s = std::get<ev::Stats>(std::get<ev::Event>(out.at(0)));
  EXPECT_EQ(s.bytes_in, 100u);
  EXPECT_EQ(s.bytes_out, 0u);
  EXPECT_FALSE(s.flow);
  stats.set_int64("protocol", 17);
  out = decode(stats);
  EXPECT_TRUE(std::get<ev::Stats>(std::get<ev::Event>(out.at(0))).flow);

  Dictionary dns = event("dns_response");
  out = decode(dns);
  EXPECT_TRUE(std::get<ev::Dns>(std::get<ev::Event>(out.at(0))).answers.empty());

  // A record that announces more bytes than arrived: no name, not an error.
  Dictionary tls = event("tls_hello");
  // The five header bytes announce 0x0100 = 256 bytes, and only 3 follow.
  const std::uint8_t short_record[] = {22, 3, 1, 0x01, 0x00, 1, 0, 0};
  tls.set_data("payload", short_record);
  out = decode(tls);
  EXPECT_TRUE(std::holds_alternative<NameState::NoName>(flow(out).name.state));

  // QUIC datagrams that give nothing: no records at all.
  Dictionary quic = event("quic_datagrams");
  const std::uint8_t junk[] = {0x40, 1, 2, 3};
  quic.set_data("payload", junk);
  EXPECT_TRUE(decode(quic).empty());
  EXPECT_TRUE(decode(event("quic_datagrams")).empty());  // no payload
  // Without flow fields too: the flow is read only for what the payload yields.
  Dictionary bare;
  // `bare` has no protocol, so building a flow from it fails. An empty result therefore shows that
  // the decoder did not try to.
  bare.set_string("kind", "quic_datagrams");
  bare.set_string("id", kId);
  bare.set_uint64("time_ms", 9);
  EXPECT_TRUE(decode(bare).empty());
  bare.set_data("payload", junk);
  EXPECT_TRUE(decode(bare).empty());
  bare.set_bool("first", true);  // a first datagram with nothing to read: no name for the flow
  // With `first` set there is a flow to report even without a name, so the flow fields are read
  // and the missing protocol shows.
  EXPECT_EQ(error(bare), "missing `protocol`");
}

TEST(TlsRecord, ServerNameNeedsAWholeHandshakeRecord) {
  EXPECT_FALSE(tls_record_server_name({}));
  const std::uint8_t not_handshake[] = {23, 3, 1, 0, 0};
  EXPECT_FALSE(tls_record_server_name(not_handshake));
  const std::uint8_t four[] = {22, 3, 1, 0};
  EXPECT_FALSE(tls_record_server_name(four));
}

// A private socket folder, signature store and process table in `dir`.
pxpc::Settings private_settings(const sorvanel_core::testing::TempDir& dir) {
  // The settings hold paths below `dir`, so the TempDir must outlive whatever uses them. The mode
  // is set separately because create_directory leaves it to the umask.
  pxpc::Settings settings;
  settings.socket_folder = dir / "xpc";
  settings.codesign = {dir / "signatures.json", dir / "processes.json"};
  std::filesystem::create_directory(settings.socket_folder);
  ::chmod(settings.socket_folder.c_str(), 0700);
  return settings;
}

// Of the four calls to send_late_verdict only the one with Deny may reach the listener: one comes
// before the subscription, one carries Ask and one comes after the release.
TEST(LateVerdict, GoesOutOnlyWhileSubscribedAndNotForAsk) {
  sorvanel_core::testing::TempDir dir;
  const pxpc::Settings settings = private_settings(dir);

  auto queue = std::make_shared<sorvanel_platform::dispatch::SerialQueue>("test.extension");
  std::mutex mutex;
  std::vector<std::string> received;
  sorvanel_platform::dispatch::Semaphore arrived;
  std::vector<std::shared_ptr<pxpc::Connection>> peers;
  pxpc::Listener listener("test.events", queue, settings);
  listener.set_event_handler([&](const pxpc::Listener::Event& e) {
    const auto* peer = std::get_if<std::shared_ptr<pxpc::Connection>>(&e);
    if (!peer) return;
    (*peer)->set_event_handler([&](const pxpc::Message& m) {
      if (const auto* d = pxpc::as_dictionary(m)) {
        std::lock_guard lock(mutex);
        // Missing fields become empty strings, so the subscribe message, with neither id nor
        // verdict, is stored as "subscribe" and two spaces.
        received.push_back(std::string(d->get_string("kind").value_or("")) + " " +
                           std::string(d->get_string("id").value_or("")) + " " +
                           std::string(d->get_string("verdict").value_or("")));
        arrived.signal();
      }
    });
    (*peer)->resume();
    peers.push_back(*peer);
  });
  listener.resume();

  auto link = std::make_shared<ExtensionLink>();
  ev::FlowUuid id{};
  id.bytes[0] = 0xab;
  id.bytes[15] = 0x01;
  send_late_verdict(*link, id, sorvanel_core::rules::types::Action::Allow);  // no subscription: dropped
  auto [tx, rx] = ErrorChannel::open();
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto ctx = std::make_shared<EventContext>(EventContext{std::move(store_tx), std::make_shared<SharedStatus>(),
                                                         nullptr, AskerHandle{}});
  {
    auto checks = std::make_shared<identity::SignatureChecks>([](const identity::Token&) { return identity::Identity{}; });
    Subscription sub = subscribe_to_extension("test.events", link, checks, std::move(tx), ctx, settings);
    // Ask goes out before Deny, so a message sent for it by mistake would take the place of the
    // verdict expected second in `received`.
    send_late_verdict(*link, id, sorvanel_core::rules::types::Action::Ask);  // nothing for Ask
    send_late_verdict(*link, id, sorvanel_core::rules::types::Action::Deny);
    ASSERT_TRUE(arrived.wait_for(std::chrono::seconds(10)));
    ASSERT_TRUE(arrived.wait_for(std::chrono::seconds(10)));
  }
  send_late_verdict(*link, id, sorvanel_core::rules::types::Action::Allow);  // released: dropped
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, (std::vector<std::string>{"subscribe  ", "verdict AB000000-0000-0000-0000-000000000001 block"}));
  queue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
}

// An event can wait behind an earlier one of the same program, whose lookup is still running, or
// behind an earlier one of the same flow. The test blocks the lookup of token 1, sends four events
// and compares the order of the replies before and after the release.
TEST(Subscribe, AProgramLookedUpForTheFirstTimeHoldsUpOnlyItsOwnEvents) {
  sorvanel_core::testing::TempDir dir;
  const pxpc::Settings settings = private_settings(dir);
  auto queue = std::make_shared<sorvanel_platform::dispatch::SerialQueue>("test.extension");
  sorvanel_platform::dispatch::Semaphore subscribed;
  // The listener's end of the connection that the subscription opens; the test sends its events
  // through it. The handler sets it before it signals `subscribed`, and the test body uses it only
  // after waiting for that signal.
  std::shared_ptr<pxpc::Connection> agent;
  pxpc::Listener listener("test.events", queue, settings);
  listener.set_event_handler([&](const pxpc::Listener::Event& e) {
    const auto* peer = std::get_if<std::shared_ptr<pxpc::Connection>>(&e);
    if (!peer) return;
    (*peer)->set_event_handler([&, weak = std::weak_ptr(*peer)](const pxpc::Message& m) {
      // Only the first dictionary sets `agent`. The handler holds its own connection weakly, since
      // a strong pointer there could keep the connection alive through itself.
      if (pxpc::as_dictionary(m) != nullptr && !agent) {
        agent = weak.lock();
        subscribed.signal();
      }
    });
    (*peer)->resume();
  });
  listener.resume();

  // Token 1 is slow to look up until released; token 2 is known already.
  sorvanel_platform::dispatch::Semaphore release;
  auto checks = std::make_shared<identity::SignatureChecks>([&](const identity::Token& t) {
    // The limit lets the lookup end even when the test fails before it signals `release`, so the
    // teardown is not held up for good.
    if (t[20] == 1) release.wait_for(std::chrono::seconds(10));
    identity::Identity id;
    id.key.path = "/bin/token" + std::to_string(t[20]);
    return id;
  });
  auto token = [](std::uint8_t n) {
    std::vector<std::uint8_t> t(32, 0);
    t[20] = n;
    return t;
  };
  (void)checks->identity(token(2));

  auto [tx, rx] = ErrorChannel::open();
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto ctx = std::make_shared<EventContext>(EventContext{std::move(store_tx), std::make_shared<SharedStatus>(),
                                                         nullptr, AskerHandle{}});
  auto link = std::make_shared<ExtensionLink>();
  {
    Subscription sub = subscribe_to_extension("test.events", link, checks, std::move(tx), ctx, settings);
    ASSERT_TRUE(subscribed.wait_for(std::chrono::seconds(10)));
    std::mutex mutex;
    std::vector<std::string> replies;
    sorvanel_platform::dispatch::Semaphore replied;
    // Sends one event and notes its flow id when the reply comes. Replies are listed by flow, not
    // by program, which is why `slow` appears twice in the final list.
    auto ask = [&](const std::string& id, std::uint8_t program) {
      Dictionary stats;
      stats.set_string("kind", "flow_stats");
      stats.set_string("id", id);
      stats.set_uint64("time_ms", 9);
      stats.set_int64("protocol", 6);
      stats.set_data("audit_token", token(program));
      agent->send_message_with_reply(stats, nullptr, [&, id](const pxpc::Message& m) {
        if (pxpc::as_dictionary(m) == nullptr) return;
        std::lock_guard lock(mutex);
        replies.push_back(id);
        replied.signal();
      });
    };
    const std::string slow = "0123ABCD-4567-89EF-0123-000000000001";
    const std::string fast = "0123ABCD-4567-89EF-0123-000000000002";
    const std::string after = "0123ABCD-4567-89EF-0123-000000000003";
    ask(slow, 1);
    ask(fast, 2);
    ask(after, 1);  // the same program as the first: waits behind it
    ask(slow, 2);   // the same flow as the first: waits behind it
    ASSERT_TRUE(replied.wait_for(std::chrono::seconds(10)));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(replies, std::vector<std::string>{fast});
    }
    // One signal is given for two events of token 1, so the test counts on the first result being
    // kept: a second lookup would sit in `release` until its 10 s ran out.
    release.signal();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(replied.wait_for(std::chrono::seconds(10)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies, (std::vector<std::string>{fast, slow, after, slow}));
  }
  queue->sync([&] {
    if (agent) agent->cancel();
    agent.reset();
  });
}

TEST(Subscribe, AMissingServiceReportsAnError) {
  sorvanel_core::testing::TempDir dir;
  const pxpc::Settings settings = private_settings(dir);
  auto [tx, rx] = ErrorChannel::open();
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto ctx = std::make_shared<EventContext>(EventContext{std::move(store_tx), std::make_shared<SharedStatus>(),
                                                         nullptr, AskerHandle{}});
  auto checks = std::make_shared<identity::SignatureChecks>([](const identity::Token&) { return identity::Identity{}; });
  auto link = std::make_shared<ExtensionLink>();
  // Subscribing returns normally even though nobody serves the name; the failure arrives later, as
  // text in the error channel.
  Subscription sub = subscribe_to_extension("nobody.serves.this", link, checks, std::move(tx), ctx, settings);
  auto text = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("invalid"), std::string::npos) << *text;
}

TEST(Subscribe, ReleasingASubscriptionTellsTheAskerItsFlowsAreGone) {
  sorvanel_core::testing::TempDir dir;
  const pxpc::Settings settings = private_settings(dir);
  auto [tx, rx] = ErrorChannel::open();
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto [inbox_tx, inbox_rx] = asker::Inbox::open();
  auto ctx = std::make_shared<EventContext>(EventContext{std::move(store_tx), std::make_shared<SharedStatus>(),
                                                         nullptr, AskerHandle(std::move(inbox_tx))});
  auto checks = std::make_shared<identity::SignatureChecks>([](const identity::Token&) { return identity::Identity{}; });
  auto link = std::make_shared<ExtensionLink>();
  {
    Subscription sub = subscribe_to_extension("nobody.serves.this", link, checks, std::move(tx), ctx, settings);
    // Waiting for the error first separates two things: the failed connection has been reported
    // and has put nothing in the inbox, so the message read later comes from the release.
    ASSERT_TRUE(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_FALSE(inbox_rx.try_recv());
  }
  // try_recv does not wait, so the message must be in the inbox by the time the destructor of
  // `sub` has returned.
  auto told = inbox_rx.try_recv();
  ASSERT_TRUE(told);
  EXPECT_TRUE(std::holds_alternative<asker::message::LinkLost>(*told));
  EXPECT_FALSE(inbox_rx.try_recv());
}

}  // namespace
}  // namespace sorvanel_agent::xpc
