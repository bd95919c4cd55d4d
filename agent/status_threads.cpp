/*
 * Runs detached threads that each loop over one periodic job: watching the agent's health,
 * recording network rates, and recording local networks. The signal handler only stores a number;
 * the watcher thread reads it on its next pass and does the logging and ending there.
 * LifeWatcher::pass writes the status record and returns an Outcome, and the loop in
 * spawn_life_watcher acts on it. A replaced app or a signal goes through end_agent, which gives
 * the store writer time to catch up, while a stall exits without that wait.
 */
#include "agent/status_threads.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "agent/startup.h"
#include "core/netstat.h"
#include "core/networks/local_networks.h"
#include "core/rate_log.h"
#include "core/status.h"

namespace sorvanel_agent::status {

namespace {

// Holds only the last signal: a second one before the next pass overwrites the first.
std::atomic<int> g_signal{0};

// A handler can interrupt the program at any point, even inside stdio or malloc, so logging from
// here could deadlock on a lock the interrupted code holds.
extern "C" void remember_signal(int signal) { g_signal.store(signal); }

void print_line(const std::string& line) {
  // Joined first so that the line and its end go out in one fputs call, and lines from two threads
  // do not mix.
  const std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

// Nobody joins the thread, so the body must own what it uses; the callers move or copy their data
// into the lambda. If no thread can be made, the process aborts rather than run on without one of
// its jobs.
template <typename F>
void spawn(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

std::vector<sorvanel_core::networks::Ipv6Bytes> global_ipv6_addresses() {
  std::vector<sorvanel_core::networks::Ipv6Bytes> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface entry may carry no address, so the null check must come before the family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6) continue;
    sockaddr_in6 sa{};
    std::memcpy(&sa, a->ifa_addr, sizeof sa);
    sorvanel_core::networks::Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &sa.sin6_addr, 16);
    // Keeps 2000::/3, the addresses whose top three bits are 001. A first byte of 0x20 to 0x3f
    // passes; fe80:: and fd00:: both give 0xe0 and are left out.
    if ((bytes[0] & 0xe0) == 0x20) out.push_back(bytes);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

LifeWatcher::LifeWatcher(std::filesystem::path database, std::shared_ptr<SharedStatus> status,
                         std::optional<std::filesystem::path> executable, Clock::time_point start)
    : database_(std::move(database)), status_(std::move(status)), start_(start) {
  // A replacement is looked for only when the program runs inside an app bundle and its first
  // stamp could be read. executable_ is set only together with executable_stamp_, which lets pass
  // dereference the stamp after testing executable_ alone.
  if (executable && executable->string().find(".app/Contents/") != std::string::npos) {
    executable_stamp_ = stamp_of(*executable);
    if (executable_stamp_) executable_ = std::move(executable);
  }
}

std::optional<LifeWatcher::FileStamp> LifeWatcher::stamp_of(const std::filesystem::path& p) {
  std::error_code ec1, ec2;
  const auto size = std::filesystem::file_size(p, ec1);
  const auto modified = std::filesystem::last_write_time(p, ec2);
  // Either failure gives no stamp at all: a half-read one would differ from the full stamp and
  // look like a replaced file.
  if (ec1 || ec2) return std::nullopt;
  return FileStamp{size, modified};
}

LifeWatcher::Outcome LifeWatcher::pass(Clock::time_point now, int signal) {
  // Read before the saved and dropped counts, so events handled between the reads make the backlog
  // look smaller, not larger.
  const std::uint64_t received = status_->events_received.load();
  const std::uint64_t saved = status_->events_saved->load();
  // A dropped batch is done with as much as a saved one: only a writer that
  // handles nothing while events wait is stalled.
  const std::uint64_t handled = saved + status_->events_dropped->load();
  Clock::duration stall{0};
  // The stall is timed from the first pass that finds events waiting and no progress. Passes at 10
  // s, 11 s and 12 s without progress measure 0 s, 1 s and 2 s; one handled event or an empty
  // backlog starts it over.
  if (handled == previous_handled_ && received > handled) {
    if (!stall_since_) stall_since_ = now;
    stall = now - *stall_since_;
  } else {
    stall_since_.reset();
  }
  // Until the store is open, the time since the start counts as stalled in the status record. The
  // ending below tests stall alone, so a slow open with no events waiting does not end the agent.
  const Clock::duration start_wait = status_->store_open.load() ? Clock::duration{0} : now - start_;
  const auto stalled = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::max(stall, start_wait)).count());

  const auto& build = startup::BuildInfo::current();
  sorvanel_core::agent_status::AgentStatus record{sorvanel_core::event::Timestamp::now(),
                                                  static_cast<std::uint32_t>(getpid()),
                                                  build.version,
                                                  build.build,
                                                  status_->extension_connected.load(),
                                                  received,
                                                  saved,
                                                  stalled};
  // A failed write is only reported, and the checks below still run.
  if (auto r = sorvanel_core::agent_status::write(database_, record); !r) {
    print_line("Writing the agent status failed: " + r.error().message);
  }
  previous_handled_ = handled;
  // The order of the checks decides which reason wins: a stall, then a replaced app, then a
  // signal.
  if (stall >= std::chrono::seconds(60)) {
    return {Outcome::Kind::Stalled,
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(stall).count()), 0};
  }
  if (executable_) {
    // A file that cannot be read gives no stamp and is passed over, so a moment without the file
    // does not end the agent; the next pass looks again.
    if (const auto now_stamp = stamp_of(*executable_); now_stamp && *now_stamp != *executable_stamp_) {
      return {Outcome::Kind::Replaced, stalled, 0};
    }
  }
  if (signal != 0) return {Outcome::Kind::Signalled, stalled, signal};
  return {Outcome::Kind::GoOn, stalled, 0};
}

void spawn_life_watcher(std::filesystem::path database, std::shared_ptr<SharedStatus> status) {
  // Installed before the thread starts, so a signal that comes in between waits in g_signal for
  // the first pass.
  struct sigaction action {};
  action.sa_handler = remember_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::optional<std::filesystem::path> exe;
  std::error_code ec;
  if (auto p = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) exe = p;
  spawn([watcher = LifeWatcher(std::move(database), status, exe, LifeWatcher::Clock::now()),
         status]() mutable {
    while (true) {
      const auto outcome = watcher.pass(LifeWatcher::Clock::now(), g_signal.load());
      switch (outcome.kind) {
        case LifeWatcher::Outcome::Kind::GoOn: break;
        case LifeWatcher::Outcome::Kind::Stalled:
          print_line("No events saved for " + std::to_string(outcome.stalled_seconds) + "s: ending.");
          // _Exit runs no exit handlers and no destructors of static objects, which the other
          // threads may still be using.
          std::_Exit(1);
        case LifeWatcher::Outcome::Kind::Replaced:
          startup::log_line("the app was replaced on disk: ending, to be started again by launchd (this was " +
                            startup::BuildInfo::current().text() + ")");
          // end_agent does not return, so this case cannot fall into the next.
          end_agent(*status, 1);
        case LifeWatcher::Outcome::Kind::Signalled:
          startup::log_line("told to end (signal " + std::to_string(outcome.signal) + "): ending");
          // The shell convention for an end by signal: SIGTERM (15) gives 143 and SIGINT (2) gives
          // 130.
          end_agent(*status, 128 + outcome.signal);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

std::string save_report(std::uint64_t target, std::uint64_t saved, double waited) {
  // This test keeps the unsigned subtraction from wrapping. A target of 10 with 7 saved reports 3
  // of 10, and dropped events are among those 3.
  if (saved < target) {
    return std::to_string(target - saved) + " of " + std::to_string(target) +
           " events received were not saved in time";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", waited);
  return "all " + std::to_string(target) + " events received are saved (" + seconds + " s)";
}

std::string wait_for_writer(const SharedStatus& status, std::chrono::milliseconds limit,
                            const std::function<LifeWatcher::Clock::time_point()>& now,
                            const std::function<void(std::chrono::milliseconds)>& sleep) {
  // Fixed here, so events that arrive during the wait do not prolong it.
  const std::uint64_t target = status.events_received.load();
  // Dropped events count as handled; with saves alone, one dropped batch could hold the wait until
  // its limit.
  auto handled = [&] { return status.events_saved->load() + status.events_dropped->load(); };
  const auto started = now();
  while (handled() < target && now() - started < limit) sleep(std::chrono::milliseconds(50));
  const double waited = std::chrono::duration<double>(now() - started).count();
  // Events received after the target was taken may be saved too, so the count is capped: 7 saved
  // for a target of 5 reports all 5.
  return save_report(target, std::min(status.events_saved->load(), target), waited);
}

void end_agent(SharedStatus& status, int code) {
  startup::log_line(wait_for_writer(
      status, std::chrono::seconds(3), LifeWatcher::Clock::now,
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }));
  // _Exit need not flush stdio streams, so they are flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void spawn_rate_recorder(const std::filesystem::path& database) {
  // Opened before the thread is made, so a failed open is reported once and no recorder runs.
  auto log = sorvanel_core::rate_log::RateLog::open(database);
  if (!log) {
    print_line("Recording the network rate failed: " + log.error());
    return;
  }
  spawn([log = std::move(*log)]() mutable {
    sorvanel_core::netstat::RateMeter meter;
    while (true) {
      if (const auto rates = meter.rates()) {
        const sorvanel_core::rate_log::Rate rate{sorvanel_core::event::Timestamp::now(),
                                                 static_cast<float>(rates->first),
                                                 static_cast<float>(rates->second)};
        if (auto r = log.record(rate); !r) print_line("Recording the network rate failed: " + r.error());
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

void spawn_local_networks_recorder(std::filesystem::path database,
                                   std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider) {
  spawn([database = std::move(database), decider = std::move(decider)] {
    while (true) {
      // Saving comes before reading, so the decider gets the set with this pass's addresses in it.
      // If the save fails, the read still runs and can deliver what was stored before.
      if (auto r = sorvanel_core::networks::save(database, global_ipv6_addresses(),
                                                 sorvanel_core::event::Timestamp::now());
          !r) {
        print_line("Recording local networks in the database " + database.string() + " failed: " +
                   r.error().message);
      }
      // A failed read leaves the decider with the set it already has until the next pass.
      if (auto set = sorvanel_core::networks::LocalNetworks::read(database)) {
        decider->set_local(std::move(*set));
      } else {
        print_line("Reading local networks from the database " + database.string() + " failed: " +
                   set.error().message);
      }
      std::this_thread::sleep_for(std::chrono::seconds(600));
    }
  });
}

}  // namespace sorvanel_agent::status
