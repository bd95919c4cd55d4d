// The Settings page of the main window without its drawing: the rows of the
// two permissions, the missing-permissions callout they call for, the
// settings the page changes and the answer about statistics. A change shows
// at once; its write to the database runs in the background, one write at a
// time in the order of the changes, and a failed write puts the page back to
// what the database holds. Lives on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/lib.h"
#include "core/settings.h"
#include "ui/executor/executor.h"
#include "ui/setup/callout.h"
#include "ui/setup/service_state.h"

namespace Sorvanel::views::settings {

using system::extension::ServiceState;

// The permission rows: 0 the network extension, 1 the background service.
enum class RowKind : std::uint8_t { Extension = 0, BackgroundService = 1 };

struct PermissionRow {
  enum class Control : std::uint8_t { None, Button, Enabled };
  std::string title;
  std::string description;
  Control control = Control::None;
  std::string button;  // the button's label, for Control::Button
  friend bool operator==(const PermissionRow&, const PermissionRow&) = default;
};

// The row of `kind` for its service's state; no state means not known yet.
PermissionRow permission_row(RowKind kind, const std::optional<ServiceState>& state);

// The callout the two states call for, if any: missing permissions before
// the extension's trouble before the agent's.
std::optional<permissions::CalloutKind> callout_kind(const std::optional<ServiceState>& extension,
                                                     const std::optional<ServiceState>& agent);

// "Sorvanel {short} (build {build})", or "Sorvanel development build" without
// a short version.
std::string version_line(std::string_view short_version, std::string_view build);

// The page's own colours in the appearance.
struct PageColours {
  theme::Hsla accent_blue;
  theme::Hsla allow_green;
  theme::Hsla icons_purple;  // website icons
  theme::Hsla service_pink;  // the background service
};
PageColours page_colours(bool dark);

// The forced appearance for the settings' one: light 0, dark 1, system 2
// (follow the system).
std::uint8_t force_code(sorvanel_core::settings::Appearance appearance);

class SettingsView : public std::enable_shared_from_this<SettingsView> {
 public:
  // What the view calls besides the database; the window app passes the
  // process's own, tests their own.
  struct Services {
    std::function<void(std::uint8_t force)> force_appearance;
    std::function<sorvanel_analytics::Consent()> consent;
    std::function<std::expected<void, std::string>(bool yes)> set_consent;
    std::function<void(const sorvanel_analytics::UsageEvent&)> track;
    // Wakes the usage sender for a flush.
    std::function<void()> wake_sender;
  };

  // Reads the settings (their defaults when unreadable) and the answer.
  static std::shared_ptr<SettingsView> create(std::filesystem::path database, executor::Executor& executor,
                                              Services services);
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  const sorvanel_core::settings::Settings& settings() const { return settings_; }
  bool share_statistics() const { return share_statistics_; }

  // Changes one setting: 0 the appearance (0 system, 1 light, 2 dark),
  // 1 website icons, 2 popup flame, 3 limit prompts (0 off, 1 on).
  void set(std::uint8_t which, std::uint8_t value);
  // Stores the opposite of the shown answer about statistics.
  void toggle_statistics();

  // Called after every change the page shows.
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

 private:
  struct Save;

  SettingsView(std::filesystem::path database, executor::Executor& executor, Services services);
  static void start(const std::shared_ptr<Save>& save);
  void restore(const sorvanel_core::settings::Settings& stored);
  void notify();

  std::filesystem::path database_;
  executor::Executor& executor_;
  Services services_;
  sorvanel_core::settings::Settings settings_;
  bool share_statistics_ = false;
  // The most recent change's write; each write waits for the one before.
  std::shared_ptr<Save> pending_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace Sorvanel::views::settings
