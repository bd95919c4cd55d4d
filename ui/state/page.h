// The pages of the main window: which one is shown, with the program
// group or destination a detail page is about, and the names each page
// goes by in error texts and usage events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics/lib.h"
#include "core/report/place.h"

namespace Sorvanel::state {

struct Page {
  enum class Kind : std::uint8_t {
    Overview,
    Timeline,
    Apps,
    App,
    Destinations,
    Destination,
    WorldMap,
    Firewall,
    Settings,
  };
  Kind kind = Kind::Overview;
  // App: the app group text.
  std::string app;
  // Destination.
  sorvanel_core::report::Place place;

  static Page of(Kind kind) { return Page{kind, {}, {}}; }
  static Page app_page(std::string group) { return Page{Kind::App, std::move(group), {}}; }
  static Page destination(sorvanel_core::report::Place place) {
    return Page{Kind::Destination, {}, std::move(place)};
  }

  friend bool operator==(const Page& a, const Page& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::App) return a.app == b.app;
    // The page of a destination is the one of its name as written: the
    // texts compare byte for byte (a place alone ignores letter case).
    if (a.kind == Kind::Destination) {
      return a.place.kind == b.place.kind && a.place.text == b.place.text && a.place.addr == b.place.addr;
    }
    return true;
  }
};

// "OVERVIEW", "APPS", "DESTS", ...: the label of the page's error text.
std::string_view error_label(Page::Kind kind);
// "overview", "app", ... as the page's QML and the page registry name it.
std::string_view page_key(Page::Kind kind);
// The page of a registry name; none for an unknown one.
std::optional<Page::Kind> kind_of_key(std::string_view key);
// The usage statistics' name of the page, the Firewall page by its tab.
sorvanel_analytics::Page analytics_page(const Page& page, std::uint8_t rules_tab);

}  // namespace Sorvanel::state

template <>
struct std::hash<Sorvanel::state::Page> {
  std::size_t operator()(const Sorvanel::state::Page& p) const noexcept {
    std::size_t h = static_cast<std::size_t>(p.kind) * 0x9E3779B97F4A7C15ULL;
    if (p.kind == Sorvanel::state::Page::Kind::App) h ^= std::hash<std::string>{}(p.app);
    if (p.kind == Sorvanel::state::Page::Kind::Destination) h ^= std::hash<sorvanel_core::report::Place>{}(p.place);
    return h;
  }
};
