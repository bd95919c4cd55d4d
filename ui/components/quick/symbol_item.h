// A vector symbol drawn into the top-left square of its bounds (the smaller
// of its width and height), in one colour. Lives on the UI thread; paints
// on the render thread's request through the painted item.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace Sorvanel::components {

class SymbolItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VectorSymbol)
  Q_PROPERTY(int kind READ kind WRITE set_kind NOTIFY changed)
  Q_PROPERTY(int variant READ variant WRITE set_variant NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)

 public:
  explicit SymbolItem(QQuickItem* parent = nullptr);

  int kind() const { return kind_; }
  void set_kind(int kind);
  int variant() const { return variant_; }
  void set_variant(int variant);
  QColor color() const { return color_; }
  void set_color(const QColor& color);

  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  int kind_ = 0;
  int variant_ = 0;
  QColor color_ = Qt::black;
};

// Paints a symbol into `side` x `side` at `origin`; shared with the
// painters of other items that draw symbols.
void paint_symbol(QPainter& painter, QPointF origin, qreal side, int kind, int variant, const QColor& color);

}  // namespace Sorvanel::components
