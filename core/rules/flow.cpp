#include "core/rules/flow.h"

#include <array>
#include <utility>

#include "core/apple.h"
#include "core/rules/types.h"

namespace sorvanel_core::rules::flow {

namespace {

using Browser = std::pair<std::string_view, std::string_view>;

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
  return App{key.team_id.value_or(""), key.signing_id.value_or(""),
             types::normalize_path(key.path.value_or("")), apple};
}

App App::signed_app(std::string_view team_id, std::string_view signing_id,
                    std::string_view path) {
  return App{std::string(team_id), std::string(signing_id), types::normalize_path(path), false};
}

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
