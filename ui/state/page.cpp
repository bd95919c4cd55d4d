/*
 * Turns a page kind into its error label, its key and its usage-statistics page, and a key back
 * into its kind; labels and keys share one table indexed by the kind's number.
 */
#include "ui/state/page.h"

#include <array>
#include <optional>

namespace Sorvanel::state {

namespace {

struct Names {
  std::string_view label;
  std::string_view key;
};

// The rows stand in the order of Page::Kind, because the lookups cast between enum and index:
// Firewall is 7 and finds RULES and firewall. A kind added or moved needs its row at the same
// place.
constexpr std::array<Names, 9> kNames = {{
    {"OVERVIEW", "overview"},
    {"TIMELINE", "timeline"},
    {"APPS", "apps"},
    {"APP", "app"},
    {"DESTS", "destinations"},
    {"DEST", "destination"},
    {"MAP", "map"},
    {"RULES", "firewall"},
    {"SETTINGS", "settings"},
}};

}  // namespace

std::string_view error_label(Page::Kind kind) { return kNames[static_cast<std::size_t>(kind)].label; }

std::string_view page_key(Page::Kind kind) { return kNames[static_cast<std::size_t>(kind)].key; }

std::optional<Page::Kind> kind_of_key(std::string_view key) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].key == key) return static_cast<Page::Kind>(i);
  }
  return std::nullopt;
}

sorvanel_analytics::Page analytics_page(const Page& page, std::uint8_t rules_tab) {
  using A = sorvanel_analytics::Page;
  switch (page.kind) {
    case Page::Kind::Overview:
      return A::Overview;
    case Page::Kind::Timeline:
      return A::Timeline;
    case Page::Kind::Apps:
      return A::Apps;
    case Page::Kind::App:
      return A::App;
    case Page::Kind::Destinations:
      return A::Destinations;
    case Page::Kind::Destination:
      return A::Destination;
    case Page::Kind::WorldMap:
      return A::Map;
    case Page::Kind::Firewall:
      return rules_tab == 0 ? A::RulesDefaults : A::RulesList;
    case Page::Kind::Settings:
      // Leaves the switch for the shared return below, where a kind without a case would also end
      // up as Settings.
      break;
  }
  return A::Settings;
}

}  // namespace Sorvanel::state
