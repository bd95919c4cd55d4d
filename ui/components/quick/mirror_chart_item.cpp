/*
 * Paints two areas that share a midline, one growing upwards from the download values and one
 * downwards from the upload values. Each setter ignores an equal value and otherwise emits
 * changed, which the constructor ties to update(), so a new value leads to a repaint. paint turns
 * the stored values into whole counts, has mirror_chart scale and outline them within the item's
 * bounds, and translates the resulting steps into a QPainterPath to fill.
 */
#include "ui/components/quick/mirror_chart_item.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/components/chart_outline.h"

namespace Sorvanel::components {
namespace {

// Negative values and NaN fail the comparison and become 0, which keeps the cast to unsigned
// defined for them; fractions are cut off, so 2.9 counts as 2.
std::vector<std::uint64_t> counts(const QList<qreal>& values) {
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(values.size()));
  for (qreal v : values) out.push_back(v > 0 ? static_cast<std::uint64_t>(v) : 0);
  return out;
}

// Scales the alpha the colour already has instead of replacing it: 0.5 at a factor of 0.4 gives
// 0.2.
QColor with_alpha(QColor c, qreal factor) {
  c.setAlphaF(static_cast<float>(static_cast<qreal>(c.alphaF()) * factor));
  return c;
}

}  // namespace

MirrorChartItem::MirrorChartItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &MirrorChartItem::changed, this, [this] { update(); });
}

// A row's values are handed over again whenever the row's data is read
// again, mostly unchanged; only a change paints the chart again.
void MirrorChartItem::set_download(const QList<qreal>& values) {
  if (values == download_) return;
  download_ = values;
  emit changed();
}

void MirrorChartItem::set_upload(const QList<qreal>& values) {
  if (values == upload_) return;
  upload_ = values;
  emit changed();
}

void MirrorChartItem::set_max(qreal max) {
  if (max == max_) return;
  max_ = max;
  emit changed();
}

void MirrorChartItem::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
}

void MirrorChartItem::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit changed();
}

namespace {

// Qt's geometry is in qreal.
QRectF rect_of(const canvas::Rect& r) {
  return {static_cast<qreal>(r.x), static_cast<qreal>(r.y), static_cast<qreal>(r.w), static_cast<qreal>(r.h)};
}
qreal q(float v) { return static_cast<qreal>(v); }

}  // namespace

void MirrorChartItem::paint(QPainter* painter) {
  using mirror_chart::HalfFill;
  const canvas::Rect bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
  const auto top = max_ > 0 ? static_cast<std::uint64_t>(max_) : 0;
  const float strength = mirror_chart::fill_strength(dark_);
  painter->setRenderHint(QPainter::Antialiasing);
  const canvas::Rect line = mirror_chart::midline(bounds);
  painter->fillRect(rect_of(line), with_alpha(color_, q(mirror_chart::kMidlineAlpha)));
  // Both directions are scaled against the same top, so equal counts reach equally far from the
  // midline.
  for (bool upwards : {true, false}) {
    const std::vector<float> levels = mirror_chart::levels(counts(upwards ? download_ : upload_), top);
    const std::vector<symbols::PathStep> steps = mirror_chart::area(levels, bounds, upwards);
    if (steps.empty()) continue;
    QPainterPath path;
    for (const symbols::PathStep& step : steps) {
      switch (step.op) {
        case symbols::PathStep::Op::Move: path.moveTo(q(step.to.x), q(step.to.y)); break;
        case symbols::PathStep::Op::Line: path.lineTo(q(step.to.x), q(step.to.y)); break;
        case symbols::PathStep::Op::Quad:
          path.quadTo(q(step.control.x), q(step.control.y), q(step.to.x), q(step.to.y));
          break;
        case symbols::PathStep::Op::Close: path.closeSubpath(); break;
      }
    }
    // The same path is filled once per half, clipped to that half, with a gradient running from
    // transparent at from_x to full strength at to_x. Saving and restoring the painter keeps the
    // clip from outliving its half.
    for (const HalfFill& half : mirror_chart::halves(bounds)) {
      QLinearGradient gradient(q(half.from_x), 0, q(half.to_x), 0);
      gradient.setColorAt(0, with_alpha(color_, 0));
      gradient.setColorAt(1, with_alpha(color_, q(strength)));
      painter->save();
      painter->setClipRect(rect_of(half.clip));
      painter->fillPath(path, gradient);
      painter->restore();
    }
  }
}

}  // namespace Sorvanel::components
