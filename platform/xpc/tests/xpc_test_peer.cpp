// The second process of the connection tests. Settings come from the
// environment, as in our programs.
//   xpc_test_peer serve NAME   answers every request {"n": n} with {"n": 2n},
//                              except {"kind": "hold"}, which it never answers
//   xpc_test_peer ask NAME     subscribes, asks {"kind": "ask", "n": 1}, then
//                              prints the reply and every later event
// Each event is printed as one line: "reply <n>", "error <description>",
// "ready".
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dispatch/semaphore.h"
#include "platform/xpc/connection.h"

namespace xpc = sorvanel_platform::xpc;
namespace dispatch = sorvanel_platform::dispatch;

namespace {

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string describe(const xpc::Message& m) {
  if (const xpc::Dictionary* d = xpc::as_dictionary(m)) return "reply " + std::to_string(d->get_int64("n"));
  return "error " + xpc::as_error(m)->description();
}

int serve(const std::string& name) {
  auto queue = std::make_shared<dispatch::SerialQueue>("test.peer.serve");
  xpc::Listener listener(name, queue);
  listener.set_event_handler([](const xpc::Listener::Event& event) {
    const auto* peer = std::get_if<std::shared_ptr<xpc::Connection>>(&event);
    if (peer == nullptr) {
      print("error " + std::get<xpc::Error>(event).description());
      std::_Exit(1);
    }
    (*peer)->set_event_handler([](const xpc::Message& m) {
      const xpc::Dictionary* d = xpc::as_dictionary(m);
      if (d == nullptr || d->get_string("kind") == "hold") return;
      if (auto reply = d->create_reply()) {
        reply->set_int64("n", d->get_int64("n") * 2);
        d->remote_connection()->send_message(*reply);
      }
    });
    (*peer)->resume();
  });
  listener.resume();
  print("ready");
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

int ask(const std::string& name) {
  auto queue = std::make_shared<dispatch::SerialQueue>("test.peer.ask");
  dispatch::Semaphore ended;
  auto connection = xpc::Connection::create_mach_service(name, queue);
  connection->set_event_handler([&](const xpc::Message& m) {
    print(describe(m));
    if (xpc::as_error(m) != nullptr) ended.signal();
  });
  connection->resume();
  xpc::Dictionary subscribe;
  subscribe.set_string("kind", "subscribe");
  connection->send_message(subscribe);
  xpc::Dictionary question;
  question.set_string("kind", "ask");
  question.set_int64("n", 1);
  connection->send_message_with_reply(question, queue, [](const xpc::Message& m) { print(describe(m)); });
  ended.wait_for(std::chrono::seconds(30));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  if (mode == "serve") return serve(argv[2]);
  if (mode == "ask") return ask(argv[2]);
  return 2;
}
