// flow-source: replays scenario files into the content filter and prints
// what became of each flow.
//
//   flow-source [--socket PATH] [--table FILE] [--wait SECONDS] SCENARIO...
//   flow-source [--socket PATH] [--table FILE] [--wait SECONDS] --rate FLOWS_PER_SECOND
//               --seconds SECONDS SCENARIO...
//
// It files every program of the scenario in the simulated process table (so
// the agent can name the program behind each flow), connects to the filter
// host's socket, plays every flow's steps at their times, and waits for each
// flow to end (at most --wait seconds, 40 by default: a paused flow may wait
// 30 s for its verdict). While it runs it prints a line for each thing that
// happens to a flow:
//   flow <name> id <UUID>
//   flow <name> filtered peek_out=<n> peek_in=<n> | allowed | dropped | paused
//   flow <name> resumed after <ms> ms
//   flow <name> closed
// and at the end one line per flow, in the scenario's order:
//   result <name> <allowed|dropped|open> paused_ms=<ms> out=<passed>/<sent> in=<passed>/<sent>
// With --rate it generates load instead: for --seconds it opens that many
// flows a second, each a copy of the scenarios' flows in turn (the mix of
// kinds they hold), played as they come and forgotten once closed, and
// prints no line per flow but one at the end:
//   rate flows=<n> closed=<n> dropped=<n> paused=<n> open=<n> seconds=<s> closed_per_second=<x>
//        offered_per_second=<x>
// (offered: the flows opened per second until the last one was), and one
// line per program of the scenarios:
//   program <name> flows=<n> dropped=<n> let_through=<n>
// (let through: flows that closed without being dropped).
// Exit status 0 when every flow ended, 1 when one did not or the filter went
// away, 2 for a bad argument or scenario.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/codesign/signature_store.h"
#include "platform/netext/host.h"
#include "platform/netext/wire.h"
#include "tools/flow-source/scenario.h"

namespace codesign = sorvanel_platform::codesign;
namespace netext = sorvanel_platform::netext;
namespace wire = sorvanel_platform::netext::wire;
namespace fs = sorvanel_tools::flow_source;
using nlohmann::json;

namespace {

int usage(const std::string& problem) {
  std::fprintf(stderr,
               "flow-source: %s\n"
               "usage: flow-source [--socket PATH] [--table FILE] [--wait SECONDS]\n"
               "                   [--rate FLOWS_PER_SECOND --seconds SECONDS] SCENARIO...\n",
               problem.c_str());
  return 2;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Outcome {
  std::string name;
  std::string program;  // empty for a flow of no program
  bool dropped = false;
  bool closed = false;
  std::int64_t paused_ms = 0;
  std::uint64_t sent_out = 0, sent_in = 0, passed_out = 0, passed_in = 0;
};

class Run {
 public:
  // `quiet`: no line per flow, and a flow is forgotten once it closed.
  Run(int fd, bool quiet) : fd_(fd), quiet_(quiet) {}

  void add(std::uint64_t n, const std::string& name, const std::string& program) {
    std::lock_guard guard(mutex_);
    outcomes_[n].name = name;
    outcomes_[n].program = program;
    ++programs_[program].flows;
    ++added_;
  }
  // Frames are gathered until the player waits for the next act's time (or
  // a good many have gathered): acts due together go in one write.
  void send(const json& header, std::span<const std::uint8_t> payload = {}) {
    const auto frame = wire::encode(header, payload);
    gathered_.insert(gathered_.end(), frame.begin(), frame.end());
    if (gathered_.size() >= kGathered) flush();
  }
  void flush() {
    if (gathered_.empty()) return;
    if (!wire::write_all(fd_, gathered_)) gone_ = true;
    gathered_.clear();
  }
  // Sends what was gathered, then sleeps until `at`, when that is later.
  void wait_until(std::chrono::steady_clock::time_point at) {
    if (std::chrono::steady_clock::now() >= at) return;
    flush();
    std::this_thread::sleep_until(at);
  }
  void sent(std::uint64_t n, netext::FlowDirection d, std::size_t bytes) {
    std::lock_guard guard(mutex_);
    (d == netext::FlowDirection::Inbound ? outcomes_[n].sent_in : outcomes_[n].sent_out) += bytes;
  }

  // Reads notices until the host closes the socket. It waits in poll()
  // rather than in recv(): a thread asleep in recv() on a Unix socket is
  // woken each time the host reads what this process wrote (the socket's
  // room to write comes back), so every read of the host's would wake it for
  // nothing; poll() is woken only when there is something to read.
  void read() {
    wire::Reader reader;
    std::uint8_t chunk[1 << 16];
    while (true) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      reader.add(std::span(chunk, static_cast<std::size_t>(got)));
      // The notices of one read are handled under one taking of the lock.
      std::lock_guard guard(mutex_);
      while (true) {
        auto frame = reader.next();
        if (!frame || !*frame) break;
        handle((*frame)->header);
      }
    }
    std::lock_guard guard(mutex_);
    gone_ = true;
    changed_.notify_all();
  }

  // Waits until every flow has ended, the host went away or time ran out.
  void wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return gone_ || closed_ == added_; });
  }

  // The lines of a generated run, whose flows were all opened in `opening`
  // seconds.
  bool report_rate(double seconds, double opening) {
    std::lock_guard guard(mutex_);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(closed_) / seconds : 0.0);
    char took[32];
    std::snprintf(took, sizeof took, "%.3f", seconds);
    char offered[32];
    std::snprintf(offered, sizeof offered, "%.1f", opening > 0 ? static_cast<double>(added_) / opening : 0.0);
    print("rate flows=" + std::to_string(added_) + " closed=" + std::to_string(closed_) + " dropped=" +
          std::to_string(dropped_) + " paused=" + std::to_string(paused_) + " open=" + std::to_string(added_ - closed_) +
          " seconds=" + took + " closed_per_second=" + rate + " offered_per_second=" + offered);
    for (const auto& [program, t] : programs_) {
      if (program.empty()) continue;
      print("program " + program + " flows=" + std::to_string(t.flows) + " dropped=" + std::to_string(t.dropped) +
            " let_through=" + std::to_string(t.let_through));
    }
    return closed_ == added_ && !gone_;
  }

  bool report() {
    std::lock_guard guard(mutex_);
    bool all = true;
    for (const auto& [n, o] : outcomes_) {
      all = all && o.closed;
      const char* what = o.dropped ? "dropped" : o.closed ? "allowed" : "open";
      print("result " + o.name + " " + what + " paused_ms=" + std::to_string(o.paused_ms) + " out=" +
            std::to_string(o.passed_out) + "/" + std::to_string(o.sent_out) + " in=" + std::to_string(o.passed_in) +
            "/" + std::to_string(o.sent_in));
    }
    return all && !gone_;
  }

 private:
  // Called with the lock held.
  void handle(const json& h) {
    const auto n = h.value("flow", std::uint64_t{0});
    auto it = outcomes_.find(n);
    if (it == outcomes_.end()) return;
    Outcome& o = it->second;
    const std::string type = h.value("type", "");
    auto say = [&](const std::string& what) {
      if (!quiet_) print("flow " + o.name + " " + what);
    };
    if (type == "flow") {
      say("id " + h.value("id", ""));
    } else if (type == "state") {
      const std::string state = h.value("state", "");
      if (state == "resumed") {
        const std::int64_t ms = h.value("paused_ms", std::int64_t{0});
        o.paused_ms += ms;
        say("resumed after " + std::to_string(ms) + " ms");
      } else if (state == "filtered") {
        say("filtered peek_out=" + std::to_string(h.value("peek_out", 0)) +
            " peek_in=" + std::to_string(h.value("peek_in", 0)));
      } else {
        if (state == "dropped" && !o.dropped) {
          o.dropped = true;
          ++dropped_;
          ++programs_[o.program].dropped;
        }
        if (state == "paused") ++paused_;
        say(state);
      }
    } else if (type == "passed") {
      const auto bytes = h.value("bytes", std::uint64_t{0});
      (h.value("direction", "out") == "in" ? o.passed_in : o.passed_out) += bytes;
    } else if (type == "closed") {
      if (!o.closed) {
        ++closed_;
        if (!o.dropped) ++programs_[o.program].let_through;
      }
      o.closed = true;
      say("closed");
      if (quiet_) outcomes_.erase(it);
      if (closed_ == added_) changed_.notify_all();
    }
  }

  static constexpr std::size_t kGathered = 64u << 10;
  const int fd_;
  std::vector<std::uint8_t> gathered_;  // only the player's thread sends
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool quiet_;
  std::map<std::uint64_t, Outcome> outcomes_;
  struct Tally {
    std::uint64_t flows = 0, dropped = 0, let_through = 0;
  };
  std::map<std::string, Tally> programs_;  // by program name
  std::uint64_t added_ = 0, closed_ = 0, dropped_ = 0, paused_ = 0;
  std::atomic<bool> gone_ = false;
};

// The frames of one flow's open, steps and close, made when the flow starts.
struct Played {
  std::uint64_t n = 0;
  std::vector<std::pair<std::uint64_t, std::function<void(Run&)>>> acts;  // at ms since the flow's start
  std::size_t next = 0;
};

struct Timed {
  std::uint64_t at_ms;
  std::size_t order;
  std::uint64_t flow;
  std::function<void(Run&)> act;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> socket_path;
  std::optional<std::string> table_path;
  long wait_seconds = 40;
  std::optional<double> rate;
  long seconds = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--socket" || a == "--table" || a == "--wait" || a == "--rate" || a == "--seconds") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--socket") socket_path = v;
      else if (a == "--table") table_path = v;
      else if (a == "--rate") rate = std::strtod(v.c_str(), nullptr);
      else if (a == "--seconds") seconds = std::strtol(v.c_str(), nullptr, 10);
      else wait_seconds = std::strtol(v.c_str(), nullptr, 10);
    } else if (a.starts_with("--")) {
      return usage("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("name a scenario");
  if (rate && (!(*rate > 0) || seconds <= 0)) return usage("--rate needs a positive rate and --seconds");
  if (!rate && seconds != 0) return usage("--seconds goes with --rate");

  std::vector<fs::Scenario> scenarios;
  for (const auto& f : files) {
    auto s = fs::load(f);
    if (!s) return usage(s.error());
    scenarios.push_back(std::move(*s));
  }

  // The programs, as the code-signing stand-in's process table knows them.
  const std::filesystem::path table =
      table_path ? std::filesystem::path(*table_path) : codesign::Settings::from_environment().process_table;
  for (const auto& s : scenarios) {
    for (const auto& [name, p] : s.programs) {
      auto added = codesign::ProcessTable::add(
          table, codesign::ProcessEntry{p.token(), p.path, p.identifier, p.team, p.vendor, p.identifier.has_value()});
      if (!added) {
        std::fprintf(stderr, "flow-source: %s\n", added.error().c_str());
        return 1;
      }
    }
  }

  const std::string path = socket_path.value_or(netext::HostSettings::from_environment().socket.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return usage("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "flow-source: cannot reach the filter at %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }

  Run run(fd, rate.has_value());
  // The acts of one flow, numbered n, in the order of their times.
  auto acts_of = [](const fs::Scenario& s, const fs::Flow& f, std::uint64_t n) {
    std::vector<std::pair<std::uint64_t, std::function<void(Run&)>>> acts;
    json open = {{"type", "flow"}, {"flow", n}, {"socket", f.socket}, {"protocol", f.protocol},
                 {"direction", netext::to_word(f.direction)}};
    if (f.remote) {
      open["remote_host"] = *f.remote;
      open["remote_port"] = f.port;
    }
    if (f.hostname) open["hostname"] = *f.hostname;
    if (f.program) {
      const auto token = s.programs.at(*f.program).token().bytes();
      open["app_token"] = std::vector<std::uint8_t>(token.begin(), token.end());
    }
    acts.emplace_back(0, [open](Run& r) { r.send(open); });
    bool closed = false;
    std::uint64_t last = 0;
    for (const auto& step : f.steps) {
      last = std::max(last, step.at_ms);
      std::function<void(Run&)> act;
      switch (step.kind) {
        case fs::Step::Kind::Send:
        case fs::Step::Kind::Receive: {
          const auto d = step.kind == fs::Step::Kind::Send ? netext::FlowDirection::Outbound
                                                            : netext::FlowDirection::Inbound;
          act = [n, d, bytes = &step.bytes](Run& r) {
            r.send({{"type", "data"}, {"flow", n}, {"direction", netext::to_word(d)}}, *bytes);
            r.sent(n, d, bytes->size());
          };
          break;
        }
        case fs::Step::Kind::End:
          act = [n, d = step.direction](Run& r) {
            r.send({{"type", "end"}, {"flow", n}, {"direction", netext::to_word(d)}});
          };
          break;
        case fs::Step::Kind::Close:
          closed = true;
          act = [n](Run& r) { r.send({{"type", "close"}, {"flow", n}}); };
          break;
      }
      acts.emplace_back(step.at_ms, std::move(act));
    }
    if (!closed) acts.emplace_back(last, [n](Run& r) { r.send({{"type", "close"}, {"flow", n}}); });
    std::ranges::stable_sort(acts, {}, &std::pair<std::uint64_t, std::function<void(Run&)>>::first);
    return acts;
  };

  if (rate) {
    // Generated load: flow k starts at k / rate seconds; only the flows
    // under way are held, each with its remaining acts.
    std::vector<std::pair<const fs::Scenario*, const fs::Flow*>> kinds;
    for (const auto& s : scenarios) {
      for (const auto& f : s.flows) kinds.emplace_back(&s, &f);
    }
    if (kinds.empty()) return usage("the scenarios hold no flow");
    const auto total = static_cast<std::uint64_t>(*rate * static_cast<double>(seconds));
    using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    std::map<std::uint64_t, Played> playing;
    std::thread reader([&run] { run.read(); });
    const auto start = std::chrono::steady_clock::now();
    auto start_of = [&](std::uint64_t k) {
      return start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(k) * 1e9 / *rate));
    };
    std::uint64_t k = 0;
    auto opened = start;
    while (k < total || !due.empty()) {
      const auto next_start = k < total ? start_of(k) : std::chrono::steady_clock::time_point::max();
      if (due.empty() || next_start <= due.top().first) {
        run.wait_until(next_start);
        const auto [s, f] = kinds[k % kinds.size()];
        const std::uint64_t n = ++k;
        run.add(n, f->name, f->program.value_or(""));
        if (k == total) opened = std::chrono::steady_clock::now();
        Played& p = playing[n];
        p.n = n;
        p.acts = acts_of(*s, *f, n);
        due.emplace(next_start + std::chrono::milliseconds(p.acts.front().first), n);
        continue;
      }
      const auto [at, n] = due.top();
      due.pop();
      run.wait_until(at);
      auto it = playing.find(n);
      Played& p = it->second;
      p.acts[p.next++].second(run);
      if (p.next == p.acts.size()) {
        playing.erase(it);
      } else {
        due.emplace(start_of(n - 1) + std::chrono::milliseconds(p.acts[p.next].first), n);
      }
    }
    run.flush();
    run.wait(std::chrono::seconds(wait_seconds));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ended = run.report_rate(took, std::chrono::duration<double>(opened - start).count());
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
    return ended ? 0 : 1;
  }

  std::vector<Timed> timeline;
  std::uint64_t next = 1;
  for (const auto& s : scenarios) {
    for (const auto& f : s.flows) {
      const std::uint64_t n = next++;
      run.add(n, f.name, f.program.value_or(""));
      for (auto& [at, act] : acts_of(s, f, n)) {
        timeline.push_back({f.start_ms + at, timeline.size(), n, std::move(act)});
      }
    }
  }
  std::ranges::sort(timeline, [](const Timed& a, const Timed& b) {
    return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.order < b.order;
  });

  std::thread reader([&run] { run.read(); });
  const auto start = std::chrono::steady_clock::now();
  for (const Timed& t : timeline) {
    run.wait_until(start + std::chrono::milliseconds(t.at_ms));
    t.act(run);
  }
  run.flush();
  run.wait(std::chrono::seconds(wait_seconds));
  const bool ended = run.report();
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
  return ended ? 0 : 1;
}
