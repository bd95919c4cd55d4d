// Letting clicks outside a window's card reach the windows behind it. The
// card is centred horizontally in the window; the window takes mouse events
// only over the card and a margin of 6 points around it.
#pragma once

#include <span>

class QWindow;

namespace sorvanel_fire::passthrough {

inline constexpr double kMargin = 6;

// A rectangle in points, edges included.
struct Area {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  bool contains(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }

  friend bool operator==(const Area&, const Area&) = default;
};

// Where the window takes mouse events, in the window's coordinates: the card
// (its width, top and height, centred in a window `window_width` wide)
// enlarged by the margin on every side.
Area card_area(double window_width, double card_width, double card_top, double card_height);

// Makes `window` take mouse events only over the card area and the `extra`
// areas (in the window's points, such as an open menu), through the
// window's input region, so that clicks elsewhere fall through to the
// windows behind. While the X server has a mouse button held, by this
// application or any other, nothing changes; the region is only written
// when it differs from the one in force. True when it wrote the region.
// Does nothing on a window that has no native X11 window.
bool follow_pointer(QWindow* window, float card_width, float card_top, float card_height,
                    std::span<const Area> extra = {});

}  // namespace sorvanel_fire::passthrough
