// Usage events of the product, recorded only while the user has said yes to
// sharing statistics. The window app and the agent share the files beside
// the database: the answer ("consent"), the installation's identifier
// ("install-id") and the stored events ("events.jsonl", one JSON object a
// line). Nothing is sent from here: track appends a line and flush (send.h)
// sends the stored lines later.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanel_analytics {

// The pages of the window app, as usage events name them.
enum class Page : std::uint8_t {
  OnboardingWelcome,
  OnboardingStatistics,
  OnboardingRules,
  OnboardingSetup,
  OnboardingFinale,
  Overview,
  Timeline,
  Apps,
  App,
  Destinations,
  Destination,
  Map,
  RulesDefaults,
  RulesList,
  Settings,
};
std::string_view page_name(Page page);

namespace event {

// The agent's hourly report of how it is set up and whether it filters.
struct Heartbeat {
  std::string macos;       // "{major}.{minor}"
  std::string mode;        // "ask", "allow", "deny"
  std::string appearance;  // "system", "light", "dark"
  bool website_icons = true;
  bool popup_flame = true;
  bool limit_prompts = true;
  bool allow_default_system = false;
  bool allow_default_browsers = false;
  bool allow_default_dns = false;
  bool allow_default_discovery = false;
  bool allow_default_local = false;
  std::uint32_t rules_allow = 0;
  std::uint32_t rules_ask = 0;
  std::uint32_t rules_deny = 0;
  std::uint32_t age_days = 0;
  std::uint32_t agent_uptime_hours = 0;
  bool filtering = false;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// The agent noticed a new app build, or the extension runs it.
struct VersionUpdate {
  enum class Component : std::uint8_t { Agent, Extension } component = Component::Agent;
  friend bool operator==(const VersionUpdate&, const VersionUpdate&) = default;
};

struct AppOpened {
  friend bool operator==(const AppOpened&, const AppOpened&) = default;
};

struct View {
  Page view = Page::Overview;
  friend bool operator==(const View&, const View&) = default;
};

struct ConsentGiven {
  Page from = Page::OnboardingStatistics;
  friend bool operator==(const ConsentGiven&, const ConsentGiven&) = default;
};

struct OnboardingStep {
  std::string step;    // "background_service", "extension", "filter"
  std::string status;  // "started", "done"
  friend bool operator==(const OnboardingStep&, const OnboardingStep&) = default;
};

struct PolicyChanged {
  std::string action;  // "allow", "ask", "deny", "default"
  std::string target;  // "app", "app_destination", "destination"
  Page from = Page::Overview;
  friend bool operator==(const PolicyChanged&, const PolicyChanged&) = default;
};

struct DefaultToggled {
  std::string name;  // the built-in rule
  bool on = false;
  friend bool operator==(const DefaultToggled&, const DefaultToggled&) = default;
};

struct ModeChanged {
  std::string from;
  std::string to;
  friend bool operator==(const ModeChanged&, const ModeChanged&) = default;
};

// One question of the prompt: answered (allow or deny, with the answer's
// scope and duration), or asked, dismissed or left to expire.
struct Prompt {
  enum class Outcome : std::uint8_t { Allow, Deny, Ask, Dismissed, Expired } outcome = Outcome::Ask;
  enum class Scope : std::uint8_t { App, Destination };
  enum class Duration : std::uint8_t { Once, Today, Always };
  // Only with Allow or Deny; stored only then.
  std::optional<Scope> scope;
  std::optional<Duration> duration;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

}  // namespace event

using UsageEvent = std::variant<event::Heartbeat, event::VersionUpdate, event::AppOpened, event::View,
                                event::ConsentGiven, event::OnboardingStep, event::PolicyChanged,
                                event::DefaultToggled, event::ModeChanged, event::Prompt>;

// The event's stored line: compact JSON with "at", "version", "name" and the
// event's properties in this order, and a line feed.
std::string event_line(const UsageEvent& event, std::uint64_t at, std::string_view version);

// The answer about statistics.
enum class Consent : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

// The files of one database folder. The free functions below use the one
// set up by init; tests make their own.
class Store {
 public:
  Store(std::filesystem::path database, std::string version)
      : database_(std::move(database)), version_(std::move(version)) {}

  const std::filesystem::path& database() const { return database_; }
  const std::string& version() const { return version_; }
  std::filesystem::path file(std::string_view name) const;

  Consent consent() const;
  std::expected<void, std::string> set_consent(bool yes) const;
  // Read from "install-id" under its lock, or made anew when the file holds
  // no identifier.
  std::expected<std::string, std::string> install_id() const;
  // Appends the event when the answer is yes; any failure is dropped.
  void track(const UsageEvent& event) const;

 private:
  std::filesystem::path database_;
  std::string version_;
};

// An identifier in any of the usual UUID text forms, as 36 lower-case
// characters with hyphens; none for anything else.
std::optional<std::string> normalized_uuid(std::string_view text);

// Sets up the process-wide store once: later calls keep the first. Makes
// sure the installation identifier exists; problems are printed.
void init(const std::filesystem::path& database);
// The process-wide store; none before init.
const Store* store();

// The operations on the process-wide store. Before init: track does
// nothing, consent is Unknown, and set_consent and install_id fail with
// "analytics is not initialised".
void track(const UsageEvent& event);
Consent consent();
std::expected<void, std::string> set_consent(bool yes);
std::expected<std::string, std::string> install_id();

}  // namespace sorvanel_analytics
