#include "ui/main/pages.h"

#include "core/analytics/lib.h"
#include "fire/appearance.h"
#include "platform/bundle/bundle.h"
#include "ui/helpers/usage_sender.h"
#include "ui/lists/apps_model.h"
#include "ui/lists/destinations_model.h"
#include "ui/main/firewall_model.h"
#include "ui/main/permissions_object.h"
#include "ui/main/settings_model.h"
#include "ui/main/state_object.h"

namespace Sorvanel {

namespace {

QObject* settings_model(StateObject& state) {
  views::settings::SettingsView::Services services;
  services.force_appearance = [](std::uint8_t code) { sorvanel_fire::appearance::force(code); };
  services.consent = [] { return sorvanel_analytics::consent(); };
  services.set_consent = [](bool yes) { return sorvanel_analytics::set_consent(yes); };
  services.track = [](const sorvanel_analytics::UsageEvent& event) { sorvanel_analytics::track(event); };
  services.wake_sender = [] { ANALYTICS_SENDER().wake(); };
  auto view = views::settings::SettingsView::create(state.state().database_path(), state.state().executor(),
                                                    std::move(services));
  const std::string version =
      views::settings::version_line(sorvanel_platform::bundle::main_bundle_info_text("CFBundleShortVersionString"),
                                    sorvanel_platform::bundle::main_bundle_info_text("CFBundleVersion"));
  PermissionsObject* permissions = state.permissions_model();
  return new SettingsModel(std::move(view), permissions, QString::fromStdString(version),
                           [permissions](const QString& address) {
                             if (permissions) permissions->model().open_privacy_page(address.toStdString());
                           });
}

}  // namespace

void register_pages() {
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Apps, QUrl("qrc:/qt/qml/Sorvanel/App/AppsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::AppsModel(state.state()); });
  PageRegistry::set(Kind::Destinations, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::DestinationsModel(state.state()); });
  PageRegistry::set(Kind::Firewall, QUrl("qrc:/qt/qml/Sorvanel/App/FirewallPage.qml"),
                    [](StateObject& state) -> QObject* { return new FirewallModel(state); });
  PageRegistry::set(Kind::Settings, QUrl("qrc:/qt/qml/Sorvanel/App/SettingsPage.qml"), settings_model);
}

}  // namespace Sorvanel
