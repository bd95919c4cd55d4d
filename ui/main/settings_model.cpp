/*
 * Passes the settings view's values to QML and QML's choices back to the view, which announces
 * changes through its observer; links go out through the supplied opener.
 */
#include "ui/main/settings_model.h"

#include <QUrl>

#include "ui/components/quick/palette.h"
#include "ui/main/permissions_object.h"
#include "ui/setup/first_run.h"

namespace Sorvanel {

SettingsModel::SettingsModel(std::shared_ptr<views::settings::SettingsView> view, PermissionsObject* permissions,
                             QString version_line, std::function<void(const QString&)> open, QObject* parent)
    : QObject(parent),
      view_(std::move(view)),
      permissions_(permissions),
      version_line_(std::move(version_line)),
      open_(std::move(open)) {
  view_->observe([this] { emit changed(); });
}

// Shows the host alone, taken from the same address that openWebsite() opens, so text and link
// agree.
QString SettingsModel::web_address() const { return QUrl(onboarding::web_site()).host(); }

QObject* SettingsModel::permissions() const { return permissions_; }

QVariantMap SettingsModel::tones(bool dark) const {
  const views::settings::PageColours c = views::settings::page_colours(dark);
  return {{"accentBlue", components::to_qcolor(c.accent_blue)},
          {"allowGreen", components::to_qcolor(c.allow_green)},
          {"iconsPurple", components::to_qcolor(c.icons_purple)},
          {"servicePink", components::to_qcolor(c.service_pink)}};
}

void SettingsModel::set(int which, int value) {
  // Checked before narrowing to eight bits: 256 would otherwise wrap to 0 and -1 to 255, changing
  // another setting or storing another value.
  if (which < 0 || which > 255 || value < 0 || value > 255) return;
  view_->set(static_cast<std::uint8_t>(which), static_cast<std::uint8_t>(value));
}

void SettingsModel::openPrivacyPolicy() { open_(onboarding::privacy_page()); }
void SettingsModel::openWebsite() { open_(onboarding::web_site()); }

}  // namespace Sorvanel
