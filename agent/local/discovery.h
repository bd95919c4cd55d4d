// The agent's local network discovery: a thread that scans the local
// network (the gateway's identity, mDNS services, the neighbour tables),
// records what it saw as local-device rows, and scans again 60 s later.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/browse.h"

namespace sorvanel_agent::local {

// The system tools a scan runs, by absolute path. SORVANEL_NET_TOOLS_DIR,
// when set, names a folder holding stand-ins called route, arp and ndp.
struct Tools {
  std::filesystem::path route = "/sbin/route";
  std::filesystem::path arp = "/usr/sbin/arp";
  std::filesystem::path ndp = "/usr/sbin/ndp";
  // A tool that runs longer is ended and gives nothing.
  std::chrono::milliseconds limit{10000};

  static Tools from_environment();
};

// What a scan runs and the time it keeps.
struct ScanEnv {
  Tools tools;
  ScanClock clock;
};

// Runs `program` with `args` (no shell), standard input empty, and waits
// for it: its standard output when it started, ended within `limit` and
// wrote valid UTF-8; none otherwise. Exit status and standard error are not
// looked at.
std::optional<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit);

// One scan. No gateway, or no MAC for it, records nothing and succeeds; a
// database failure gives its text.
std::expected<void, std::string> discover_local_devices(mdns::Browser& browser,
                                                        const std::filesystem::path& database, const ScanEnv& env);

// One scan, then the 60 s pause. `failing` says whether the rounds before
// failed and is brought up to date; only the first failure of a run goes
// to standard error, as "Device discovery failed to record in the database
// {file}: {error}".
void discovery_round(mdns::Browser& browser, const std::filesystem::path& database, const ScanEnv& env,
                     bool& failing);

// The thread body: rounds for as long as the agent lives, once the mDNS
// querier is up; "Device discovery stopped: ..." when it cannot be.
void run(const std::filesystem::path& database);

// Starts the discovery thread with its own copy of the path and returns.
void spawn(const std::filesystem::path& database);

}  // namespace sorvanel_agent::local
