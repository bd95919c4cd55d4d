/*
 * Reads and writes four user settings, each stored as an integer in its own row of the `meta`
 * table. Settings::read() starts from the defaults and overwrites those that have a row;
 * Settings::load() wraps it with a connection of its own and falls back to the defaults on
 * failure. A change travels the other way: a SettingChange pairs a kind with its number, and
 * save() turns the kind into a key and writes that one row.
 */
#include "core/settings.h"

#include <iostream>
#include <string>
#include <string_view>

namespace sorvanel_core::settings {

namespace {

// These keys are the link to values already stored: under a changed key no row is found, and the
// setting silently returns to its default.
constexpr std::string_view kAppearanceKey = "setting:appearance";
constexpr std::string_view kWebsiteIconsKey = "setting:website_icons";
constexpr std::string_view kPopupFlameKey = "setting:popup_flame";
constexpr std::string_view kLimitPromptsKey = "setting:limit_prompts";

constexpr std::string_view kReadSql = "SELECT value FROM meta WHERE key = ?1";
// Inserts the row the first time and overwrites it later; ?2 appears twice but is bound once.
constexpr std::string_view kSaveSql =
    "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2";

// Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file. NOMUTEX means
// that a connection must not be used by two threads at once.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

Appearance appearance_from(std::int64_t stored) {
  switch (stored) {
    case 1: return Appearance::Light;
    case 2: return Appearance::Dark;
    // Takes in 0 and any number not known here, so an unexpected value does not fail the read.
    default: return Appearance::System;
  }
}

// The stored integer of a key, none when the key has no row.
std::expected<std::optional<std::int64_t>, sqlite::Error> stored_value(sqlite::Connection& conn,
                                                                       std::string_view key) {
  auto stmt = conn.cached(kReadSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key); !r) return std::unexpected(std::move(r.error()));
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row is a normal result, kept apart from an error so that read() can leave the default in
  // place.
  if (!*row) return std::optional<std::int64_t>();
  auto value = (*stmt)->get<std::int64_t>(0);
  if (!value) {
    // Named, so that the line that reports the defaults says which one was wrong.
    value.error().message = "the setting " + std::string(key) + " is not readable: " + value.error().message;
    return std::unexpected(std::move(value.error()));
  }
  return std::optional<std::int64_t>(*value);
}

std::string_view key_of(SettingChange::Kind kind) {
  switch (kind) {
    case SettingChange::Kind::Appearance: return kAppearanceKey;
    case SettingChange::Kind::WebsiteIcons: return kWebsiteIconsKey;
    case SettingChange::Kind::PopupFlame: return kPopupFlameKey;
    case SettingChange::Kind::LimitPrompts: return kLimitPromptsKey;
  }
  return kAppearanceKey;
}

}  // namespace

// The first value that cannot be read ends the whole call, and settings read before it are dropped
// with it.
std::expected<Settings, sqlite::Error> Settings::read(sqlite::Connection& conn) {
  Settings s;
  auto appearance = stored_value(conn, kAppearanceKey);
  if (!appearance) return std::unexpected(std::move(appearance.error()));
  if (*appearance) s.appearance = appearance_from(**appearance);

  const std::pair<std::string_view, bool*> switches[] = {
      {kWebsiteIconsKey, &s.website_icons},
      {kPopupFlameKey, &s.popup_flame},
      {kLimitPromptsKey, &s.limit_prompts},
  };
  for (const auto& [key, field] : switches) {
    auto value = stored_value(conn, key);
    if (!value) return std::unexpected(std::move(value.error()));
    // Any number but 0 switches the setting on.
    if (*value) *field = **value != 0;
  }
  return s;
}

Settings Settings::load(const std::filesystem::path& database) {
  auto conn = sqlite::Connection::open(database, kOpenFlags);
  // A failed open takes the same path as a failed read, so both are reported once below and give
  // the full set of defaults.
  auto settings = conn ? read(*conn) : std::unexpected(std::move(conn.error()));
  if (settings) return *settings;
  std::cerr << "Using the default settings: " << settings.error().message << '\n';
  return Settings{};
}

SettingChange SettingChange::of(Appearance appearance) {
  // Stores the enum's own number, which appearance_from() has to recognise: Light must be 1 and
  // Dark 2 to be read back.
  return SettingChange{Kind::Appearance, static_cast<std::int64_t>(appearance)};
}
SettingChange SettingChange::website_icons(bool on) {
  return SettingChange{Kind::WebsiteIcons, on};
}
SettingChange SettingChange::popup_flame(bool on) { return SettingChange{Kind::PopupFlame, on}; }
SettingChange SettingChange::limit_prompts(bool on) {
  return SettingChange{Kind::LimitPrompts, on};
}

std::expected<void, sqlite::Error> save(const std::filesystem::path& database,
                                        SettingChange change) {
  auto conn = sqlite::Connection::open(database, kOpenFlags);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Declared after conn, so the statement is destroyed first, while its connection still exists.
  auto stmt = conn->prepare(kSaveSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_all(key_of(change.kind), change.value); !r) return r;
  return stmt->run();
}

}  // namespace sorvanel_core::settings
