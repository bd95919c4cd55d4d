/*
 * Turns service states and settings into what the page shows, and carries each change from the
 * page to the database. The free functions at the top compute rows, callout, colours and codes
 * from their arguments alone. In SettingsView, set() updates the settings in memory, notifies the
 * observers, then queues a Save. start() writes it in the background and returns to the UI thread,
 * where a failure goes through restore() and the next queued Save begins. The statistics answer
 * takes a separate path, through the consent services and not this queue.
 */
#include "ui/settings/settings_view.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "core/sqlite/connection.h"

namespace Sorvanel::views::settings {

namespace {

using Kind = ServiceState::Kind;
using sorvanel_core::settings::Appearance;
using sorvanel_core::settings::SettingChange;
using sorvanel_core::settings::Settings;

struct RowTexts {
  const char* title;
  const char* normal;
  const char* approval;
};

// Indexed by the value of RowKind, so the entries must stay in that enum's order.
constexpr RowTexts kRowTexts[] = {
    {"Network Extension", "Lets Sorvanel see which apps connect where.",
     "Switch Sorvanel on under Network Extensions in System Settings."},
    {"Background Service", "Lets Sorvanel keep running when this window is closed.",
     "Switch Sorvanel on under Allow in the Background in System Settings."},
};

// Off or waiting for approval: something the user has to allow.
bool missing(const std::optional<ServiceState>& state) {
  // An unknown state counts as not missing, so no callout appears before the service has reported.
  return state && (state->is(Kind::Off) || state->is(Kind::NeedsApproval));
}

bool in_trouble(const std::optional<ServiceState>& state) {
  return state && (state->is(Kind::Stopped) || state->is(Kind::RestartNeeded) || state->is(Kind::Failed));
}

}  // namespace

PermissionRow permission_row(RowKind kind, const std::optional<ServiceState>& state) {
  const RowTexts& texts = kRowTexts[static_cast<std::size_t>(kind)];
  PermissionRow row{texts.title, texts.normal, PermissionRow::Control::None, {}};
  // Not known yet: the title and normal text show without a button or an enabled mark.
  if (!state) return row;
  auto button = [&row](const char* label) {
    row.control = PermissionRow::Control::Button;
    row.button = label;
  };
  switch (state->kind) {
    case Kind::Off:
      button("Allow");
      break;
    case Kind::NeedsApproval:
      row.description = texts.approval;
      button("Allow");
      break;
    case Kind::Enabled:
      row.control = PermissionRow::Control::Enabled;
      break;
    case Kind::Stopped:
      button("Restart");
      break;
    case Kind::RestartNeeded:
      // No button here: the control stays None, since the text asks for something done outside the
      // page.
      row.description = "Restart your Mac to finish setting this up.";
      break;
    case Kind::Failed:
      row.description = state->text;
      button("Try again");
      break;
  }
  return row;
}

std::optional<permissions::CalloutKind> callout_kind(const std::optional<ServiceState>& extension,
                                                     const std::optional<ServiceState>& agent) {
  // Both services are checked for missing before either is checked for trouble: a failed extension
  // with an agent that is off gives Missing, not Extension.
  if (missing(extension) || missing(agent)) return permissions::CalloutKind::Missing;
  if (in_trouble(extension)) return permissions::CalloutKind::Extension;
  if (in_trouble(agent)) return permissions::CalloutKind::Agent;
  return std::nullopt;
}

std::string version_line(std::string_view short_version, std::string_view build) {
  if (short_version.empty()) return "Sorvanel development build";
  return "Sorvanel " + std::string(short_version) + " (build " + std::string(build) + ")";
}

PageColours page_colours(bool dark) {
  // In the field order of PageColours. Only the third component, the lightness, depends on the
  // appearance.
  return {{0.58f, 0.70f, dark ? 0.62f : 0.52f, 1},
          {0.38f, 0.55f, dark ? 0.62f : 0.50f, 1},
          {0.76f, 0.30f, dark ? 0.70f : 0.60f, 1},
          {0.92f, 0.62f, dark ? 0.64f : 0.56f, 1}};
}

std::uint8_t force_code(Appearance appearance) {
  switch (appearance) {
    case Appearance::Light:
      return 0;
    case Appearance::Dark:
      return 1;
    case Appearance::System:
      break;
  }
  // System leaves the switch and lands here, as would a value outside the enum.
  return 2;
}

// One write of the chain. It outlives the view: the writes still reach the
// database after the page is gone, only their results are dropped.
namespace {

// The settings as the database holds them; none when it cannot be read
// (the defaults would not be what it holds).
std::optional<Settings> read_back(const std::filesystem::path& database) {
  // NOMUTEX is fine because the connection stays local to this call and is used by one thread.
  auto conn = sorvanel_core::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::nullopt;
  auto read = Settings::read(*conn);
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

// Kept alive by the closures that run it and by the write queued before it. `done` and `next` are
// touched only on the UI thread, so they need no lock.
struct SettingsView::Save {
  executor::Executor& executor;
  std::filesystem::path database;
  std::weak_ptr<SettingsView> view;
  SettingChange change;
  // The page's settings before this change: what the database held, as far
  // as the page knows, when the database cannot be read back.
  Settings before;
  bool done = false;
  // The write after this one, started when this one ends.
  std::function<void()> next;
};

std::shared_ptr<SettingsView> SettingsView::create(std::filesystem::path database, executor::Executor& executor,
                                                   Services services) {
  // The constructor is private, which rules out make_shared. A shared_ptr must own the view
  // because set() calls weak_from_this().
  return std::shared_ptr<SettingsView>(new SettingsView(std::move(database), executor, std::move(services)));
}

SettingsView::SettingsView(std::filesystem::path database, executor::Executor& executor, Services services)
    : database_(std::move(database)),
      executor_(executor),
      services_(std::move(services)),
      settings_(Settings::load(database_)),
      share_statistics_(services_.consent() == sorvanel_analytics::Consent::Yes) {}

void SettingsView::set(std::uint8_t which, std::uint8_t value) {
  const Settings before = settings_;
  SettingChange change;
  switch (which) {
    case 0:
      // Checked before the cast, and before anything is changed, shown or queued.
      if (value > 2) return;
      settings_.appearance = static_cast<Appearance>(value);
      change = SettingChange::of(settings_.appearance);
      break;
    case 1:
      settings_.website_icons = value != 0;
      change = SettingChange::website_icons(settings_.website_icons);
      break;
    case 2:
      settings_.popup_flame = value != 0;
      change = SettingChange::popup_flame(settings_.popup_flame);
      break;
    case 3:
      settings_.limit_prompts = value != 0;
      change = SettingChange::limit_prompts(settings_.limit_prompts);
      break;
    default:
      return;
  }
  services_.force_appearance(force_code(settings_.appearance));
  notify();

  auto save = std::make_shared<Save>(Save{executor_, database_, weak_from_this(), change, before, false, {}});
  // Three quick changes A, B, C: A starts, B hangs on A's `next`, and C on B's, because B is not
  // done even though it has not started. If the previous write has ended, nothing would call its
  // `next`, so the new one starts directly.
  const std::shared_ptr<Save> previous = std::exchange(pending_, save);
  if (previous && !previous->done) {
    previous->next = [save] { start(save); };
  } else {
    start(save);
  }
}

void SettingsView::start(const std::shared_ptr<Save>& save) {
  save->executor.background([save] {
    std::optional<Settings> stored;
    if (auto saved = sorvanel_core::settings::save(save->database, save->change); !saved) {
      std::fprintf(stderr, "Cannot save the setting: %s\n", saved.error().message.c_str());
      // After a failed write `stored` holds what to show instead; after a successful one it stays
      // empty and the view is left alone.
      stored = read_back(save->database).value_or(save->before);
    }
    save->executor.ui([save, stored] {
      // The view is locked here rather than in the background, so that if this is the last
      // reference it is destroyed on the UI thread. The chain goes on even when the view is gone.
      if (const auto view = save->view.lock(); view && stored) view->restore(*stored);
      save->done = true;
      if (auto next = std::exchange(save->next, {})) next();
    });
  });
}

// Replaces all the settings, not just the one whose write failed, and queues no write of its own.
void SettingsView::restore(const Settings& stored) {
  settings_ = stored;
  services_.force_appearance(force_code(settings_.appearance));
  notify();
}

void SettingsView::toggle_statistics() {
  const bool yes = !share_statistics_;
  if (auto stored = services_.set_consent(yes); !stored) {
    std::fprintf(stderr, "Cannot save the answer about statistics: %s\n", stored.error().c_str());
  }
  if (yes) {
    services_.track(sorvanel_analytics::event::ConsentGiven{sorvanel_analytics::Page::Settings});
    services_.wake_sender();
  }
  // Asked again instead of taken from `yes`, so the page shows the answer consent() reports even
  // when storing failed.
  share_statistics_ = services_.consent() == sorvanel_analytics::Consent::Yes;
  notify();
}

void SettingsView::notify() {
  // An observer must not call observe() from here: adding to the vector could invalidate this
  // loop.
  for (const auto& observer : observers_) observer();
}

}  // namespace Sorvanel::views::settings
