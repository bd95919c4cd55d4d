// Waiting for the window app and installing: while the window app is in use
// the update waits (re-checked every 20 s, at most 2 hours in one run and one
// day in all); then the window app is closed, politely and after 5 s by
// force, the framework's installer gets the chance to take over, is asked to
// install, and a window app that still runs is killed, until the app on disk
// carries the new build or 5 minutes have passed.
//
// The steps run on one thread and reach the world only through `Host`, so
// that tests drive them on virtual time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel_updater {

inline constexpr int kBusyExitStatus = 75;
inline constexpr double kPollSeconds = 20;
inline constexpr double kMaxUIWaitSeconds = 7200;
inline constexpr double kWaitingWindowSeconds = 86400;
inline constexpr int kAskDelaySeconds = 60;
inline constexpr int kKillDelaySeconds = 60;
inline constexpr int kGiveUpSeconds = 300;
inline constexpr double kCloseTickSeconds = 0.2;
inline constexpr double kForceAfterSeconds = 5;

// An update as the waiting steps see it.
struct UpdateItem {
  std::string display_version;
  std::string version;  // the build
};

// "{display version} (build {version})".
std::string item_text(const UpdateItem& item);

// What the steps ask of the world.
class Host {
 public:
  virtual ~Host() = default;
  virtual void log(std::string_view text) = 0;
  // Ends the run with `status`. In the real program it does not return; a
  // test host records it and stops its clock, and the steps return at once.
  virtual void exit(int status) = 0;
  // Runs `step` on the main thread `seconds` from now.
  virtual void after(double seconds, std::function<void()> step) = 0;
  // The window app's build on disk at this moment.
  virtual std::optional<std::string> installed_build() = 0;
  // Whether the day-long waiting window for `build` is still open.
  virtual bool waiting_window_open(const std::string& build) = 0;
  virtual bool ui_in_use() = 0;
  // Process ids of the running instances of the window app.
  virtual std::vector<pid_t> instances() = 0;
  virtual void terminate(pid_t pid) = 0;
  virtual void force_terminate(pid_t pid) = 0;
  // Writes the empty marker that has the agent open the window app again.
  virtual void write_reopen_marker() = 0;
  // Kills every running instance of the window app.
  virtual void kill_ui() = 0;

 private:
  friend bool wait_for_ui(Host& host, const UpdateItem& item, std::function<void()> install);
  // One chain at a time decides when an update goes in.
  bool chain_started_ = false;
};

// The chain of steps from the first wait to the end of the run, for one
// update and its install action (called at most once). Made with
// make_shared: every scheduled step holds the chain.
class InstallSteps : public std::enable_shared_from_this<InstallSteps> {
 public:
  InstallSteps(Host& host, UpdateItem item, std::function<void()> install);

  // Starts the chain with nothing waited yet.
  void start() { wait_for_ui(0); }

  // Ends the run with 0 when the app on disk carries the item's build; true
  // then.
  bool check_installed();
  void wait_for_ui(double waited);
  void close_ui();
  void close_tick(double accumulated);
  void install_loop(int ask_at, int tick);

 private:
  void closed();

  Host& host_;
  UpdateItem item_;
  std::function<void()> install_;
};

// Starts the chain for the update; the host keeps it alive through its
// steps. While a chain runs on the host no second one starts (false, with a
// line): its install action is dropped uncalled.
bool wait_for_ui(Host& host, const UpdateItem& item, std::function<void()> install);

// In use: an instance runs and either its first run is unfinished or it is
// the frontmost application.
bool ui_in_use(bool running, bool first_run_unfinished, const std::optional<std::string>& frontmost_identifier);

// True when the folder can be listed and holds no entry "onboarding".
bool first_run_unfinished(const std::filesystem::path& directory);

// Whether the waiting window for `build` is open: `file` holds the build and
// its modification time started the window. A file naming anything else is
// rewritten with `build`, which starts a new window. Open when the age is at
// least -60 s and below `length`.
bool waiting_window_open(const std::string& build, const std::filesystem::path& file, double length,
                         std::chrono::system_clock::time_point now);

}  // namespace sorvanel_updater
