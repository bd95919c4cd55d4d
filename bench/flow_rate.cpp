// New flows decided per second through the real extension and agent, fed by
// the flow source generating load at a rate from the sample scenario's mix.
//
// Each case starts both programs in a private HOME (the agent signed with
// the maker's team, mode Allow: no flow needs the user), runs
//   flow-source --rate R --seconds S browsing.json
// and reports:
// - offered_per_s: the rate asked of the flow source;
// - closed_per_s: flows that ran their whole course (opened, decided, their
//   bytes passed, closed) per second of the run, as the flow source saw them;
// - open_at_end: flows the run left unfinished;
// - ask_timeouts: asks the agent did not answer within the extension's time;
// - timeout_first_s, timeout_last_s: when the first and the last of them
//   came, in seconds after the flow source started (-1 without any);
// - extension_us_per_flow, agent_us_per_flow: the CPU time (user and
//   system) each program used while the flow source ran, per flow;
// - extension_switches_per_flow, agent_switches_per_flow: the context
//   switches of each program's threads while the flow source ran, per flow;
// - agent_peak_mb, agent_end_mb: the agent's peak resident memory and its
//   resident memory once the load is over (after a few seconds of quiet);
// - socket_round_trip_us: the baseline, measured first in the same run: the
//   CPU time (user and system, both ends) of one bare round trip over a Unix
//   stream socket between this process and a child, an ask's size out and a
//   reply's back, paced at the case's rate.
// Case arguments: rate, seconds. BM_FloodRounds (below) follows the
// extension's memory through several floods.
//
// BM_DeniedUnderFlood floods the same road with a stored rule that denies
// curl (two of the mix's eight kinds of flow), beside busy loops that keep
// the machine loaded, and reports:
// - offered_per_s: the rate asked of the flow source; reached_per_s: the
//   flows it opened per second until its last one;
// - curl_flows, curl_let_through: curl's flows, and those that closed
//   without being dropped (the goal is none);
// - ask_timeouts, timeout_first_s, timeout_last_s: as above;
// - runnable_mean: the mean number of runnable threads on the machine
//   (/proc/loadavg) during the flood, load1_end: the one-minute load at its
//   end.
// Case arguments: rate, seconds, busy loops (0 for the quiet baseline).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/round_trip.h"
#include "core/rules/store.h"
#include "platform/codesign/signature_store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sorvanel_platform::testing::ChildProcess;
using namespace std::chrono_literals;
using sorvanel_bench::bare_round_trip_us;

// The CPU time the process has used so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  if (stat.rfind(')') == std::string::npos) return 0;
  // Fields after the command's closing parenthesis; utime and stime are the
  // 14th and 15th of the line.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double status_mb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;  // kB
  }
  return 0;
}

// The context switches (voluntary and not) of every thread of a process
// while it lives: the tasks are looked at every 50 ms, so a thread that
// ends between two looks loses at most what it did since the last.
class SwitchCount {
 public:
  explicit SwitchCount(pid_t pid)
      : pid_(pid), thread_([this] {
          while (!done_) {
            look();
            std::this_thread::sleep_for(50ms);
          }
          look();
        }) {}
  ~SwitchCount() { stop(); }
  // Stops looking; the switches counted from the first look to the last.
  std::int64_t stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    std::int64_t total = 0;
    for (const auto& [tid, seen] : seen_) total += seen.second - seen.first;
    return total;
  }

 private:
  void look() {
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "status");
      std::int64_t switches = 0;
      bool read = false;
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
          switches += std::stoll(line.substr(line.find(':') + 1));
          read = true;
        }
      }
      if (!read) continue;
      const auto [it, first] = seen_.try_emplace(task.path().filename().string(), switches, switches);
      if (!first) it->second.second = switches;
    }
  }

  const pid_t pid_;
  std::atomic<bool> done_ = false;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> seen_;  // first and last look, by thread
  std::thread thread_;
};

struct Road {
  sorvanel_platform::testing::TempDir dir;

  std::vector<std::string> environment() const {
    return {"HOME=" + dir.path().string(),
            "XDG_RUNTIME_DIR=" + dir.path().string(),
            "XDG_DATA_HOME=" + dir.path().string(),
            "SORVANEL_XPC_SOCKET_DIR=" + (dir / "xpc").string(),
            "SORVANEL_SIGNATURE_STORE=" + (dir / "signatures.json").string(),
            "SORVANEL_PROCESS_TABLE=" + (dir / "processes.json").string(),
            "SORVANEL_FLOW_SOCKET=" + (dir / "flows").string()};
  }
  std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args = {}) {
    std::string command = "exec \"" + program + "\"";
    for (const auto& a : args) command += " \"" + a + "\"";
    return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command + " 2>&1"},
                                          environment());
  }
  static bool until(ChildProcess& child, const std::string& text) {
    while (auto line = child.read_line(15s)) {
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The extension and the agent on the road, their output read all along so
// that neither blocks on it, and the asks the agent did not answer in time.
struct Programs {
  Road road;
  std::unique_ptr<ChildProcess> extension, agent;
  std::atomic<std::int64_t> timeouts = 0;
  std::atomic<bool> done = false;
  std::atomic<std::chrono::steady_clock::time_point> source_started{std::chrono::steady_clock::time_point::max()};
  std::atomic<double> first_timeout = -1, last_timeout = -1;
  std::thread extension_lines, agent_lines;

  // Starts both; `before` runs once the agent has subscribed, before its
  // output is read in the background. An error text when that failed.
  std::optional<std::string> start(const std::function<std::optional<std::string>(Programs&)>& before = {}) {
    fs::create_directory(road.dir / "xpc");
    ::chmod((road.dir / "xpc").c_str(), 0700);
    const fs::path agent_path = fs::canonical(SORVANEL_AGENT);
    auto digest = sorvanel_platform::codesign::sha256_file(agent_path);
    if (!digest || !sorvanel_platform::codesign::SignatureStore::add(
                       road.dir / "signatures.json",
                       {agent_path.string(), *digest, "no.halvdrune.sorvanel.agent", "QJ3TXW8KLM", false})) {
      return "cannot sign the agent";
    }
    extension = road.start(SORVANEL_EXTENSION);
    if (!Road::until(*extension, "Listening on")) return "the extension did not start";
    agent = road.start(SORVANEL_AGENT);
    if (!Road::until(*agent, "Subscribed to")) return "the agent did not subscribe";
    if (before) {
      if (auto error = before(*this)) return error;
    }
    extension_lines = std::thread([this] {
      while (!done) {
        auto line = extension->read_line(200ms);
        if (!line) std::this_thread::sleep_for(50ms);
        if (line && line->find("did not answer in time") != std::string::npos) {
          const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - source_started.load())
                                .count();
          if (timeouts++ == 0) first_timeout = at;
          last_timeout = at;
        }
      }
    });
    agent_lines = std::thread([this] {
      while (!done) {
        if (!agent->read_line(200ms)) std::this_thread::sleep_for(50ms);
      }
    });
    return std::nullopt;
  }

  // Runs the flow source at `rate` for `seconds`; its output lines.
  std::vector<std::string> flood(double rate, std::int64_t seconds) {
    source_started = std::chrono::steady_clock::now();
    auto source = road.start(FLOW_SOURCE, {"--wait", "20", "--rate", std::to_string(static_cast<long>(rate)),
                                           "--seconds", std::to_string(seconds),
                                           (fs::path(FLOW_SCENARIOS) / "browsing.json").string()});
    std::vector<std::string> lines;
    // A road slower than the rate takes longer than `seconds`: the guard is wide.
    while (auto line = source->read_line(std::chrono::seconds(seconds * 20 + 120))) lines.push_back(*line);
    source->wait();
    return lines;
  }

  ~Programs() {
    done = true;
    if (extension_lines.joinable()) extension_lines.join();
    if (agent_lines.joinable()) agent_lines.join();
  }
};

std::string line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines) {
    if (line.starts_with(start)) return line;
  }
  return "";
}

void BM_FlowRate(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto seconds = state.range(1);
  for (auto _ : state) {
    const double baseline = bare_round_trip_us(rate, 2);
    Programs programs;
    if (auto error = programs.start()) {
      state.SkipWithError(error->c_str());
      return;
    }
    const pid_t extension = programs.extension->pid(), agent = programs.agent->pid();
    const double extension_cpu = cpu_seconds(extension);
    const double agent_cpu = cpu_seconds(agent);
    SwitchCount extension_switches(extension), agent_switches(agent);
    const std::string summary = line_starting(programs.flood(rate, seconds), "rate ");
    const double extension_used = cpu_seconds(extension) - extension_cpu;
    const double agent_used = cpu_seconds(agent) - agent_cpu;
    const auto extension_switched = static_cast<double>(extension_switches.stop());
    const auto agent_switched = static_cast<double>(agent_switches.stop());
    std::this_thread::sleep_for(3s);  // the writer catches up; memory settles
    const double peak = status_mb(agent, "VmHWM");
    const double end = status_mb(agent, "VmRSS");

    std::smatch m;
    if (!std::regex_search(summary, m,
                           std::regex("flows=(\\d+) closed=(\\d+) .* open=(\\d+) seconds=([0-9.]+)"))) {
      state.SkipWithError(("the flow source gave no summary: " + summary).c_str());
      return;
    }
    state.counters["offered_per_s"] = rate;
    state.counters["flows"] = std::stod(m[1]);
    state.counters["closed_per_s"] = std::stod(m[2]) / std::stod(m[4]);
    state.counters["open_at_end"] = std::stod(m[3]);
    state.counters["ask_timeouts"] = static_cast<double>(programs.timeouts.load());
    state.counters["timeout_first_s"] = programs.first_timeout.load();
    state.counters["timeout_last_s"] = programs.last_timeout.load();
    state.counters["extension_us_per_flow"] = extension_used * 1e6 / std::stod(m[1]);
    state.counters["agent_us_per_flow"] = agent_used * 1e6 / std::stod(m[1]);
    state.counters["extension_switches_per_flow"] = extension_switched / std::stod(m[1]);
    state.counters["agent_switches_per_flow"] = agent_switched / std::stod(m[1]);
    state.counters["agent_peak_mb"] = peak;
    state.counters["agent_end_mb"] = end;
    state.counters["socket_round_trip_us"] = baseline;
  }
}
BENCHMARK(BM_FlowRate)
    ->Args({5000, 10})
    ->Args({10000, 10})
    ->Args({5000, 60})  // 300,000 flows: the agent's memory through them
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The extension's resident memory through floods one after another: both
// programs run through every round, and each round is a flow source of its
// own (a new connection) at the given rate. After each round and a few
// seconds of quiet it reports extension_mb_<round> beside the extension's
// memory before the first (extension_mb_idle) and the agent's after the
// round (agent_mb_<round>). Case arguments: rate, seconds a round, rounds.
void BM_FloodRounds(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const auto seconds = state.range(1);
  const auto rounds = state.range(2);
  for (auto _ : state) {
    Programs programs;
    if (auto error = programs.start()) {
      state.SkipWithError(error->c_str());
      return;
    }
    std::this_thread::sleep_for(3s);
    state.counters["extension_mb_idle"] = status_mb(programs.extension->pid(), "VmRSS");
    for (std::int64_t round = 1; round <= rounds; ++round) {
      const std::string summary = line_starting(programs.flood(rate, seconds), "rate ");
      if (summary.empty()) {
        state.SkipWithError(("the flow source gave no summary in round " + std::to_string(round)).c_str());
        return;
      }
      std::this_thread::sleep_for(12s);  // the agent catches up; memory settles
      const double extension_mb = status_mb(programs.extension->pid(), "VmRSS");
      const double agent_mb = status_mb(programs.agent->pid(), "VmRSS");
      std::fprintf(stderr, "round %ld: extension %.1f MB, agent %.1f MB (%s)\n", static_cast<long>(round),
                   extension_mb, agent_mb, summary.c_str());
      state.counters["extension_mb_" + std::to_string(round)] = extension_mb;
      state.counters["agent_mb_" + std::to_string(round)] = agent_mb;
    }
  }
}
BENCHMARK(BM_FloodRounds)
    ->Args({15000, 60, 5})  // 900,000 flows a round
    ->Args({10000, 20, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Busy loops at the benchmark's own priority, one process each, until the
// value goes.
class BusyLoops {
 public:
  explicit BusyLoops(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile std::uint64_t spin = 0;
        while (true) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// The fields of /proc/loadavg: the one-minute load and the threads runnable now.
std::pair<double, double> load_now() {
  std::ifstream in("/proc/loadavg");
  double load1 = 0, load5 = 0, load15 = 0;
  std::string running;
  in >> load1 >> load5 >> load15 >> running;
  return {load1, running.empty() ? 0.0 : std::stod(running.substr(0, running.find('/')))};
}

void BM_DeniedUnderFlood(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto seconds = state.range(1);
  for (auto _ : state) {
    Programs programs;
    // Curl's path, as the scenario's process table names it, denied for
    // every destination; the agent's rule watcher takes it up.
    auto deny_curl = [](Programs& p) -> std::optional<std::string> {
      const fs::path database = p.road.dir / "Library" / "Application Support" / "Sorvanel" / "sorvanel.db";
      auto store = sorvanel_core::rules::store::RuleStore::open(database);
      if (!store) return "cannot open the rules: " + store.error().message;
      sorvanel_core::rules::types::Rule rule;
      rule.app = sorvanel_core::rules::types::AppMatch::exact_path("/usr/bin/curl");
      rule.action = sorvanel_core::rules::types::Action::Deny;
      if (!store->save(rule)) return std::string("cannot store the rule");
      if (!Road::until(*p.agent, "Rules changed: 1 stored")) return std::string("the agent did not take the rule up");
      return std::nullopt;
    };
    if (auto error = programs.start(deny_curl)) {
      state.SkipWithError(error->c_str());
      return;
    }
    BusyLoops busy(state.range(2));
    std::atomic<bool> flooding = true;
    double runnable_sum = 0;
    int samples = 0;
    std::thread sampler([&] {
      while (flooding) {
        runnable_sum += load_now().second;
        ++samples;
        std::this_thread::sleep_for(200ms);
      }
    });
    const auto lines = programs.flood(rate, seconds);
    flooding = false;
    sampler.join();
    const double load1 = load_now().first;

    const std::string summary = line_starting(lines, "rate ");
    const std::string curl = line_starting(lines, "program curl ");
    std::smatch m, c;
    if (!std::regex_search(summary, m, std::regex("offered_per_second=([0-9.]+)")) ||
        !std::regex_search(curl, c, std::regex("flows=(\\d+) dropped=(\\d+) let_through=(\\d+)"))) {
      state.SkipWithError(("the flow source gave no summary: " + summary + " / " + curl).c_str());
      return;
    }
    state.counters["offered_per_s"] = rate;
    state.counters["reached_per_s"] = std::stod(m[1]);
    state.counters["curl_flows"] = std::stod(c[1]);
    state.counters["curl_let_through"] = std::stod(c[3]);
    state.counters["ask_timeouts"] = static_cast<double>(programs.timeouts.load());
    state.counters["timeout_first_s"] = programs.first_timeout.load();
    state.counters["timeout_last_s"] = programs.last_timeout.load();
    state.counters["runnable_mean"] = samples > 0 ? runnable_sum / samples : 0;
    state.counters["load1_end"] = load1;
  }
}
BENCHMARK(BM_DeniedUnderFlood)
    ->Args({15000, 10, 0})  // no busy loops of its own: the baseline
    ->Args({15000, 10, 22})
    ->Args({30000, 10, 22})  // above what the flow source reaches
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
