#include "ui/components/quick/scroll_rest.h"

#include <QEvent>
#include <QQuickWindow>
#include <QtGlobal>

namespace Sorvanel::components {
namespace {

// Whether a release leaves nothing for the area to settle: its content is
// taller than the area and it stands at the end, not pulled past it.
bool rests_at_end(qreal content_y, qreal origin_y, qreal content_height, qreal height, qreal overshoot) {
  if (overshoot != 0 || content_height <= height) return false;
  return qFuzzyCompare(content_y - origin_y + 1, content_height - height + 1);
}

}  // namespace

ScrollRest::ScrollRest(QObject* parent) : QObject(parent) {}

void ScrollRest::set_flickable(QQuickItem* flickable) {
  if (flickable == flickable_) return;
  disconnect(window_changed_);
  flickable_ = flickable;
  watch(flickable ? flickable->window() : nullptr);
  if (flickable) window_changed_ = connect(flickable, &QQuickItem::windowChanged, this, &ScrollRest::watch);
  emit flickableChanged();
}

void ScrollRest::watch(QQuickWindow* window) {
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window) window->installEventFilter(this);
}

bool ScrollRest::eventFilter(QObject* watched, QEvent* event) {
  // The window hands the release to its items after this, and the settling
  // that starts then joins the animation timer through the event loop. It is
  // cancelled only once it runs: an animation stopped before it joined would
  // leave the timer ticking with nothing to do.
  if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TouchEnd) {
    QMetaObject::invokeMethod(
        this, [this] { QMetaObject::invokeMethod(this, &ScrollRest::settle, Qt::QueuedConnection); },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void ScrollRest::settle() {
  QQuickItem* area = flickable_;
  if (!area || area->property("flicking").toBool() || area->property("dragging").toBool()) return;
  if (!rests_at_end(area->property("contentY").toReal(), area->property("originY").toReal(),
                    area->property("contentHeight").toReal(), area->height(),
                    area->property("verticalOvershoot").toReal()))
    return;
  QMetaObject::invokeMethod(area, "cancelFlick");
}

}  // namespace Sorvanel::components
