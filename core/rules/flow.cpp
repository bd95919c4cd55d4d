/*
 * Builds the flow that the rules are compared with, sorts programs into classes, and tests a
 * single rule against a single flow. Paths, hosts and addresses are normalised once while
 * building, so that later comparisons can be plain equality. A missing value becomes an empty
 * string, a zero port or an empty optional, and the matching code relies on that. The engine's
 * index lookups mirror the tests here, so both have to change together.
 */
#include "core/rules/flow.h"

#include <array>
#include <utility>

#include "core/apple.h"
#include "core/report/scope.h"
#include "core/rules/types.h"

namespace sorvanel_core::rules::flow {

namespace {

using Browser = std::pair<std::string_view, std::string_view>;

// Team and signing id must both match exactly, which is why helper programs have entries of their
// own. Safari is not listed because app_class recognises it by the apple flag. The array's size is
// written out, so a new pair needs a new count.
constexpr std::array<Browser, 27> kBrowsers = {{
    {"43AQ936H96", "org.mozilla.firefox"},
    {"43AQ936H96", "org.mozilla.firefoxdeveloperedition"},
    {"43AQ936H96", "org.mozilla.plugincontainer"},
    {"EQHXZ8M8AV", "com.google.Chrome"},
    {"EQHXZ8M8AV", "com.google.Chrome.helper"},
    {"S6N382Y83G", "company.thebrowser.Browser"},
    {"S6N382Y83G", "company.thebrowser.browser.helper"},
    {"MADPSAYN6T", "org.torproject.torbrowser"},
    {"MADPSAYN6T", "org.torproject.plugincontainer"},
    {"H36NPCN86W", "app.zen-browser.zen"},
    {"H36NPCN86W", "app.zen-browser.plugincontainer"},
    {"MADPSAYN6T", "net.mullvad.mullvadbrowser"},
    {"MADPSAYN6T", "net.mullvad.plugincontainer"},
    {"4XF3XNRN6Y", "com.vivaldi.Vivaldi"},
    {"4XF3XNRN6Y", "com.vivaldi.Vivaldi.helper"},
    {"UBF8T346G9", "com.microsoft.edgemac"},
    {"UBF8T346G9", "com.microsoft.edgemac.helper"},
    {"KL8N8XSYF4", "com.brave.Browser"},
    {"KL8N8XSYF4", "com.brave.Browser.helper"},
    {"A2P9LX4JPN", "com.operasoftware.Opera"},
    {"A2P9LX4JPN", "com.operasoftware.Opera.helper"},
    {"EQHXZ8M8AV", "com.google.Chrome.canary"},
    {"EQHXZ8M8AV", "com.google.Chrome.canary.helper"},
    {"EQHXZ8M8AV", "com.google.Chrome.beta"},
    {"EQHXZ8M8AV", "com.google.Chrome.beta.helper"},
    {"EQHXZ8M8AV", "com.google.Chrome.dev"},
    {"EQHXZ8M8AV", "com.google.Chrome.dev.helper"},
}};

}  // namespace

bool is_browser(std::string_view team_id, std::string_view signing_id) {
  for (const auto& [team, signing] : kBrowsers) {
    if (team == team_id && signing == signing_id) return true;
  }
  return false;
}

// Signed also covers browsers, but Browser does not cover other signed programs. Kinds that are
// not classes cover nothing here.
bool class_covers(types::AppMatch::Kind k, AppClass c) {
  using K = types::AppMatch::Kind;
  switch (k) {
    case K::System: return c == AppClass::System;
    case K::Signed: return c == AppClass::Signed || c == AppClass::Browser;
    case K::Unsigned: return c == AppClass::Unsigned;
    case K::Browser: return c == AppClass::Browser;
    default: return false;
  }
}

App App::from_key(const event::AppKey& key, bool apple) {
  // The path is read in place: normalize_path makes the one copy.
  return App{key.team_id.value_or(""), key.signing_id.value_or(""),
             types::normalize_path(key.path ? std::string_view(*key.path) : std::string_view()), apple};
}

App App::signed_app(std::string_view team_id, std::string_view signing_id,
                    std::string_view path) {
  // The apple flag stays off, so without a team such a program matches no signing rule.
  return App{std::string(team_id), std::string(signing_id), types::normalize_path(path), false};
}

Flow Flow::from_event(const event::NewFlow& flow, const std::optional<std::string_view>& host,
                      bool apple, const networks::LocalNetworks& local) {
  Flow f;
  f.protocol = flow.protocol;
  // A missing port becomes 0 and is then tested against a rule's ports like any other number.
  f.port = flow.port.value_or(0);
  // Rule lookups compare addresses by equality, so the flow must carry the canonical form.
  if (flow.remote) f.address = flow.remote->canonical();
  // This port alone makes the flow Discovery, before the address is looked at and even when there
  // is none.
  if (f.port == 5353) {
    f.scope = types::DestScope::Discovery;
  } else if (f.address) {
    f.scope = report::rule_scope(report::scope_of(*f.address, local));
  } else {
    // Without an address nothing shows that the flow stays local, so rules for Local do not apply
    // to it.
    f.scope = types::DestScope::Internet;
  }
  if (host) {
    std::string name = types::normalize_host(*host);
    // A name that normalises to nothing counts as no name, so the engine treats the flow as
    // nameless.
    if (!name.empty()) f.host = std::move(name);
  }
  f.app = App::from_key(flow.app, apple);
  f.inbound = flow.direction == event::Direction::Inbound;
  return f;
}

// The order matters: a system service is System even if it has a team, and a team is tested before
// the apple flag. A program with a signing id but neither team nor apple flag is still Unsigned.
AppClass App::app_class() const {
  if (apple::is_system_service(path, apple)) return AppClass::System;
  if (!team_id.empty()) return is_browser(team_id, signing_id) ? AppClass::Browser : AppClass::Signed;
  if (!apple) return AppClass::Unsigned;
  if (signing_id == "com.apple.Safari" || signing_id == "com.apple.SafariTechnologyPreview") {
    return AppClass::Browser;
  }
  return AppClass::Signed;
}

}  // namespace sorvanel_core::rules::flow

namespace sorvanel_core::rules::types {

bool AppMatch::folder_covers(std::string_view p) const {
  // The general test below would want a second "/" right after the root and so miss "/a".
  if (path == "/") return !p.empty() && p.front() == '/';
  if (!p.starts_with(path)) return false;
  // The folder "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc". Comparing the sizes first keeps
  // the index within the path.
  return p.size() == path.size() || p[path.size()] == '/';
}

bool AppMatch::matches(const flow::App& app) const {
  switch (kind) {
    case Kind::Any: return true;
    // An empty team never matches; otherwise such a rule would cover every program without a team.
    case Kind::Team: return !team_id.empty() && team_id == app.team_id;
    case Kind::Signing:
      if (!team_id.empty()) return team_id == app.team_id && signing_id == app.signing_id;
      // A signing rule without a team applies only to Apple programs that have no team themselves.
      return app.apple && app.team_id.empty() && signing_id == app.signing_id;
    case Kind::Path: return path == app.path;
    case Kind::PathPrefix: return folder_covers(app.path);
    case Kind::System:
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Browser: return flow::class_covers(kind, app.app_class());
  }
  return false;
}

// Every condition has to hold, and one the rule leaves out does not restrict it. The action plays
// no part; the caller decides what a match means.
bool Rule::matches(const flow::Flow& flow, Timestamp now) const {
  if (!in_force(now)) return false;
  if (!app.matches(flow.app)) return false;
  switch (dest.kind) {
    case DestMatch::Kind::Any: break;
    case DestMatch::Kind::Scope:
      // A Local rule also takes Discovery flows, while a Discovery rule does not take Local ones.
      if (dest.scope != flow.scope &&
          !(dest.scope == DestScope::Local && flow.scope == DestScope::Discovery)) {
        return false;
      }
      break;
    case DestMatch::Kind::Domain: {
      // While the name is unknown, a domain or host rule does not match, whatever the address.
      if (!flow.host) return false;
      const std::string_view h = *flow.host;
      const std::string_view d = dest.name;
      // The domain "b.c" matches "b.c" and "a.b.c", where the character at 5 - 3 - 1 = 1 is a dot.
      // It does not match "ab.c", where position 0 holds "a".
      if (h != d && !(h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.')) {
        return false;
      }
      break;
    }
    case DestMatch::Kind::Host:
      if (!flow.host || *flow.host != dest.name) return false;
      break;
    case DestMatch::Kind::Ip:
      if (!flow.address || *flow.address != dest.addr) return false;
      break;
    case DestMatch::Kind::Cidr:
      if (!flow.address || !dest.cidr.contains(*flow.address)) return false;
      break;
  }
  if (ports && !ports->contains(flow.port)) return false;
  if (protocol && *protocol != flow.protocol) return false;
  return true;
}

}  // namespace sorvanel_core::rules::types
