// The Settings page's model: the settings and the answer about statistics
// the page shows, the version line, and the page's intents, over the view
// that stores them. Lives on the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ui/settings/settings_view.h"

namespace Sorvanel {

class PermissionsObject;

class SettingsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int appearance READ appearance NOTIFY changed)
  Q_PROPERTY(bool websiteIcons READ website_icons NOTIFY changed)
  Q_PROPERTY(bool popupFlame READ popup_flame NOTIFY changed)
  Q_PROPERTY(bool shareStatistics READ share_statistics NOTIFY changed)
  Q_PROPERTY(QString versionLine READ version_line CONSTANT)
  Q_PROPERTY(QString webAddress READ web_address CONSTANT)
  Q_PROPERTY(QObject* permissions READ permissions CONSTANT)

 public:
  // `open` opens an address in the default browser.
  SettingsModel(std::shared_ptr<views::settings::SettingsView> view, PermissionsObject* permissions,
                QString version_line, std::function<void(const QString&)> open, QObject* parent = nullptr);

  views::settings::SettingsView& view() { return *view_; }

  int appearance() const { return static_cast<int>(view_->settings().appearance); }
  bool website_icons() const { return view_->settings().website_icons; }
  bool popup_flame() const { return view_->settings().popup_flame; }
  bool share_statistics() const { return view_->share_statistics(); }
  QString version_line() const { return version_line_; }
  QString web_address() const;
  QObject* permissions() const;

  // The page's colours: { accentBlue, allowGreen, iconsPurple, servicePink }.
  Q_INVOKABLE QVariantMap tones(bool dark) const;
  Q_INVOKABLE void set(int which, int value);
  Q_INVOKABLE void toggleStatistics() { view_->toggle_statistics(); }
  Q_INVOKABLE void openPrivacyPolicy();
  Q_INVOKABLE void openWebsite();

 signals:
  void changed();

 private:
  std::shared_ptr<views::settings::SettingsView> view_;
  PermissionsObject* permissions_;
  QString version_line_;
  std::function<void(const QString&)> open_;
};

}  // namespace Sorvanel
