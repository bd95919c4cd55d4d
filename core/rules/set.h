// The rules in force: the switched-on built-in rules followed by the stored
// ones, with the engine built from them. Built once per change, never
// changed afterwards, shared read-only between threads (behind a
// shared_ptr) and replaced whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event.h"
#include "core/report/place.h"
#include "core/rules/builtin.h"
#include "core/rules/engine.h"
#include "core/rules/mode.h"
#include "core/rules/policy.h"
#include "core/rules/types.h"

namespace sorvanel_core::rules::set {

// What a rule set is built from: the stored rules in id order, the built-in
// group switches and the mode.
struct LoadedRules {
  std::vector<types::Rule> rules;
  std::vector<builtin::Switch> switches;
  Mode mode = Mode::Allow;
};

class RuleSet {
 public:
  // Builds the set. Rules that fail the rule check are left out of the
  // engine and reported on standard error, one line each.
  static RuleSet build(const LoadedRules& loaded);

  // The rules as loaded: the built-in ones first, then the stored ones.
  const std::vector<types::Rule>& rules() const { return rules_; }
  std::span<const types::Rule> stored() const {
    return std::span(rules_).subspan(builtin_count_);
  }
  std::size_t builtin_count() const { return builtin_count_; }
  // True when the built-in group `name` is switched on.
  bool default_is_on(std::string_view name) const;

  const engine::Engine& engine() const { return engine_; }
  std::uint64_t generation() const { return generation_; }
  Mode mode() const { return mode_; }
  // The rules left out of the engine, with why.
  const std::vector<std::pair<types::RuleId, types::RuleError>>& not_used() const {
    return not_used_;
  }

  // What the firewall does for a program, a program at one destination, or
  // one destination for every program, now.
  policy::Policy app_policy(const event::AppKey& key, bool apple) const;
  std::optional<policy::Policy> destination_policy(const event::AppKey& key, bool apple,
                                                   report::Scope scope,
                                                   const report::Place& place) const;
  std::optional<policy::Policy> place_policy(report::Scope scope,
                                             const report::Place& place) const;

 private:
  RuleSet(engine::Engine e) : engine_(std::move(e)) {}

  std::vector<types::Rule> rules_;
  engine::Engine engine_;
  std::uint64_t generation_ = 0;
  std::size_t builtin_count_ = 0;
  Mode mode_ = Mode::Allow;
  std::vector<std::pair<types::RuleId, types::RuleError>> not_used_;
};

}  // namespace sorvanel_core::rules::set
