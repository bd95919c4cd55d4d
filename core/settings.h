// The user's preferences, kept as "setting:" rows of the meta table. A
// missing or unreadable setting never stops a program: it gets its default.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/sqlite/connection.h"

namespace sorvanel_core::settings {

enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };

struct Settings {
  Appearance appearance = Appearance::System;
  bool website_icons = true;
  bool popup_flame = true;
  bool limit_prompts = true;

  // The settings from the database file, through a connection of its own;
  // on any failure one line "Using the default settings: {}" on standard
  // error and the defaults.
  static Settings load(const std::filesystem::path& database);
  // The settings through the caller's connection. A missing key keeps its
  // default; any other failure (no table, a value that is not an integer, a
  // busy database) fails the whole read.
  static std::expected<Settings, sqlite::Error> read(sqlite::Connection& conn);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One setting with its new value.
struct SettingChange {
  enum class Kind : std::uint8_t {
    Appearance = 0,
    WebsiteIcons = 1,
    PopupFlame = 2,
    LimitPrompts = 3
  };

  Kind kind = Kind::Appearance;
  // The appearance's number for Kind::Appearance, else 1 for on and 0 for off.
  std::int64_t value = 0;

  static SettingChange of(Appearance appearance);
  static SettingChange website_icons(bool on);
  static SettingChange popup_flame(bool on);
  static SettingChange limit_prompts(bool on);
};

// Writes one setting as a single upsert on a connection of its own; the
// database file must exist.
std::expected<void, sqlite::Error> save(const std::filesystem::path& database,
                                        SettingChange change);

}  // namespace sorvanel_core::settings
