/*
 * Builds the firewall's built-in allow rules and selects those in force. groups holds one table
 * made by make_groups, and defaults copies rules out of it according to the user's switches, while
 * protected_rules builds its rule apart from that table so that no switch reaches it.
 */
#include "core/rules/builtin.h"

namespace sorvanel_core::rules::builtin {

namespace {

using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::DestScope;
using types::PortRange;
using types::Rule;
using types::RuleId;

// The id is made from the group text alone, so the three dns rules are built with the same one.
Rule allow(std::string_view group, AppMatch app, DestMatch dest,
           std::optional<PortRange> ports = std::nullopt) {
  Rule r;
  r.app = std::move(app);
  r.dest = std::move(dest);
  r.id = RuleId::builtin(std::string(group));
  r.ports = ports;
  r.action = Action::Allow;
  return r;
}

std::vector<Group> make_groups() {
  using K = AppMatch::Kind;
  std::vector<Group> g;
  g.push_back({"system", true, {allow("system", AppMatch::of_class(K::System), DestMatch::any())}});
  g.push_back(
      {"browsers", true, {allow("browsers", AppMatch::of_class(K::Browser), DestMatch::any())}});
  g.push_back({"dns",
               true,
               {allow("dns", AppMatch::any(), DestMatch::any(), PortRange{53, 53}),
                allow("dns", AppMatch::any(), DestMatch::any(), PortRange{853, 853}),
                allow("dns", AppMatch::exact_path("/usr/sbin/mDNSResponder"), DestMatch::any())}});
  g.push_back({"discovery",
               true,
               {allow("discovery", AppMatch::any(), DestMatch::in_scope(DestScope::Discovery))}});
  g.push_back(
      {"local", false, {allow("local", AppMatch::any(), DestMatch::in_scope(DestScope::Local))}});
  return g;
}

}  // namespace

const std::vector<Group>& groups() {
  // Built on the first call and kept until the program ends, so references to it stay valid
  // between calls.
  static const std::vector<Group> all = make_groups();
  return all;
}

// A switch that names no group is ignored; with local given first as on and later as off, the
// first entry wins and its rule is included.
std::vector<types::Rule> defaults(std::span<const Switch> switches) {
  std::vector<types::Rule> out;
  for (const Group& g : groups()) {
    bool on = g.on_by_default;
    for (const auto& [name, value] : switches) {
      if (name == g.name) {
        on = value;
        break;
      }
    }
    if (on) out.insert(out.end(), g.rules.begin(), g.rules.end());
  }
  return out;
}

std::vector<types::Rule> protected_rules() {
  return {allow("sorvanel", AppMatch::team(std::string(kMakerTeam)), DestMatch::any())};
}

}  // namespace sorvanel_core::rules::builtin
