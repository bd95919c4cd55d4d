// The scroll position of a scrolling area, owned by the caller and kept
// across renders: a scroll area built again with the same handle starts
// where the last one was.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace Sorvanel::components {

class ScrollHandle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal offset READ offset WRITE set_offset NOTIFY offsetChanged)
  Q_PROPERTY(qreal maximum READ maximum WRITE set_maximum NOTIFY maximumChanged)

 public:
  explicit ScrollHandle(QObject* parent = nullptr);

  qreal offset() const { return offset_; }
  void set_offset(qreal offset);
  qreal maximum() const { return maximum_; }
  void set_maximum(qreal maximum);

 signals:
  void offsetChanged();
  void maximumChanged();

 private:
  qreal offset_ = 0;
  qreal maximum_ = 0;
};

}  // namespace Sorvanel::components
