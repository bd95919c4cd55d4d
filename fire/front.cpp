/*
 * Shows and raises a window, then watches its window manager states to ask again for the one that
 * keeps it above.
 */
#include "fire/front.h"

#include <QPointer>
#include <QVariant>
#include <QWindow>

#include "fire/x11.h"

namespace sorvanel_fire::front {

namespace {

constexpr char kWatchedProperty[] = "_sorvanel_kept_in_front";

const QString& above() {
  static const QString name = QStringLiteral("_NET_WM_STATE_ABOVE");
  return name;
}

}  // namespace

void keep(QWindow* window) {
  if (!window) return;
  if (!window->isVisible()) {
    // Must be set before show(), which would otherwise activate the window.
    window->setProperty("_q_showWithoutActivating", true);
    window->show();
  }
  window->raise();
  x11::request_wm_state(window, above());
  if (window->property(kWatchedProperty).toBool()) return;
  // Becomes null when the window is deleted, so a late callback does nothing.
  QPointer<QWindow> kept(window);
  const bool watched = x11::watch_wm_states(window, [kept] {
    if (kept && kept->isVisible() && !x11::wm_states(kept).contains(above())) x11::request_wm_state(kept, above());
  });
  // Marked only on success: later calls add no second watch, but a failed one is tried again.
  if (watched) window->setProperty(kWatchedProperty, true);
}

}  // namespace sorvanel_fire::front
