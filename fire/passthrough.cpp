#include "fire/passthrough.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

#include <cmath>

#include "fire/x11.h"

namespace sorvanel_fire::passthrough {

namespace {

constexpr char kRegionProperty[] = "_sorvanel_input_region";

}  // namespace

Area card_area(double window_width, double card_width, double card_top, double card_height) {
  const double left = (window_width - card_width) / 2;
  return Area{.left = left - kMargin,
              .top = card_top - kMargin,
              .right = left + card_width + kMargin,
              .bottom = card_top + card_height + kMargin};
}

void follow_pointer(QWindow* window, float card_width, float card_top, float card_height) {
  if (!window || !window->handle()) return;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
  const Area area = card_area(window->width(), card_width, card_top, card_height);
  // Every device pixel whose position lies in the area, edges included.
  const double ratio = window->devicePixelRatio();
  const int left = static_cast<int>(std::ceil(area.left * ratio));
  const int top = static_cast<int>(std::ceil(area.top * ratio));
  const int right = static_cast<int>(std::floor(area.right * ratio));
  const int bottom = static_cast<int>(std::floor(area.bottom * ratio));
  const QRect region(QPoint(left, top), QPoint(right, bottom));
  if (window->property(kRegionProperty).toRect() == region) return;
  if (x11::set_input_region(window, region)) window->setProperty(kRegionProperty, region);
}

}  // namespace sorvanel_fire::passthrough
