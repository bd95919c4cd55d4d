#include "ui/main/pages.h"

#include <QtQml/qqmlextensionplugin.h>

#include "ui/lists/apps_model.h"
#include "ui/lists/destinations_model.h"
#include "ui/main/state_object.h"

// The pages' controls module, linked with the window app.
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {

void register_pages() {
  // One line per page kind that has its own page:
  //   PageRegistry::set(Kind, QUrl("qrc:/qt/qml/Sorvanel/App/Page.qml"), model factory);
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Apps, QUrl("qrc:/qt/qml/Sorvanel/App/AppsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::AppsModel(state.state()); });
  PageRegistry::set(Kind::Destinations, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationsPage.qml"),
                    [](StateObject& state) -> QObject* { return new lists::DestinationsModel(state.state()); });
}

}  // namespace Sorvanel
