/*
 * Draws a symbol, chosen by kind and variant, from shapes whose coordinates are fractions of its
 * side. paint_symbol() fills the Warning kind as a single path and returns early; for other kinds
 * it strokes lines, adds dots and, for Lock, fills a body last. SymbolItem stores the properties,
 * repaints when one changes and passes the shorter of its sides.
 */
#include "ui/components/quick/symbol_item.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/components/symbols.h"

namespace Sorvanel::components {
namespace {

// With origin (10, 10) and side 24, the point (0.5, 0.25) lands on (22, 16).
QPointF map(const symbols::Point& p, QPointF origin, qreal side) { return origin + QPointF(static_cast<qreal>(p.x), static_cast<qreal>(p.y)) * side; }

void disc(QPainter& painter, QPointF centre, qreal radius) {
  painter.drawEllipse(centre, radius, radius);
}

}  // namespace

void paint_symbol(QPainter& painter, QPointF origin, qreal side, int kind, int variant, const QColor& color) {
  // The kind is narrowed to a byte below, where 256 would wrap to 0 and draw another symbol, so a
  // kind out of range draws nothing. The variant is clamped instead.
  if (side <= 0 || kind < 0 || kind > 255) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const auto k = static_cast<std::uint8_t>(kind);
  const auto v = static_cast<std::uint8_t>(std::clamp(variant, 0, 255));
  if (k == static_cast<std::uint8_t>(symbols::Kind::Warning)) {
    QPainterPath path;
    // With odd-even filling, a contour inside another cuts a hole whichever way it runs.
    path.setFillRule(Qt::OddEvenFill);
    for (const symbols::PathStep& step : symbols::warning_path()) {
      switch (step.op) {
        case symbols::PathStep::Op::Move: path.moveTo(map(step.to, origin, side)); break;
        case symbols::PathStep::Op::Line: path.lineTo(map(step.to, origin, side)); break;
        case symbols::PathStep::Op::Quad:
          path.quadTo(map(step.control, origin, side), map(step.to, origin, side));
          break;
        case symbols::PathStep::Op::Close: path.closeSubpath(); break;
      }
    }
    painter.fillPath(path, color);
    // This early return needs its own restore() to balance the save() above.
    painter.restore();
    return;
  }
  const symbols::Geometry geometry = symbols::geometry(k, v);
  const qreal width = static_cast<qreal>(symbols::stroke_width(k, static_cast<float>(side)));
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(4);
  for (const symbols::Polyline& line : geometry.polylines) {
    // A single point has no segment to stroke, and front() and back() need a line that is not
    // empty.
    if (line.size() < 2) continue;
    QPainterPath path;
    path.moveTo(map(line.front(), origin, side));
    for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(map(line[i], origin, side));
    painter.strokePath(path, pen);
    if (symbols::is_open(line)) {
      // Flat caps stop at the end points, so discs of half the stroke's width round them off. With
      // a pen set, their outline would make them wider.
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      disc(painter, map(line.front(), origin, side), width / 2);
      disc(painter, map(line.back(), origin, side), width / 2);
    }
  }
  // Set again because the loop sets them only after an open line.
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  for (const symbols::Dot& dot : geometry.dots) disc(painter, map(dot.centre, origin, side), static_cast<qreal>(dot.radius) * side);
  if (k == static_cast<std::uint8_t>(symbols::Kind::Lock)) {
    const symbols::Polyline body = symbols::lock_body();
    QPainterPath path;
    path.moveTo(map(body.front(), origin, side));
    for (std::size_t i = 1; i < body.size(); ++i) path.lineTo(map(body[i], origin, side));
    path.closeSubpath();
    painter.fillPath(path, color);
  }
  painter.restore();
}

SymbolItem::SymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &SymbolItem::changed, this, [this] { update(); });
}

void SymbolItem::set_kind(int kind) {
  if (kind == kind_) return;
  kind_ = kind;
  emit changed();
}

void SymbolItem::set_variant(int variant) {
  if (variant == variant_) return;
  variant_ = variant;
  emit changed();
}

void SymbolItem::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
}

// The symbol starts at the top left corner: a 40x24 item shows a 24x24 symbol at its left.
void SymbolItem::paint(QPainter* painter) {
  paint_symbol(*painter, QPointF(0, 0), std::min(width(), height()), kind_, variant_, color_);
}

}  // namespace Sorvanel::components
