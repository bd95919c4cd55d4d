#include "ui/main/pages.h"

#include <QString>
#include <QUrl>
#include <cstdlib>

#include "platform/workspace/reveal.h"
#include "ui/main/detail_model.h"
#include "ui/main/state_object.h"

namespace Sorvanel {

namespace {

// The detail pages' model: the file manager shows a program's file, and
// paths under the home folder are written with "~".
PageRegistry::ModelFactory detail_model(state::Page::Kind kind) {
  return [kind](StateObject& state) -> QObject* {
    DetailServices services;
    services.reveal = [](const std::string& path) { sorvanel_platform::workspace::reveal(path); };
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') services.home = home;
    return new DetailModel(state, kind, std::move(services));
  };
}

}  // namespace

void register_pages() {
  // One line per page kind that has its own page:
  //   PageRegistry::set(Kind, QUrl("qrc:/qt/qml/Sorvanel/App/Page.qml"), model factory);
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Overview, QUrl("qrc:/qt/qml/Sorvanel/App/OverviewPage.qml"), detail_model(Kind::Overview));
  PageRegistry::set(Kind::App, QUrl("qrc:/qt/qml/Sorvanel/App/AppPage.qml"), detail_model(Kind::App));
  PageRegistry::set(Kind::Destination, QUrl("qrc:/qt/qml/Sorvanel/App/DestinationPage.qml"),
                    detail_model(Kind::Destination));
}

}  // namespace Sorvanel
