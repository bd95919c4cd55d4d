// The least CPU a filter can spend on a new flow when it talks the way ours
// does, with no work of its own: three processes over Unix stream sockets, a
// source of flows, a filter between it and the agent, and the agent, each
// doing nothing but the messages, one thread each, blocking reads.
//
// A flow, as the road of the flow-rate benchmark carries a peeked one:
//   source -> filter   the new flow                 (waits for its verdict)
//   filter -> agent    the flow's ask; agent -> filter its reply
//   filter -> source   the verdict: show me its first bytes
//   source -> filter   the first outbound bytes     (waits for the verdict)
//   filter -> agent    the bytes' ask; agent -> filter its reply
//   filter -> source   the verdict: allow
//   source -> filter   the flow's close
//   filter -> agent    the flow's close event (no reply)
// Sizes are those of our frames. Flows are paced at the case's rate.
//
// Reports filter_us_per_flow (user and system CPU of the filter process, per
// flow), agent_us_per_flow, source_us_per_flow and, in the same run, the CPU
// of one bare round trip (socket_round_trip_us, both ends) for scale. Whatever
// the filter or the agent does beyond this is cost of its own: this is the
// floor the form of the conversation sets on this machine.
//
// BM_QueueFloor is the same for the kernel's queue (root, in a network
// namespace of its own): a client connects to a server on loopback, sends a
// request and reads the answer, paced at the case's rate; the connection's
// SYN and its first request packet are queued, and one thread of this
// process does nothing but read each from the queue and accept it at once.
// Reports queue_us_per_flow (that thread's CPU a connection: what handing a
// flow's two packets to a filter and back costs, the kernel carrying each on
// inside the verdict included), process_us_per_flow_bare and _queued (this
// whole process, client and server and the queue's thread, a connection,
// without and with the queue) and socket_round_trip_us.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
// After the C library's: the kernel's headers skip what it defined already.
#include <libmnl/libmnl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/round_trip.h"
#include "platform/testing/network_namespace.h"

namespace {

using sorvanel_bench::bare_round_trip_us;
using sorvanel_bench::thread_cpu_seconds;

constexpr std::size_t kFlowSize = 380, kDataSize = 620, kVerdictSize = 90, kAskSize = 420, kReplySize = 120,
                      kCloseSize = 110, kEventSize = 260;

bool send_all(int fd, std::size_t size) {
  static const std::vector<std::uint8_t> bytes(4096, 0x5a);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, bytes.data(), size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_all(int fd, std::size_t size) {
  std::uint8_t bytes[4096];
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, bytes, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a child used, sent back on a datagram socket as it ends.
struct Used {
  int who = -1;
  double seconds = -1;
};

// Runs `body` in a child that reports the CPU it used as `who`.
template <typename Body>
pid_t child(int report, int who, Body body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const double start = process_cpu_seconds();
  body();
  const Used used{who, process_cpu_seconds() - start};
  (void)::send(report, &used, sizeof used, MSG_NOSIGNAL);
  ::_exit(0);
}

Used read_used(int report) {
  Used used;
  if (::recv(report, &used, sizeof used, 0) != static_cast<ssize_t>(sizeof used)) return {};
  return used;
}

struct Figures {
  double source = -1, filter = -1, agent = -1;
};

Figures road(double rate, std::int64_t flows) {
  int source_filter[2], filter_agent[2], reports[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, source_filter) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, filter_agent) != 0 ||
      ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, reports) != 0) {
    return {};
  }
  const int report = reports[1];
  const pid_t agent = child(report, 0, [&] {
    const int fd = filter_agent[1];
    // Two asks and an event a flow; the event needs no reply.
    while (recv_all(fd, kAskSize) && send_all(fd, kReplySize) && recv_all(fd, kAskSize) &&
           send_all(fd, kReplySize) && recv_all(fd, kEventSize)) {
    }
  });
  const pid_t filter = child(report, 1, [&] {
    const int source = source_filter[1], agent_fd = filter_agent[0];
    ::close(filter_agent[1]);
    while (recv_all(source, kFlowSize)) {
      if (!send_all(agent_fd, kAskSize) || !recv_all(agent_fd, kReplySize) || !send_all(source, kVerdictSize) ||
          !recv_all(source, kDataSize) || !send_all(agent_fd, kAskSize) || !recv_all(agent_fd, kReplySize) ||
          !send_all(source, kVerdictSize) || !recv_all(source, kCloseSize) || !send_all(agent_fd, kEventSize)) {
        break;
      }
    }
    ::shutdown(agent_fd, SHUT_WR);
  });
  ::close(filter_agent[0]);
  ::close(filter_agent[1]);
  ::close(source_filter[1]);
  const int fd = source_filter[0];
  const auto gap =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = std::chrono::steady_clock::now();
  double source_used = 0;
  for (std::int64_t i = 0; i < flows; ++i) {
    std::this_thread::sleep_until(next);
    next += gap;
    const double before = process_cpu_seconds();
    if (!send_all(fd, kFlowSize) || !recv_all(fd, kVerdictSize) || !send_all(fd, kDataSize) ||
        !recv_all(fd, kVerdictSize) || !send_all(fd, kCloseSize)) {
      break;
    }
    source_used += process_cpu_seconds() - before;
  }
  ::shutdown(fd, SHUT_WR);
  Figures figures;
  figures.source = source_used;
  for (int i = 0; i < 2; ++i) {
    const Used used = read_used(reports[0]);
    (used.who == 1 ? figures.filter : figures.agent) = used.seconds;
  }
  ::waitpid(filter, nullptr, 0);
  ::waitpid(agent, nullptr, 0);
  ::close(fd);
  ::close(reports[0]);
  ::close(reports[1]);
  return figures;
}

void BM_MessageFloor(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const std::int64_t flows = static_cast<std::int64_t>(rate) * state.range(1);
  for (auto _ : state) {
    const double baseline = bare_round_trip_us(rate, static_cast<double>(state.range(1)) / 4);
    const Figures figures = road(rate, flows);
    if (figures.filter < 0 || figures.agent < 0) {
      state.SkipWithError("the road's processes could not be started");
      return;
    }
    state.counters["filter_us_per_flow"] = figures.filter * 1e6 / static_cast<double>(flows);
    state.counters["agent_us_per_flow"] = figures.agent * 1e6 / static_cast<double>(flows);
    state.counters["source_us_per_flow"] = figures.source * 1e6 / static_cast<double>(flows);
    state.counters["socket_round_trip_us"] = baseline;
  }
}
BENCHMARK(BM_MessageFloor)->Args({5000, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr std::uint16_t kQueue = 9;

// Reads packets from queue kQueue and accepts each at once until `stop`;
// the CPU it used into `used`, the packets into `packets`. False when the
// queue cannot be bound.
bool accept_everything(const std::atomic<bool>& stop, std::atomic<bool>& ready, double& used, long& packets) {
  mnl_socket* socket = mnl_socket_open(NETLINK_NETFILTER);
  if (socket == nullptr || mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) return false;
  std::vector<char> buffer(0xffff + static_cast<std::size_t>(MNL_SOCKET_BUFFER_SIZE / 2));
  nlmsghdr* n = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, kQueue);
  nfq_nlmsg_cfg_put_cmd(n, AF_UNSPEC, NFQNL_CFG_CMD_BIND);
  if (mnl_socket_sendto(socket, n, n->nlmsg_len) < 0) return false;
  n = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, kQueue);
  nfq_nlmsg_cfg_put_params(n, NFQNL_COPY_PACKET, 256);
  if (mnl_socket_sendto(socket, n, n->nlmsg_len) < 0) return false;
  const timeval tick{0, 20000};
  ::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  ready = true;
  const double start = thread_cpu_seconds();
  char verdict[256];
  while (!stop) {
    const ssize_t got = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (got <= 0) continue;
    int left = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(message, left);
         message = mnl_nlmsg_next(message, &left)) {
      nlattr* attributes[NFQA_MAX + 1] = {};
      if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr) continue;
      const auto* header = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
      nlmsghdr* v = nfq_nlmsg_put(verdict, NFQNL_MSG_VERDICT, kQueue);
      nfq_nlmsg_verdict_put(v, static_cast<int>(ntohl(header->packet_id)), NF_ACCEPT);
      if (mnl_socket_sendto(socket, v, v->nlmsg_len) < 0) break;
      ++packets;
    }
  }
  used = thread_cpu_seconds() - start;
  mnl_socket_close(socket);
  return true;
}

// `connections` connections to `port` paced at `rate`: connect, a request,
// its answer, close. The ones that failed.
int connect_paced(std::uint16_t port, double rate, int connections) {
  const auto gap =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < connections; ++i) {
    std::this_thread::sleep_until(next);
    next += gap;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    static constexpr char request[] = "GET / HTTP/1.0\r\n\r\n";
    char answer[256];
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0 && ::recv(fd, answer, sizeof answer, 0) > 0;
    if (!ok) ++failed;
    ::close(fd);
  }
  return failed;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void BM_QueueFloor(benchmark::State& state) {
  if (auto why = sorvanel_platform::testing::enter_network_namespace()) {
    state.SkipWithError(why->c_str());
    return;
  }
  const double rate = static_cast<double>(state.range(0));
  const int connections = static_cast<int>(rate) * static_cast<int>(state.range(1));
  // The server answers with Content-Length, so the client closes first and
  // its ports come back through TIME_WAIT; reuse lets the run go on.
  run("sysctl -w net.ipv4.tcp_tw_reuse=1");
  run("sysctl -w net.netfilter.nf_conntrack_acct=1");
  for (auto _ : state) {
    const double baseline = bare_round_trip_us(rate, static_cast<double>(state.range(1)) / 4);
    sorvanel_platform::testing::CountingServer server;
    const std::string port = std::to_string(server.port());
    const int warm_failed = connect_paced(server.port(), rate, connections / 10);
    const int accepted_before = server.accepted();
    double before = process_cpu_seconds();
    const int bare_failed = connect_paced(server.port(), rate, connections);
    const double bare_process = process_cpu_seconds() - before;
    const std::string rule = " OUTPUT -o lo -p tcp --dport " + port;
    if (!run("iptables-nft -A" + rule + " --syn -j NFQUEUE --queue-num " + std::to_string(kQueue)) ||
        !run("iptables-nft -A" + rule +
             " -m connbytes --connbytes 3:3 --connbytes-dir original --connbytes-mode packets -j NFQUEUE --queue-num " +
             std::to_string(kQueue))) {
      state.SkipWithError("cannot add the queue's rules in the namespace");
      return;
    }
    std::atomic<bool> stop = false, ready = false;
    double queue_used = 0;
    long packets = 0;
    bool bound = true;
    std::thread queue([&] { bound = accept_everything(stop, ready, queue_used, packets); });
    while (!ready && bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    before = process_cpu_seconds();
    const int queued_failed = bound ? connect_paced(server.port(), rate, connections) : connections;
    const double queued_process = process_cpu_seconds() - before;
    stop = true;
    queue.join();
    run("iptables-nft -F OUTPUT");
    if (!bound) {
      state.SkipWithError("cannot bind the kernel's queue");
      return;
    }
    const double n = static_cast<double>(connections);
    state.counters["queue_us_per_flow"] = queue_used * 1e6 / n;
    state.counters["queued_packets_per_flow"] = static_cast<double>(packets) / n;
    state.counters["process_us_per_flow_bare"] = bare_process * 1e6 / n;
    state.counters["process_us_per_flow_queued"] = queued_process * 1e6 / n;
    state.counters["failed"] = warm_failed + bare_failed + queued_failed;
    state.counters["accepted"] = server.accepted() - accepted_before;
    state.counters["socket_round_trip_us"] = baseline;
  }
}
BENCHMARK(BM_QueueFloor)->Args({5000, 4})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
