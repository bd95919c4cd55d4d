// The canvas of the mirrored activity chart: download levels above the
// midline, upload below, filled at the strength of the appearance.
#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace Sorvanel::components {

class MirrorChartItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MirrorChartCanvas)
  // Byte counts per bucket, oldest first.
  Q_PROPERTY(QList<qreal> download READ download WRITE set_download NOTIFY changed)
  Q_PROPERTY(QList<qreal> upload READ upload WRITE set_upload NOTIFY changed)
  // The byte count that reaches the full height of an area.
  Q_PROPERTY(qreal max READ max WRITE set_max NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)

 public:
  explicit MirrorChartItem(QQuickItem* parent = nullptr);

  QList<qreal> download() const { return download_; }
  void set_download(const QList<qreal>& values);
  QList<qreal> upload() const { return upload_; }
  void set_upload(const QList<qreal>& values);
  qreal max() const { return max_; }
  void set_max(qreal max);
  QColor color() const { return color_; }
  void set_color(const QColor& color);
  bool dark() const { return dark_; }
  void set_dark(bool dark);

  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QList<qreal> download_;
  QList<qreal> upload_;
  qreal max_ = 0;
  QColor color_ = Qt::black;
  bool dark_ = false;
};

}  // namespace Sorvanel::components
