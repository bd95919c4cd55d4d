/*
 * Scans the local network over and over on a detached thread. A scan first asks route for the
 * default gateway and arp for its MAC, which identifies the network in each sighting; without both
 * it ends early. It then browses mDNS, reads the neighbour tables, joins the two by address and
 * records one merged sighting per address. The mDNS querier and the failing flag carry over from
 * round to round, while the database is opened anew for each scan that gets that far.
 */
#include "agent/local/discovery.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "agent/local/neighbours.h"
#include "platform/mdns/utf8.h"

extern char** environ;

namespace sorvanel_agent::local {

namespace {

using namespace std::chrono_literals;
namespace devices = sorvanel_core::devices;

constexpr auto kBetweenScans = 60s;

void print_line(const std::string& line) {
  // Joined first so that the line goes out in one call; with two, another thread's output could
  // fall between text and newline.
  const std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

// Reads `fd` to its end, or until `deadline`; false when the deadline came first.
bool read_all(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  while (true) {
    // Rounded up, since a remainder of 0.4 ms would otherwise become 0 and count as the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted wait starts again with the time left worked out afresh, so signals do not
    // lengthen the limit.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the pipe. A read error gives false like a timeout, so run_tool kills the
    // tool and drops its output.
    if (n <= 0) return n == 0;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

Tools Tools::from_environment() {
  Tools tools;
  // An empty value counts as unset.
  if (const char* dir = std::getenv("SORVANEL_NET_TOOLS_DIR"); dir != nullptr && *dir != '\0') {
    const std::filesystem::path base(dir);
    tools.route = base / "route";
    tools.arp = base / "arp";
    tools.ndp = base / "ndp";
  }
  return tools;
}

std::optional<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  int out[2];
  // Both ends close on exec. The tool keeps only the copy that dup2 makes at standard output,
  // which does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must be complete by now: growing it later could move
  // the strings.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's own write end must go before reading starts. While it stayed open the pipe would
  // never report its end, and read_all would run to the limit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  const bool ended = read_all(out[0], output, std::chrono::steady_clock::now() + limit);
  ::close(out[0]);
  // Killed before the wait below, which would otherwise last as long as the tool does.
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  // Collects the child on both paths, so that repeated scans do not pile up zombies.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !sorvanel_platform::mdns::valid_utf8(output)) return std::nullopt;
  return output;
}

std::expected<void, std::string> discover_local_devices(mdns::Browser& browser,
                                                        const std::filesystem::path& database, const ScanEnv& env) {
  const Tools& tools = env.tools;
  const auto route = run_tool(tools.route, {"-n", "get", "default"}, tools.limit);
  const auto gateway = route ? gateway_address(*route) : std::nullopt;
  if (!gateway) return {};
  const auto gateway_arp = run_tool(tools.arp, {"-n", *gateway}, tools.limit);
  const auto network = gateway_arp ? gateway_mac(*gateway_arp) : std::nullopt;
  if (!network) return {};

  const std::vector<std::string> types = enumerate_service_types(browser, env.clock);
  auto streams = browse_service_types(browser, types);
  // A tool that fails counts as empty output, so the other table is still used. The time the tools
  // take does not come off the collecting window, which starts inside the next call.
  const auto neighbours = neighbour_macs(run_tool(tools.arp, {"-an"}, tools.limit).value_or(""),
                                         run_tool(tools.ndp, {"-an"}, tools.limit).value_or(""));
  std::vector<Observation> sightings = collect_service_sightings(streams, *network, env.clock);
  stop_service_browsing(browser, types);
  streams.clear();

  std::set<IpAddr> seen;
  for (Observation& s : sightings) {
    const auto it = neighbours.find(s.addr);
    // An address found in neither table is kept without a MAC.
    s.mac = it != neighbours.end() ? std::optional(it->second) : std::nullopt;
    seen.insert(s.addr);
  }
  for (const auto& [ip, mac] : neighbours) {
    if (seen.contains(ip)) continue;
    Observation o;
    o.network.assign(network->begin(), network->end());
    o.addr = ip;
    // Entries from the IPv6 table get this source too, as the joined map no longer tells the two
    // apart.
    o.source = "arp";
    o.mac = mac;
    sightings.push_back(std::move(o));
  }

  // Opened only after browsing, so no connection is held through the enumeration and the
  // collecting window.
  auto conn = devices::open(database);
  if (!conn) return std::unexpected(conn.error().message);
  for (const Observation& s : merge_by_address(std::move(sightings))) {
    // The first failure ends the scan and leaves the remaining sightings unrecorded.
    if (auto done = devices::record(*conn, s, sorvanel_core::event::Timestamp::now()); !done) {
      return std::unexpected(done.error().message);
    }
  }
  return {};
}

void discovery_round(mdns::Browser& browser, const std::filesystem::path& database, const ScanEnv& env,
                     bool& failing) {
  const auto scan = discover_local_devices(browser, database, env);
  // Rounds that go well, fail, fail, go well and fail print at the second and the fifth. A scan
  // that finds no gateway counts as going well.
  if (!scan && !failing) {
    print_line("Device discovery failed to record in the database " + database.string() + ": " + scan.error());
  }
  failing = !scan;
  env.clock.sleep(kBetweenScans);
}

void run(const std::filesystem::path& database) {
  auto querier = mdns::create_querier();
  if (!querier) {
    print_line("Device discovery stopped: " + querier.error().message);
    return;
  }
  // The environment is read once, before the loop, so a later change to it has no effect.
  const ScanEnv env{Tools::from_environment(), ScanClock{}};
  bool failing = false;
  while (true) discovery_round(**querier, database, env, failing);
}

void spawn(const std::filesystem::path& database) {
  try {
    // The path is captured by value because the detached thread can outlive the caller's string.
    std::thread([database] { run(database); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    // Failing to start the thread ends the whole process, not just discovery.
    std::abort();
  }
}

}  // namespace sorvanel_agent::local
