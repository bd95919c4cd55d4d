// Connections between this test and a second process (xpc_test_peer).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/codesign/signing.h"
#include "platform/testing/child_process.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/tests/xpc_fixture.h"

namespace sorvanel_platform::xpc {
namespace {

using TwoProcesses = XpcFixture;

// The peer answers kind "ask" with twice `n`, and leaves "hold" unanswered, so that request is
// still waiting when the peer is killed.
Dictionary ask(std::int64_t n, std::string_view kind = "ask") {
  Dictionary d;
  d.set_string("kind", kind);
  d.set_int64("n", n);
  return d;
}

TEST_F(TwoProcesses, RepliesComeBackAndThePeersDeathEndsWhatWaits) {
  testing::ChildProcess server(XPC_TEST_PEER, {"serve", "no.example.echo"}, child_environment());
  // Waits for the peer's own word that it is serving before the client sends to the name.
  ASSERT_EQ(server.read_line(), "ready");

  auto client = Connection::create_mach_service("no.example.echo", nullptr, settings);
  auto events = std::make_shared<Recorder>();
  auto replies = std::make_shared<Recorder>();
  auto held = std::make_shared<Recorder>();
  client->set_event_handler(events->handler());
  client->resume();
  // All 50 requests go out without waiting in between. Replies must come back in sending order:
  // index 0 carries 2 and index 49 carries 100.
  for (int i = 1; i <= 50; ++i) client->send_message_with_reply(ask(i), queue, replies->handler());
  ASSERT_TRUE(replies->wait(50));
  for (int i = 0; i < 50; ++i) {
    const Dictionary* reply = as_dictionary(replies->at(static_cast<std::size_t>(i)));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->get_int64("n"), 2 * (i + 1));
  }
  EXPECT_EQ(client->pid(), server.pid());

  // The held request has its own recorder, so the count of 51 below can only be reached by the
  // reply to the request after it.
  client->send_message_with_reply(ask(0, "hold"), queue, held->handler());
  client->send_message_with_reply(ask(7), queue, replies->handler());
  ASSERT_TRUE(replies->wait(51));  // the held request was delivered before this one
  server.kill();
  server.wait();
  ASSERT_TRUE(held->wait(1));
  ASSERT_TRUE(events->wait(1));
  EXPECT_EQ(as_error(held->at(0))->kind, ErrorKind::Interrupted);
  EXPECT_EQ(as_error(events->at(0))->kind, ErrorKind::Interrupted);
  // The peer's death is reported once to the connection's event handler, apart from the error
  // given to the waiting reply handler.
  EXPECT_EQ(events->count(), 1u);
}

TEST_F(TwoProcesses, TheListenerRefusesPeersWithoutTheTeamsSignature) {
  // Works on a copy, because one case appends to the program and the shared test peer must stay as
  // built. Owner permissions allow both the writing and the running.
  const std::filesystem::path changed = dir / "changed_peer";
  std::filesystem::copy_file(XPC_TEST_PEER, changed);
  std::filesystem::permissions(changed, std::filesystem::perms::owner_all);

  struct Case {
    std::string label;
    std::filesystem::path program;
    std::optional<std::string> team;
    bool accepted;
  };
  const Case cases[] = {
      {"signed by the team", XPC_TEST_PEER, "QJ3TXW8KLM", true},
      {"another team", XPC_TEST_PEER, "ABCDE12345", false},
      {"unsigned", XPC_TEST_PEER, std::nullopt, false},
      {"changed after signing", changed, "QJ3TXW8KLM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case without a signature store, so that an entry filed for an earlier case
    // cannot vouch for this one.
    std::filesystem::remove(settings.codesign.signature_store);
    if (c.team) sign(c.program, *c.team);
    // Appending comes after sign(), so the filed digest belongs to the old content and no longer
    // matches the program that runs.
    if (c.program == changed) std::ofstream(changed, std::ios::app) << "tampered";

    Listener listener("no.example.guarded", queue, settings);
    auto received = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<Connection>> peers;
    listener.set_event_handler([&peers, received](const Listener::Event& e) {
      if (std::holds_alternative<Error>(e)) return;  // the listener's end
      auto peer = std::get<std::shared_ptr<Connection>>(e);
      // The requirement is set before resume(), so it already applies when the first message
      // arrives; 0 means it was accepted.
      ASSERT_EQ(peer->set_peer_code_signing_requirement(team_requirement), 0);
      peer->set_event_handler([received](const Message& m) {
        // Errors give no dictionary, and a message that expects no answer gives no reply object;
        // both are just recorded.
        if (const Dictionary* d = as_dictionary(m); d && d->create_reply()) {
          auto reply = d->create_reply();
          reply->set_int64("n", 99);
          d->remote_connection()->send_message(*reply);
        }
        received->add(m);
      });
      peer->resume();
      // Keeps the connection alive after this handler returns.
      peers.push_back(peer);
    });
    listener.resume();

    testing::ChildProcess client(c.program, {"ask", "no.example.guarded"}, child_environment());
    if (c.accepted) {
      EXPECT_EQ(client.read_line(), "reply 99");
      ASSERT_TRUE(received->wait(2));
      EXPECT_EQ(as_dictionary(received->at(0))->get_string("kind"), "subscribe");
    } else {
      // The refused peer's request and its connection both end; none of its
      // messages reached the listener's side.
      EXPECT_EQ(client.read_line(), "error Connection interrupted: the peer went away");
      ASSERT_TRUE(received->wait(1));
      // Had a message from the refused peer come through first, as_error would give null here.
      const Error* refused = as_error(received->at(0));
      ASSERT_NE(refused, nullptr);
      EXPECT_TRUE(refused->reason.starts_with("peer refused: ")) << refused->reason;
    }
    listener.cancel();
    // The handler fills `peers` on this queue, so it is emptied there too. sync() returns only
    // when that is done, before the vector goes out of scope.
    queue->sync([&] {
      for (auto& p : peers) p->cancel();
      peers.clear();
    });
  }
}

TEST_F(TwoProcesses, TheBuildSignsOurProgramsWithTheMakersTeam) {
  // The peer program is signed by the build, into the build's own store.
  settings.codesign.signature_store = BUILD_SIGNATURE_STORE;
  // The store path was switched before anything read it: this lookup, the listener and the child's
  // environment all take it from `settings`. sign() is not called in this test, so a valid result
  // rests on what the build filed.
  auto code = codesign::CodeSigning(settings.codesign).static_code_for_path(XPC_TEST_PEER);
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info.identifier, "no.halvdrune.sorvanel.test-peer");
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");

  Listener listener("no.example.built", queue, settings);
  auto received = std::make_shared<Recorder>();
  // One connection is enough, since a single client is started. The listener's handler writes it
  // through a reference, so it has to outlive the listener's events.
  std::shared_ptr<Connection> peer;
  listener.set_event_handler([&peer, received](const Listener::Event& e) {
    if (std::holds_alternative<Error>(e)) return;
    peer = std::get<std::shared_ptr<Connection>>(e);
    ASSERT_EQ(peer->set_peer_code_signing_requirement(team_requirement), 0);
    peer->set_event_handler(received->handler());
    peer->resume();
  });
  listener.resume();
  testing::ChildProcess client(XPC_TEST_PEER, {"ask", "no.example.built"}, child_environment());
  // The recorder's handler sends no reply, so this waits for events on the listener's side and not
  // for output from the client.
  ASSERT_TRUE(received->wait(2));
  EXPECT_EQ(as_dictionary(received->at(0))->get_string("kind"), "subscribe");
  listener.cancel();
  // Cancelled and released on the queue that the handlers use, so this cannot overlap with one of
  // them.
  queue->sync([&] {
    peer->cancel();
    peer.reset();
  });
}

}  // namespace
}  // namespace sorvanel_platform::xpc
