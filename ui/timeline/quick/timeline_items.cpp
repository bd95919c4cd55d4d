/*
 * Paints the timeline's stacked chart and the scrubber strip below it as Qt Quick items, and turns
 * pointer input into changes of the view. Both items read their state from the TimelineModel's
 * view and repaint when the model reports a change. The chart passes presses, moves, wheel and
 * pinch input to drag_, whose answers apply() carries out on the view; hover goes through
 * hover_at() to update_card(). The strip passes its input straight to the view's Scrubber.
 * Painting also tells drag_ and the Scrubber the current size, which they need to place the
 * pointer. Without a model, nothing is painted.
 */
#include "ui/timeline/quick/timeline_items.h"

#include <QCursor>
#include <QFont>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantMap>
#include <algorithm>

#include "ui/format/format.h"

namespace Sorvanel {

namespace {

namespace chart = components::stacked_chart;
namespace scrub = components::scrubber;

// Height in pixels kept free for the time labels at the bottom of the strip.
constexpr double kAxisHeight = 22;

QColor colour(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

QFont font(double px, int weight = QFont::Normal) {
  QFont f(QStringLiteral("Inter"));
  // Pixel sizes are whole numbers in QFont, and lround() rounds halves away from zero, so a
  // request for 10.5 gives 11.
  f.setPixelSize(static_cast<int>(std::lround(px)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// A rectangle with its top corners rounded.
QPainterPath top_rounded(const QRectF& rect, double radius) {
  // The radius shrinks to fit small bars: radius 8 on a bar 10 wide and 3 high becomes min(8, 5,
  // 3) = 3. Otherwise the curves would overlap or reach below the base.
  const double r = std::min({radius, rect.width() / 2, rect.height()});
  QPainterPath path;
  path.moveTo(rect.left(), rect.bottom());
  path.lineTo(rect.left(), rect.top() + r);
  path.quadTo(rect.left(), rect.top(), rect.left() + r, rect.top());
  path.lineTo(rect.right() - r, rect.top());
  path.quadTo(rect.right(), rect.top(), rect.right(), rect.top() + r);
  path.lineTo(rect.right(), rect.bottom());
  path.closeSubpath();
  return path;
}

// Text beside x: started at it near the left edge, ended at it near the
// right edge, else centred on it.
void tick_label(QPainter* p, double x, double y, double fraction, const QString& text) {
  const QFontMetricsF metrics(p->font());
  const double w = metrics.horizontalAdvance(text);
  double left = x - w / 2;
  // A centred label would be cut off at the edges. With a text 40 px wide on a 1000 px chart, x =
  // 10 starts the text at 11 instead of -10, and x = 990 ends it at 989.
  if (fraction < 0.03) left = x + 1;
  if (fraction > 0.97) left = x - 1 - w;
  p->drawText(QPointF(left, y + metrics.ascent()), text);
}

// Takes the time from the view, not the system clock, so the "Now" line agrees with the rest of
// the view.
std::chrono::milliseconds since_epoch_now(const views::timeline::TimelineView& view) {
  return std::chrono::milliseconds(view.now().ms);
}

}  // namespace

TimelineChartItem::TimelineChartItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  setCursor(Qt::OpenHandCursor);
  // The timer fires once per start. By then the delay has passed, so update_card() asks hover_
  // again whether the card may be shown.
  hover_timer_.setSingleShot(true);
  hover_timer_.setInterval(chart::kHoverDelay);
  connect(&hover_timer_, &QTimer::timeout, this, [this] {
    update_card();
    update();
  });
}

void TimelineChartItem::set_model(TimelineModel* model) {
  if (model == model_) return;
  // Without this the old model would go on triggering repaints, and its destruction would clear
  // the pointer to the new one.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    connect(model_, &TimelineModel::changed, this, [this] {
      update_card();
      update();
    });
    // The item does not own the model, so the pointer is cleared when the model goes; the methods
    // here test it before use.
    connect(model_, &QObject::destroyed, this, [this] { model_ = nullptr; });
  }
  emit modelChanged();
  update();
}

void TimelineChartItem::set_plot_height(double height) {
  if (height == plot_height_) return;
  plot_height_ = height;
  emit modelChanged();
  update();
}

// Collects what the chart functions need from the view. The height is that of the plot, not of the
// item, because the axis is drawn below it. Before any data has arrived, only the height and the
// visible span are set, which still lets the axis be placed.
chart::ChartInput TimelineChartItem::input() const {
  chart::ChartInput in;
  if (!model_) return in;
  const auto& view = model_->view();
  in.height = static_cast<float>(plot_height_);
  const auto [start, end] = view.visible_span();
  in.visible_start = start;
  in.visible_end = end;
  if (const auto& data = view.data()) {
    in.layers = view.chart_layers(model_->theme());
    in.bucket_start = data->query.from;
    in.bucket_width = data->bucket_width();
    in.max = view.chart_max();
  }
  return in;
}

void TimelineChartItem::paint(QPainter* p) {
  if (!model_) return;
  auto& view = model_->view();
  const theme::Theme& theme = model_->theme();
  const double w = width();
  const double h = plot_height_;
  // Refreshed at each paint, so that drag_ works with the width the chart was last drawn at.
  drag_.set_bounds(0, static_cast<float>(w));
  p->setRenderHint(QPainter::Antialiasing);

  // Grid: top, middle and base line.
  p->fillRect(QRectF(0, 0, w, 1), colour(theme.text.at(0.06f)));
  p->fillRect(QRectF(0, h * 0.5, w, 1), colour(theme.text.at(0.06f)));
  p->fillRect(QRectF(0, h - 1, w, 1), colour(theme.text.at(0.14f)));

  const chart::ChartInput in = input();
  p->save();
  // Bars at the ends of the visible span may stick out, and this clip cuts them at the plot's
  // edges. It is lifted before the labels and the axis, which is drawn below the plot.
  p->setClipRect(QRectF(0, 0, w, h));
  for (const chart::Bar& bar : chart::bars(in)) {
    const double x = bar.left * w;
    const double slot = bar.width * w;
    // The highlight fills the full slot at full plot height, behind the bar, so a low bar is also
    // clearly marked.
    if (hover_.active() == bar.index) {
      p->fillPath(top_rounded(QRectF(x, 0, slot, h), 8), colour(theme.text.at(0.045f)));
    }
    // Leaves 1.5 px free on each side, so neighbouring bars stand 3 px apart: a slot of 20 px
    // gives a column of 17. The max() keeps the width from going negative in slots narrower than 3
    // px.
    const QRectF column(x + 1.5, h - static_cast<double>(bar.height), std::max(slot - 3, 0.0),
                        static_cast<double>(bar.height));
    const QPainterPath shape = top_rounded(column, 8);
    // A bar without segments has no layer colours to show and is filled in one muted colour.
    if (bar.segments.empty()) {
      p->fillPath(shape, colour(theme.text_muted.at(0.25f)));
      continue;
    }
    p->save();
    // Segments are plain rectangles; clipping them to the column's shape rounds the top of the
    // stack, whichever segment is uppermost.
    p->setClipPath(shape, Qt::IntersectClip);
    // Stacks upwards from the base line. With h = 100, segments of 30 and 20 cover 70 to 100 and
    // then 50 to 70.
    double bottom = h;
    for (const chart::Segment& s : bar.segments) {
      const auto height = static_cast<double>(s.height);
      p->fillRect(QRectF(column.left(), bottom - height, column.width(), height), colour(s.color));
      bottom -= height;
    }
    p->restore();
  }
  p->restore();

  // Value labels.
  const std::uint64_t b = view.drawn_scale();
  p->setFont(font(10.5));
  p->setPen(colour(theme.text_muted.at(0.7f)));
  const QFontMetricsF metrics(p->font());
  const auto label = [&](double y, std::uint64_t value) {
    const QString text = QString::fromStdString(views::timeline::value_text(view.metric(), value));
    // Centres the text in a box 14 px high whose top is y. drawText() takes the baseline, hence
    // the added ascent.
    p->drawText(QPointF(2, y + (14 - metrics.height()) / 2 + metrics.ascent()), text);
  };
  label(4, b);
  // The box ends 3 px above the middle line: with h = 200 it starts at 83 and ends at 97, while
  // the line is at 100.
  label(h * 0.5 - 14 - 3, b / 2);

  // The "Now" line.
  const double now = static_cast<double>(since_epoch_now(view).count());
  if (chart::on_chart(in, now)) {
    const double f = chart::fraction(in, now);
    p->fillRect(QRectF(f * w, 0, 1, h), colour(theme.text.at(0.22f)));
    p->setPen(colour(theme.text_muted.at(0.8f)));
    const QString text = QStringLiteral("Now");
    const double tw = metrics.horizontalAdvance(text);
    // The text stands right of the line, but in the last tenth of the width it moves to the left,
    // where there is room for it.
    p->drawText(QPointF(f < 0.9 ? f * w + 4 : f * w - 4 - tw, 2 + metrics.ascent()), text);
  }

  // The time axis.
  p->setFont(font(11));
  for (const auto& tick : format::time_ticks(now, in.visible_start, in.visible_end, w)) {
    const auto t = static_cast<double>(tick.time_ms);
    // Ticks outside the visible span are dropped, since nothing clips the axis sideways at this
    // point.
    if (!chart::on_chart(in, t)) continue;
    const double f = chart::fraction(in, t);
    p->fillRect(QRectF(f * w, h, 1, 4), colour(theme.text.at(0.14f)));
    p->setPen(colour(theme.text_muted.at(0.8f)));
    tick_label(p, f * w, h + 4 + 2, f, QString::fromStdString(tick.label));
  }
}

// Decides whether the hover card is shown and refreshes its place and texts. Runs after hover
// changes, input, model changes and the hover delay.
void TimelineChartItem::update_card() {
  std::optional<std::size_t> bucket;
  if (model_) {
    const auto& view = model_->view();
    const chart::ChartInput in = input();
    const auto totals = views::timeline::layer_totals(in.layers, 0, chart::bucket_count(in.layers));
    // An active bar alone is not enough: hover_ also weighs the time, a running drag, the view's
    // own suppression and the bucket totals.
    if (hover_.card_shown(view.monotonic(), drag_.drag_x().has_value(), view.suppress_hover(), totals)) {
      bucket = hover_.active();
    }
    if (bucket) {
      // The card points at the middle of its bucket. With buckets of 3,600,000 ms starting at 0,
      // bucket 2 has its centre at 9,000,000.
      const double centre = static_cast<double>(in.bucket_start) +
                            static_cast<double>(in.bucket_width) * (static_cast<double>(*bucket) + 0.5);
      // The centre of a bucket that is only partly visible can lie off the chart; clamping keeps
      // the card at the edge.
      card_at_ = std::clamp(chart::fraction(in, centre), 0.0, 1.0);
      const auto card = view.hover_card(*bucket, model_->theme());
      card_title_ = QString::fromStdString(card.title);
      card_headline_ = QString::fromStdString(card.headline);
      card_rows_.clear();
      for (const auto& row : card.rows) {
        card_rows_.push_back(QVariantMap{{"label", QString::fromStdString(row.label)},
                                         {"color", colour(row.color)},
                                         {"value", QString::fromStdString(row.value)}});
      }
    }
  }
  // Only the step from no card to no card is silent. A card that stays on the same bucket is still
  // announced, as its texts or position may have changed.
  if (bucket == card_bucket_ && !bucket) return;
  card_bucket_ = bucket;
  emit cardChanged();
}

void TimelineChartItem::hover_at(double x) {
  if (!model_) return;
  const auto now = model_->view().monotonic();
  std::optional<std::size_t> under;
  for (const chart::Bar& bar : chart::bars(input())) {
    // The whole slot counts, gaps included, whatever the bar's height. The right end is excluded,
    // so a pointer on the border belongs to the next bar only.
    if (x >= bar.left * width() && x < (bar.left + bar.width) * width()) under = bar.index;
  }
  // Moves within one bar stop here, so they neither restart the delay nor repaint.
  if (under == hover_.active()) return;
  // The old bar is left before the new one is entered, both with the same time. The timer starts
  // only if enter() asks for it.
  if (const auto active = hover_.active()) hover_.leave(*active, now);
  if (under && hover_.enter(*under, now)) hover_timer_.start();
  update_card();
  update();
}

void TimelineChartItem::hoverEnterEvent(QHoverEvent* event) { hover_at(event->position().x()); }

void TimelineChartItem::hoverMoveEvent(QHoverEvent* event) { hover_at(event->position().x()); }

void TimelineChartItem::hoverLeaveEvent(QHoverEvent*) { hover_at(-1); }

// Carries out what drag_ answered to one input event. More than one part may be set; settle()
// comes last, so it sees the span after any pan and zoom of the same event. The cursor and the
// card follow, because a drag changes both.
void TimelineChartItem::apply(const chart::Calls& calls) {
  if (!model_) return;
  auto& view = model_->view();
  if (calls.reset) view.reset_to_day();
  if (calls.pan) view.pan(*calls.pan);
  if (calls.zoom) view.zoom(calls.zoom->first, calls.zoom->second);
  if (calls.gesture_end) view.settle();
  update_cursor();
  update_card();
}

void TimelineChartItem::update_cursor() { setCursor(drag_.drag_x() ? Qt::ClosedHandCursor : Qt::OpenHandCursor); }

void TimelineChartItem::mousePressEvent(QMouseEvent* event) {
  // Stops a parent such as a Flickable from taking over the mouse in the middle of a drag.
  setKeepMouseGrab(true);
  apply(drag_.press(static_cast<float>(event->position().x()), 1));
  event->accept();
}

void TimelineChartItem::mouseDoubleClickEvent(QMouseEvent* event) {
  // The click count of 2 is what tells drag_ that this is a double click.
  apply(drag_.press(static_cast<float>(event->position().x()), 2));
  event->accept();
}

void TimelineChartItem::mouseMoveEvent(QMouseEvent* event) {
  apply(drag_.move(static_cast<float>(event->position().x())));
  event->accept();
}

void TimelineChartItem::mouseReleaseEvent(QMouseEvent* event) {
  setKeepMouseGrab(false);
  apply(drag_.release());
  event->accept();
}

void TimelineChartItem::wheelEvent(QWheelEvent* event) {
  // Qt's deltas are positive away from the user; the chart counts as a page
  // does, positive down and right. A wheel notch is three lines of 16 px.
  QPointF delta = event->pixelDelta();
  // Devices without pixel deltas report 120 units a notch. One notch away from the user gives 120
  // / 120 * 3 * 16 = 48 px, passed on below as -48.
  if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * 3 * 16;
  // On macOS, Qt reports Command as ControlModifier and Control as MetaModifier, so either key
  // zooms there.
  const bool zoom_key = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  const chart::Calls calls =
      drag_.wheel(static_cast<float>(event->position().x()), static_cast<float>(-delta.x()),
                  static_cast<float>(-delta.y()), zoom_key, event->phase() == Qt::ScrollEnd,
                  model_ ? model_->view().monotonic() : chart::Clock::now());
  apply(calls);
  // A wheel event the chart does not use stays unaccepted, so a parent item can scroll with it.
  event->setAccepted(calls.accepted);
}

bool TimelineChartItem::event(QEvent* event) {
  // Other events must go on to the base class, which calls the mouse, hover and wheel handlers
  // above.
  if (event->type() != QEvent::NativeGesture) return QQuickPaintedItem::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  const auto x = static_cast<float>(gesture->position().x());
  switch (gesture->gestureType()) {
    case Qt::ZoomNativeGesture: apply(drag_.pinch(x, gesture->value(), false)); break;
    // The end of the gesture is passed on with a zero value and the end flag set, so it brings no
    // further zoom of its own.
    case Qt::EndNativeGesture: apply(drag_.pinch(x, 0, true)); break;
    case Qt::BeginNativeGesture: break;
    default: return QQuickPaintedItem::event(event);
  }
  event->accept();
  return true;
}

ScrubberItem::ScrubberItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  setCursor(Qt::PointingHandCursor);
}

void ScrubberItem::set_model(TimelineModel* model) {
  if (model == model_) return;
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    connect(model_, &TimelineModel::changed, this, [this] { update(); });
    connect(model_, &QObject::destroyed, this, [this] { model_ = nullptr; });
  }
  emit modelChanged();
  update();
}

// The Scrubber belongs to the model's view. The pointer is null without a model and is fetched
// anew for each use, not stored.
scrub::Scrubber* ScrubberItem::strip() const { return model_ ? &model_->view().scrubber() : nullptr; }

void ScrubberItem::paint(QPainter* p) {
  scrub::Scrubber* s = strip();
  if (!s) return;
  const theme::Theme& theme = model_->theme();
  const scrub::Colours c = scrub::colours(theme);
  const double w = width();
  const double h = height();
  // The bars stand on this line: in a strip 70 px high it is at 48, with the axis below.
  const double bars_bottom = h - kAxisHeight;
  s->set_bounds({0, 0, static_cast<float>(w), static_cast<float>(h)});
  p->setRenderHint(QPainter::Antialiasing);
  QPainterPath root;
  root.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
  p->setClipPath(root);

  p->save();
  // Intersecting keeps the rounded corners of the outer clip. The restore() after the bars drops
  // only this inner clip, so the labels can be drawn below.
  p->setClipRect(QRectF(0, 0, w, bars_bottom), Qt::IntersectClip);
  for (const scrub::Bar& bar : s->bars()) {
    const QRectF rect(bar.x * w + 0.5, bars_bottom - static_cast<double>(bar.height),
                      std::max(bar.width * w - 1, 0.0), static_cast<double>(bar.height));
    p->fillPath(top_rounded(rect, 1.5), colour(bar.inside ? c.inside : c.outside));
  }
  p->restore();

  p->setFont(font(10.5));
  // The labels need a current time even if the strip has none, so the view's clock stands in. The
  // line further down is drawn only for the strip's own time.
  const double now = s->now() ? static_cast<double>(*s->now()) : static_cast<double>(model_->view().now().ms);
  // A strip narrower than 300 px gets the ticks of one 300 px wide, though they are still placed
  // by its real width.
  for (const auto& tick : format::time_ticks(now, s->view_start(), s->view_end(), std::max(w, 300.0))) {
    const double f = s->fraction(static_cast<double>(tick.time_ms));
    if (f < 0 || f > 1) continue;
    p->fillRect(QRectF(f * w, bars_bottom, 1, 3), colour(theme.text.at(0.14f)));
    p->setPen(colour(theme.text_muted.at(0.8f)));
    tick_label(p, f * w, bars_bottom + 5, f, QString::fromStdString(tick.label));
  }

  if (s->now()) {
    const double f = s->fraction(static_cast<double>(*s->now()));
    if (f >= 0 && f <= 1) p->fillRect(QRectF(f * w, 0, 1, bars_bottom), colour(theme.text.at(0.22f)));
  }

  const auto [fs, fe] = s->selection_fractions();
  if (fe > fs) {
    // Even a very short selection stays visible: 0.001 of a 1000 px strip would be 1 px and is
    // drawn 2 px wide.
    const QRectF rect(fs * w, 0, std::max((fe - fs) * w, 2.0), h);
    p->setPen(QPen(colour(c.border), 1));
    p->setBrush(colour(c.fill));
    // The half-pixel inset puts the 1 px outline on whole pixels and inside the selection.
    p->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p->setPen(Qt::NoPen);
    p->setBrush(colour(c.grips));
    // The grips are 3 px wide and centred on the edges, so at the very end of the strip the outer
    // clip cuts off half of one.
    for (double edge : {rect.left(), rect.right()}) {
      p->drawRoundedRect(QRectF(edge - 1.5, h / 2 - 7, 3, 14), 1.5, 1.5);
    }
  }
}

// A running drag decides the cursor before the hover zone does, so it keeps its shape when the
// pointer strays from the grip.
void ScrubberItem::update_cursor() {
  scrub::Scrubber* s = strip();
  if (!s) return;
  switch (s->drag()) {
    case scrub::DragTarget::StartGrip:
    case scrub::DragTarget::EndGrip: setCursor(Qt::SizeHorCursor); return;
    case scrub::DragTarget::Body: setCursor(Qt::ClosedHandCursor); return;
    case scrub::DragTarget::None: break;
  }
  switch (s->zone()) {
    case scrub::Zone::StartGrip:
    case scrub::Zone::EndGrip: setCursor(Qt::SizeHorCursor); break;
    case scrub::Zone::Inside: setCursor(Qt::OpenHandCursor); break;
    case scrub::Zone::Outside: setCursor(Qt::PointingHandCursor); break;
  }
}

void ScrubberItem::mousePressEvent(QMouseEvent* event) {
  if (scrub::Scrubber* s = strip()) {
    setKeepMouseGrab(true);
    s->press(static_cast<float>(event->position().x()));
    update_cursor();
  }
  event->accept();
}

void ScrubberItem::mouseMoveEvent(QMouseEvent* event) {
  if (scrub::Scrubber* s = strip()) s->move(static_cast<float>(event->position().x()));
  event->accept();
}

void ScrubberItem::mouseReleaseEvent(QMouseEvent* event) {
  setKeepMouseGrab(false);
  if (scrub::Scrubber* s = strip()) {
    s->release();
    // The cursor is chosen anew once the drag has been released, without waiting for the next
    // hover event.
    update_cursor();
  }
  event->accept();
}

// Entering is handled as a move, so the zone and cursor are right from the first event.
void ScrubberItem::hoverEnterEvent(QHoverEvent* event) { hoverMoveEvent(event); }

void ScrubberItem::hoverMoveEvent(QHoverEvent* event) {
  if (scrub::Scrubber* s = strip()) {
    s->hover(static_cast<float>(event->position().x()));
    update_cursor();
  }
}

}  // namespace Sorvanel
