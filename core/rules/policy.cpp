/*
 * Answers what the rules do for a choice by building a sample flow and asking the engine about it,
 * first with no rule skipped and then, if the user has a stored rule for exactly that choice, with
 * that rule skipped. The public functions differ in the program and destination they put into the
 * flow and into the target pair; all of them end in answer(). No state is kept here, so the engine
 * and the rule span must come from the same rule set, or the stored id and the two decisions will
 * not agree.
 */
#include "core/rules/policy.h"

namespace sorvanel_core::rules::policy {

namespace {

using types::AppMatch;
using types::DestMatch;
using types::Rule;

// The same variant with equal values; fields a variant does not use are ignored.
bool same_app(const AppMatch& a, const AppMatch& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AppMatch::Kind::Team: return a.team_id == b.team_id;
    case AppMatch::Kind::Signing: return a.team_id == b.team_id && a.signing_id == b.signing_id;
    case AppMatch::Kind::Path:
    case AppMatch::Kind::PathPrefix: return a.path == b.path;
    // Any and the class kinds carry no value, so equal kinds already mean equal matches.
    default: return true;
  }
}

bool same_dest(const DestMatch& a, const DestMatch& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case DestMatch::Kind::Any: return true;
    case DestMatch::Kind::Scope: return a.scope == b.scope;
    case DestMatch::Kind::Domain:
    case DestMatch::Kind::Host: return a.name == b.name;
    case DestMatch::Kind::Ip: return a.addr == b.addr;
    case DestMatch::Kind::Cidr: return a.cidr == b.cidr;
  }
  return false;
}

// An outbound TCP flow to port 443 with no host or address, so each answer describes that one sort
// of connection. place_part() afterwards overwrites the destination side where a place is given.
flow::Flow synthetic_flow(flow::App app) {
  flow::Flow f;
  f.protocol = types::Protocol::tcp();
  f.app = std::move(app);
  f.port = 443;
  f.inbound = false;
  f.scope = types::DestScope::Internet;
  return f;
}

// Fills in the destination side of the flow for a place and returns the
// destination a rule for it has; none for the DNS class and the unknown place.
std::optional<DestMatch> place_part(flow::Flow& f, report::Scope scope, const report::Place& place) {
  using K = report::Place::Kind;
  // Flow::host must not hold an empty string, so a name that normalizes to nothing leaves it
  // unset.
  auto named = [&](std::string_view name) {
    std::string host = types::normalize_host(name);
    if (!host.empty()) f.host = std::move(host);
  };
  switch (place.kind) {
    case K::Domain:
      named(place.text);
      f.scope = report::rule_scope(scope);
      return DestMatch::domain(place.text);
    case K::Host:
      named(place.text);
      f.scope = report::rule_scope(scope);
      return DestMatch::host(place.text);
    case K::Address:
      // The flow keeps an IPv4-mapped address in its IPv4 form, so the canonical address goes into
      // it, while the target is made from the address as given.
      f.address = place.addr.canonical();
      f.scope = report::rule_scope(scope);
      return DestMatch::ip(place.addr);
    case K::Discovery:
      f.scope = types::DestScope::Discovery;
      return DestMatch::in_scope(types::DestScope::Discovery);
    case K::Dns:
    case K::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

Policy answer(const engine::Engine& engine, std::span<const Rule> rules, const flow::Flow& f,
              std::optional<std::pair<AppMatch, DestMatch>> target, event::Timestamp now) {
  Policy p;
  p.target = std::move(target);
  p.now = engine.decide_skipping(f, now, std::nullopt);
  p.without = p.now;
  if (!p.target) return p;
  for (const Rule& r : rules) {
    // A rule with ports or a protocol is narrower than the choice asked about, so it is not the
    // stored rule for it: one limited to port 443 is passed over here, though it can still shape
    // both decisions.
    if (!r.in_force(now) || r.id.is_builtin() || r.ports || r.protocol) continue;
    if (!same_app(r.app, p.target->first) || !same_dest(r.dest, p.target->second)) continue;
    p.stored_id = r.id.id;
    p.stored_action = r.action;
    p.without = engine.decide_skipping(f, now, r.id);
    break;
  }
  return p;
}

}  // namespace

Policy app_policy(const engine::Engine& engine, std::span<const Rule> rules,
                  const event::AppKey& key, bool apple, event::Timestamp now) {
  const flow::Flow f = synthetic_flow(flow::App::from_key(key, apple));
  std::optional<std::pair<AppMatch, DestMatch>> target;
  if (auto m = AppMatch::of(key, apple)) target.emplace(std::move(*m), DestMatch::any());
  return answer(engine, rules, f, std::move(target), now);
}

std::optional<Policy> destination_policy(const engine::Engine& engine, std::span<const Rule> rules,
                                         const event::AppKey& key, bool apple,
                                         report::Scope scope, const report::Place& place,
                                         event::Timestamp now) {
  flow::Flow f = synthetic_flow(flow::App::from_key(key, apple));
  std::optional<DestMatch> dest = place_part(f, scope, place);
  if (!dest) return std::nullopt;
  std::optional<std::pair<AppMatch, DestMatch>> target;
  // A program without an identity still gets its decision; only the target and the stored rule
  // stay empty.
  if (auto m = AppMatch::identity(key, apple)) target.emplace(std::move(*m), std::move(*dest));
  return answer(engine, rules, f, std::move(target), now);
}

std::optional<Policy> place_policy(const engine::Engine& engine, std::span<const Rule> rules,
                                   report::Scope scope, const report::Place& place,
                                   event::Timestamp now) {
  // The flow needs some program, so this fixed one stands for every program; the target below uses
  // AppMatch::any() instead of it.
  flow::Flow f = synthetic_flow(flow::App::signed_app("anyone", "", ""));
  std::optional<DestMatch> dest = place_part(f, scope, place);
  if (!dest) return std::nullopt;
  return answer(engine, rules, f, std::pair(AppMatch::any(), std::move(*dest)), now);
}

}  // namespace sorvanel_core::rules::policy
