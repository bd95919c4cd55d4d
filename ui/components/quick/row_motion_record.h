// A list's motion record as its QML rows read it: which rows appeared or
// moved in the last update, and the update's generation. The list fills it
// when its rows change; each row asks for its own entry.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/components/row_motion.h"

namespace Sorvanel::components {

class RowMotionRecord : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double generation READ generation NOTIFY changed)
  // Counts every change, so that bindings reading entries follow them.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  explicit RowMotionRecord(QObject* parent = nullptr);

  double generation() const { return static_cast<double>(motion_.generation); }
  int revision() const { return revision_; }
  const table::RowMotion& motion() const { return motion_; }
  // Replaces the record with a new update's and counts a generation.
  void update(table::RowMotion motion);

  // Starts a new update: forgets every entry and counts a generation.
  Q_INVOKABLE void begin();
  // Forgets the last update's entries, keeping its generation: rows made
  // from now on, such as those of a page shown again, stand in their places
  // instead of playing that update's motion once more.
  Q_INVOKABLE void settle();
  Q_INVOKABLE void appeared(double key);
  Q_INVOKABLE void moved(double key, qreal shift);
  // {found, appeared, shift, restsAt, id}: `restsAt` is the progress from
  // which the row may rest in its final look (table::row_rests_at); `id`
  // names the row's animation by key and generation together and is empty
  // when the row is not in the record.
  Q_INVOKABLE QVariantMap entry(double key) const;

 signals:
  void changed();

 private:
  void touch();

  table::RowMotion motion_;
  int revision_ = 0;
};

}  // namespace Sorvanel::components
