#include "fire/front.h"

#include <QVariant>
#include <QWindow>

namespace sorvanel_fire::front {

void keep(QWindow* window) {
  if (!window) return;
  if (!window->isVisible()) {
    window->setProperty("_q_showWithoutActivating", true);
    window->show();
  }
  window->raise();
}

}  // namespace sorvanel_fire::front
