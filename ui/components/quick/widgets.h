// The shared widgets' maths as QML reads it: each invokable hands a bound
// value to a component and computes nothing QML would need to repeat.
// A singleton of the QML engine, on the UI thread.
#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Sorvanel::components {

class Widgets : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit Widgets(QObject* parent = nullptr);

  // Tiles.
  Q_INVOKABLE QString initial(const QString& name) const;
  Q_INVOKABLE qreal tileRadius(qreal side) const;
  Q_INVOKABLE QColor badgeColour(const QColor& colour) const;
  // The colour with its alpha multiplied by the factor (clamped to 0..1).
  Q_INVOKABLE QColor at(const QColor& colour, qreal factor) const;
  // The page tile of a page (0 timeline .. 5 settings): kind, top, bottom.
  Q_INVOKABLE QVariantMap pageTile(int page) const;
  // What a destination badge shows for a place of the kind (the order of
  // the report's places: 0 domain .. 5 unknown) and text: label, globe and
  // colour.
  Q_INVOKABLE QVariantMap destination(int kind, const QString& text, bool dark) const;
  Q_INVOKABLE QByteArray ownIcon(bool dark) const;

  // Columns: each of `columns` a map {base, maximum, weight, dropPriority};
  // the answer one map {width, shown} per column.
  Q_INVOKABLE QVariantList columns(const QVariantList& columns, qreal available) const;

  // Table cells.
  Q_INVOKABLE QVariantMap bytes(double count) const;  // {number, unit}
  // {text, tooltip}; `time` undefined or null for none.
  Q_INVOKABLE QVariantMap lastSeen(const QVariant& time, double now) const;
  // {badge, text, tooltip}: the "New" badge for a time within a day.
  Q_INVOKABLE QVariantMap firstSeen(const QVariant& time, double now) const;
  Q_INVOKABLE QString showMoreText(int remaining) const;
  Q_INVOKABLE QString sortArrow(bool sorted, int direction) const;

  // Whether a table row at `row` is laid out and painted at all: only when
  // it overlaps the `visible` part of its scrolling area (both in one
  // item's coordinates).
  Q_INVOKABLE bool rowVisible(const QRectF& row, const QRectF& visible) const;

  // Motion.
  Q_INVOKABLE qreal rowEase(qreal t) const;
  // The breathing curve at progress t of its period.
  Q_INVOKABLE qreal pulsating(qreal low, qreal amplitude, qreal t) const;
  // {top, opacity} of a row at linear progress t.
  Q_INVOKABLE QVariantMap rowLook(bool appeared, qreal shift, qreal t) const;
  Q_INVOKABLE qreal stretch(qreal overshoot) const;
  Q_INVOKABLE qreal knobLeft(qreal start, qreal travel, qreal x) const;
  Q_INVOKABLE qreal onColourOpacity(qreal x) const;
  // {top, opacity, shadow}.
  Q_INVOKABLE QVariantMap filterPanel(qreal strength, qreal x) const;
  // {side, textSize, lineHeight, opacity}.
  Q_INVOKABLE QVariantMap emblem(qreal x) const;
  // {top, opacity}.
  Q_INVOKABLE QVariantMap screenContent(qreal x) const;
  Q_INVOKABLE QColor dialogBorder(qreal x) const;
};

}  // namespace Sorvanel::components
