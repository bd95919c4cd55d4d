#include "ui/main/pages.h"

#include "ui/main/state_object.h"

namespace Sorvanel {

void register_pages() {
  // One line per page kind that has its own page:
  //   PageRegistry::set(Kind, QUrl("qrc:/qt/qml/Sorvanel/App/Page.qml"), model factory);
}

}  // namespace Sorvanel
