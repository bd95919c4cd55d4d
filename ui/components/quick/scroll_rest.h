// Keeps a scroll area at rest when a press is let go at its end. Qt's
// Flickable settles its position after every release, and at the very end
// of its content it animates from where it is to the same place: some 700 ms
// of animation ticks, and frames drawn, that move nothing. This cancels that
// settling once the release has been handled, when the area was let go at
// its end and still stands there, neither flicked, dragged nor pulled past
// the end; a real spring back or flick plays as before. Lives on the GUI
// thread with its scroll area.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

namespace Sorvanel::components {

class ScrollRest : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* flickable READ flickable WRITE set_flickable NOTIFY flickableChanged)

 public:
  explicit ScrollRest(QObject* parent = nullptr);

  QQuickItem* flickable() const { return flickable_; }
  void set_flickable(QQuickItem* flickable);

 signals:
  void flickableChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  // Cancels the settling of a release at `released_at`, the end then.
  void settle(qreal released_at);

  QPointer<QQuickItem> flickable_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection window_changed_;
};

}  // namespace Sorvanel::components
