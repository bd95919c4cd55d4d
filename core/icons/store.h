// The icon collector's access to the database: which program and web-site
// pictures are due for fetching, and the rows of icons, web_icons and
// app_icon_sources that keep them after the program is gone.
//
// An IconStore is one read-write connection of its own; it lives on the
// icon collector's thread. Every operation is a single statement or a few
// reads, each committing by itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event.h"
#include "core/settings.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::icons {

using sqlite::Error;

// Bundle icons, identified tools and usable web icons are fetched again
// after this long.
inline constexpr std::int64_t kIconRefreshMs = 2'592'000'000;
// A tool for which nothing was found is tried again after this long.
inline constexpr std::int64_t kToolRetryMs = 86'400'000;
// A web key stored with an empty picture is tried again after this long.
inline constexpr std::int64_t kMissingWebIconRetryMs = 604'800'000;
// Only keys used by connections started within this window are fetched.
inline constexpr std::int64_t kActivityWindowMs = 86'400'000;
// The product's own web domain: always eligible for a web icon, even when
// only the product's own programs connect to it.
inline constexpr std::string_view kOwnWebDomain = "sorvanel.app";

// What identifying a command-line tool found: how it was found (free text
// for diagnosis) and the web-icon key that stands for it, if any.
struct ToolSource {
  std::string source;
  std::optional<std::string> key;

  friend bool operator==(const ToolSource&, const ToolSource&) = default;
};

class IconStore {
 public:
  // Opens the database read-write, creating the file when it is missing;
  // the schema is expected to be there already.
  static std::expected<IconStore, Error> open(const std::filesystem::path& database);

  // The user's settings (the collector reads the website-icons switch).
  std::expected<settings::Settings, Error> settings();

  // The application bundles of known programs that have no icon yet, or
  // whose icon was fetched more than kIconRefreshMs before `now`; each once,
  // in no particular order.
  std::expected<std::vector<std::string>, Error> bundles_to_fetch(event::Timestamp now);
  std::expected<void, Error> save(std::string_view bundle, std::span<const std::uint8_t> png,
                                  event::Timestamp fetched);
  // Deletes every bundle icon whose picture is exactly `png`, so that those
  // bundles are fetched again.
  std::expected<void, Error> forget(std::span<const std::uint8_t> png);

  // Executable paths of command-line tools (programs known not to be the
  // system vendor's, outside any bundle) never identified, or identified
  // more than kIconRefreshMs (a key was found) or kToolRetryMs (none was)
  // before `now`; in the order of the apps query.
  std::expected<std::vector<std::string>, Error> tools_to_identify(event::Timestamp now);
  // Records what identifying a tool found; nothing found is stored as a
  // NULL key and an empty source.
  std::expected<void, Error> save_tool(std::string_view path,
                                       const std::optional<ToolSource>& found,
                                       event::Timestamp resolved);
  // Deletes the tools for which nothing was found, so they are tried again.
  std::expected<void, Error> forget_unidentified_tools();
  // (signing identifier, path) of every program of a team.
  std::expected<std::vector<std::pair<std::string, std::string>>, Error> apps_of_team(
      std::string_view team);

  // Up to `limit` web-icon keys whose picture is missing or stale and that
  // allowed connections of the last kActivityWindowMs used: first the keys
  // of tools that connected, then registrable domains by how many
  // connections of other teams' programs reached them (most first, ties by
  // name). Connections of the maker's own programs do not count, except
  // that kOwnWebDomain qualifies through them too.
  std::expected<std::vector<std::string>, Error> web_keys_to_fetch(event::Timestamp now,
                                                                   std::uint64_t limit);
  // Stores a web icon; an empty picture records that none was usable but
  // keeps an earlier picture of the key. The fetch time always moves.
  std::expected<void, Error> save_web_icon(std::string_view key, std::span<const std::uint8_t> png,
                                           event::Timestamp fetched);

 private:
  explicit IconStore(sqlite::Connection conn) : conn_(std::move(conn)) {}

  sqlite::Connection conn_;
};

// The registrable domain of a host name by the public suffix list (its
// public suffix and the one label in front of it) as a tail of the name, a
// trailing dot left out; none for a public suffix alone, a name without a
// label in front of its suffix, or an address. Web icons are keyed by it.
std::optional<std::string_view> registrable_domain(std::string_view host);

}  // namespace sorvanel_core::icons
