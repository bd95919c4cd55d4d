/*
 * Pairs each page kind with its QML address and a factory that builds the page's model from the
 * window's StateObject. The factories are only handed to the registry here; their bodies run when
 * a page's model is asked for. They connect the models to the outside by filling in service
 * functions, and keep no pointer to what they return.
 */
#include "ui/main/pages.h"

#include <QString>
#include <QUrl>
#include <cstdlib>

#include "core/analytics/lib.h"
#include "fire/appearance.h"
#include "platform/bundle/bundle.h"
#include "platform/workspace/reveal.h"
#include "ui/helpers/usage_sender.h"
#include "ui/lists/apps_model.h"
#include "ui/lists/destinations_model.h"
#include "ui/main/detail_model.h"
#include "ui/main/firewall_model.h"
#include "ui/main/permissions_object.h"
#include "ui/main/settings_model.h"
#include "ui/main/state_object.h"
#include "ui/map/page/world_map_model.h"
#include "ui/timeline/quick/timeline_model.h"

namespace Sorvanel {

namespace {

// Everything the settings view does outside itself goes through these functions: forcing the
// appearance, reading and storing consent, tracking usage and waking the sender. The executor and
// database path come from the application state, so the view works on the same settings database
// as the window.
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
  // May be null, which the function below checks at each call. It captures the bare pointer, so it
  // must not be called after the permissions object is gone; MainWindow makes that object a child
  // of the StateObject.
  PermissionsObject* permissions = state.permissions_model();
  return new SettingsModel(std::move(view), permissions, QString::fromStdString(version),
                           [permissions](const QString& address) {
                             if (permissions) permissions->model().open_privacy_page(address.toStdString());
                           });
}

// The detail pages' model: the file manager shows a program's file, and
// paths under the home folder are written with "~".
PageRegistry::ModelFactory detail_model(state::Page::Kind kind) {
  // The kind is captured by value because the returned function is used long after this call has
  // ended.
  return [kind](StateObject& state) -> QObject* {
    DetailServices services;
    services.reveal = [](const std::string& path) { sorvanel_platform::workspace::reveal(path); };
    // The null test has to come before the dereference, as getenv returns null for an unset
    // variable. Unset or empty, HOME leaves services.home at its default.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') services.home = home;
    return new DetailModel(state, kind, std::move(services));
  };
}

}  // namespace

// Has to run before a page is looked up. MainWindow calls it through a static local, so a second
// window in the same process does not register the pages again.
void register_pages() {
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Apps, QUrl("qrc:/qt/qml/Sorvanel/App/AppsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::AppsModel(state.state()); });
  PageRegistry::set(Kind::Destinations, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::DestinationsModel(state.state()); });
  PageRegistry::set(Kind::Firewall, QUrl("qrc:/qt/qml/Sorvanel/App/FirewallPage.qml"),
                    [](StateObject& state) -> QObject* { return new FirewallModel(state); });
  PageRegistry::set(Kind::Settings, QUrl("qrc:/qt/qml/Sorvanel/App/SettingsPage.qml"), settings_model);
  // The three detail kinds differ only in the value bound here; detail_model runs now, and the
  // factory it returns runs later.
  PageRegistry::set(Kind::Overview, QUrl("qrc:/qt/qml/Sorvanel/App/OverviewPage.qml"), detail_model(Kind::Overview));
  PageRegistry::set(Kind::App, QUrl("qrc:/qt/qml/Sorvanel/App/AppPage.qml"), detail_model(Kind::App));
  PageRegistry::set(Kind::Destination, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationPage.qml"),
                    detail_model(Kind::Destination));
  PageRegistry::set(Kind::Timeline, QUrl("qrc:/qt/qml/Sorvanel/App/TimelinePage.qml"),
                    [](StateObject& state) -> QObject* {
                      state::AppState& app = state.state();
                      views::timeline::TimelineView::Services services;
                      // The view holds the state, so the state outlives this clock.
                      services.now = [&app] { return app.now(); };
                      // shared_from_this gives the view a share in the state. It works only
                      // because the state is already held by a shared_ptr, and would throw
                      // otherwise.
                      return new TimelineModel(views::timeline::TimelineView::create(
                          app.shared_from_this(), app.database_path(), app.executor(), services));
                    });
  PageRegistry::set(Kind::WorldMap, QUrl("qrc:/qt/qml/Sorvanel/App/WorldMapPage.qml"),
                    map::WorldMapModel::make);
}

}  // namespace Sorvanel
