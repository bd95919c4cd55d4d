#include "ui/main/pages.h"

#include "ui/main/state_object.h"
#include "ui/map/page/world_map_model.h"

namespace Sorvanel {

void register_pages() {
  // One line per page kind that has its own page:
  //   PageRegistry::set(Kind, QUrl("qrc:/qt/qml/Sorvanel/App/Page.qml"), model factory);
  PageRegistry::set(state::Page::Kind::WorldMap, QUrl("qrc:/qt/qml/Sorvanel/App/WorldMapPage.qml"),
                    map::WorldMapModel::make);
}

}  // namespace Sorvanel
