// The agent's periodic threads beside the event path: the life watcher
// (the status file every second, and the end of the agent on a save stall,
// a replaced app or a signal), the network rate recorder and the local
// networks recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/events.h"
#include "core/rules/decider.h"

namespace sorvanel_agent::status {

// The watcher's state between passes; one pass a second.
class LifeWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  LifeWatcher(std::filesystem::path database, std::shared_ptr<SharedStatus> status,
              std::optional<std::filesystem::path> executable, Clock::time_point start);

  // What a pass decided.
  struct Outcome {
    enum class Kind { GoOn, Stalled, Replaced, Signalled } kind = Kind::GoOn;
    std::uint64_t stalled_seconds = 0;
    int signal = 0;
  };
  // One pass at `now`, with `signal` the last signal received (0: none):
  // writes the status file and says whether the agent must end.
  Outcome pass(Clock::time_point now, int signal);

 private:
  struct FileStamp {
    std::uintmax_t size;
    std::filesystem::file_time_type modified;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& p);

  std::filesystem::path database_;
  std::shared_ptr<SharedStatus> status_;
  Clock::time_point start_;
  std::optional<Clock::time_point> stall_since_;
  // Events the store writer had saved or dropped at the previous pass.
  std::uint64_t previous_handled_ = 0;
  std::optional<std::filesystem::path> executable_;
  std::optional<FileStamp> executable_stamp_;
};

// Installs the SIGTERM and SIGINT handler and starts the watcher thread.
void spawn_life_watcher(std::filesystem::path database, std::shared_ptr<SharedStatus> status);

// Waits up to 3 s for the store writer to handle every event received,
// says how many were saved and ends the process with `code`.
[[noreturn]] void end_agent(SharedStatus& status, int code);

// What end_agent does before it ends: takes events_received as the target,
// checks every 50 ms until the writer has saved or dropped that many or
// `limit` has passed, and gives the report to log.
std::string wait_for_writer(const SharedStatus& status, std::chrono::milliseconds limit,
                            const std::function<LifeWatcher::Clock::time_point()>& now,
                            const std::function<void(std::chrono::milliseconds)>& sleep);

// The report end_agent logs; `waited` in seconds.
std::string save_report(std::uint64_t target, std::uint64_t saved, double waited);

// Every second, the interfaces' rates into network-rate.bin.
void spawn_rate_recorder(const std::filesystem::path& database);

// At once and every 600 s: the machine's global IPv6 prefixes into the
// database, and the database's set into the decider.
void spawn_local_networks_recorder(std::filesystem::path database,
                                   std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider);

}  // namespace sorvanel_agent::status
