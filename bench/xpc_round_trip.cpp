// An ask and its reply between two processes, paced at 1,000 asks a second.
//
// This process plays the extension: it serves a Mach service with the team
// requirement and asks a flow_new event of the agent on its accepted
// connection, waiting for the reply as the extension does. The agent is this
// same program started again with --agent, signed in a private signature
// store. Reported: p50, p99, p99.9 and the largest round trip in
// microseconds, and how many replies did not come within 50 ms.
//
// The baseline, run first in the same program: a raw ping-pong of the same
// sizes (the ask's encoded frame out, the reply's frame back) over a Unix
// stream socket between this process and a child, at the same pace.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "extension/messages.h"
#include "platform/codesign/signature_store.h"
#include "platform/dispatch/semaphore.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/wire.h"

namespace {

namespace xpc = sorvanel_platform::xpc;
namespace dispatch = sorvanel_platform::dispatch;
namespace codesign = sorvanel_platform::codesign;
namespace ext = sorvanel_extension;
using Clock = std::chrono::steady_clock;

// The same ten characters open the service name, form the OU in the requirement and are stored
// with this program's signature in start(), so change them together.
constexpr const char* service = "QJ3TXW8KLM.no.halvdrune.sorvanel.events";
constexpr const char* requirement = "anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\"";

// The agent's side: subscribe, then answer every asked event "allow".
int run_agent() {
  // No target queue, as the agent connects: events run on the connection's
  // own thread.
  dispatch::Semaphore ended;
  // Declared after ended, so it is released first; its handler signals ended by reference.
  auto connection = xpc::Connection::create_mach_service(service);
  connection->set_event_handler([&](const xpc::Message& m) {
    const xpc::Dictionary* event = xpc::as_dictionary(m);
    // A message that is not a dictionary ends the agent: the main thread wakes and the process
    // exits with 0.
    if (event == nullptr) {
      ended.signal();
      return;
    }
    // If no reply can be built, nothing is sent; the asking side then waits out its deadline and
    // counts the ask as late.
    if (auto reply = ext::makeVerdictReply(*event, ext::Verdict::Allow)) {
      event->remote_connection()->send_message(*reply);
    }
  });
  // The handler is in place before the connection starts to deliver. The subscribe message
  // follows, and it is what start() waits for on the other side.
  connection->resume();
  connection->send_message(ext::makeSubscribeMessage());
  // The hour is only an upper bound, so that an agent whose connection never reports an end still
  // exits.
  ended.wait_for(std::chrono::hours(1));
  return 0;
}

// Member order matters: members are destroyed in reverse, so child goes before dir, which holds
// the sockets, signatures and process table that the child was pointed at.
struct Extension {
  sorvanel_platform::testing::TempDir dir;
  xpc::Settings settings;
  std::shared_ptr<dispatch::SerialQueue> events = std::make_shared<dispatch::SerialQueue>("bench.events");
  std::unique_ptr<xpc::Listener> listener;
  std::shared_ptr<xpc::Connection> agent;  // the subscribed agent, set on `events`
  dispatch::Semaphore subscribed;
  std::unique_ptr<sorvanel_platform::testing::ChildProcess> child;

  // Returns false if the program cannot be hashed or recorded, or if no agent subscribes within
  // ten seconds. The folder, the signature entry and the resumed listener come before the child,
  // which needs them as soon as it connects.
  bool start() {
    settings.socket_folder = dir / "xpc";
    settings.codesign = codesign::Settings{dir / "signatures.json", dir / "processes.json"};
    std::filesystem::create_directory(settings.socket_folder);
    std::filesystem::permissions(settings.socket_folder, std::filesystem::perms::owner_all);
    // Resolves the link to the real file, so the path recorded in the signature store, the hashed
    // file and the program started as the agent are one and the same.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    auto digest = codesign::sha256_file(self);
    if (!digest || !codesign::SignatureStore::add(settings.codesign.signature_store,
                                                  {self.string(), *digest, "no.halvdrune.sorvanel.agent",
                                                   "QJ3TXW8KLM", false})) {
      return false;
    }
    listener = std::make_unique<xpc::Listener>(service, events, settings);
    listener->set_event_handler([this](const xpc::Listener::Event& e) {
      const auto* peer = std::get_if<std::shared_ptr<xpc::Connection>>(&e);
      // Only events that carry a new connection matter here; the others are dropped.
      if (peer == nullptr) return;
      (*peer)->set_peer_code_signing_requirement(requirement);
      (*peer)->set_event_handler([this, weak = std::weak_ptr(*peer)](const xpc::Message& m) {
        // The first dictionary from any accepted peer makes that peer the agent, whatever it
        // contains. Later messages find agent set and are ignored, so subscribed is signalled
        // once. The handler holds its own connection weakly, since a strong pointer would make the
        // connection keep itself alive.
        if (xpc::as_dictionary(m) != nullptr && !agent) {
          agent = weak.lock();
          subscribed.signal();
        }
      });
      (*peer)->resume();
    });
    listener->resume();
    // These variables repeat the paths in settings; both processes must use the same folder and
    // stores to find each other.
    child = std::make_unique<sorvanel_platform::testing::ChildProcess>(
        self.string(), std::vector<std::string>{"--agent"},
        std::vector<std::string>{"HOME=" + dir.path().string(),
                                 "SORVANEL_XPC_SOCKET_DIR=" + settings.socket_folder.string(),
                                 "SORVANEL_SIGNATURE_STORE=" + settings.codesign.signature_store.string(),
                                 "SORVANEL_PROCESS_TABLE=" + settings.codesign.process_table.string()});
    return subscribed.wait_for(std::chrono::seconds(10));
  }

  // The listener goes first so that no new peer is taken on. The agent is then cancelled on
  // events, the queue that sets it, and sync holds the destructor until that is done, as the
  // handlers use this object.
  ~Extension() {
    listener.reset();
    events->sync([this] {
      if (agent) agent->cancel();
      agent.reset();
    });
  }
};

xpc::Dictionary flow_new_event(std::uint64_t n) {
  sorvanel_core::event::FlowUuid id;
  // Spreads n over the first eight bytes, lowest byte first, so each n gives a distinct id: 258
  // puts 2 in byte 0 and 1 in byte 1.
  for (std::size_t i = 0; i < 8; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  xpc::Dictionary event = ext::makeEvent(ext::EventKind::FlowNew, id);
  ext::addFlowFields(ext::SocketFlow{.identifier = id,
                                     .sourceAppAuditToken = std::vector<std::uint8_t>(32, 1),
                                     .sourceProcessAuditToken = std::nullopt,
                                     .remoteFlowEndpoint = ext::Endpoint{"192.0.2.10", 443},
                                     .remoteHostname = "example.com",
                                     .socketProtocol = 6,
                                     .direction = sorvanel_core::event::Direction::Outbound},
                     event);
  event.set_bool("peeked", true);
  return event;
}

// Sorts the caller's samples in place. With no samples it sets no counters, not even the late
// count.
void report(benchmark::State& state, std::vector<double>& micros, std::int64_t late) {
  if (micros.empty()) return;
  std::ranges::sort(micros);
  // The index is rounded down, with no interpolation. For 10,000 samples, 0.50 gives index 4999,
  // 0.99 gives 9899 and 0.999 gives 9989, while the largest sits at 9999.
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["p999_us"] = at(0.999);
  state.counters["max_us"] = micros.back();
  state.counters["over_50ms"] = static_cast<double>(late);
}

std::size_t ask_size() { return sorvanel_platform::xpc::wire::encode(sorvanel_platform::xpc::wire::Frame::Request, 1, flow_new_event(1)).size(); }

std::size_t reply_size() {
  auto made = ext::makeVerdictReply(flow_new_event(1), ext::Verdict::Allow);
  // The fallback must not be zero: full_io returns at once for an empty buffer, and the ping-pong
  // would have no reply to wait for.
  return made ? sorvanel_platform::xpc::wire::encode(sorvanel_platform::xpc::wire::Frame::Reply, 1, *made).size() : 38;
}

// A stream socket may move fewer bytes than asked, so this loops until the whole buffer is
// through. A closed peer and an error both give false, possibly after part of the data has moved.
bool full_io(int fd, std::uint8_t* data, std::size_t size, bool out) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = out ? ::write(fd, data + done, size - done) : ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_RawPingPong(benchmark::State& state) {
  const std::size_t ask = ask_size();
  const std::size_t answer = reply_size();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The child reads a whole ask before it answers, and stops when the parent closes its end. It
    // had to close its own copy of that end first, or its read would never see the close.
    std::vector<std::uint8_t> in(ask), out(answer, 0x5a);
    while (full_io(fds[1], in.data(), in.size(), false) && full_io(fds[1], out.data(), out.size(), true)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::uint8_t> out(ask, 0xa5), in(answer);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::int64_t late = 0;
  auto next = Clock::now();
  for (auto _ : state) {
    // The due time advances from the schedule, not from the end of the last round. After a round
    // of 3.5 ms the next few are already due and start without sleeping until the pace is
    // regained.
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    if (!full_io(fds[0], out.data(), out.size(), true) || !full_io(fds[0], in.data(), in.size(), false)) {
      state.SkipWithError("the child went away");
      // Leaving the benchmark loop early is allowed only after SkipWithError.
      break;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    // There is no timeout here: a slow round is waited out in full and then counted.
    if (took > std::chrono::milliseconds(50)) ++late;
    // Manual time is given in seconds, which is the unit of a plain duration<double>; the samples
    // are kept in microseconds.
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  state.counters["ask_bytes"] = static_cast<double>(ask);
  state.counters["reply_bytes"] = static_cast<double>(answer);
  report(state, micros, late);
}
// Manual time keeps the pacing sleep out of the result. At one round per millisecond, 10,000
// iterations take about ten seconds.
BENCHMARK(BM_RawPingPong)->UseManualTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_XpcRoundTrip(benchmark::State& state) {
  Extension extension;
  if (!extension.start()) {
    state.SkipWithError("the agent did not subscribe");
    return;
  }
  std::shared_ptr<xpc::Connection> agent;
  // Copied on the queue that sets it, so the read cannot race with the handler.
  extension.events->sync([&] { agent = extension.agent; });
  const std::shared_ptr<dispatch::Clock> clock = dispatch::system_clock();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::int64_t late = 0;
  std::uint64_t n = 0;
  auto next = Clock::now();
  for (auto _ : state) {
    next += std::chrono::milliseconds(1);  // 1,000 asks a second
    std::this_thread::sleep_until(next);
    // Built before the clock starts, so only sending and waiting are timed.
    const xpc::Dictionary event = flow_new_event(++n);
    const auto start = Clock::now();
    // As the extension asks: the asking thread waits for its reply itself.
    if (!agent->send_message_with_reply_sync(event, *clock, clock->now() + std::chrono::milliseconds(50))) ++late;
    // A round without a reply is recorded too. One that runs to its deadline adds a sample of
    // about 50 ms, so timeouts show in the upper percentiles as well as in the late count.
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  report(state, micros, late);
}
BENCHMARK(BM_XpcRoundTrip)->UseManualTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments, so the child started by start() runs
  // only the agent and no benchmarks.
  if (argc == 2 && std::string_view(argv[1]) == "--agent") return run_agent();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
