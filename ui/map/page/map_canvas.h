// The world map's canvas: paints the world picture, the arcs, particles and
// home of the page's current frame, and turns the pointer, the wheel and
// pinches over it into the page's input. Chips, dots and the card are its
// children in QML, so a pointer over them still moves over the canvas.
// Lives on the UI thread; it paints on the render thread while the UI
// thread waits.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRect>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "ui/map/world_picture.h"

namespace Sorvanel::map {

class WorldMapModel;

class MapCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* map READ map WRITE set_map NOTIFY mapChanged)

 public:
  explicit MapCanvas(QQuickItem* parent = nullptr);

  QObject* map() const;
  void set_map(QObject* map);

  void paint(QPainter* painter) override;

 signals:
  void mapChanged();

 protected:
  void geometryChange(const QRectF& next, const QRectF& old) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void follow_press();

  struct Piece {
    std::weak_ptr<const artwork::WorldPicture> picture;
    int level = 0;
    QRect rect;
    QImage image;
  };
  // The part of the world picture's `level` that holds `needed`, inflated
  // once and drawn while the view stays inside it; marked in `used`.
  const Piece& piece(const std::shared_ptr<const artwork::WorldPicture>& picture, int level, const QRect& needed,
                     std::vector<bool>& used);

  QPointer<WorldMapModel> map_;
  // The parts of the picture the last frame drew: one for each copy of the
  // world in view, at most.
  std::vector<Piece> pieces_;
};

}  // namespace Sorvanel::map
