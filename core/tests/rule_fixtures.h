// Rules for tests, built in one line.
#pragma once

#include <optional>
#include <utility>

#include "core/rules/types.h"

namespace sorvanel_core::testing {

// A stored rule with the given id (0 for a new one).
inline rules::types::Rule stored_rule(std::int64_t id, rules::types::AppMatch app,
                                      rules::types::DestMatch dest, rules::types::Action action,
                                      std::optional<rules::types::PortRange> ports = std::nullopt,
                                      std::optional<rules::types::Protocol> protocol = std::nullopt,
                                      std::optional<rules::types::Timestamp> expires = std::nullopt) {
  rules::types::Rule r;
  r.id = rules::types::RuleId::stored(id);
  r.app = std::move(app);
  r.dest = std::move(dest);
  r.action = action;
  r.ports = ports;
  r.protocol = protocol;
  r.expires_ms = expires;
  return r;
}

}  // namespace sorvanel_core::testing
