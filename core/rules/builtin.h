// The rules the firewall ships with: groups the user can switch on and off,
// and the protected rule that lets the system's own programs through.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rules/types.h"

namespace sorvanel_core::rules::builtin {

// The maker's team identifier; programs signed with it always reach the network.
inline constexpr std::string_view kMakerTeam = "QJ3TXW8KLM";

struct Group {
  std::string_view name;
  bool on_by_default;
  std::vector<types::Rule> rules;
};

// A group switch as the rule store keeps it: (group name, on).
using Switch = std::pair<std::string, bool>;

// Every group, in the order the rules take effect.
const std::vector<Group>& groups();

// The built-in rules in force under the switches: group by group in table
// order; the first switch naming a group decides it, else its default.
std::vector<types::Rule> defaults(std::span<const Switch> switches);

// The rule nobody can switch off; not stored and in no group.
std::vector<types::Rule> protected_rules();

}  // namespace sorvanel_core::rules::builtin
