/*
 * Keeps the app and its system extension up to date from background threads. One compares the
 * running build with the build noted in a file beside the database, has the extension updated when
 * they differ, and reopens the UI if a marker asks for it. Another runs the updater again and
 * again, with a wait between runs that depends on how the last one ended. After an update the
 * build is noted only once the agent is connected to the extension, so an update cut short is
 * taken up again at the next start. Clocks, sleeping, logging, tracking and threads go through
 * Hooks.
 */
#include "agent/updates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/startup.h"
#include "core/paths.h"
#include "core/private_file.h"
#include "core/status.h"
#include "platform/bundle/bundle.h"

extern char** environ;

namespace sorvanel_agent::updates {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvanel_core::updater::Child;
using sorvanel_analytics::event::VersionUpdate;

constexpr auto kPollEvery = 200ms;
constexpr auto kUpdaterLimit = std::chrono::seconds(18000);
constexpr auto kActivationLimit = std::chrono::seconds(120);
constexpr auto kConnectLimit = 30s;
constexpr auto kConnectCheckEvery = 500ms;
constexpr auto kFirstRunCheckEvery = 5s;
constexpr auto kGoodRunWait = std::chrono::seconds(21600);
constexpr auto kFirstBackoff = std::chrono::seconds(300);
// Half of the longest wait: after_run doubles the value after applying this limit, so failed runs
// end up 21600 s apart.
constexpr auto kBackoffCap = std::chrono::seconds(10800);

constexpr std::string_view kBuildFile = "agent-build";
constexpr std::string_view kReopenMarker = "reopen-ui";

// How following a child to its end went.
struct Followed {
  // Ended and Killed carry the raw wait status in `status`; Lost means that polling or waiting
  // itself failed, and `error` says why.
  enum class Kind { Ended, Killed, Lost } kind = Kind::Lost;
  int status = 0;
  std::string error;
};

// Polls the child every 200 ms; kills and reaps it once `limit` has passed.
// `each_poll` runs before every check.
Followed follow_child(Child& child, std::chrono::seconds limit, const Hooks& hooks,
                      const std::function<void()>& each_poll = {}) {
  const auto began = hooks.steady_now();
  while (true) {
    if (each_poll) each_poll();
    const auto state = child.poll();
    if (!state) return {Followed::Kind::Lost, 0, state.error()};
    if (*state) return {Followed::Kind::Ended, **state, {}};
    if (hooks.steady_now() - began >= limit) {
      child.kill();
      const auto waited = child.wait();
      if (!waited) return {Followed::Kind::Lost, 0, waited.error()};
      return {Followed::Kind::Killed, *waited, {}};
    }
    hooks.sleep(kPollEvery);
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, cp = c & 0x1fu;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, cp = c & 0x0fu;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3fu);
    }
    // Refuses values written with more bytes than they need (0xC0 0x80 would give 0, below the
    // minimum 0x80), values above the Unicode range and surrogates.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Reads what the pipe holds now, without waiting; false at its end.
bool drain(int fd, std::string& into) {
  std::array<char, 4096> chunk{};
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe that is still open gives EAGAIN, hence true. A read of 0 bytes means that
    // every writing end is closed and gives false, as other errors do.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Starts `exe` with `args`, standard input and error on the null device and
// standard output into a pipe whose reading end (non-blocking) is returned.
std::expected<std::pair<Child, int>, std::string> spawn_with_output(const std::string& exe,
                                                                    std::vector<std::string> args) {
  // O_CLOEXEC keeps both pipe ends out of the started program; the copy that adddup2 makes on
  // descriptor 1 stays open there.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::string program = exe;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn returns its error number rather than setting errno. On success the caller owns the
  // child and the reading end; on failure both ends are closed.
  if (rc != 0) {
    ::close(out[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  return std::pair{Child(pid), out[0]};
}

// What "open -g {app} --args --background" does: starts the window app in
// a session of its own, not waited for, and returns once it runs.
std::expected<void, std::string> open_in_background(const fs::path& app) {
  // The strings and argv are built before the fork, since allocating memory is not safe in the
  // forked child of a program with several threads.
  std::string exe = (app / "Contents/MacOS/Sorvanel").string();
  std::string flag = "--background";
  char* argv[] = {exe.data(), flag.data(), nullptr};
  // Tells the caller whether execve worked: success closes the writing end through O_CLOEXEC, so
  // the read below gets 0 bytes, while failure sends errno as an int.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(err)));
  }
  if (middle == 0) {
    // Only calls that are safe after fork from here on.
    ::setsid();
    // The middle process exits right after this fork, so the app is not a child of the agent and
    // the agent need not reap it.
    const pid_t app_pid = ::fork();
    if (app_pid == 0) {
      ::execve(exe.c_str(), argv, environ);
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(app_pid < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(report[0]);
      return std::unexpected(std::string(std::strerror(err)));
    }
  }
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The reported errno is looked at first, because the middle process exits with 0 even when
  // execve fails in its child; its own status tells of a failed second fork.
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(exe + ": " + std::strerror(err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("cannot start ") + exe);
  return {};
}

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

// The functions are given by position, so they must keep the order that Hooks expects.
Hooks Hooks::real() {
  return Hooks{
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](std::string_view text) { startup::log_line(text); },
      [](const sorvanel_analytics::UsageEvent& e) { sorvanel_analytics::track(e); },
      spawn_detached,
  };
}

// Takes the raw status from waitpid, not an exit code: a child that exits with 3 gives "exit 3",
// and one ended by a signal gives "killed".
std::string outcome_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "killed";
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    return "exit " + std::to_string(WEXITSTATUS(wait_status));
  }
  return "ok";
}

std::optional<Child> start_updater(const fs::path& app, const Hooks& hooks) {
  hooks.log("starting the updater");
  auto child = sorvanel_core::updater::start(app);
  if (!child) {
    hooks.log("cannot start the updater: " + child.error());
    return std::nullopt;
  }
  return *child;
}

std::chrono::seconds UpdaterSchedule::after_run(bool good) {
  if (good) {
    backoff_ = kFirstBackoff;
    return kGoodRunWait;
  }
  // Returns the present wait and doubles it for the next time: failed runs in a row wait 300, 600,
  // 1200, 2400, 4800, 9600, 19200 and then 21600 s each time, as min(19200, 10800) * 2 is 21600. A
  // good run sets it back to 300.
  const auto wait = backoff_;
  backoff_ = std::min(backoff_, kBackoffCap) * 2;
  return wait;
}

// One round: follow the current run to its end, wait, start the next. An empty `run` skips the
// first step and counts as failed, so a failed start is tried again after the backoff. The
// returned child goes into the next call.
std::optional<Child> updater_turn(const fs::path& app, std::optional<Child> run, UpdaterSchedule& schedule,
                                  const Hooks& hooks) {
  bool good = false;
  if (run) {
    const auto began = hooks.steady_now();
    const Followed f = follow_child(*run, kUpdaterLimit, hooks);
    switch (f.kind) {
      case Followed::Kind::Ended: {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hooks.steady_now() - began).count();
        hooks.log("the updater ended (" + outcome_text(f.status) + ") after " + std::to_string((ms + 500) / 1000) +
                  " s");
        good = f.status == 0;
        break;
      }
      case Followed::Kind::Killed: hooks.log("the updater did not end in time: killed"); break;
      case Followed::Kind::Lost: hooks.log("lost the updater: " + f.error); break;
    }
  }
  const std::chrono::seconds wait = schedule.after_run(good);
  hooks.log("the next check is in " + std::to_string(wait.count() / 60) + " min");
  // The wait is measured on the wall clock and checked at least once a minute of sleeping, so time
  // the machine spent suspended counts as well. A clock set back to before `noted` ends the wait,
  // which could otherwise last far too long.
  const auto noted = hooks.system_now();
  const auto slice = std::min<std::chrono::seconds>(wait, std::chrono::seconds(60));
  while (true) {
    const auto now = hooks.system_now();
    if (now < noted || now - noted >= wait) break;
    hooks.sleep(slice);
  }
  return start_updater(app, hooks);
}

bool write_text_file(const fs::path& path, std::string_view text, const Hooks& hooks) {
  // Opening empties the file, so empty text, as a development build has, leaves an empty file that
  // later compares equal to an empty build.
  const int fd = sorvanel_core::open_private(path.c_str(), O_WRONLY | O_TRUNC);
  int err = fd < 0 ? errno : 0;
  while (fd >= 0 && err == 0 && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd >= 0 && ::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) hooks.log("cannot write " + path.string() + ": " + std::strerror(err));
  return err == 0;
}

void check_agent_build(const fs::path& app, const fs::path& database, std::shared_ptr<SharedStatus> status,
                       std::string_view current, const Hooks& hooks) {
  const fs::path build_file = sorvanel_core::beside_database(database, kBuildFile);
  std::string previous;
  const int fd = ::open(build_file.c_str(), O_RDONLY | O_CLOEXEC);
  // Without a build file there is nothing to compare with, so the build is noted and no update
  // starts.
  if (fd < 0 && errno == ENOENT) {
    hooks.log(current.empty() ? std::string("first start of development build")
                              : "first start of build " + std::string(current));
    write_text_file(build_file, current, hooks);
    return;
  }
  std::string content;
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = ::read(fd, chunk.data(), chunk.size())) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      content.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  if (err != 0) {
    hooks.log("cannot read " + build_file.string() + ": " + std::strerror(err));
    // A file that cannot be read should not pass for the current build: "unknown" stands in for
    // its content, and the comparison below then starts an update.
    previous = "unknown";
  } else {
    previous = trim(content);
  }
  if (previous == current) return;
  hooks.log("the app was updated, build " + previous + " to " + std::string(current) +
            ": updating the system extension");
  hooks.track(VersionUpdate{VersionUpdate::Component::Agent});
  // Runs in a thread of its own, since update_extension may retry without end, and captures copies
  // because this function returns before the work is done.
  hooks.spawn([app, database, status = std::move(status), current = std::string(current), build_file, hooks] {
    update_extension(app, database, status, current, build_file, hooks);
  });
}

bool activate_extension(const fs::path& app, const Hooks& hooks) {
  const std::string exe = (app / "Contents/MacOS/Sorvanel").string();
  auto started = spawn_with_output(exe, {"--setup", "activate"});
  if (!started) {
    hooks.log("cannot run " + exe + ": " + started.error());
    return false;
  }
  auto& [child, out] = *started;
  // The pipe is emptied while the child runs, so that a child with much to
  // say is not held up by a full pipe until it is killed.
  std::string output;
  const Followed f = follow_child(child, kActivationLimit, hooks, [&, fd = out] { drain(fd, output); });
  if (f.kind == Followed::Kind::Lost) {
    ::close(out);
    hooks.log("lost the extension update: " + f.error);
    return false;
  }
  // Fetches what the child wrote between the last emptying of the pipe and its end.
  drain(out, output);
  ::close(out);
  // Output that is not UTF-8 throughout is left out of the log as a whole; the result of the run
  // does not depend on it.
  if (is_utf8(output)) {
    std::string_view rest = output;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A carriage return is dropped only before a newline; a last line without a newline is
      // logged as it is.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      hooks.log("extension: " + std::string(line));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  if (f.kind == Followed::Kind::Killed) {
    hooks.log("the extension update did not end in " + std::to_string(kActivationLimit.count()) +
              " s: does it wait for the user's approval?");
    return false;
  }
  hooks.log("the extension update ended (" + outcome_text(f.status) + ")");
  return f.status == 0;
}

void update_extension(const fs::path& app, const fs::path& database, std::shared_ptr<SharedStatus> status,
                      const std::string& current, const fs::path& build_file, const Hooks& hooks) {
  if (!sorvanel_core::onboarding::finished(database)) {
    hooks.log("the first run is not finished: the extension waits for it");
    while (!sorvanel_core::onboarding::finished(database)) hooks.sleep(kFirstRunCheckEvery);
  }
  // The waits between tries are 5, 10, 20, 40, 80, 160 and then 300 s each time, as min(160, 150)
  // * 2 is 300.
  std::chrono::seconds retry = 5s;
  while (true) {
    if (activate_extension(app, hooks)) {
      const auto began = hooks.steady_now();
      // A successful activation is not enough: the agent must also be connected within 30 s, or
      // the whole activation is repeated after the wait.
      while (!status->first_name_connected.load() && hooks.steady_now() - began < kConnectLimit) {
        hooks.sleep(kConnectCheckEvery);
      }
      if (status->first_name_connected.load()) {
        hooks.log("the system extension is on build " + current);
        hooks.track(VersionUpdate{VersionUpdate::Component::Extension});
        // Noted last: if the agent ends before this, the file still holds the old build, and the
        // next start runs the update again.
        write_text_file(build_file, current, hooks);
        return;
      }
      hooks.log("the new extension is installed, but the agent cannot connect to it");
    }
    hooks.log("the extension is not updated: trying again in " + std::to_string(retry.count()) + " s");
    hooks.sleep(retry);
    retry = std::min<std::chrono::seconds>(retry, 150s) * 2;
  }
}

void reopen_ui(const fs::path& app, const fs::path& database, const Hooks& hooks) {
  const fs::path marker = sorvanel_core::beside_database(database, kReopenMarker);
  std::error_code ec;
  (void)fs::status(marker, ec);
  if (ec) return;
  // The marker goes before the app is opened, so that an opening that fails is not tried again at
  // the next start.
  fs::remove(marker, ec);
  hooks.log("the UI was open when the update began: opening it again, in the background");
  if (auto opened = open_in_background(app); !opened) hooks.log("cannot open the UI: " + opened.error());
}

void spawn_update_threads(const fs::path& database, std::optional<Child> first,
                          std::shared_ptr<SharedStatus> status) {
  // When the executable does not belong to an installed app, neither thread starts, and `first` is
  // not followed.
  const auto exe = sorvanel_platform::bundle::executable_path();
  const auto app = exe ? startup::installed_app_path(*exe) : std::nullopt;
  if (!app) return;
  const Hooks hooks = Hooks::real();
  hooks.spawn([app = *app, database, status = std::move(status), hooks] {
    check_agent_build(app, database, status, startup::BuildInfo::current().build, hooks);
    reopen_ui(app, database, hooks);
  });
  hooks.spawn([app = *app, first, hooks] {
    UpdaterSchedule schedule;
    // The captured `first` is const inside the lambda, so the loop works on its own variable. If
    // it is empty, the first turn begins with the 300 s backoff.
    std::optional<Child> run = first;
    while (true) run = updater_turn(app, std::move(run), schedule, hooks);
  });
}

}  // namespace sorvanel_agent::updates
