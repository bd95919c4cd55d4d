// Update supervision: the updater helper at start and on a schedule, the
// system extension brought to the app's new build after an update, and the
// window app opened again when the updater closed it for an install. Runs
// only when the agent runs from an installed app.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/events.h"
#include "core/analytics/lib.h"
#include "core/updater/launcher.h"

namespace sorvanel_agent::updates {

// The clocks, the pause, the log and the usage events the supervision uses;
// tests give their own.
struct Hooks {
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::chrono::system_clock::time_point()> system_now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view)> log;
  std::function<void(const sorvanel_analytics::UsageEvent&)> track;
  // Runs a body on a detached thread of its own.
  std::function<void(std::function<void()>)> spawn;

  // The real clocks, sleep, log line, analytics and threads.
  static Hooks real();
};

// How an ended child ended: "killed" for a signal, "exit {code}" for a code
// other than 0, else "ok".
std::string outcome_text(int wait_status);

// Starts the updater helper of the app bundle; none when it cannot start.
std::optional<sorvanel_core::updater::Child> start_updater(const std::filesystem::path& app, const Hooks& hooks);

// Starts the check thread (build check, then reopening the window app) and
// the updater thread, which follows `first` and then runs the updater on its
// schedule. Nothing without an installed app.
void spawn_update_threads(const std::filesystem::path& database,
                          std::optional<sorvanel_core::updater::Child> first,
                          std::shared_ptr<SharedStatus> status);

// The updater's schedule: six hours after a good run, a doubling back-off
// from 5 minutes after failed ones.
class UpdaterSchedule {
 public:
  // The wait before the next run, after a run that was good or not.
  std::chrono::seconds after_run(bool good);

 private:
  std::chrono::seconds backoff_{300};
};

// One turn of the updater thread: follows `run` to its end (killing it after
// 18000 s), logs the next check, waits for it and starts the next run.
std::optional<sorvanel_core::updater::Child> updater_turn(const std::filesystem::path& app,
                                                          std::optional<sorvanel_core::updater::Child> run,
                                                          UpdaterSchedule& schedule, const Hooks& hooks);

// Compares the app's build with the one the extension was last brought to,
// and starts the extension update when they differ.
void check_agent_build(const std::filesystem::path& app, const std::filesystem::path& database,
                       std::shared_ptr<SharedStatus> status, std::string_view current, const Hooks& hooks);

// Brings the system extension to build `current`; returns once it runs it.
void update_extension(const std::filesystem::path& app, const std::filesystem::path& database,
                      std::shared_ptr<SharedStatus> status, const std::string& current,
                      const std::filesystem::path& build_file, const Hooks& hooks);

// Runs the window app's "--setup activate" once; true when it ended by
// itself with status 0.
bool activate_extension(const std::filesystem::path& app, const Hooks& hooks);

// When the updater left "reopen-ui", removes it and opens the window app in
// the background.
void reopen_ui(const std::filesystem::path& app, const std::filesystem::path& database, const Hooks& hooks);

// Writes `text` as the whole file, readable by its owner only; a failure is
// logged.
bool write_text_file(const std::filesystem::path& path, std::string_view text, const Hooks& hooks);

}  // namespace sorvanel_agent::updates
