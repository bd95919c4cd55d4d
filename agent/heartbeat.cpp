/*
 * Builds a usage event from settings, rules and counters and sends it from a detached thread.
 * spawn_usage_heartbeat moves a UsageHeartbeat into that thread, which calls start() once and then
 * beat() without end. Each beat gathers a HeartbeatFacts, has heartbeat_event turn it into an
 * event, tracks and flushes it, sleeps, and keeps the received count for the next comparison.
 * Clock, sleep and analytics calls go through the hooks.
 */
#include "agent/heartbeat.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/analytics/send.h"
#include "core/event.h"
#include "core/status.h"

namespace sorvanel_agent::status {

namespace {

using namespace std::chrono_literals;
namespace rules = sorvanel_core::rules;

constexpr auto kFirstBeatAfter = 30s;
constexpr auto kBeatEvery = 3600s;
constexpr auto kFlushBudget = 60s;

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Clamps to the 32-bit range: -5 gives 0 and 5000000000 gives 4294967295, so a clock that was set
// back reports 0.
std::uint32_t saturated(std::int64_t value) {
  if (value <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Takes the leading number off text with one dot after it, so that the next call reads the next
// part: "23.4.0" gives 23 and leaves "4.0". A number too large, such as 70000, is still taken off
// but gives 0; without digits the result is 0 as well.
std::uint16_t version_part(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (ec != std::errc{} || value > std::numeric_limits<std::uint16_t>::max()) return 0;
  return static_cast<std::uint16_t>(value);
}

std::string_view mode_text(rules::set::Mode mode) {
  switch (mode) {
    case rules::set::Mode::Ask: return "ask";
    case rules::set::Mode::Allow: return "allow";
    case rules::set::Mode::Deny: return "deny";
  }
  return "allow";
}

std::string_view appearance_text(sorvanel_core::settings::Appearance a) {
  switch (a) {
    case sorvanel_core::settings::Appearance::System: return "system";
    case sorvanel_core::settings::Appearance::Light: return "light";
    case sorvanel_core::settings::Appearance::Dark: return "dark";
  }
  return "system";
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> system_version() {
  utsname names{};
  if (uname(&names) != 0) return {0, 0};
  std::string_view release = names.release;
  const std::uint16_t major = version_part(release);
  const std::uint16_t minor = version_part(release);
  return {major, minor};
}

sorvanel_analytics::event::Heartbeat heartbeat_event(const HeartbeatFacts& facts) {
  sorvanel_analytics::event::Heartbeat e;
  e.macos = std::to_string(facts.macos.first) + "." + std::to_string(facts.macos.second);
  e.appearance = appearance_text(facts.settings.appearance);
  e.website_icons = facts.settings.website_icons;
  e.popup_flame = facts.settings.popup_flame;
  e.limit_prompts = facts.settings.limit_prompts;
  // Without a rule set the mode, the defaults and the rule counts keep the event's initial values.
  if (facts.rules) {
    const auto& set = *facts.rules;
    e.mode = mode_text(set.mode());
    e.allow_default_system = set.default_is_on("system");
    e.allow_default_browsers = set.default_is_on("browsers");
    e.allow_default_dns = set.default_is_on("dns");
    e.allow_default_discovery = set.default_is_on("discovery");
    e.allow_default_local = set.default_is_on("local");
    const auto now = sorvanel_core::event::Timestamp::from_system(facts.now);
    std::int64_t allow = 0, ask = 0, deny = 0;
    for (const auto& rule : set.stored()) {
      if (!rule.in_force(now)) continue;
      switch (rule.action) {
        case rules::types::Action::Allow: ++allow; break;
        case rules::types::Action::Ask: ++ask; break;
        case rules::types::Action::Deny: ++deny; break;
      }
    }
    e.rules_allow = saturated(allow);
    e.rules_ask = saturated(ask);
    e.rules_deny = saturated(deny);
  }
  if (facts.first_run_finished) {
    // The cast cuts toward zero, so 47 hours since the first run give 1 day; the uptime hours
    // below are cut the same way.
    e.age_days = saturated(std::chrono::duration_cast<std::chrono::days>(facts.now - *facts.first_run_finished).count());
  }
  e.agent_uptime_hours = saturated(std::chrono::duration_cast<std::chrono::hours>(facts.now - facts.agent_started).count());
  // True only when the counter grew since the last beat: 500 after 500 gives false, and on the
  // first beat one event is enough, as the previous count is 0.
  e.filtering = facts.events_received > facts.previous_received;
  return e;
}

UsageHeartbeat::Hooks UsageHeartbeat::Hooks::real() {
  // The lambdas fill the members by position, so their order must follow the declaration of Hooks.
  return Hooks{
      [] { return std::chrono::system_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [] { return sorvanel_analytics::consent(); },
      [] { return sorvanel_analytics::install_id(); },
      [](const sorvanel_analytics::UsageEvent& e) { sorvanel_analytics::track(e); },
      [](std::chrono::milliseconds budget) { return sorvanel_analytics::flush(budget); },
  };
}

// hooks_ is declared before started_ and so is ready when started_ reads the clock from it; the
// hooks parameter has been moved from by then.
UsageHeartbeat::UsageHeartbeat(std::filesystem::path database, std::shared_ptr<rules::decider::FlowDecider> decider,
                               std::shared_ptr<SharedStatus> status, Hooks hooks)
    : database_(std::move(database)),
      decider_(std::move(decider)),
      status_(std::move(status)),
      hooks_(std::move(hooks)),
      started_(hooks_.system_now()) {}

void UsageHeartbeat::start() {
  macos_ = system_version();
  hooks_.sleep(kFirstBeatAfter);
}

void UsageHeartbeat::beat() {
  if (hooks_.consent() == sorvanel_analytics::Consent::Yes) {
    if (auto id = hooks_.install_id(); !id) print_line("Cannot save the install ID: " + id.error());
  }
  // Read once, so that the reported count and the one kept for the next beat are the same; events
  // that arrive during the flush or the sleep count for the next beat.
  const std::uint64_t received = status_->events_received.load();
  // Must outlive facts, which holds only the bare pointer.
  const auto rule_set = decider_->rules();
  HeartbeatFacts facts{macos_,
                       rule_set.get(),
                       sorvanel_core::settings::Settings::load(database_),
                       hooks_.system_now(),
                       sorvanel_core::onboarding::finished_at(database_),
                       started_,
                       received,
                       previous_received_};
  hooks_.track(heartbeat_event(facts));
  if (auto sent = hooks_.flush(kFlushBudget); !sent) print_line("Sending usage events failed: " + sent.error());
  hooks_.sleep(kBeatEvery);
  previous_received_ = received;
}

void spawn_usage_heartbeat(std::filesystem::path database, std::shared_ptr<rules::decider::FlowDecider> decider,
                           std::shared_ptr<SharedStatus> status) {
  // Constructed on the calling thread, so the start time is that of the spawn and not of the first
  // beat 30 s later.
  UsageHeartbeat heartbeat(std::move(database), std::move(decider), std::move(status), UsageHeartbeat::Hooks::real());
  try {
    std::thread([heartbeat = std::move(heartbeat)]() mutable {
      heartbeat.start();
      while (true) heartbeat.beat();
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace sorvanel_agent::status
