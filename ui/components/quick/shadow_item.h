// The blurred shadow of a rounded box, drawn over only the parts of the
// item it can change (canvas::shadow_parts): a shadow under a large card
// leaves the card's inside alone instead of shading every pixel of it on
// every frame. A shadow large enough is drawn from a small picture of its
// amounts worked out once (canvas::shadow_patches), which costs far less a
// pixel than the shadow shader's sums, when its box lies on whole pixels
// as it is painted; a smaller one, or one between pixels, runs the shader.
// A box that moves by a fraction of a pixel afterwards, with nothing else
// of the shadow changing, keeps its picture until it is painted again. Lives
// on the UI thread; its node is made and updated on the render thread's
// request.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "ui/components/canvas.h"

namespace Sorvanel::components {

class ShadowItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)
  // The box casting the shadow, in the item.
  Q_PROPERTY(QRectF box READ box WRITE set_box NOTIFY changed)
  Q_PROPERTY(qreal radius READ radius WRITE set_radius NOTIFY changed)
  Q_PROPERTY(QPointF offset READ offset WRITE set_offset NOTIFY changed)
  Q_PROPERTY(qreal sigma READ sigma WRITE set_sigma NOTIFY changed)
  Q_PROPERTY(qreal spread READ spread WRITE set_spread NOTIFY changed)
  Q_PROPERTY(bool inset READ inset WRITE set_inset NOTIFY changed)

 public:
  explicit ShadowItem(QQuickItem* parent = nullptr);

  QColor color() const { return color_; }
  void set_color(const QColor& color);
  QRectF box() const { return box_; }
  void set_box(const QRectF& box);
  qreal radius() const { return radius_; }
  void set_radius(qreal radius);
  QPointF offset() const { return offset_; }
  void set_offset(const QPointF& offset);
  qreal sigma() const { return sigma_; }
  void set_sigma(qreal sigma);
  qreal spread() const { return spread_; }
  void set_spread(qreal spread);
  bool inset() const { return inset_; }
  void set_inset(bool inset);

 signals:
  void changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  template <typename T>
  void set(T& field, const T& value);

  // What the picture of the amounts depends on: the shadow without its
  // item's size.
  struct PatchKey {
    float box_x = -1;
    float box_y = -1;
    float radius = 0;
    float offset_x = 0;
    float offset_y = 0;
    float sigma = 0;
    float spread = 0;
    bool inset = false;
    friend bool operator==(const PatchKey&, const PatchKey&) = default;
  };

  QColor color_ = Qt::transparent;
  QRectF box_;
  qreal radius_ = 0;
  QPointF offset_;
  qreal sigma_ = 0;
  qreal spread_ = 0;
  bool inset_ = false;

  // Read and written on the render thread, while the UI thread waits.
  PatchKey patches_key_;
  std::optional<canvas::ShadowPatches> patches_;
  QSizeF patches_misfit_;  // the size the picture was last found not to fit
  bool patches_changed_ = false;
};

}  // namespace Sorvanel::components
