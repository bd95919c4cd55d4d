// Keeping the agent's rules current: a watch state that reads the stored
// rules when they change and removes rules whose time has run out, and the
// watcher thread that polls it every 250 ms and installs each new rule set
// in the flow decider.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/event.h"
#include "core/rules/decider.h"
#include "core/rules/set.h"
#include "core/rules/store.h"

namespace sorvanel_agent::rules {

using sorvanel_core::event::Timestamp;
using sorvanel_core::rules::set::RuleSet;

// Owned by one thread at a time: first the main thread, then the watcher.
class RuleWatch {
 public:
  using Clock = std::function<Timestamp()>;

  explicit RuleWatch(std::filesystem::path database, Clock clock = Timestamp::now);

  // One check: a new rule set when the stored rules changed (expired rules
  // are removed first), none when nothing changed or the read failed. A
  // streak of failures is reported once.
  std::optional<std::shared_ptr<const RuleSet>> poll();

 private:
  std::filesystem::path database_;
  Clock clock_;
  std::optional<Timestamp> next_expiry_;
  std::optional<sorvanel_core::rules::store::RuleStore> store_;
  bool reported_ = false;
};

// The rules used when the stored ones cannot be read at start: the built-in
// defaults and mode Allow.
std::shared_ptr<const RuleSet> default_rules();

// Told when a new rule set was installed (the asker rereads its questions).
using RulesChanged = std::function<void()>;

// One turn of the watcher: poll, and when the rules changed report it,
// install the set in the decider and tell `changed`. True when they changed.
bool watch_once(RuleWatch& watch, sorvanel_core::rules::decider::FlowDecider& decider,
                const RulesChanged& changed);

// Starts the watcher thread (not joined): every 250 ms, watch_once.
void spawn_rule_watcher(RuleWatch watch,
                        std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                        RulesChanged changed);

}  // namespace sorvanel_agent::rules
