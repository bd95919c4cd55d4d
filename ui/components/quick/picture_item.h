// A picture cut to a rounded square and scaled to fit, keeping its aspect
// ratio. The bytes are decoded only after their signature and size pass the
// checks of picture::decode; `valid` tells the tile whether to show it or
// fall back to the monogram.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace Sorvanel::components {

class PictureItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(PictureCanvas)
  Q_PROPERTY(QByteArray bytes READ bytes WRITE set_bytes NOTIFY changed)
  Q_PROPERTY(qreal radius READ radius WRITE set_radius NOTIFY changed)
  Q_PROPERTY(bool valid READ valid NOTIFY changed)

 public:
  explicit PictureItem(QQuickItem* parent = nullptr);

  QByteArray bytes() const { return bytes_; }
  void set_bytes(const QByteArray& bytes);
  qreal radius() const { return radius_; }
  void set_radius(qreal radius);
  bool valid() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QByteArray bytes_;
  QImage image_;
  qreal radius_ = 0;
};

}  // namespace Sorvanel::components
