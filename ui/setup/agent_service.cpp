/*
 * Turns the login item's status and the agent's status record into one answer about the agent, and
 * carries out the repair chosen from it. agent_alive reads the record, lets liveness judge it and
 * adds the registration state; restart_agent then ends the old process if ordered and registers or
 * kickstarts the service. ClockWatch supplies the clock_jumped flag, without which a moved wall
 * clock would distort the record's age. Failures to unregister or kickstart are only logged.
 */
#include "ui/setup/agent_service.h"

#include <signal.h>

#include <cstdio>
#include <limits>

namespace Sorvanel::system::extension {

namespace login_items = sorvanel_platform::login_items;

ServiceState agent_service_state(const login_items::Service& service) {
  switch (service.status()) {
    case login_items::Status::Enabled: return ServiceState::enabled();
    case login_items::Status::RequiresApproval: return ServiceState::needs_approval();
    default: return ServiceState::off();
  }
}

// A registration without an error may still wait for the user's approval, so the status is read
// again instead of assuming enabled.
ServiceState register_agent(login_items::Service& service) {
  if (const auto error = service.register_service()) return ServiceState::failed(*error);
  return agent_service_state(service);
}

// Unregisters and then registers again at once. A failure of the first half is logged and does not
// stop the second, whose state is the result.
ServiceState unregister_agent(login_items::Service& service) {
  if (const auto error = service.unregister_service()) {
    std::fprintf(stderr, "Cannot unregister the agent: %s\n", error->c_str());
  }
  return register_agent(service);
}

void kickstart_agent(login_items::Service& service) {
  if (const auto error = service.kickstart()) std::fprintf(stderr, "Cannot run launchctl: %s\n", error->c_str());
}

}  // namespace Sorvanel::system::extension

namespace Sorvanel::permissions {

std::optional<std::uint64_t> parse_build(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, since unsigned overflow would wrap silently. The maximum ends in
    // 5: with 1844674407370955161 read so far, a digit 5 still fits and a digit 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t liveness(const std::optional<sorvanel_core::agent_status::AgentStatus>& record, std::int64_t now_ms,
                       std::string_view app_build, bool clock_jumped) {
  if (!record || clock_jumped) return kNotRunning;
  const std::int64_t age = now_ms - record->updated_ms.ms;
  // An age of 4999 ms still counts as running and 5000 does not; a negative age means a record
  // from the future.
  if (age < 0 || age > 4999) return kNotRunning;
  const auto agent = parse_build(record->build);
  const auto app = parse_build(app_build);
  // Compared only when both builds parse: agent 2040 with app 2041 is outdated, while a newer
  // agent or an unreadable build goes on to the stall check.
  if (agent && app && *agent < *app) return kOutdated;
  return record->stalled_seconds < 30 ? kHealthy : kStalled;
}

bool ClockWatch::jumped(std::int64_t wall_ms, std::chrono::steady_clock::time_point steady) {
  bool jump = false;
  if (last_) {
    const auto steady_ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady - last_->second).count();
    const std::int64_t wall_delta = wall_ms - last_->first;
    // Wall +5000 ms against steady +1000 ms differs by 4000 and is a jump; a difference of exactly
    // 1000 is not. The first look has nothing to compare with and reports none.
    jump = wall_delta - steady_ms > 1000 || steady_ms - wall_delta > 1000;
  }
  // Stored after a jump too, so one jump is reported once and the next look compares with the new
  // time.
  last_ = {wall_ms, steady};
  return jump;
}

AgentCheck agent_alive(const std::filesystem::path& database, std::string_view app_build,
                       const sorvanel_platform::login_items::Service& service, std::int64_t now_ms,
                       bool clock_jumped) {
  const auto record = sorvanel_core::agent_status::read(database);
  AgentCheck check;
  check.liveness = liveness(record, now_ms, app_build, clock_jumped);
  // liveness returns kNotRunning whenever there is no record, so the record is read here only when
  // it exists.
  check.pid = check.liveness == kNotRunning ? 0 : record->pid;
  check.state = system::extension::agent_service_state(service);
  return check;
}

bool runs_program(pid_t pid, const std::filesystem::path& agent) {
  std::error_code error;
  const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return false;
  // The link in /proc holds a resolved path, so the wanted path is resolved as well before
  // comparing.
  const auto wanted = std::filesystem::weakly_canonical(agent, error);
  if (error) return false;
  return running == wanted;
}

void restart_agent(const RestartOrder& order, sorvanel_platform::login_items::Service& service,
                   const std::filesystem::path& agent) {
  // kill takes 0 and negative numbers as process groups, hence the lower bound. The program check
  // guards against a pid that now belongs to another process.
  if (order.kill_first && order.pid > 1 && runs_program(order.pid, agent)) ::kill(order.pid, SIGTERM);
  if (order.reregister) {
    system::extension::unregister_agent(service);
  } else {
    system::extension::kickstart_agent(service);
  }
}

}  // namespace Sorvanel::permissions
