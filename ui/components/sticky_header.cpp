/*
 * Derives the header's look from the scroll position. `collapse` turns the offset into whole
 * pixels c, and `header_values` turns c and the sidebar's fold into sizes, offsets and opacities.
 * Nothing is stored, so equal arguments give equal headers.
 */
#include "ui/components/sticky_header.h"

#include <algorithm>
#include <cmath>

namespace Sorvanel::components::sticky_page {

double collapse(double offset, double max_offset) {
  const double reach = std::max(max_offset, 0.0);
  return std::round(std::min(std::clamp(offset, 0.0, reach), kMaxCollapse));
}

// The 24 steps over 48 px make the progress change every 2 px at most: c = 10 gives 5/24.
double progress(double c) { return std::round(std::min(c / 48, 1.0) * 24) / 24; }

double header_space(double fold) { return 100 + 16 * fold; }

bool needs_redraw(double before, double after, double fold) {
  // With the sidebar folded, values follow c pixel by pixel; otherwise only the progress matters,
  // so a scroll from 60 to 90 changes nothing.
  if (fold > 0) return before != after;
  return progress(before) != progress(after);
}

TitleBlock title_block(double x) {
  return {
      .gap = 14 - 4 * x,
      .icon_size = std::round(48 - 20 * x),
      .title_size = std::round(24 - 9 * x),
      .line_height = std::round(26 - 6 * x),
      .subtitle_margin_top = 1 - x,
      .subtitle_margin_bottom = 5 * (1 - x),
      .subtitle_height = 16 * (1 - x),
      .subtitle_opacity = std::max(1 - 1.6 * x, 0.0),
  };
}

BarLook bar_look(double background_factor, double line_factor, bool dark) {
  return {
      .background_alpha = background_factor * 0.96,
      .line_alpha = line_factor,
      .shadow_alpha = line_factor * (dark ? 0.4 : 0.1),
  };
}

HeaderValues header_values(double c, double fold, bool dark, bool has_trailing) {
  // Zeroes every field, so those that belong only to the other sidebar state read as 0.
  HeaderValues v{};
  v.c = c;
  v.folded = fold > 0;
  if (!v.folded) {
    v.p = progress(c);
    v.title = title_block(v.p);
    v.gap = 14 - 4 * v.p;
    v.padding_top = 28 - 18 * v.p;
    v.padding_bottom = 10 * v.p;
    v.padding_left = 32;
    v.trailing_height = std::round(48 - 20 * v.p);
    v.look = bar_look(v.p, v.p, dark);
    v.large_opacity = 1;
    v.accessory_on_large = true;
    return v;
  }
  const double s = std::clamp(c / 12, 0.0, 1.0);
  // The compact title fades in from c = 48 to 112, the cap of `collapse`; with a lower cap it
  // would never become fully opaque.
  const double q = std::clamp((c - 48) / 64, 0.0, 1.0);
  const double top = 16 * fold + 28;
  v.p = 1;
  v.title = title_block(0);
  v.gap = 10;
  v.padding_left = 92 * fold + 32;
  v.large_opacity = 1 - std::clamp(c / 80, 0.0, 1.0);
  v.large_top = top - c;
  v.large_right = has_trailing ? 260 : 32;
  v.compact_opacity = q;
  v.compact_shift = -12 * (1 - q);
  v.bar_height = 48;
  v.trailing_offset = std::max(top - c, 0.0);
  v.accessory_on_large = c < 48;
  v.look = bar_look(s, q, dark);
  return v;
}

}  // namespace Sorvanel::components::sticky_page
