#include "fire/passthrough.h"

#include <QVariant>
#include <QWindow>

#include <cmath>
#include <vector>

#include "fire/x11.h"

namespace sorvanel_fire::passthrough {

namespace {

constexpr char kRegionProperty[] = "_sorvanel_input_region";

// Every device pixel whose position lies in the area, edges included.
QRect device_pixels(const Area& area, double ratio) {
  const int left = static_cast<int>(std::ceil(area.left * ratio));
  const int top = static_cast<int>(std::ceil(area.top * ratio));
  const int right = static_cast<int>(std::floor(area.right * ratio));
  const int bottom = static_cast<int>(std::floor(area.bottom * ratio));
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

Area card_area(double window_width, double card_width, double card_top, double card_height) {
  const double left = (window_width - card_width) / 2;
  return Area{.left = left - kMargin,
              .top = card_top - kMargin,
              .right = left + card_width + kMargin,
              .bottom = card_top + card_height + kMargin};
}

bool follow_pointer(QWindow* window, float card_width, float card_top, float card_height, std::span<const Area> extra) {
  if (!window || !window->handle()) return false;
  // A drag or a click in progress keeps the region; the server knows of
  // buttons held over other windows and of the releases our application
  // never sees, such as the end of a window move.
  const auto held = x11::pointer_buttons_held();
  if (!held || *held) return false;
  std::vector<QRect> region;
  region.push_back(device_pixels(card_area(window->width(), static_cast<double>(card_width),
                                           static_cast<double>(card_top), static_cast<double>(card_height)),
                                 window->devicePixelRatio()));
  for (const Area& area : extra) region.push_back(device_pixels(area, window->devicePixelRatio()));
  QVariantList stored;
  for (const QRect& rect : region) stored.push_back(rect);
  if (window->property(kRegionProperty).toList() == stored) return false;
  if (!x11::set_input_region(window, region)) return false;
  window->setProperty(kRegionProperty, stored);
  return true;
}

}  // namespace sorvanel_fire::passthrough
