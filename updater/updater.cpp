/*
 * Runs one background update check for the window app around this helper, and ends as a process
 * exit status. updater_main finds that bundle under a lock, queues Updater::start and hands the
 * thread to MainLoop. The framework then calls back into Updater as delegate and through
 * SilentDriver. An update that can go in passes to wait_for_ui, which works through SystemHost and
 * from then on decides the exit; any other outcome ends in finish_cycle. The flags installing_ and
 * needs_user_ carry what the callbacks learned to that point.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/bundle/bundle.h"

namespace sorvanel_updater {

namespace {

namespace fs = std::filesystem;
namespace update = sorvanel_platform::update;

std::string item_text(const update::Item& item) { return item.display_version + " (build " + item.build + ")"; }

UpdateItem waiting_item(const update::Item& item) { return UpdateItem{item.display_version, item.build}; }

// Unreadable information, a missing key and a value that is no string all give "?", so a log line
// can still be built, such as "1.2 (build ?)".
std::string info_value(const fs::path& bundle, const char* key) {
  const auto info = sorvanel_platform::bundle::information(bundle);
  if (!info) return "?";
  const auto it = info->find(key);
  return it != info->end() && it->is_string() ? it->get<std::string>() : "?";
}

// The arguments the process was started with, its program first.
std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Each argument in this file ends with a NUL byte, so splitting there keeps spaces and newlines
  // inside an argument. A process that has ended by now gives an empty list.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

}  // namespace

std::vector<pid_t> window_app_instances(const fs::path& app) {
  std::vector<pid_t> out;
  for (const int pid : update::running_instances(app / "Contents/MacOS/Sorvanel")) {
    // A process whose arguments cannot be read has an empty list here and still counts as an
    // instance.
    const auto args = command_line(pid);
    // The setup mode is a command run of the same program, not the window app.
    if (args.size() > 1 && args[1] == "--setup") continue;
    out.push_back(pid);
  }
  return out;
}

fs::path support_directory() {
  fs::path home;
  // An empty HOME is treated like an unset one; the password database then supplies the folder.
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home / "Library/Application Support/Sorvanel";
}

bool lock_held_elsewhere(const fs::path& support) {
  std::error_code ec;
  fs::create_directories(support, ec);
  // O_CLOEXEC keeps the descriptor out of programs started from here, which could otherwise hold
  // the lock after this process has ended.
  const int fd = ::open((support / "updater.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The descriptor stays open: the lock lasts as long as the process.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  // Only EWOULDBLOCK means that another process has the lock. Any other failure, like a lock file
  // that cannot be opened, reports false and lets the run go on.
  return errno == EWOULDBLOCK;
}

std::optional<fs::path> find_app_bundle(const fs::path& executable) {
  // Climbing starts at the helper's own bundle, or at its folder when it has none. From
  // /x/Sorvanel.app/Contents/Helpers/U.app the loop tests Helpers, then Contents, then
  // Sorvanel.app, and the first folder with the right identifier wins.
  fs::path at = sorvanel_platform::bundle::bundle_of(executable).value_or(executable.parent_path());
  while (at.has_relative_path()) {
    at = at.parent_path();
    // The parent step may just have reached "/", so the test is repeated before the folder is
    // looked at.
    if (!at.has_relative_path()) break;
    if (sorvanel_platform::bundle::info_text(at, "CFBundleIdentifier") == kAppIdentifier) return at;
  }
  return std::nullopt;
}

std::string version_text(const fs::path& bundle) {
  return info_value(bundle, "CFBundleShortVersionString") + " (build " + info_value(bundle, "CFBundleVersion") + ")";
}

std::string error_text(const update::Error& error) {
  return error.description + " [" + error.domain + " " + std::to_string(error.code) + "]";
}

// The stamp is in UTC with whole seconds: the epoch gives "1970-01-01T00:00:00Z", 20 characters,
// which fits the buffer with its end mark.
std::string log_line(std::chrono::system_clock::time_point at, std::string_view text) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(stamp) + " updater  " + std::string(text) + "\n";
}

// Logging is best effort: a short or failed write is ignored and does not stop the update.
void updater_log(std::string_view text) {
  const std::string line = log_line(std::chrono::system_clock::now(), text);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void MainLoop::after(double seconds, std::function<void()> step) {
  // The steady clock keeps delays right when the system time is changed. Steps with the same due
  // time run in the order they were added, because order_ breaks the tie in Step's comparison.
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  steps_.push({due, order_++, std::move(step)});
}

void MainLoop::run() {
  while (true) {
    // With an empty queue no step is left that could add another, so the process sleeps until a
    // signal; the alarm set in updater_main ends it at the latest.
    if (steps_.empty()) {
      ::pause();
      continue;
    }
    const auto due = steps_.top().due;
    // After the sleep the loop reads the clock again, so a step does not run before it is due.
    if (const auto now = std::chrono::steady_clock::now(); due > now) {
      std::this_thread::sleep_for(due - now);
      continue;
    }
    // The step is copied out and popped before it runs, because it may call after(), and a push
    // can move the queue's elements while they are in use.
    auto step = steps_.top().run;
    steps_.pop();
    step();
  }
}

void SilentDriver::show_update_found(const update::Item& item, update::Stage stage, update::Reply reply) {
  if (update_found) {
    update_found(item, stage, std::move(reply));
  } else {
    reply(update::Choice::Dismiss);
  }
}
void SilentDriver::show_permission_request(std::function<void(bool, bool)> reply) { reply(true, false); }
void SilentDriver::show_ready_to_install_and_relaunch(update::Reply reply) { reply(update::Choice::Dismiss); }
void SilentDriver::show_installed_and_relaunched(std::function<void()> acknowledge) { acknowledge(); }
// Nothing is logged here or in show_updater_error: the outcome reaches the log through the
// delegate methods of Updater.
void SilentDriver::show_update_not_found(const update::Error&, std::function<void()> acknowledge) { acknowledge(); }
void SilentDriver::show_updater_error(const update::Error&, std::function<void()> acknowledge) { acknowledge(); }

SystemHost::SystemHost(fs::path app, fs::path support, MainLoop& loop)
    : app_(std::move(app)), support_(std::move(support)), loop_(loop) {}

void SystemHost::log(std::string_view text) { updater_log(text); }
void SystemHost::exit(int status) { std::exit(status); }
void SystemHost::after(double seconds, std::function<void()> step) { loop_.after(seconds, std::move(step)); }

std::optional<std::string> SystemHost::installed_build() {
  // Read afresh from disk: the bundle may have been swapped meanwhile.
  std::ifstream in(sorvanel_platform::bundle::info_file(app_));
  // Parsing without exceptions turns a missing or malformed file into a value that is no object,
  // so it ends as nullopt like a missing key.
  const nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  const auto it = info.find("CFBundleVersion");
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool SystemHost::waiting_window_open(const std::string& build) {
  // The qualified name picks the free function; the bare name would find this method again. The
  // file in the support directory outlasts the process, which lets the window span several runs.
  return sorvanel_updater::waiting_window_open(build, support_ / "update-waiting", kWaitingWindowSeconds,
                                               std::chrono::system_clock::now());
}

bool SystemHost::ui_in_use() {
  const fs::path exe = app_ / "Contents/MacOS/Sorvanel";
  return sorvanel_updater::ui_in_use(!window_app_instances(app_).empty(), first_run_unfinished(support_),
                                     update::frontmost_identifier(support_ / "ui-focus", exe, kAppIdentifier));
}

std::vector<pid_t> SystemHost::instances() { return window_app_instances(app_); }

void SystemHost::terminate(pid_t pid) { ::kill(pid, SIGTERM); }
void SystemHost::force_terminate(pid_t pid) { ::kill(pid, SIGKILL); }

// Opening creates the file or empties an old one, and the temporary stream closes it at once.
void SystemHost::write_reopen_marker() { std::ofstream(support_ / "reopen-ui", std::ios::trunc); }

void SystemHost::kill_ui() {
  for (const pid_t pid : window_app_instances(app_)) {
    // ESRCH means that the process ended between the listing and the kill, which is the result
    // wanted.
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
      log("cannot kill the UI (pid " + std::to_string(pid) + "): " + std::strerror(errno));
    }
  }
}

Updater::Updater(fs::path app, fs::path support, MainLoop& loop)
    : app_(std::move(app)), host_(app_, std::move(support), loop) {
  // The handler captures this, so the object must stay where it was built. It is attached before
  // the framework object exists, as SilentDriver dismisses an update found without a handler.
  driver_.update_found = [this](const update::Item& item, update::Stage stage, update::Reply reply) {
    handle_update_found(item, stage, std::move(reply));
  };
  updater_ = std::make_unique<update::Updater>(app_, app_, driver_, *this,
                                               [&loop](double s, std::function<void()> f) { loop.after(s, std::move(f)); });
}

void Updater::start() {
  updater_log("checking for updates: this is " + version_text(app_) + ", helper pid " + std::to_string(::getpid()));
  // Must come before the framework starts, so that choices stored earlier, such as a skipped
  // version, are gone when it does.
  reset_update_preferences();
  if (auto started = updater_->start(); !started) {
    updater_log("the update framework did not start: " + error_text(started.error()));
    std::exit(1);
  }
  updater_->check_for_updates_in_background();
}

void Updater::reset_update_preferences() {
  update::Defaults defaults(kAppIdentifier);
  for (const char* key : {update::kAutomaticChecksKey, update::kAutomaticallyUpdateKey, update::kSkippedVersionKey,
                          update::kSkippedMajorVersionKey, update::kSkippedMajorSubreleaseVersionKey}) {
    defaults.remove(key);
  }
}

void Updater::did_finish_loading_feed(const std::vector<update::Item>& items) {
  updater_log("feed read: " + std::to_string(items.size()) + " version(s) listed");
}
void Updater::did_find_valid_update(const update::Item& item) { updater_log("update found: " + item_text(item)); }
void Updater::did_not_find_update() { updater_log("up to date"); }
void Updater::will_download_update(const update::Item& item) {
  updater_log("downloading " + (item.url.empty() ? std::string("?") : item.url));
}
void Updater::did_download_update(const update::Item& item) { updater_log("downloaded: " + item_text(item)); }
void Updater::failed_to_download_update(const update::Item&, const update::Error& error) {
  updater_log("download failed: " + error_text(error));
}
void Updater::will_extract_update(const update::Item&) { updater_log("unpacking, and checking the signature"); }

bool Updater::will_install_update_on_quit(const update::Item& item, std::function<void()> install_now) {
  // Set before the waiting steps start, so that a cycle ending meanwhile does not make
  // finish_cycle exit under them.
  installing_ = true;
  updater_log("update ready: " + item_text(item));
  wait_for_ui(host_, waiting_item(item), std::move(install_now));
  return true;
}

void Updater::will_install_update(const update::Item& item) { updater_log("installer started for " + item_text(item)); }

void Updater::did_abort_with_error(const update::Error& error) {
  // Having no update arrives as an error too; did_not_find_update has a line for that case.
  if (error.code != update::kNoUpdateError) updater_log("aborted: " + error_text(error));
}

void Updater::did_finish_update_cycle(const std::optional<update::Error>& error) { finish_cycle(error); }

// At the Installing stage the reply is kept unanswered and becomes the install action, so the
// framework hears Install only once the waiting steps ask for it. At other stages the update is
// dismissed.
void Updater::handle_update_found(const update::Item& item, update::Stage stage, update::Reply reply) {
  if (stage == update::Stage::Installing) {
    installing_ = true;
    updater_log("the installer is waiting with " + item_text(item));
    wait_for_ui(host_, waiting_item(item), [reply = std::move(reply)] { reply(update::Choice::Install); });
    return;
  }
  // Set before the reply, in case the reply ends the cycle at once: finish_cycle needs the flag to
  // choose its status.
  needs_user_ = true;
  reply(update::Choice::Dismiss);
}

void Updater::finish_cycle(const std::optional<update::Error>& error) {
  // An install under way owns the end of the process, even if the cycle reports an error. Without
  // one, the status is 1 for a real error, 0 when nothing is left to do, and kBusyExitStatus when
  // the user would have to be asked.
  if (installing_) return;
  if (error && error->code != update::kNoUpdateError) {
    updater_log("check failed: " + error_text(*error));
    std::exit(1);
  }
  if (!needs_user_) {
    updater_log("check done");
    std::exit(0);
  }
  updater_log("the update cannot be installed without asking the user: not installed");
  std::exit(kBusyExitStatus);
}

// The limit of 14400 s is 4 hours, which leaves room for the 2 hours InstallSteps may wait and the
// 5 minutes of its install loop.
int updater_main() {
  ::alarm(kHardLimitSeconds);
  const fs::path support = support_directory();
  // Tested before the framework is created, so a second helper leaves without touching the update.
  if (lock_held_elsewhere(support)) {
    updater_log("another updater is at work: leaving it to that one");
    return kBusyExitStatus;
  }
  const auto exe = sorvanel_platform::bundle::executable_path();
  const auto app = exe ? find_app_bundle(*exe) : std::nullopt;
  if (!app) {
    updater_log("this helper is not inside Sorvanel.app: nothing to update");
    return 1;
  }
  MainLoop loop;
  Updater updater(*app, support, loop);
  // The check starts as the loop's first step. The loop is declared before the updater, which
  // refers to it, and both live until the process exits because run() does not return.
  loop.after(0, [&updater] { updater.start(); });
  loop.run();
}

}  // namespace sorvanel_updater
