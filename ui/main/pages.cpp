#include "ui/main/pages.h"

#include "ui/main/firewall_model.h"
#include "ui/main/state_object.h"

namespace Sorvanel {

void register_pages() {
  using Kind = state::Page::Kind;
  PageRegistry::set(Kind::Firewall, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/App/FirewallPage.qml")),
                    [](StateObject& state) { return new FirewallModel(state); });
}

}  // namespace Sorvanel
