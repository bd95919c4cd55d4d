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
// - agent_peak_mb, agent_end_mb: the agent's peak resident memory and its
//   resident memory once the load is over (after a few seconds of quiet).
// Case arguments: rate, seconds. BM_FloodRounds (below) follows the
// extension's memory through several floods.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codesign/signature_store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sorvanel_platform::testing::ChildProcess;
using namespace std::chrono_literals;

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

  std::unique_ptr<ChildProcess> extension, agent;
  // Starts the extension, then the agent (signed with the maker's team);
  // what went wrong, if anything.
  const char* start_both() {
    fs::create_directory(dir / "xpc");
    ::chmod((dir / "xpc").c_str(), 0700);
    const fs::path agent_path = fs::canonical(SORVANEL_AGENT);
    auto digest = sorvanel_platform::codesign::sha256_file(agent_path);
    if (!digest || !sorvanel_platform::codesign::SignatureStore::add(
                       dir / "signatures.json",
                       {agent_path.string(), *digest, "no.halvdrune.sorvanel.agent", "QJ3TXW8KLM", false})) {
      return "cannot sign the agent";
    }
    extension = start(SORVANEL_EXTENSION);
    if (!until(*extension, "Listening on")) return "the extension did not start";
    agent = start(SORVANEL_AGENT);
    if (!until(*agent, "Subscribed to")) return "the agent did not subscribe";
    return nullptr;
  }
};

void BM_FlowRate(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto seconds = state.range(1);
  for (auto _ : state) {
    Road road;
    if (auto failed = road.start_both()) {
      state.SkipWithError(failed);
      return;
    }
    auto& extension = road.extension;
    auto& agent = road.agent;
    // Both programs' output is read all along, so that neither blocks on it.
    std::atomic<std::int64_t> timeouts = 0;
    std::atomic<bool> done = false;
    std::atomic<std::chrono::steady_clock::time_point> source_started{std::chrono::steady_clock::time_point::max()};
    std::atomic<double> first_timeout = -1, last_timeout = -1;
    std::thread extension_lines([&] {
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
    std::thread agent_lines([&] {
      while (!done) {
        if (!agent->read_line(200ms)) std::this_thread::sleep_for(50ms);
      }
    });

    const double extension_cpu = cpu_seconds(extension->pid());
    const double agent_cpu = cpu_seconds(agent->pid());
    source_started = std::chrono::steady_clock::now();
    auto source = road.start(FLOW_SOURCE, {"--wait", "20", "--rate", std::to_string(static_cast<long>(rate)),
                                           "--seconds", std::to_string(seconds),
                                           (fs::path(FLOW_SCENARIOS) / "browsing.json").string()});
    std::string summary;
    // A road slower than the rate takes longer than `seconds`: the guard is wide.
    while (auto line = source->read_line(std::chrono::seconds(seconds * 20 + 120))) {
      if (line->starts_with("rate ")) summary = *line;
    }
    source->wait();
    const double extension_used = cpu_seconds(extension->pid()) - extension_cpu;
    const double agent_used = cpu_seconds(agent->pid()) - agent_cpu;
    std::this_thread::sleep_for(3s);  // the writer catches up; memory settles
    const double peak = status_mb(agent->pid(), "VmHWM");
    const double end = status_mb(agent->pid(), "VmRSS");
    done = true;
    extension_lines.join();
    agent_lines.join();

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
    state.counters["ask_timeouts"] = static_cast<double>(timeouts.load());
    state.counters["timeout_first_s"] = first_timeout.load();
    state.counters["timeout_last_s"] = last_timeout.load();
    state.counters["extension_us_per_flow"] = extension_used * 1e6 / std::stod(m[1]);
    state.counters["agent_us_per_flow"] = agent_used * 1e6 / std::stod(m[1]);
    state.counters["agent_peak_mb"] = peak;
    state.counters["agent_end_mb"] = end;
  }
}
// The extension's resident memory through floods one after another: both
// programs run through every round, and each round is a flow source of its
// own (a new connection) at the given rate. After each round and a few
// seconds of quiet it reports extension_mb_<round> beside the extension's
// memory before the first (extension_mb_idle) and the agent's after the
// round (agent_mb_<round>). Case arguments: rate, seconds a round, rounds.
void BM_FloodRounds(benchmark::State& state) {
  const auto rate = state.range(0);
  const auto seconds = state.range(1);
  const auto rounds = state.range(2);
  for (auto _ : state) {
    Road road;
    if (auto failed = road.start_both()) {
      state.SkipWithError(failed);
      return;
    }
    std::atomic<bool> done = false;
    auto drain = [&done](ChildProcess& child) {
      return std::thread([&done, &child] {
        while (!done) {
          if (!child.read_line(200ms)) std::this_thread::sleep_for(50ms);
        }
      });
    };
    std::thread extension_lines = drain(*road.extension);
    std::thread agent_lines = drain(*road.agent);
    std::this_thread::sleep_for(3s);
    state.counters["extension_mb_idle"] = status_mb(road.extension->pid(), "VmRSS");
    std::string failed;
    for (std::int64_t round = 1; round <= rounds && failed.empty(); ++round) {
      auto source = road.start(FLOW_SOURCE, {"--wait", "20", "--rate", std::to_string(rate), "--seconds",
                                             std::to_string(seconds),
                                             (fs::path(FLOW_SCENARIOS) / "browsing.json").string()});
      std::string summary;
      while (auto line = source->read_line(std::chrono::seconds(seconds * 20 + 120))) {
        if (line->starts_with("rate ")) summary = *line;
      }
      source->wait();
      if (summary.empty()) failed = "the flow source gave no summary in round " + std::to_string(round);
      std::this_thread::sleep_for(12s);  // the agent catches up; memory settles
      const double extension_mb = status_mb(road.extension->pid(), "VmRSS");
      const double agent_mb = status_mb(road.agent->pid(), "VmRSS");
      std::fprintf(stderr, "round %ld: extension %.1f MB, agent %.1f MB (%s)\n", static_cast<long>(round),
                   extension_mb, agent_mb, summary.c_str());
      state.counters["extension_mb_" + std::to_string(round)] = extension_mb;
      state.counters["agent_mb_" + std::to_string(round)] = agent_mb;
    }
    done = true;
    extension_lines.join();
    agent_lines.join();
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
}
BENCHMARK(BM_FloodRounds)
    ->Args({15000, 60, 5})  // 900,000 flows a round
    ->Args({10000, 20, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_FlowRate)
    ->Args({5000, 10})
    ->Args({10000, 10})
    ->Args({5000, 60})  // 300,000 flows: the agent's memory through them
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
