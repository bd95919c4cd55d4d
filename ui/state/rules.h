// The window app's side of the rules: what a shield or policy menu acts on,
// the one read-write rule store the window app opens on first use, and the
// three operations that change or re-read the stored rules. The operations
// run on the background executor with the store's mutex held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/analytics/lib.h"
#include "core/report/place.h"
#include "core/report/scope.h"
#include "core/rules/mode.h"
#include "core/rules/set.h"
#include "core/rules/store.h"
#include "core/rules/types.h"

namespace Sorvanel::state {

namespace rules = sorvanel_core::rules;
using sorvanel_core::report::Place;
using sorvanel_core::report::Scope;

// A shield choice: an Action (allow 0, deny 1, ask 2) or Default.
inline constexpr std::uint8_t kDefault = 255;

struct PolicyTarget {
  enum class Kind : std::uint8_t { App, AppDestination, Destination };
  Kind kind = Kind::App;
  // App, AppDestination: the app group text.
  std::string app;
  // AppDestination, Destination.
  Place place;
  Scope scope = Scope::Internet;

  static PolicyTarget of_app(std::string group) { return {Kind::App, std::move(group), {}, Scope::Internet}; }
  static PolicyTarget of_app_destination(std::string group, Place place, Scope scope) {
    return {Kind::AppDestination, std::move(group), std::move(place), scope};
  }
  static PolicyTarget of_destination(Place place, Scope scope) {
    return {Kind::Destination, {}, std::move(place), scope};
  }

  friend bool operator==(const PolicyTarget& a, const PolicyTarget& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::App:
        return a.app == b.app;
      case Kind::AppDestination:
        return a.app == b.app && a.scope == b.scope && a.place == b.place;
      case Kind::Destination:
        break;
    }
    return a.scope == b.scope && a.place == b.place;
  }
};

// The open policy menu: a shield's (by its target) or a custom rule row's
// (by the stored rule's id).
using MenuKey = std::variant<PolicyTarget, std::uint64_t>;

// The store behind a mutex that one job holds for its whole run.
struct LazyRuleStore {
  explicit LazyRuleStore(std::filesystem::path database) : path(std::move(database)) {}

  std::mutex mutex;
  std::optional<rules::store::RuleStore> store;
  std::filesystem::path path;
  // A failure has been printed; cleared by the next operation that works.
  bool error_reported = false;
};

// One change asked for by the Firewall page.
struct RuleEdit {
  struct Save {
    rules::types::Rule rule;
  };
  struct Delete {
    std::int64_t id = 0;
  };
  struct SetDefault {
    std::string name;
    bool on = false;
  };
  struct SetMode {
    rules::set::Mode mode = rules::set::Mode::Allow;
  };
  std::variant<Save, Delete, SetDefault, SetMode> change;

  // The usage event the edit records, judged against the rules in force;
  // none when it changes nothing recorded.
  std::optional<sorvanel_analytics::UsageEvent> analytics_event(const rules::set::RuleSet& current,
                                                                sorvanel_analytics::Page from) const;
};

// Fresh rule data, or none (unchanged, or a failure already printed); and
// what went wrong, in the words printed for it, when the operation or a
// write in it failed.
struct RuleOutcome {
  std::optional<rules::set::LoadedRules> rules;
  std::optional<std::string> failure;
};

// Writes a shield choice for the target's rule match: Default deletes the
// target's own stored rule (when it has one); an action saves the rule.
// Then reads the rules back. Call with the store's mutex held.
RuleOutcome store_policy(LazyRuleStore& slot, const std::pair<rules::types::AppMatch, rules::types::DestMatch>& match,
                         std::uint8_t choice, std::optional<std::int64_t> own_rule);
RuleOutcome apply_rule_edit(LazyRuleStore& slot, const RuleEdit& edit);
// The rules, when they changed since the store's last look (always on the
// first look after opening).
RuleOutcome reload_rules(LazyRuleStore& slot);

// "allow", "deny", "ask" or "default".
std::string_view choice_word(std::uint8_t choice);

}  // namespace Sorvanel::state
