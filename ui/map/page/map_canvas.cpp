/*
 * Draws the map into a fresh image each frame and hands pointer, wheel and gesture input to a
 * model that holds the camera and its state. Input handlers change nothing on screen themselves:
 * the model's frameChanged asks for an update, updatePaintNode then runs paint, and the finished
 * image becomes the node's texture. Within paint, each visible world copy asks piece() for decoded
 * pixels, and a vector of flags parallel to pieces_ records which ones were drawn. Pieces left
 * unflagged are dropped at the end of the frame, so the cache follows the view.
 */
#include "ui/map/page/map_canvas.h"

#include <QCursor>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/map/page/world_map_model.h"

namespace Sorvanel::map {

namespace {

constexpr qreal kCornerRadius = 12;
// Pixels of the picture inflated around the part in view, so that a small
// pan draws from the same piece.
constexpr int kPieceMargin = artwork::WorldPicture::kTile / 2;
// A wheel notch with Control held zooms as a pinch of this magnification:
// the desktop's stand-in for the trackpad's pinch.
constexpr float kNotchMagnification = 0.1f;

Point point_of(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

// Momentum and phaseless events both become None, so a plain wheel, which reports no phase, starts
// and ends no gesture.
TouchPhase phase_of(Qt::ScrollPhase phase) {
  switch (phase) {
    case Qt::ScrollBegin:
      return TouchPhase::Started;
    case Qt::ScrollUpdate:
      return TouchPhase::Moved;
    case Qt::ScrollEnd:
      return TouchPhase::Ended;
    case Qt::NoScrollPhase:
    case Qt::ScrollMomentum:
      break;
  }
  return TouchPhase::None;
}

}  // namespace

MapCanvas::MapCanvas(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  setCursor(Qt::OpenHandCursor);
}

QObject* MapCanvas::map() const { return map_.data(); }

// An object of another type casts to null and detaches the canvas just as null does. Setting the
// current model again returns early, without a signal or a second connection. Pieces go at once
// because they belong to the former model's pictures.
void MapCanvas::set_map(QObject* map) {
  auto* model = qobject_cast<WorldMapModel*>(map);
  if (model == map_) return;
  if (map_) disconnect(map_, nullptr, this, nullptr);
  map_ = model;
  pieces_.clear();
  if (model != nullptr) {
    // The raw model pointer is good inside the lambda because the connection ends when the model,
    // its sender, is destroyed.
    connect(model, &WorldMapModel::frameChanged, this, [this, model] {
      // Once the pictures are let go, so are the parts of them inflated for
      // drawing, whether or not the canvas draws again.
      if (!model->pictures().has_value()) pieces_.clear();
      update();
    });
    model->layout(static_cast<float>(width()), static_cast<float>(height()));
  }
  emit mapChanged();
  update();
}

void MapCanvas::geometryChange(const QRectF& next, const QRectF& old) {
  QQuickItem::geometryChange(next, old);
  // A move without a resize leaves the model's layout as it is.
  if (next.size() == old.size()) return;
  if (WorldMapModel* model = map_.data()) {
    model->layout(static_cast<float>(next.width()), static_cast<float>(next.height()));
  }
  update();
}

QSGNode* MapCanvas::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
  auto* shown = static_cast<QSGImageNode*>(node);
  const qreal ratio = window()->effectiveDevicePixelRatio();
  // The image is in device pixels, rounded up so that it covers a fractional size: 400.5 wide at a
  // ratio of 1.5 is 600.75, so 601. Setting the ratio on the image below lets paint work in item
  // coordinates.
  const QSize size(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
  // A mapping of its own, whose pixels start out transparent and go back to
  // the system once the texture has taken them.
  QImage frame = artwork::mapped_image(size);
  if (frame.isNull()) {
    // The old node is deleted before null is returned; the next call then receives no node and
    // builds a new one.
    delete shown;
    return nullptr;
  }
  frame.setDevicePixelRatio(ratio);
  {
    // The painter's scope ends before the texture is made, since an image must not be read while a
    // painter is still active on it.
    QPainter painter(&frame);
    paint(&painter);
  }
  QSGTexture* texture = window()->createTextureFromImage(frame);
  // Without a new texture the node keeps showing the previous frame.
  if (texture == nullptr) return shown;
  if (shown == nullptr) {
    shown = window()->createImageNode();
    shown->setOwnsTexture(true);
  }
  shown->setTexture(texture);  // the frame before's goes
  shown->setRect(boundingRect());
  shown->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
  return shown;
}

void MapCanvas::follow_press() {
  WorldMapModel* model = map_.data();
  setCursor(model != nullptr && model->pressed() ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
  WorldMapModel* model = map_.data();
  if (model == nullptr || event->button() != Qt::LeftButton) {
    // Ignoring the press lets it go on to an item beneath, and this item does not become the mouse
    // grabber for it.
    event->ignore();
    return;
  }
  model->press(point_of(event->position()));
  follow_press();
  event->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (WorldMapModel* model = map_.data()) model->move(point_of(event->position()));
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  WorldMapModel* model = map_.data();
  if (model != nullptr && event->button() == Qt::LeftButton) model->release();
  follow_press();
}

// Covers a grab taken away before the button came up, which would otherwise leave the model
// pressed. The pressed() test keeps a press that has already been released from being released
// twice.
void MapCanvas::mouseUngrabEvent() {
  WorldMapModel* model = map_.data();
  if (model != nullptr && model->pressed()) model->release();
  follow_press();
}

// Mouse moves arrive while a button is held and hover moves while none is; both feed the same
// move().
void MapCanvas::hoverMoveEvent(QHoverEvent* event) {
  if (WorldMapModel* model = map_.data()) model->move(point_of(event->position()));
  QQuickItem::hoverMoveEvent(event);
}

void MapCanvas::wheelEvent(QWheelEvent* event) {
  WorldMapModel* model = map_.data();
  if (model == nullptr) return;
  if (event->modifiers() & Qt::ControlModifier) {
    // One notch is an angle delta of 120, so 120 gives a magnification of 0.1 and -60 gives -0.05.
    const float notches = static_cast<float>(event->angleDelta().y()) / 120.0f;
    const QPointF at = event->position();
    model->pinch({static_cast<float>(at.x()), static_cast<float>(at.y()), notches * kNotchMagnification,
                 TouchPhase::None});
    event->accept();
    return;
  }
  ScrollEvent scroll;
  // Pixel deltas are preferred where the device gives them. Otherwise the angle is turned into
  // notches and flagged in_lines: a delta of 240 becomes 2.
  if (!event->pixelDelta().isNull()) {
    scroll.dx = static_cast<float>(event->pixelDelta().x());
    scroll.dy = static_cast<float>(event->pixelDelta().y());
  } else {
    scroll.dx = static_cast<float>(event->angleDelta().x()) / 120.0f;
    scroll.dy = static_cast<float>(event->angleDelta().y()) / 120.0f;
    scroll.in_lines = true;
  }
  scroll.phase = phase_of(event->phase());
  model->scroll(scroll);
  event->accept();
}

bool MapCanvas::event(QEvent* event) {
  WorldMapModel* model = map_.data();
  if (event->type() != QEvent::NativeGesture || model == nullptr) return QQuickItem::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  // Gestures carry scene coordinates, while the model takes points in the canvas's own.
  const QPointF at = mapFromScene(gesture->scenePosition());
  PinchEvent pinch{static_cast<float>(at.x()), static_cast<float>(at.y()), 0, TouchPhase::None};
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
      pinch.phase = TouchPhase::Started;
      break;
    case Qt::EndNativeGesture:
      pinch.phase = TouchPhase::Ended;
      break;
    case Qt::ZoomNativeGesture:
      pinch.magnification = static_cast<float>(gesture->value());
      pinch.phase = TouchPhase::Moved;
      break;
    default:
      return QQuickItem::event(event);
  }
  model->pinch(pinch);
  event->accept();
  return true;
}

// Looks for a piece already at the drawn scale, then for one at the level's size, and inflates one
// only when both fail. The reference returned points into pieces_, so it holds only until the next
// call, which may grow the vector. Each push to pieces_ is matched by one to `used`, to keep their
// indices equal.
const MapCanvas::Piece& MapCanvas::piece(const std::shared_ptr<const artwork::WorldPicture>& picture, int level,
                                         const QRect& needed, QSizeF scale, std::vector<bool>& used) {
  // An empty last scale means nothing has been drawn yet, which counts as steady.
  const bool steady = last_scale_.isEmpty() || last_scale_ == scale;
  const auto find = [&](bool scaled) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      // The weak pointer keeps no picture alive, and a piece of a replaced picture no longer
      // matches.
      if (p.level != level || !p.rect.contains(needed) || p.picture.lock() != picture) continue;
      // A default QSizeF is -1 by -1, hence empty: that is what marks a piece held at the level's
      // size.
      if (scaled ? p.scale == scale : p.scale.isEmpty()) return i;
    }
    return std::nullopt;
  };
  if (steady) {
    if (const auto i = find(true)) {
      used[*i] = true;
      return pieces_[*i];
    }
  }
  std::optional<std::size_t> whole = find(false);
  if (!whole) {
    const QRect bounds(QPoint(0, 0), picture->size(level));
    const QRect rect = needed.adjusted(-kPieceMargin, -kPieceMargin, kPieceMargin, kPieceMargin).intersected(bounds);
    pieces_.push_back({picture, level, rect, QSizeF(), picture->region(level, rect)});
    used.push_back(false);
    whole = pieces_.size() - 1;
  }
  if (!steady) {
    // Zooming: the next frames scale this piece again; once one draws at
    // the scale of the frame before, it is scaled down to that size.
    used[*whole] = true;
    // Asks for one more frame, so that a zoom that has just stopped still reaches the steady path.
    update();
    return pieces_[*whole];
  }
  const Piece& from = pieces_[*whole];
  // A piece 301 px wide at a scale of 0.625 comes to 188.125 and is held 188 wide; the floor of 1
  // keeps a thin piece from vanishing.
  const QSize size(std::max(1, static_cast<int>(std::lround(from.rect.width() * scale.width()))),
                   std::max(1, static_cast<int>(std::lround(from.rect.height() * scale.height()))));
  Piece scaled{picture, level, from.rect, scale, artwork::mapped_image(size)};
  // With no memory for the scaled copy, the level's piece is drawn and kept instead.
  if (scaled.image.isNull()) {
    used[*whole] = true;
    return pieces_[*whole];
  }
  {
    QPainter scaling(&scaled.image);
    // Source mode overwrites the new image's pixels instead of blending with them.
    scaling.setCompositionMode(QPainter::CompositionMode_Source);
    scaling.setRenderHint(QPainter::SmoothPixmapTransform);
    scaling.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), from.image, QRectF(from.image.rect()));
  }
  // The level's piece is not marked: the frame lets go of it.
  pieces_.push_back(std::move(scaled));
  used.push_back(true);
  return pieces_.back();
}

std::size_t MapCanvas::held_bytes() const {
  std::size_t bytes = 0;
  for (const Piece& p : pieces_) bytes += static_cast<std::size_t>(p.image.sizeInBytes());
  return bytes;
}

void MapCanvas::paint(QPainter* painter) {
  WorldMapModel* model = map_.data();
  if (model == nullptr) return;
  const QRectF bounds = boundingRect();
  QPainterPath rounded;
  rounded.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(rounded, model->background());
  const auto& pictures = model->pictures();
  if (!pictures || !pictures->world || pictures->world->levels() == 0) {
    pieces_.clear();
    return;
  }

  const WorldMap& map = model->map();
  const Transform transform = map.transform();
  const std::shared_ptr<const artwork::WorldPicture>& world = pictures->world;
  const qreal copy_width = static_cast<qreal>(transform.world_width * transform.zoom);
  const qreal copy_height = static_cast<qreal>(map.viewport().world_height * transform.zoom);
  const Vec offset = transform.offset();
  const auto [first, last] = transform.visible_copies();
  // The level scaled down the least, and by less than half.
  const int level = world->level_for(copy_width);
  const QSize size = world->size(level);
  std::vector<bool> used(pieces_.size(), false);
  QSizeF scale;
  painter->save();
  painter->setClipPath(rounded);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  for (int k = first; k <= last; ++k) {
    // Whole-pixel edges, so that neighbouring copies meet without a seam.
    const qreal left = std::round(static_cast<qreal>(offset.x) + k * copy_width);
    const qreal right = std::round(static_cast<qreal>(offset.x) + (k + 1) * copy_width);
    const QRectF target(left, static_cast<qreal>(offset.y), right - left, copy_height);
    const QRectF shown = target.intersected(bounds);
    if (shown.isEmpty()) continue;
    // Only the part in view is scaled, from the pixels around it: smooth
    // scaling reads one beyond each edge.
    const qreal per_px = size.width() / target.width();
    const qreal per_py = size.height() / target.height();
    const QRectF source((shown.left() - target.left()) * per_px, (shown.top() - target.top()) * per_py,
                        shown.width() * per_px, shown.height() * per_py);
    // A source from 100.3 to 200.6 aligns outwards to 100 to 201, then grows to 99 to 202, cut off
    // at the level's edges.
    const QRect needed = source.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(QPoint(0, 0), size));
    if (needed.isEmpty()) continue;
    // A level 800 px wide drawn 500 wide has 1.6 level pixels per drawn one, so the scale is
    // 0.625.
    scale = QSizeF(1 / per_px, 1 / per_py);
    const Piece& part = piece(world, level, needed, scale, used);
    QRectF from = source.translated(-QPointF(part.rect.topLeft()));
    if (!part.scale.isEmpty()) {
      // The piece's own scale, its size being whole pixels.
      const qreal sx = part.image.width() / static_cast<qreal>(part.rect.width());
      const qreal sy = part.image.height() / static_cast<qreal>(part.rect.height());
      from = QRectF(from.left() * sx, from.top() * sy, from.width() * sx, from.height() * sy);
    }
    painter->drawImage(shown, part.image, from);
  }
  painter->restore();
  // Stored after the loop, so that every copy in a frame is compared with the frame before. A
  // frame that drew no copy leaves it alone.
  if (!scale.isEmpty()) last_scale_ = scale;
  // What no copy drew this frame is let go.
  for (std::size_t i = pieces_.size(); i-- > 0;) {
    if (!used[i]) pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The full qualification is needed because the member paint hides the namespace's function. It
  // runs after restore(), hence on top of the picture and without the rounded clip.
  Sorvanel::map::paint(*painter, *map.markers(), transform, map.open_card(), map.nudges(), map.pulse_positions(),
                       pictures->glow.get(), PaintColours::for_dark(model->dark()));
}

}  // namespace Sorvanel::map
