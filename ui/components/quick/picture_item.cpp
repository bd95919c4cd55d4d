/*
 * Decodes the image bytes once, when they change, and paints the cached result centred and clipped
 * to rounded corners. The properties share one changed signal, which also schedules the repaint.
 */
#include "ui/components/quick/picture_item.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/components/picture.h"

namespace Sorvanel::components {

PictureItem::PictureItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &PictureItem::changed, this, [this] { update(); });
}

void PictureItem::set_bytes(const QByteArray& bytes) {
  if (bytes == bytes_) return;
  bytes_ = bytes;
  // Bytes that fail to decode leave a null image, so valid() turns false and paint() draws
  // nothing.
  image_ = picture::decode(bytes_).value_or(QImage());
  emit changed();
}

void PictureItem::set_radius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit changed();
}

void PictureItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds(0, 0, width(), height());
  QPainterPath clip;
  clip.addRoundedRect(bounds, radius_, radius_);
  painter->setClipPath(clip);
  const QSizeF fitted = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
  // A 200x100 image in a 50x50 item is fitted to 50x25 and placed at (0, 12.5).
  const QRectF target(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  painter->drawImage(target, image_);
}

}  // namespace Sorvanel::components
