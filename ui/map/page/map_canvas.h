// The world map's canvas: paints the world picture, the arcs, particles and
// home of the page's current frame, and turns the pointer, the wheel and
// pinches over it into the page's input. Chips, dots and the card are its
// children in QML, so a pointer over them still moves over the canvas.
// Lives on the UI thread; it paints on the render thread while the UI
// thread waits, into a picture of its own that goes once the window has
// taken it into its texture: the canvas keeps no copy of what it drew.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "ui/map/world_picture.h"

namespace Sorvanel::map {

class WorldMapModel;

class MapCanvas : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* map READ map WRITE set_map NOTIFY mapChanged)

 public:
  explicit MapCanvas(QQuickItem* parent = nullptr);

  QObject* map() const;
  void set_map(QObject* map);

  // Paints the canvas's frame, `width()` x `height()` from (0, 0).
  void paint(QPainter* painter);

 signals:
  void mapChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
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

  // The pixels of one part of a level of the world picture: `rect` in the
  // level's pixels, held at the level's own size (`scale` 0) or scaled to
  // the size it is drawn at (`scale` the drawn pixels per level pixel).
  struct Piece {
    std::weak_ptr<const artwork::WorldPicture> picture;
    int level = 0;
    QRect rect;
    QSizeF scale;
    QImage image;
  };
  // The piece that holds `needed` of the world picture's `level`, for
  // drawing at `scale`: inflated once and drawn while the view stays inside
  // it; marked in `used`. While the scale stays as the frame before drew,
  // the piece is held at the size it is drawn at (a picture level is up to
  // twice as wide as drawn, four times the pixels); while it changes (a
  // zoom), at the level's size, so that each frame scales it rather than
  // inflating the level again.
  const Piece& piece(const std::shared_ptr<const artwork::WorldPicture>& picture, int level, const QRect& needed,
                     QSizeF scale, std::vector<bool>& used);

 public:
  // The bytes of the picture's pixels the canvas holds for drawing.
  std::size_t held_bytes() const;

 private:
  QPointer<WorldMapModel> map_;
  // The parts of the picture the last frame drew: one for each copy of the
  // world in view, at most, and the level's piece a scaled one was made
  // from while it is made.
  std::vector<Piece> pieces_;
  // The scale the last frame drew the picture at.
  QSizeF last_scale_;
};

}  // namespace Sorvanel::map
