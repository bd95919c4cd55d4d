// What the firewall does for a program, a program at one destination, or a
// destination for every program: the decision now, the user's own stored
// rule for exactly that choice, and the decision without that rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/event.h"
#include "core/report/place.h"
#include "core/rules/engine.h"
#include "core/rules/types.h"

namespace sorvanel_core::rules::policy {

struct Policy {
  // The app match and destination a rule stored for this choice has; none
  // when the program cannot be described.
  std::optional<std::pair<types::AppMatch, types::DestMatch>> target;
  engine::Decision now;
  // The decision with the target's stored rule left out (equal to `now`
  // when there is no such rule).
  engine::Decision without;
  std::int64_t stored_id = 0;  // meaningful only with stored_action
  std::optional<types::Action> stored_action;
};

Policy app_policy(const engine::Engine& engine, std::span<const types::Rule> rules,
                  const event::AppKey& key, bool apple, event::Timestamp now);

// None for the DNS class and the unknown place.
std::optional<Policy> destination_policy(const engine::Engine& engine,
                                         std::span<const types::Rule> rules,
                                         const event::AppKey& key, bool apple,
                                         report::Scope scope, const report::Place& place,
                                         event::Timestamp now);

// None for the DNS class and the unknown place.
std::optional<Policy> place_policy(const engine::Engine& engine,
                                   std::span<const types::Rule> rules, report::Scope scope,
                                   const report::Place& place, event::Timestamp now);

}  // namespace sorvanel_core::rules::policy
