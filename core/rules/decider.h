// The agent's one shared object for deciding flows: the rule engine joined
// with what the agent learns over time (the names behind addresses from DNS
// answers, the machine's own IPv6 networks). Called from the agent's event,
// question, rules-watcher and local-networks threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>

#include "core/names.h"
#include "core/networks/local_networks.h"
#include "core/rules/engine.h"
#include "core/rules/flow.h"
#include "core/rules/set.h"
#include "core/writer_event.h"

namespace sorvanel_core::rules::decider {

// What the agent does with a flow, and what it records.
struct Asked {
  flow::Flow flow;
  engine::Decision decision;
  // The decision was put off until the host name is known; the flow goes on
  // for now.
  bool waiting = false;
  // The mode's Ask decided and no rule in force is about this program.
  bool no_app_rule = false;
  types::Action action = types::Action::Allow;

  // The stored rule id to record (only when a stored rule decided with this
  // same action) and the action.
  std::pair<std::optional<std::int64_t>, types::Action> verdict() const;
};

class FlowDecider {
 public:
  FlowDecider(std::shared_ptr<const set::RuleSet> rules, names::Names names,
              networks::LocalNetworks local);

  // A new flow, named by its own host name or the name remembered for its
  // address; put off while a name could still change the outcome and
  // `may_wait` allows it.
  Asked flow_new(const event::NewFlow& flow, bool may_wait);
  // The flow's server name became known (without one: as flow_new). Never waits.
  Asked named(const event::NewFlow& flow, const std::optional<std::string>& host);
  // No name will come. Never waits.
  Asked nameless(const event::NewFlow& flow);
  // An already built flow again, with the current rules.
  Asked recheck(const flow::Flow& flow, event::Timestamp time);
  // Remembers the addresses of DNS answers seen at `time`.
  void dns(std::span<const event::DnsAnswer> answers, event::Timestamp time);

  std::shared_ptr<const set::RuleSet> rules() const;
  void set_rules(std::shared_ptr<const set::RuleSet> rules);
  void set_local(networks::LocalNetworks local);

 private:
  enum class NameSource { Given, EventOrRemembered, None };
  Asked decide(const event::NewFlow& flow, NameSource source,
               const std::optional<std::string>& given, bool may_wait);
  static Asked settle(const set::RuleSet& set, flow::Flow flow, engine::Decision d,
                      event::Timestamp time);

  mutable std::shared_mutex rules_mutex_;
  std::shared_ptr<const set::RuleSet> rules_;
  std::mutex state_mutex_;
  names::Names names_;
  networks::LocalNetworks local_;
};

}  // namespace sorvanel_core::rules::decider
