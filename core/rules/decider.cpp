/*
 * Turns a flow event into a decision: it picks a host name, builds the flow, asks the engine of
 * one rule set and packs the answer. The ways in differ in where the name comes from and whether
 * waiting is allowed; they meet in decide, except recheck, which has a built flow and goes
 * straight to settle. rules_mutex_ guards the rule set pointer, state_mutex_ the names and local
 * networks, and no method holds both at once.
 */
#include "core/rules/decider.h"

namespace sorvanel_core::rules::decider {

using engine::Decision;
using types::Action;

std::pair<std::optional<std::int64_t>, Action> Asked::verdict() const {
  std::optional<std::int64_t> id;
  // The actions differ when a flow waits: if stored rule 7 denies for now, the flow still goes on
  // with Allow, so the record is Allow without an id.
  if (decision.source == Decision::Source::Rule && decision.rule && !decision.rule->is_builtin() &&
      decision.action == action) {
    id = decision.rule->id;
  }
  return {id, action};
}

FlowDecider::FlowDecider(std::shared_ptr<const set::RuleSet> rules, names::Names names,
                         networks::LocalNetworks local)
    : rules_(std::move(rules)), names_(std::move(names)), local_(std::move(local)) {}

std::shared_ptr<const set::RuleSet> FlowDecider::rules() const {
  std::shared_lock lock(rules_mutex_);
  // The copy keeps this set alive for the caller even if set_rules swaps it out meanwhile.
  return rules_;
}

void FlowDecider::set_rules(std::shared_ptr<const set::RuleSet> rules) {
  std::unique_lock lock(rules_mutex_);
  // The old set leaves with the argument, after the lock is released; it is
  // freed once no decision holds it any more.
  rules_.swap(rules);
}

void FlowDecider::set_local(networks::LocalNetworks local) {
  std::lock_guard lock(state_mutex_);
  local_ = std::move(local);
}

void FlowDecider::dns(std::span<const event::DnsAnswer> answers, event::Timestamp time) {
  std::lock_guard lock(state_mutex_);
  for (const event::DnsAnswer& a : answers) names_.insert(a, time);
  names_.prune(time);
}

Asked FlowDecider::flow_new(const event::NewFlow& flow, bool may_wait) {
  return decide(flow, NameSource::EventOrRemembered, std::nullopt, may_wait);
}

Asked FlowDecider::named(const event::NewFlow& flow, const std::optional<std::string>& host) {
  // A given name takes precedence over the event's own host.
  if (host) return decide(flow, NameSource::Given, host, false);
  return decide(flow, NameSource::EventOrRemembered, std::nullopt, false);
}

Asked FlowDecider::nameless(const event::NewFlow& flow) {
  return decide(flow, NameSource::None, std::nullopt, false);
}

Asked FlowDecider::recheck(const flow::Flow& flow, event::Timestamp time) {
  const std::shared_ptr<const set::RuleSet> set = rules();
  // The flow keeps the scope and host it was built with; later changes to names or local networks
  // do not reach it.
  Decision d = set->engine().decide_skipping(flow, time, std::nullopt);
  return settle(*set, flow, std::move(d), time);
}

Asked FlowDecider::decide(const event::NewFlow& flow, NameSource source,
                          const std::optional<std::string>& given, bool may_wait) {
  // One snapshot serves the whole decision, so settle looks through the same rules that decided.
  const std::shared_ptr<const set::RuleSet> set = rules();
  flow::Flow f;
  {
    std::lock_guard lock(state_mutex_);
    std::optional<std::string_view> host;
    switch (source) {
      case NameSource::Given: host = *given; break;
      case NameSource::EventOrRemembered:
        if (flow.host) {
          host = *flow.host;
        } else if (flow.remote) {
          host = names_.lookup(*flow.remote, flow.time);
        }
        break;
      case NameSource::None: break;
    }
    // Built while the lock is held: the looked-up name borrows the memory.
    f = flow::Flow::from_event(flow, host, flow.apple, local_);
  }
  // The flow's start, not the clock, is the decision time.
  const event::Timestamp time = flow.time;
  std::optional<Decision> early = set->engine().decide_early(f, time);
  if (!early) {
    Decision d = set->engine().decide_skipping(f, time, std::nullopt);
    // The provisional decision is kept, but the action is Allow whatever it says.
    if (may_wait) return Asked{std::move(f), std::move(d), true, false, Action::Allow};
    return settle(*set, std::move(f), std::move(d), time);
  }
  return settle(*set, std::move(f), std::move(*early), time);
}

Asked FlowDecider::settle(const set::RuleSet& set, flow::Flow flow, Decision d,
                          event::Timestamp time) {
  bool no_app_rule = false;
  if (d.action == Action::Ask && d.source == Decision::Source::Mode) {
    no_app_rule = true;
    for (const engine::Entry& e : set.engine().entries()) {
      const types::Rule& r = e.rule;
      // Only the program and the time count here: a rule for port 443 clears the flag even when
      // this flow goes to port 80.
      if (r.app.kind == types::AppMatch::Kind::Any || !r.in_force(time)) continue;
      if (r.app.matches(flow.app)) {
        no_app_rule = false;
        break;
      }
    }
  }
  // Read first, because the braces below move `d` before they reach the action.
  const Action action = d.action;
  return Asked{std::move(flow), std::move(d), false, no_app_rule, action};
}

}  // namespace sorvanel_core::rules::decider
