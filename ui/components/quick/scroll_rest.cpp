#include "ui/components/quick/scroll_rest.h"

#include <QEvent>
#include <QQuickWindow>
#include <QtGlobal>
#include <algorithm>

namespace Sorvanel::components {
namespace {

// Whether the area stands at the end of content taller than itself, not
// pulled past it: where a release starts a settling that moves nothing.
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
  // The window hands the release to its items after this. The settling it
  // starts heads for the end the area stands at now, even when the release
  // makes the content grow ("Show 50 more"), and joins the animation timer
  // through the event loop: it is cancelled two turns of the loop later, once
  // it runs, since an animation stopped before it joined would leave the
  // timer ticking with nothing to do.
  const bool release = event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TouchEnd;
  if (release && flickable_ && !flickable_->property("flicking").toBool() &&
      rests_at_end(flickable_->property("contentY").toReal(), flickable_->property("originY").toReal(),
                   flickable_->property("contentHeight").toReal(), flickable_->height(),
                   flickable_->property("verticalOvershoot").toReal())) {
    const qreal at = flickable_->property("contentY").toReal();
    const auto settle_later = [this, at] {
      QMetaObject::invokeMethod(
          this, [this, at] { settle(at); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(this, settle_later, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void ScrollRest::settle(qreal released_at) {
  QQuickItem* area = flickable_;
  if (!area || area->property("flicking").toBool() || area->property("dragging").toBool()) return;
  // Still where it was let go, and that place still inside the content: the
  // settling has nothing to move.
  const qreal y = area->property("contentY").toReal();
  const qreal top = area->property("originY").toReal();
  const qreal end = top + std::max<qreal>(0, area->property("contentHeight").toReal() - area->height());
  if (y != released_at || y < top || y > end || area->property("verticalOvershoot").toReal() != 0) return;
  QMetaObject::invokeMethod(area, "cancelFlick");
}

}  // namespace Sorvanel::components
