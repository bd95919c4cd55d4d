/*
 * Resolves the look from a forced choice or the system palette, and signals when either changes.
 * Both paths meet in the one Notifier, which force() calls directly and the application's events
 * reach through a filter.
 */
#include "fire/appearance.h"

#include <unistd.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <atomic>
#include <optional>

namespace sorvanel_fire::appearance {

namespace {

// The forced look; none follows the system. Read and written on the main
// thread only.
std::optional<Look> forced;

// On Linux the main thread's id equals the process id.
bool on_main_thread() { return ::gettid() == ::getpid(); }

Look system_look() {
  if (!qGuiApp) return Look::Light;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Look::Dark : Look::Light;
}

}  // namespace

void force(std::uint8_t choice) {
  if (!on_main_thread()) return;
  const std::optional<Look> wanted =
      choice == 0 ? std::optional(Look::Light) : choice == 2 ? std::nullopt : std::optional(Look::Dark);
  // Compares the choice, not the resulting look: going from forced dark to following a dark system
  // still signals.
  if (wanted == forced) return;
  forced = wanted;
  emit Notifier::instance().changed();
}

Look effective() { return forced.value_or(system_look()); }

Notifier& Notifier::instance() {
  static Notifier* notifier = new Notifier;  // lives as long as the program
  return *notifier;
}

Notifier::Notifier() {
  // The constructor runs once, at the first instance() call, so the application must exist by then
  // for palette changes to be seen.
  if (qGuiApp) qGuiApp->installEventFilter(this);
}

bool Notifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange && !forced) emit changed();
  // False lets the event go on to the application.
  return false;
}

}  // namespace sorvanel_fire::appearance
