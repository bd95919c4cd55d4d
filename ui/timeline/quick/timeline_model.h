// The timeline page as its QML sees it: the view's texts, tabs and program
// rows as properties, its controls as invokable operations, and the frame
// loop that eases the shown range, the strip and the scale. The chart and
// the strip draw the view directly (timeline_items.h). UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "ui/timeline/view.h"

namespace Sorvanel {

class TimelineModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the page registry")
  Q_PROPERTY(bool hasData READ has_data NOTIFY changed)
  Q_PROPERTY(int windowIndex READ window_index NOTIFY changed)
  Q_PROPERTY(int metricIndex READ metric_index NOTIFY changed)
  Q_PROPERTY(QString bucketText READ bucket_text NOTIFY changed)
  Q_PROPERTY(bool selectionActive READ selection_active NOTIFY changed)
  Q_PROPERTY(int columns READ columns NOTIFY changed)
  Q_PROPERTY(int metricSymbol READ metric_symbol NOTIFY changed)
  Q_PROPERTY(QVariantList apps READ apps NOTIFY appsChanged)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY changed)
  Q_PROPERTY(double windowWidth READ window_width WRITE set_window_width NOTIFY changed)
  Q_PROPERTY(double sidebarWidth READ sidebar_width WRITE set_sidebar_width NOTIFY changed)

 public:
  TimelineModel(std::shared_ptr<views::timeline::TimelineView> view, QObject* parent = nullptr);

  views::timeline::TimelineView& view() { return *view_raw_; }
  const theme::Theme& theme() const { return theme_; }

  bool has_data() const { return view_->data() != nullptr; }
  int window_index() const;
  int metric_index() const { return static_cast<int>(view_->metric()); }
  QString bucket_text() const;
  bool selection_active() const { return view_->selection().active(); }
  int columns() const { return view_->app_columns(); }
  // The symbol before a row's total: download, upload, connections; -1 for Total.
  int metric_symbol() const;
  QVariantList apps() const { return apps_; }
  bool dark() const { return theme_.dark; }
  void set_dark(bool dark);
  double window_width() const { return window_width_; }
  void set_window_width(double width);
  double sidebar_width() const { return sidebar_width_; }
  void set_sidebar_width(double width);

  Q_INVOKABLE void setWindow(int index);
  Q_INVOKABLE void setMetric(int index);
  Q_INVOKABLE void toggleApp(int index, bool exclusive);
  Q_INVOKABLE void setAllApps(bool hidden);

  // Runs one frame of the page now (the loop runs them while something eases).
  void frame();

 signals:
  // Something the page draws changed; the chart and strip repaint.
  void changed();
  void appsChanged();

 private:
  void redraw();
  void rebuild_apps();

  std::shared_ptr<views::timeline::TimelineView> view_;
  views::timeline::TimelineView* view_raw_;
  theme::Theme theme_ = theme::Theme::light();
  QTimer frames_;
  QVariantList apps_;
  double window_width_ = 1120;
  double sidebar_width_ = 212;
};

}  // namespace Sorvanel
