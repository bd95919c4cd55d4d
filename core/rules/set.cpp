/*
 * Turns loaded rules into an engine plus the list it came from, and answers policy questions from
 * the two. build() starts the engine with the protected rules, adds each built-in or stored rule
 * that passes the check, and numbers the result; the policy methods pass engine, list and current
 * time on.
 */
#include "core/rules/set.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace sorvanel_core::rules::set {

namespace {

// Shared by the whole process, so two sets differ in number even when built from equal rules.
std::atomic<std::uint64_t> next_generation{1};

}  // namespace

RuleSet RuleSet::build(const LoadedRules& loaded) {
  RuleSet set(engine::Engine(builtin::protected_rules(), loaded.mode));
  set.rules_ = builtin::defaults(loaded.switches);
  // Taken before the stored rules are appended, as stored() and default_is_on() use it as the
  // border between the groups.
  set.builtin_count_ = set.rules_.size();
  set.rules_.insert(set.rules_.end(), loaded.rules.begin(), loaded.rules.end());
  set.mode_ = loaded.mode;
  for (const types::Rule& rule : set.rules_) {
    // Only the engine gets the normalized copy; rules_ keeps the rule as loaded, even when the
    // check fails.
    const types::Rule normal = rule.normalized();
    if (const auto error = normal.check()) {
      set.not_used_.emplace_back(rule.id, *error);
      continue;
    }
    set.engine_.insert(normal);
  }
  for (const auto& [id, error] : set.not_used_) {
    const std::string line = "Rule " + id.debug() + " is not used: " + std::string(error.message()) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  set.generation_ = next_generation.fetch_add(1);
  return set;
}

bool RuleSet::default_is_on(std::string_view name) const {
  for (std::size_t i = 0; i < builtin_count_; ++i) {
    if (rules_[i].id.is_builtin() && rules_[i].id.name == name) return true;
  }
  return false;
}

policy::Policy RuleSet::app_policy(const event::AppKey& key, bool apple) const {
  return policy::app_policy(engine_, rules_, key, apple, event::Timestamp::now());
}

std::optional<policy::Policy> RuleSet::destination_policy(const event::AppKey& key, bool apple,
                                                          report::Scope scope,
                                                          const report::Place& place) const {
  return policy::destination_policy(engine_, rules_, key, apple, scope, place,
                                    event::Timestamp::now());
}

std::optional<policy::Policy> RuleSet::place_policy(report::Scope scope,
                                                    const report::Place& place) const {
  return policy::place_policy(engine_, rules_, scope, place, event::Timestamp::now());
}

}  // namespace sorvanel_core::rules::set
