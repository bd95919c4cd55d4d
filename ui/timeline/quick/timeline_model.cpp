/*
 * Couples the timeline view to Qt: it turns the view's redraw requests into timed frames and the
 * view's state into values QML can bind to. A request from the view or from a theme or width
 * setter goes through redraw(), which starts the timer; a tick runs frame(), which advances the
 * view, rebuilds the program rows and announces the change. The timer stops once the view reports
 * nothing more to ease. The invokable operations go straight to the view and request no frame
 * themselves, so a repaint after them relies on the view calling on_redraw.
 */
#include "ui/timeline/quick/timeline_model.h"

#include <QColor>

#include "core/query/identities.h"
#include "ui/components/monogram.h"

namespace Sorvanel {

namespace {

QColor to_colour(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

}  // namespace

TimelineModel::TimelineModel(std::shared_ptr<views::timeline::TimelineView> view, QObject* parent)
    : QObject(parent), view_(std::move(view)), view_raw_(view_.get()) {
  theme_ = theme::installed();
  // One frame per display refresh while something eases; a redraw asks for
  // one more.
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &TimelineModel::frame);
  view_raw_->on_redraw = [this] { redraw(); };
  redraw();
}

// An active timer is left alone because start() would restart its interval: requests arriving
// faster than 16 ms would then keep pushing the next frame back.
void TimelineModel::redraw() {
  if (!frames_.isActive()) frames_.start();
}

// The view advances first, so that the rows and the values read on changed() belong to the new
// frame. The last frame, which stops the timer, is still announced.
void TimelineModel::frame() {
  const bool again = view_raw_->frame({static_cast<float>(window_width_), static_cast<float>(sidebar_width_),
                                        view_raw_->app_state().reduce_motion()});
  if (!again) frames_.stop();
  rebuild_apps();
  emit changed();
}

void TimelineModel::rebuild_apps() {
  QVariantList rows;
  const auto& identities = view_raw_->app_state().identities();
  for (const auto& row : view_raw_->app_rows(theme_)) {
    QVariantMap map;
    map["label"] = QString::fromStdString(row.label);
    map["color"] = to_colour(row.color);
    map["total"] = QString::fromStdString(row.total);
    map["share"] = row.share;
    map["visible"] = row.visible;
    map["tooltip"] = QString::fromStdString(row.tooltip);
    map["iconKind"] = 2;  // no icon: the symbol badge
    if (row.group) {
      if (const auto found = identities.find(*row.group); found != identities.end()) {
        const state::AppIcon icon = view_raw_->app_state().app_icon(found->second);
        map["iconKind"] = static_cast<int>(icon.kind);
        map["known"] = true;
        map["apple"] = found->second.is_apple_system();
        // A second colour beside "color": this one is for the monogram and depends on the dark
        // flag, while "color" is the row's own.
        map["colour"] = to_colour(components::monogram_colour(row.label, theme_.dark));
        if (icon.image) {
          map["picture"] = QByteArray(reinterpret_cast<const char*>(icon.image->data()),
                                      static_cast<qsizetype>(icon.image->size()));
        }
      }
    }
    rows.push_back(map);
  }
  // Frames run many times a second while something eases; comparing first keeps QML from
  // rebuilding its row list when nothing in it differs.
  if (rows == apps_) return;
  apps_ = std::move(rows);
  emit appsChanged();
}

// QML indices are one below the enum's values: value 1 is index 0, and -1 means no preset is
// chosen. setWindow() adds the one back.
int TimelineModel::window_index() const {
  const auto& window = view_raw_->time_window();
  return window ? static_cast<int>(*window) - 1 : -1;
}

QString TimelineModel::bucket_text() const {
  const auto& data = view_raw_->data();
  return data ? QString::fromStdString(views::timeline::bucket_size_text(data->bucket_width())) : QString();
}

int TimelineModel::metric_symbol() const {
  switch (view_raw_->metric()) {
    case views::timeline::Metric::Download: return 14;
    case views::timeline::Metric::Upload: return 15;
    case views::timeline::Metric::Connections: return 6;
    case views::timeline::Metric::Total: break;
  }
  return -1;
}

void TimelineModel::set_dark(bool dark) {
  if (dark == theme_.dark) return;
  theme_ = dark ? theme::Theme::dark_palette() : theme::Theme::light();
  redraw();
}

void TimelineModel::set_window_width(double width) {
  if (width == window_width_) return;
  window_width_ = width;
  redraw();
}

void TimelineModel::set_sidebar_width(double width) {
  if (width == sidebar_width_) return;
  sidebar_width_ = width;
  redraw();
}

void TimelineModel::setWindow(int index) {
  if (index < 0 || index > 4) return;
  view_raw_->set_window(static_cast<state::TimeWindow>(index + 1));
}

void TimelineModel::setMetric(int index) {
  if (index < 0 || index > 3) return;
  view_raw_->set_metric(static_cast<views::timeline::Metric>(index));
}

void TimelineModel::toggleApp(int index, bool exclusive) {
  // A negative index must stop here, as the cast to std::size_t would turn it into a huge row
  // number.
  if (index < 0) return;
  view_raw_->toggle_app(static_cast<std::size_t>(index), exclusive);
}

void TimelineModel::setAllApps(bool hidden) { view_raw_->set_all_apps(hidden); }

}  // namespace Sorvanel
