/*
 * Decides when an update may go in and carries it through as a chain of short steps. Each step of
 * InstallSteps either schedules the next one through Host::after, ends the run through Host::exit,
 * or passes straight on to the following stage. The usual path is wait_for_ui, close_ui,
 * close_tick, closed and install_loop; once the waiting window is over, wait_for_ui goes directly
 * to install_loop. The free functions at the end answer the questions the chain asks through its
 * host.
 */
#include "updater/waiting.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <cstdio>
#include <system_error>
#include <utility>

namespace sorvanel_updater {

namespace {

namespace fs = std::filesystem;

std::string whole(double seconds) { return std::to_string(static_cast<long long>(std::floor(seconds))); }

std::optional<std::string> read_text(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  // A short read looks the same at the end of the file and on an error, so the error flag is read
  // before closing. An empty file gives an empty text, not nullopt.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return text;
}

// Writes through a temporary file that then replaces `file`.
void write_atomically(const fs::path& file, std::string_view text) {
  // The temporary file lies beside its target, so the rename stays on one file system and readers
  // see the old text or the new, not a part.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    // Closing flushes the buffer, so a full disk may show only now; the check after it keeps a
    // cut-off text from replacing the file.
    out.close();
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

constexpr std::string_view kTakesOver = "the UI is closed: the update framework's installer takes over";

}  // namespace

std::string item_text(const UpdateItem& item) { return item.display_version + " (build " + item.version + ")"; }

InstallSteps::InstallSteps(Host& host, UpdateItem item, std::function<void()> install)
    : host_(host), item_(std::move(item)), install_(std::move(install)) {}

bool wait_for_ui(Host& host, const UpdateItem& item, std::function<void()> install) {
  if (host.chain_started_) {
    host.log("an install is under way already: " + item_text(item) + " waits for it");
    return false;
  }
  // Set before start(), which runs the first step at once. Nothing clears it, so a host serves one
  // chain in its lifetime.
  host.chain_started_ = true;
  std::make_shared<InstallSteps>(host, item, std::move(install))->start();
  return true;
}

bool InstallSteps::check_installed() {
  const auto build = host_.installed_build();
  // Only an equal build counts as installed; an unreadable one or a different one, even if newer,
  // does not.
  if (!build || *build != item_.version) return false;
  host_.log("installed " + item_text(item_));
  host_.exit(0);
  return true;
}

void InstallSteps::wait_for_ui(double waited) {
  if (check_installed()) return;
  const auto build = host_.installed_build();
  // The window belongs to the build on disk, not to the waiting update, so a newer update does not
  // restart it. An unreadable build skips the waiting.
  if (build && host_.waiting_window_open(*build)) {
    if (host_.ui_in_use()) {
      // With polls every 20 s, the remainder test logs on each 15th one: 300 s gives "5 min", 600
      // s "10 min". At 7200 s the run gives up.
      if (waited == 0) {
        host_.log("the UI is open and in use: waiting until it is not (every " + whole(kPollSeconds) + " s)");
      } else if (static_cast<long long>(std::floor(waited)) % 300 == 0) {
        host_.log("the UI is still in use after " + whole(waited / 60) + " min");
      }
      if (waited >= kMaxUIWaitSeconds) {
        host_.log("the UI stayed in use: the update goes in when it quits, or with a later check");
        host_.exit(kBusyExitStatus);
        return;
      }
      host_.after(kPollSeconds, [self = shared_from_this(), waited] { self->wait_for_ui(waited + kPollSeconds); });
      return;
    }
    if (waited > 0) host_.log("the UI is not in use any more (after " + whole(waited) + " s)");
    const bool running = !host_.instances().empty();
    host_.log("installing " + item_text(item_) + " now (the UI is " +
              (running ? "open, not in use: it is opened again by the new agent" : "closed") + ")");
    // Written before the UI is closed, and only if it was running, so that an app the user had
    // closed is not opened.
    if (running) host_.write_reopen_marker();
    close_ui();
    return;
  }
  host_.log("installing " + item_text(item_) + " now: it may not wait any longer");
  install_loop(0, 0);
}

void InstallSteps::close_ui() {
  const auto pids = host_.instances();
  if (pids.empty()) {
    closed();
    return;
  }
  std::string list;
  for (const pid_t pid : pids) list += (list.empty() ? "" : ", ") + std::to_string(pid);
  host_.log("closing the UI (pid " + list + ")");
  for (const pid_t pid : pids) host_.terminate(pid);
  host_.after(kCloseTickSeconds, [self = shared_from_this()] { self->close_tick(0); });
}

void InstallSteps::close_tick(double accumulated) {
  accumulated += kCloseTickSeconds;
  // The processes are listed afresh on each tick, so one started meanwhile is noticed too. With
  // ticks of 0.2 s, force comes after about 25 of them.
  if (!host_.instances().empty()) {
    if (accumulated < kForceAfterSeconds) {
      host_.after(kCloseTickSeconds, [self = shared_from_this(), accumulated] { self->close_tick(accumulated); });
      return;
    }
    host_.log("the UI did not quit in 5 s: forcing it");
    for (const pid_t pid : host_.instances()) host_.force_terminate(pid);
  }
  closed();
}

void InstallSteps::closed() {
  host_.log(std::string(kTakesOver));
  install_loop(kAskDelaySeconds, 0);
}

// One tick is about a second. From closed() ask_at is 60: ask at tick 60, kill at 120, give up at
// 300. With ask_at 0 these are 0, 60 and 300. The build is checked first, so a replacement seen at
// the last tick still counts as success.
void InstallSteps::install_loop(int ask_at, int tick) {
  if (check_installed()) return;
  if (tick == ask_at) {
    host_.log("asking the update framework to install now");
    // The action is taken out before the call, so it cannot run twice.
    if (auto install = std::exchange(install_, nullptr)) install();
  }
  if (tick == ask_at + kKillDelaySeconds) {
    // A window app the user works in is never ended: the update goes in
    // when it quits.
    if (host_.ui_in_use()) {
      host_.log("the app is not replaced, and the UI is in use: it is left running");
    } else {
      host_.log("the app is not replaced: killing the UI, should it still run");
      host_.kill_ui();
    }
  }
  if (tick >= kGiveUpSeconds) {
    host_.log("the app was not replaced in " + std::to_string(kGiveUpSeconds / 60) + " min: giving up");
    host_.exit(kBusyExitStatus);
    return;
  }
  host_.after(1, [self = shared_from_this(), ask_at, tick] { self->install_loop(ask_at, tick + 1); });
}

bool ui_in_use(bool running, bool first_run_unfinished, const std::optional<std::string>& frontmost_identifier) {
  if (!running) return false;
  if (first_run_unfinished) return true;
  // An unknown frontmost application counts as not in use.
  return frontmost_identifier && *frontmost_identifier == "no.halvdrune.sorvanel";
}

bool first_run_unfinished(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().filename() == "onboarding") return false;
  }
  // A failed increment makes the iterator equal to the end, which leaves the loop normally; only
  // this test tells it from a complete listing.
  return !ec;
}

bool waiting_window_open(const std::string& build, const fs::path& file, double length,
                         std::chrono::system_clock::time_point now) {
  const auto held = read_text(file);
  // A file that already names the build is left alone, since rewriting it would move the start of
  // the window.
  if (!held || *held != build) {
    write_atomically(file, build);
    const auto again = read_text(file);
    // If the build cannot be stored, the window counts as closed; otherwise it would start anew at
    // each check and the update could wait for ever.
    if (!again || *again != build) return false;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  const double age = std::chrono::duration<double>(now - modified).count();
  // The 60 s below zero allow for a file time slightly ahead of the clock. For a length of 86400,
  // an age of 86399 is open and 86400 is closed.
  return age >= -60 && age < length;
}

}  // namespace sorvanel_updater
