// The updater program: start-up with its hard time limit and single-instance
// lock, the log line, the bundle it updates, and the driver between the
// update framework and the waiting and installing steps.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>

#include "platform/update/update.h"
#include "updater/waiting.h"

namespace sorvanel_updater {

inline constexpr const char* kAppIdentifier = "no.halvdrune.sorvanel";
inline constexpr unsigned kHardLimitSeconds = 14400;

// The folder of the database and its status files.
std::filesystem::path support_directory();

// Takes the single-instance lock "updater.lock" in `support`; true only when
// another process holds it. The lock is kept until the process ends.
bool lock_held_elsewhere(const std::filesystem::path& support);

// The enclosing window-app bundle of the helper whose executable is
// `executable`; its own bundle and "/" are never tested.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);

// "{short version} (build {build})", "?" for a missing value.
std::string version_text(const std::filesystem::path& bundle);

// "{description} [{domain} {code}]".
std::string error_text(const sorvanel_platform::update::Error& error);

// "{UTC time}Z updater  {text}\n" in one write to standard error.
void updater_log(std::string_view text);
// The log line for a moment.
std::string log_line(std::chrono::system_clock::time_point at, std::string_view text);

// The one thread's run loop: steps due now or later, in order.
class MainLoop {
 public:
  void after(double seconds, std::function<void()> step);
  // Runs steps for ever (the process ends by an exit of a step).
  [[noreturn]] void run();

 private:
  struct Step {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    std::function<void()> run;
    bool operator<(const Step& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  std::priority_queue<Step> steps_;
  std::uint64_t order_ = 0;
};

// Shows nothing; answers as the updater needs.
class SilentDriver : public sorvanel_platform::update::UserDriver {
 public:
  using UpdateFound = std::function<void(const sorvanel_platform::update::Item&, sorvanel_platform::update::Stage,
                                         sorvanel_platform::update::Reply)>;
  UpdateFound update_found;

  void show_update_found(const sorvanel_platform::update::Item& item, sorvanel_platform::update::Stage stage,
                         sorvanel_platform::update::Reply reply) override;
  void show_permission_request(std::function<void(bool, bool)> reply) override;
  void show_ready_to_install_and_relaunch(sorvanel_platform::update::Reply reply) override;
  void show_installed_and_relaunched(std::function<void()> acknowledge) override;
  void show_update_not_found(const sorvanel_platform::update::Error&, std::function<void()> acknowledge) override;
  void show_updater_error(const sorvanel_platform::update::Error&, std::function<void()> acknowledge) override;
};

// The running window apps of the bundle `app`: processes of its executable
// other than its setup mode (`Sorvanel --setup ...`).
std::vector<pid_t> window_app_instances(const std::filesystem::path& app);

// The waiting steps' world: the window app's processes, its bundle on disk,
// the support directory's files, and the run loop.
class SystemHost : public Host {
 public:
  SystemHost(std::filesystem::path app, std::filesystem::path support, MainLoop& loop);
  void log(std::string_view text) override;
  void exit(int status) override;
  void after(double seconds, std::function<void()> step) override;
  std::optional<std::string> installed_build() override;
  bool waiting_window_open(const std::string& build) override;
  bool ui_in_use() override;
  std::vector<pid_t> instances() override;
  void terminate(pid_t pid) override;
  void force_terminate(pid_t pid) override;
  void write_reopen_marker() override;
  void kill_ui() override;

 private:
  std::filesystem::path app_;
  std::filesystem::path support_;
  MainLoop& loop_;
};

// Drives one background check of the framework and hands an update that can
// go in to the waiting steps; ends the process when the cycle ends without an
// install under way.
class Updater : public sorvanel_platform::update::Delegate {
 public:
  Updater(std::filesystem::path app, std::filesystem::path support, MainLoop& loop);
  void start();

  std::optional<std::string> feed_address() override { return std::nullopt; }
  void did_finish_loading_feed(const std::vector<sorvanel_platform::update::Item>& items) override;
  void did_find_valid_update(const sorvanel_platform::update::Item& item) override;
  void did_not_find_update() override;
  void will_download_update(const sorvanel_platform::update::Item& item) override;
  void did_download_update(const sorvanel_platform::update::Item& item) override;
  void failed_to_download_update(const sorvanel_platform::update::Item& item,
                                 const sorvanel_platform::update::Error& error) override;
  void will_extract_update(const sorvanel_platform::update::Item& item) override;
  bool will_install_update_on_quit(const sorvanel_platform::update::Item& item,
                                   std::function<void()> install_now) override;
  void will_install_update(const sorvanel_platform::update::Item& item) override;
  void did_abort_with_error(const sorvanel_platform::update::Error& error) override;
  void did_finish_update_cycle(const std::optional<sorvanel_platform::update::Error>& error) override;

  void handle_update_found(const sorvanel_platform::update::Item& item, sorvanel_platform::update::Stage stage,
                           sorvanel_platform::update::Reply reply);
  void finish_cycle(const std::optional<sorvanel_platform::update::Error>& error);
  void reset_update_preferences();

 private:
  std::filesystem::path app_;
  SystemHost host_;
  SilentDriver driver_;
  std::unique_ptr<sorvanel_platform::update::Updater> updater_;
  bool installing_ = false;
  bool needs_user_ = false;
};

// The program: start-up, lock, bundle, driver.
int updater_main();

}  // namespace sorvanel_updater
