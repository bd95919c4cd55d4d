// The background agent as a login item: its registration state, registering
// it again, restarting it, and whether it is really running, judged by the
// age of the status file it rewrites every second.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "platform/login_items/service.h"
#include "ui/setup/service_state.h"

namespace Sorvanel::system::extension {

inline constexpr const char* kAgentPlist = "no.halvdrune.sorvanel.agent.plist";
inline constexpr const char* kAgentLabel = "no.halvdrune.sorvanel.agent";

ServiceState agent_service_state(const sorvanel_platform::login_items::Service& service);
ServiceState register_agent(sorvanel_platform::login_items::Service& service);
ServiceState unregister_agent(sorvanel_platform::login_items::Service& service);
void kickstart_agent(sorvanel_platform::login_items::Service& service);

}  // namespace Sorvanel::system::extension

namespace Sorvanel::permissions {

using system::extension::ServiceState;

enum Liveness : std::uint32_t { kNotRunning = 0, kOutdated = 1, kStalled = 2, kHealthy = 3 };

struct AgentCheck {
  ServiceState state;
  std::uint32_t liveness = kNotRunning;
  std::uint32_t pid = 0;
};

struct RestartOrder {
  bool kill_first = false;
  std::int32_t pid = 0;
  bool reregister = false;
};

// A build number: an optional "+", then decimal digits, fitting 64 bits.
std::optional<std::uint64_t> parse_build(std::string_view text);

// The liveness code of a status record read at `now_ms`. A record dated in
// the future, or one read right after the wall clock jumped, is stale.
std::uint32_t liveness(const std::optional<sorvanel_core::agent_status::AgentStatus>& record, std::int64_t now_ms,
                       std::string_view app_build, bool clock_jumped = false);

// Notices jumps of the wall clock: between two looks, the wall clock and
// the steady clock must move alike (within a second).
class ClockWatch {
 public:
  bool jumped(std::int64_t wall_ms, std::chrono::steady_clock::time_point steady);

 private:
  std::optional<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> last_;
};

AgentCheck agent_alive(const std::filesystem::path& database, std::string_view app_build,
                       const sorvanel_platform::login_items::Service& service, std::int64_t now_ms,
                       bool clock_jumped = false);

// True when `pid` runs the program `agent` (its executable, as the process
// table shows it).
bool runs_program(pid_t pid, const std::filesystem::path& agent);

// Signals the old agent when asked (only a process that runs `agent`, never
// pid 0 or 1), then registers the agent again or kickstarts it.
void restart_agent(const RestartOrder& order, sorvanel_platform::login_items::Service& service,
                   const std::filesystem::path& agent);

}  // namespace Sorvanel::permissions
