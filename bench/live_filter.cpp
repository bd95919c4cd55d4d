// The live filter's cost on real connections, inside a network namespace of
// its own (run as root; it says so and ends otherwise), each figure beside
// its baseline measured in the same run:
//
// - connect: a new TCP connection's time from connect to its first byte (the
//   server writes one at once), p50 and p99 in microseconds, without the
//   filter, with it allowing every flow at once, and with it peeking at the
//   outbound bytes as the extension does for TCP; 2,000 connections each,
//   one after another, from a client process of their own.
// - rate: new connections a second with 4 client processes connecting as
//   fast as they can (5,000 each), without and with the filter; a client
//   that could not connect is counted as failed. With them, the CPU this
//   process spends a connection: its server's alone (a bare socket round
//   trip), and with the filter in it; and the CPU of the clients and this
//   process together, without and with the filter.
// - bulk: a transfer of 1 GB on one connection, best of 3, without the
//   filter, with it allowing the flow, and with it peeking at the request
//   first (only a flow's first packets are queued either way).
// - attribution: naming the program behind a connection (its socket's owner
//   from socket diagnostics, then its process from /proc) with 1,000
//   processes running, beside the bare socket-diagnostics round trip, for a
//   connection of a process seen before and of one started just now.
// - road: the same 4 clients through the whole road, SorvanelExtension
//   --live with SorvanelAgent deciding (in a private HOME, the agent signed
//   with the maker's team), without and with it: new connections a second,
//   the asks the agent did not answer in time, and the CPU each of the two
//   programs spends a connection (from /proc/PID/stat) beside this process's
//   server's alone.
//
//   live_filter [connect | rate | bulk | attribution | road]   (all by default)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/codesign/signature_store.h"
#include "platform/netext/live.h"
#include "platform/netext/live/processes.h"
#include "platform/netext/live/sockets.h"
#include "platform/testing/child_process.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace netext = sorvanel_platform::netext;
namespace live = sorvanel_platform::netext::live;
using sorvanel_platform::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

std::string self_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return std::string(path, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// --client PORT COUNT: connects COUNT times, one after another, and prints
// each connection's microseconds from connect to first byte (-1: failed).
int run_client(std::uint16_t port, int count) {
  std::vector<long> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int fd = connect_to(port);
    char byte = 0;
    const bool ok = fd >= 0 && ::recv(fd, &byte, 1, 0) == 1;
    if (fd >= 0) ::close(fd);
    micros.push_back(ok ? static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                                                .count())
                        : -1);
  }
  for (long m : micros) std::printf("%ld\n", m);
  return 0;
}

// --bulk PORT: asks for the bulk transfer, reads it to its end and prints
// its megabytes a second.
int run_bulk(std::uint16_t port) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0 || ::send(fd, "GET", 3, MSG_NOSIGNAL) != 3) {
    std::printf("-1\n");
    return 0;
  }
  std::vector<char> buffer(1 << 20);
  std::uint64_t got = 0;
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) got += static_cast<std::uint64_t>(n);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.1f\n", static_cast<double>(got) / 1e6 / seconds);
  return 0;
}

// --hold PORT: connects once and keeps the connection until its input ends.
int run_holder(std::uint16_t port) {
  const int fd = connect_to(port);
  std::printf("%d\n", fd >= 0 ? 1 : 0);
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

// A TCP server on loopback that serves each connection it accepts with
// `serve` (which closes it), on a thread of its own.
class Server {
 public:
  explicit Server(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length);
    ::listen(fd_, 4096);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        serve_(c);
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  const std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Writes one byte to every connection at once, then closes it.
void first_byte(int connection) {
  [[maybe_unused]] const ssize_t w = ::send(connection, "x", 1, MSG_NOSIGNAL);
  ::close(connection);
}

// Sends 1 GB to every connection once it has asked for it.
constexpr std::size_t kBulkBytes = std::size_t{1} << 30;
void bulk_bytes(int connection) {
  static const std::vector<char> chunk(1 << 20, 'x');
  char request[16];
  if (::recv(connection, request, sizeof request, 0) > 0) {
    for (std::size_t sent = 0; sent < kBulkBytes;) {
      const ssize_t n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(connection);
}

class Provider : public netext::FilterDataProvider {
 public:
  explicit Provider(bool peek) : peek_(peek) {}
  void startFilter(Completion completion) override { applySettings(netext::FilterSettings{}, completion); }
  netext::NewFlowVerdict handleNewFlow(const netext::FilterFlow&) override {
    return peek_ ? netext::NewFlowVerdict::filterDataVerdict(false, 0, true, 16389)
                 : netext::NewFlowVerdict::allowVerdict();
  }

 private:
  const bool peek_;
};

struct Clients {
  std::vector<long> micros;
  int failed = 0;
  double seconds = 0;
};

Clients clients(std::uint16_t port, int processes, int count) {
  Clients out;
  const auto start = Clock::now();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        self_path(), std::vector<std::string>{"--client", std::to_string(port), std::to_string(count)},
        std::vector<std::string>{}));
  }
  for (auto& child : children) {
    while (auto line = child->read_line(std::chrono::seconds(120))) {
      const long m = std::stol(*line);
      if (m < 0) {
        ++out.failed;
      } else {
        out.micros.push_back(m);
      }
    }
    child->wait();
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ranges::sort(out.micros);
  return out;
}

long percentile(const std::vector<long>& sorted, double p) {
  if (sorted.empty()) return -1;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

std::unique_ptr<netext::LiveHost> filter(bool peek) {
  auto host = netext::startLiveFilterMode(std::make_shared<Provider>(peek), {.queue = 7701, .loopback = true});
  if (!host) {
    std::fprintf(stderr, "live_filter: %s\n", host.error().c_str());
    std::exit(1);
  }
  return std::move(*host);
}

void connect_latency(const Server& server) {
  constexpr int kCount = 2000;
  const Clients bare = clients(server.port(), 1, kCount);
  Clients allowed;
  Clients peeked;
  {
    auto host = filter(false);
    allowed = clients(server.port(), 1, kCount);
  }
  {
    auto host = filter(true);
    peeked = clients(server.port(), 1, kCount);
  }
  std::printf("connect to first byte, us: without p50 %ld p99 %ld | allowed p50 %ld p99 %ld (p99 +%ld) | "
              "peeked p50 %ld p99 %ld (p99 +%ld) | failed %d/%d/%d\n",
              percentile(bare.micros, 0.5), percentile(bare.micros, 0.99), percentile(allowed.micros, 0.5),
              percentile(allowed.micros, 0.99), percentile(allowed.micros, 0.99) - percentile(bare.micros, 0.99),
              percentile(peeked.micros, 0.5), percentile(peeked.micros, 0.99),
              percentile(peeked.micros, 0.99) - percentile(bare.micros, 0.99), bare.failed, allowed.failed,
              peeked.failed);
}

// The CPU this process has used: the server's, and the filter's when it runs.
// With `children`, that of the client processes that have ended instead.
double cpu_seconds(bool children = false) {
  rusage usage{};
  ::getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void connection_rate(const Server& server) {
  constexpr int kProcesses = 4;
  constexpr int kCount = 5000;
  double cpu = cpu_seconds();
  double clientCpu = cpu_seconds(true);
  const Clients bare = clients(server.port(), kProcesses, kCount);
  const double bareCpu = cpu_seconds() - cpu;
  const double bareClientCpu = cpu_seconds(true) - clientCpu;
  Clients decided;
  double decidedCpu = 0;
  double decidedClientCpu = 0;
  {
    auto host = filter(false);
    cpu = cpu_seconds();
    clientCpu = cpu_seconds(true);
    decided = clients(server.port(), kProcesses, kCount);
    decidedCpu = cpu_seconds() - cpu;
    decidedClientCpu = cpu_seconds(true) - clientCpu;
  }
  const double connections = kProcesses * kCount;
  std::printf("new connections a second (4 clients): without %.0f | decided by the filter %.0f | failed %d/%d\n",
              static_cast<double>(bare.micros.size()) / bare.seconds,
              static_cast<double>(decided.micros.size()) / decided.seconds, bare.failed, decided.failed);
  std::printf("CPU a connection in this process, us: the server's alone (a bare socket round trip) %.1f | "
              "with the filter %.1f (the filter's own +%.1f)\n",
              bareCpu / connections * 1e6, decidedCpu / connections * 1e6, (decidedCpu - bareCpu) / connections * 1e6);
  // On loopback the kernel handles a client's packets on the thread that
  // sends them on: without the filter the client's, with it the filter's,
  // which lets them go. The clients' CPU with this process's tells what the
  // filter adds to the machine.
  const double bareAll = bareCpu + bareClientCpu;
  const double decidedAll = decidedCpu + decidedClientCpu;
  std::printf("CPU a connection with its client, us: without the filter %.1f | with it %.1f (+%.1f)\n",
              bareAll / connections * 1e6, decidedAll / connections * 1e6, (decidedAll - bareAll) / connections * 1e6);
}

// The best of 3 transfers, in megabytes a second.
double bulk(std::uint16_t port) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    ChildProcess client(self_path(), {"--bulk", std::to_string(port)}, {});
    if (auto line = client.read_line(std::chrono::seconds(120))) best = std::max(best, std::stod(*line));
    client.wait();
  }
  return best;
}

void bulk_transfer() {
  const Server server(bulk_bytes);
  const double bare = bulk(server.port());
  double allowed = 0;
  double peeked = 0;
  {
    auto host = filter(false);
    allowed = bulk(server.port());
  }
  {
    auto host = filter(true);
    peeked = bulk(server.port());
  }
  std::printf("bulk transfer of 1 GB on one connection, MB/s (best of 3): without %.0f | allowed %.0f (%.3f) | "
              "peeked %.0f (%.3f)\n",
              bare, allowed, allowed / bare, peeked, peeked / bare);
}

void attribution(const Server& server) {
  // 1,000 other processes, as on a busy desktop.
  std::vector<std::unique_ptr<ChildProcess>> others;
  for (int i = 0; i < 1000; ++i) {
    others.push_back(std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"600"},
                                                    std::vector<std::string>{}));
  }
  live::SocketDiagnostics sockets;
  live::Processes processes;
  constexpr int kRounds = 50;
  std::vector<double> bare;
  std::vector<double> fresh;
  std::vector<double> known;
  for (int round = 0; round < kRounds; ++round) {
    ChildProcess holder(self_path(), {"--hold", std::to_string(server.port())}, {});
    if (holder.read_line() != "1") continue;
    live::Endpoint remote{.address = {}, .port = server.port()};
    remote.address.bytes[0] = 127;
    remote.address.bytes[3] = 1;
    std::optional<live::SocketOwner> owner;
    live::Endpoint local = remote;
    // The holder's local port, from the kernel's table of TCP sockets.
    std::FILE* table = std::fopen(("/proc/" + std::to_string(holder.pid()) + "/net/tcp").c_str(), "r");
    char line[512];
    while (table != nullptr && std::fgets(line, sizeof line, table) != nullptr) {
      unsigned localAddress = 0;
      unsigned localPort = 0;
      unsigned remoteAddress = 0;
      unsigned remotePort = 0;
      unsigned state = 0;
      // The established one: the other connections to the port wait out
      // their end.
      if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X", &localAddress, &localPort, &remoteAddress, &remotePort,
                      &state) == 5 &&
          remotePort == server.port() && state == 1) {
        local.port = static_cast<std::uint16_t>(localPort);
      }
    }
    if (table != nullptr) std::fclose(table);
    auto time = [](auto&& f) {
      const auto start = Clock::now();
      f();
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    bare.push_back(time([&] { owner = sockets.owner(6, local, remote); }));
    if (!owner) continue;
    fresh.push_back(time([&] { benchmark::DoNotOptimize(processes.owner_of_socket(owner->inode)); }));
    known.push_back(time([&] {
      benchmark::DoNotOptimize(sockets.owner(6, local, remote));
      benchmark::DoNotOptimize(processes.owner_of_socket(owner->inode));
    }));
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  std::printf("attribution with 1,000 processes, us (median of %zu): bare socket diagnostics %.1f | "
              "+ /proc, process started just now %.1f | whole, process seen before %.1f\n",
              fresh.size(), median(bare), median(bare) + median(fresh), median(known));
}

// The CPU time a process has used so far, user and system, in seconds.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  // After the command's closing parenthesis, utime and stime are the 12th
  // and 13th fields.
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// SorvanelExtension --live and SorvanelAgent in a private HOME, their output
// read all along so that neither blocks on it.
class Road {
 public:
  // An error text when they did not start.
  std::optional<std::string> start() {
    namespace fs = std::filesystem;
    fs::create_directory(dir_.path() / "xpc");
    ::chmod((dir_.path() / "xpc").c_str(), 0700);
    const fs::path agent = fs::canonical(SORVANEL_AGENT);
    auto digest = sorvanel_platform::codesign::sha256_file(agent);
    if (!digest || !sorvanel_platform::codesign::SignatureStore::add(
                       dir_.path() / "signatures.json",
                       {agent.string(), *digest, "no.halvdrune.sorvanel.agent", "QJ3TXW8KLM", false})) {
      return "cannot sign the agent";
    }
    extension_ = start(SORVANEL_EXTENSION, {"--live"});
    if (!until(*extension_, "Listening on")) return "the extension did not start";
    agent_ = start(agent.string(), {});
    if (!until(*agent_, "Subscribed to")) return "the agent did not subscribe";
    for (ChildProcess* child : {extension_.get(), agent_.get()}) {
      readers_.emplace_back([this, child] {
        while (!done_) {
          const auto line = child->read_line(std::chrono::milliseconds(200));
          if (!line) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (line && line->find("did not answer in time") != std::string::npos) ++timeouts_;
        }
      });
    }
    return std::nullopt;
  }
  ~Road() {
    // The extension takes its chains with it.
    for (auto* child : {agent_.get(), extension_.get()}) {
      if (child != nullptr) ::kill(child->pid(), SIGTERM);
    }
    done_ = true;
    for (auto& reader : readers_) reader.join();
    for (auto* child : {agent_.get(), extension_.get()}) {
      if (child != nullptr) child->wait();
    }
  }
  pid_t extension() const { return extension_->pid(); }
  pid_t agent() const { return agent_->pid(); }
  // The asks the agent did not answer within the extension's time so far.
  int timeouts() const { return timeouts_; }

 private:
  std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args) {
    const std::string home = dir_.path().string();
    // Their log goes to the standard error: read with the rest.
    std::string command = "exec \"" + program + "\"";
    for (const auto& arg : args) command += " \"" + arg + "\"";
    return std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", command + " 2>&1"},
        std::vector<std::string>{"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_DATA_HOME=" + home,
                                 "SORVANEL_XPC_SOCKET_DIR=" + home + "/xpc",
                                 "SORVANEL_SIGNATURE_STORE=" + home + "/signatures.json",
                                 "SORVANEL_PROCESS_TABLE=" + home + "/processes.json",
                                 "SORVANEL_FLOW_SOCKET=" + home + "/flows", "SORVANEL_LIVE_LOOPBACK=1",
                                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }
  static bool until(ChildProcess& child, const std::string& text) {
    while (auto line = child.read_line(std::chrono::seconds(15))) {
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  sorvanel_platform::testing::TempDir dir_;
  std::unique_ptr<ChildProcess> extension_;
  std::unique_ptr<ChildProcess> agent_;
  std::atomic<bool> done_ = false;
  std::atomic<int> timeouts_ = 0;
  std::vector<std::thread> readers_;
};

void whole_road(const Server& server) {
  constexpr int kProcesses = 4;
  constexpr int kCount = 5000;
  const double connections = kProcesses * kCount;
  double cpu = cpu_seconds();
  const Clients bare = clients(server.port(), kProcesses, kCount);
  const double bareCpu = cpu_seconds() - cpu;
  Road road;
  if (auto error = road.start()) {
    std::printf("the whole road: not run: %s\n", error->c_str());
    return;
  }
  const double extension = process_cpu_seconds(road.extension());
  const double agent = process_cpu_seconds(road.agent());
  cpu = cpu_seconds();
  const Clients decided = clients(server.port(), kProcesses, kCount);
  const double serverCpu = cpu_seconds() - cpu;
  const double extensionCpu = process_cpu_seconds(road.extension()) - extension;
  const double agentCpu = process_cpu_seconds(road.agent()) - agent;
  std::printf("the whole road (SorvanelExtension --live, SorvanelAgent), new connections a second (4 clients): "
              "without %.0f | decided %.0f | failed %d/%d | ask time-outs %d\n",
              static_cast<double>(bare.micros.size()) / bare.seconds,
              static_cast<double>(decided.micros.size()) / decided.seconds, bare.failed, decided.failed,
              road.timeouts());
  std::printf("CPU a connection on the whole road, us: the server's alone (a bare socket round trip) %.1f "
              "(%.1f beside the road) | the extension %.1f | the agent %.1f\n",
              bareCpu / connections * 1e6, serverCpu / connections * 1e6, extensionCpu / connections * 1e6,
              agentCpu / connections * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--client") {
    return run_client(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]));
  }
  if (argc == 3 && std::string_view(argv[1]) == "--bulk") return run_bulk(static_cast<std::uint16_t>(std::stoi(argv[2])));
  if (argc == 3 && std::string_view(argv[1]) == "--hold") {
    return run_holder(static_cast<std::uint16_t>(std::stoi(argv[2])));
  }
  if (auto why = sorvanel_platform::testing::enter_network_namespace()) {
    std::printf("live_filter: not run: %s\n", why->c_str());
    return 0;
  }
  // One part alone when named: connect, rate, bulk or attribution.
  const std::string_view only = argc == 2 ? argv[1] : "";
  const Server server(first_byte);
  if (only.empty() || only == "connect") connect_latency(server);
  if (only.empty() || only == "rate") connection_rate(server);
  if (only.empty() || only == "bulk") bulk_transfer();
  if (only.empty() || only == "attribution") attribution(server);
  if (only.empty() || only == "road") whole_road(server);
  return 0;
}
