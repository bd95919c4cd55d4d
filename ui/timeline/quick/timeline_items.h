// The two drawn parts of the timeline page: the stacked chart with its grid,
// value labels, time axis and "Now" line, and the overview strip with its
// bars, axis and selection. Both paint the model's view as it is this frame
// and turn pointer input into the view's gestures; the chart's hover card is
// QML over the chart, fed by the card properties. UI thread only.
#pragma once

#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ui/timeline/quick/timeline_model.h"
#include "ui/timeline/stacked_chart.h"

namespace Sorvanel {

class TimelineChartItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Sorvanel::TimelineModel* model READ model WRITE set_model NOTIFY modelChanged)
  // The plot's height; the axis row of 22 px is below it.
  Q_PROPERTY(double plotHeight READ plot_height WRITE set_plot_height NOTIFY modelChanged)
  Q_PROPERTY(bool cardVisible READ card_visible NOTIFY cardChanged)
  // The hovered bucket's centre as a fraction of the width.
  Q_PROPERTY(double cardAt READ card_at NOTIFY cardChanged)
  Q_PROPERTY(QString cardTitle READ card_title NOTIFY cardChanged)
  Q_PROPERTY(QString cardHeadline READ card_headline NOTIFY cardChanged)
  Q_PROPERTY(QVariantList cardRows READ card_rows NOTIFY cardChanged)

 public:
  explicit TimelineChartItem(QQuickItem* parent = nullptr);

  TimelineModel* model() const { return model_; }
  void set_model(TimelineModel* model);
  double plot_height() const { return plot_height_; }
  void set_plot_height(double height);
  bool card_visible() const { return card_bucket_.has_value(); }
  double card_at() const { return card_at_; }
  QString card_title() const { return card_title_; }
  QString card_headline() const { return card_headline_; }
  QVariantList card_rows() const { return card_rows_; }

  void paint(QPainter* painter) override;

 signals:
  void modelChanged();
  void cardChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // A trackpad pinch arrives as native zoom gestures.
  bool event(QEvent* event) override;

 private:
  components::stacked_chart::ChartInput input() const;
  void apply(const components::stacked_chart::Calls& calls);
  void hover_at(double x);
  void update_card();
  void update_cursor();

  TimelineModel* model_ = nullptr;
  double plot_height_ = 240;
  components::stacked_chart::Hover hover_;
  components::stacked_chart::Drag drag_;
  QTimer hover_timer_;
  std::optional<std::size_t> card_bucket_;
  double card_at_ = 0;
  QString card_title_;
  QString card_headline_;
  QVariantList card_rows_;
};

class ScrubberItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Sorvanel::TimelineModel* model READ model WRITE set_model NOTIFY modelChanged)

 public:
  explicit ScrubberItem(QQuickItem* parent = nullptr);

  TimelineModel* model() const { return model_; }
  void set_model(TimelineModel* model);

  void paint(QPainter* painter) override;

 signals:
  void modelChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;

 private:
  components::scrubber::Scrubber* strip() const;
  void update_cursor();

  TimelineModel* model_ = nullptr;
};

}  // namespace Sorvanel
