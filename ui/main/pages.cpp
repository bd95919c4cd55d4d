#include "ui/main/pages.h"

#include "ui/lists/apps_model.h"
#include "ui/lists/destinations_model.h"
#include "ui/main/firewall_model.h"
#include "ui/main/state_object.h"

namespace Sorvanel {

void register_pages() {
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Apps, QUrl("qrc:/qt/qml/Sorvanel/App/AppsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::AppsModel(state.state()); });
  PageRegistry::set(Kind::Destinations, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::DestinationsModel(state.state()); });
  PageRegistry::set(Kind::Firewall, QUrl("qrc:/qt/qml/Sorvanel/App/FirewallPage.qml"),
                    [](StateObject& state) -> QObject* { return new FirewallModel(state); });
}

}  // namespace Sorvanel
