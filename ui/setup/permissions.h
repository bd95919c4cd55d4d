// The window app's one model of whether everything protection needs is in
// place: the background agent (registered, approved, running, current) and
// the content-filter extension (installed, approved, filter enabled). It
// polls both, carries out the user's requests and retries on its own within
// limits. Fields live on the UI thread; checks and restarts run as
// background jobs that hand their results back through a weak handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/executor/executor.h"
#include "ui/setup/agent_service.h"
#include "ui/setup/system.h"

namespace Sorvanel::permissions {

// The pane of System Settings with the network extensions.
inline constexpr const char* kExtensionsPane =
    "x-apple.systempreferences:com.apple.ExtensionsPreferences?extensionPointIdentifier=com.apple.system_extension."
    "network_extension.extension-point";
inline constexpr const char* kLoginItemsPane = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
inline constexpr const char* kAgentNotAdded = "macOS did not add the background service.";
inline constexpr const char* kAgentOutdated = "The background service is out of date and did not restart.";
// How many restarts an agent that stays outdated gets.
inline constexpr unsigned kOutdatedRestarts = 3;

struct ExtensionError {
  std::string text;
  bool refused = false;
  friend bool operator==(const ExtensionError&, const ExtensionError&) = default;
};

// What the stage computation reads.
struct Snapshot {
  bool in_applications = false;
  bool agent_starting = false;
  std::optional<ServiceState> agent_state;
  std::optional<std::string> agent_error;
  std::optional<ServiceState> extension_state;
  std::optional<ExtensionError> extension_error;
  bool activation_in_flight = false;
  bool settings_seen = false;
  bool filter_enabling = false;
  bool extension_activated = false;
};

// The running executable lies in the applications folder or a folder below
// it (component-wise).
bool is_in_applications(const std::optional<std::filesystem::path>& executable,
                        const std::filesystem::path& applications = "/Applications");

class Permissions : public std::enable_shared_from_this<Permissions> {
 public:
  using Clock = executor::Executor::Clock;

  struct Environment {
    // The wall clock in milliseconds since 1970, for the agent's status file.
    std::function<std::int64_t()> wall_ms;
    bool in_applications = false;
  };

  // Makes the model and starts its polling loop.
  static std::shared_ptr<Permissions> create(std::filesystem::path database, system::System& system,
                                             executor::Executor& executor, Environment environment);

  void refresh();
  void request(bool agent);
  // True when `request(agent)` would do nothing now: within 2 s of the last
  // request, and for the agent also while it is starting.
  bool ignores_request(bool agent) const;
  void enable_filter_again();
  void settings_opened();
  void retry();
  void setup_tick();
  // Observers are told of every change, on the UI thread.
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  Snapshot snapshot() const;
  bool settings_in_front() const;
  void open_extension_settings();
  void open_login_items();
  void open_privacy_page(const std::string& address);

  const std::optional<ServiceState>& agent_state() const { return agent_state_; }
  const std::optional<ServiceState>& extension_state() const { return extension_state_; }
  const std::optional<std::string>& agent_error() const { return agent_error_; }
  const std::optional<ExtensionError>& extension_error() const { return extension_error_; }
  std::optional<Clock::time_point> extension_deadline() const { return extension_deadline_; }
  bool pane_opened() const { return pane_opened_; }
  bool agent_starting() const { return agent_starting_; }
  bool settings_seen() const { return settings_seen_; }
  // The wait before the next poll.
  std::chrono::milliseconds poll_wait() const;

 private:
  Permissions(std::filesystem::path database, system::System& system, executor::Executor& executor,
              Environment environment)
      : database_(std::move(database)), system_(system), executor_(executor), environment_(std::move(environment)) {}

  void poll();
  void apply_check(const AgentCheck& check);
  void restart(bool kill_first, std::uint32_t pid, bool reregister);
  void extension_result(ServiceState state);
  void apply_extension(ServiceState state);
  void store_agent(ServiceState state);
  // What an activation reports comes to `extension_result`.
  system::extension::StateCallback activation_callback();
  void activate();
  void update_extension();
  void notify();
  bool main_thread() const;

  std::filesystem::path database_;
  system::System& system_;
  executor::Executor& executor_;
  Environment environment_;

  std::optional<ServiceState> agent_state_;
  std::optional<std::string> agent_error_;
  std::optional<ServiceState> extension_state_;
  std::optional<ExtensionError> extension_error_;
  std::optional<Clock::time_point> agent_restart_at_;
  bool agent_restart_reregistered_ = false;
  std::optional<Clock::time_point> last_request_at_;
  std::optional<Clock::time_point> extension_deadline_;
  bool pane_opened_ = false;
  bool agent_starting_ = false;
  bool settings_seen_ = false;
  executor::Task poll_task_;

  // At most one status request and one liveness check are outstanding.
  bool status_pending_ = false;
  bool check_pending_ = false;
  // Bumped when a request sets the agent's state itself: a check started
  // before that is out of date when it ends.
  unsigned agent_generation_ = 0;
  unsigned outdated_restarts_ = 0;
  ClockWatch clock_watch_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace Sorvanel::permissions
