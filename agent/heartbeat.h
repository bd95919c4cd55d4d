// The usage heartbeat: 30 s after start and then every hour, one usage
// event that tells how the firewall is set up and whether it filters, and a
// flush of the stored usage events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/events.h"
#include "core/analytics/lib.h"
#include "core/rules/decider.h"
#include "core/rules/set.h"
#include "core/settings.h"

namespace sorvanel_agent::status {

// The operating system's major and minor version; a part above 65535 counts
// as 0, one that cannot be read as 0.
std::pair<std::uint16_t, std::uint16_t> system_version();

// What one heartbeat reports on.
struct HeartbeatFacts {
  std::pair<std::uint16_t, std::uint16_t> macos;
  const sorvanel_core::rules::set::RuleSet* rules = nullptr;
  sorvanel_core::settings::Settings settings;
  std::chrono::system_clock::time_point now;
  std::optional<std::chrono::system_clock::time_point> first_run_finished;
  std::chrono::system_clock::time_point agent_started;
  std::uint64_t events_received = 0;
  std::uint64_t previous_received = 0;  // at the previous heartbeat; 0 before the first
};

sorvanel_analytics::event::Heartbeat heartbeat_event(const HeartbeatFacts& facts);

// The heartbeat thread's state and what it calls; tests give their own.
class UsageHeartbeat {
 public:
  struct Hooks {
    std::function<std::chrono::system_clock::time_point()> system_now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<sorvanel_analytics::Consent()> consent;
    std::function<std::expected<std::string, std::string>()> install_id;
    std::function<void(const sorvanel_analytics::UsageEvent&)> track;
    std::function<std::expected<void, std::string>(std::chrono::milliseconds)> flush;
    static Hooks real();
  };

  UsageHeartbeat(std::filesystem::path database, std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                 std::shared_ptr<SharedStatus> status, Hooks hooks);

  // Waits the first 30 s.
  void start();
  // One heartbeat, then the hour until the next. The installation identifier
  // is made sure of only while the answer about statistics is yes.
  void beat();

 private:
  std::filesystem::path database_;
  std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider_;
  std::shared_ptr<SharedStatus> status_;
  Hooks hooks_;
  std::chrono::system_clock::time_point started_;
  std::pair<std::uint16_t, std::uint16_t> macos_;
  std::uint64_t previous_received_ = 0;
};

// Notes the agent's start and starts the heartbeat thread.
void spawn_usage_heartbeat(std::filesystem::path database,
                           std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                           std::shared_ptr<SharedStatus> status);

}  // namespace sorvanel_agent::status
