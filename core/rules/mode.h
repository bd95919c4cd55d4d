// What applies when no rule decides a flow.
#pragma once

#include <cstdint>
#include <optional>

#include "core/rules/types.h"

namespace sorvanel_core::rules::set {

// What applies when no rule decides; stored under the meta key "mode".
enum class Mode : std::uint8_t { Ask = 0, Allow = 1, Deny = 2 };

constexpr types::Action action_of(Mode m) {
  switch (m) {
    case Mode::Ask: return types::Action::Ask;
    case Mode::Allow: return types::Action::Allow;
    case Mode::Deny: return types::Action::Deny;
  }
  return types::Action::Allow;
}

}  // namespace sorvanel_core::rules::set
