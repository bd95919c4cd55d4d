// The values of the sticky page header at a scroll position: how far it has
// collapsed, the title block at a progress, and the bar with the sidebar
// shown or folded away.
#pragma once

namespace Sorvanel::components::sticky_page {

inline constexpr double kMaxCollapse = 112;

// The scroll distance clamped to 0..max offset (a negative maximum counts as
// 0), capped at 112 and rounded to a whole pixel, halves away from zero.
double collapse(double offset, double max_offset);
// min(c / 48, 1) in steps of 1/24.
double progress(double c);
// Height of the space that reserves room for the expanded header.
double header_space(double fold);
// Whether a scroll from collapse `before` to `after` changes the header.
bool needs_redraw(double before, double after, double fold);

// The title row at progress x (0 expanded, 1 compact).
struct TitleBlock {
  double gap;
  double icon_size;
  double title_size;
  double line_height;
  double subtitle_margin_top;
  double subtitle_margin_bottom;
  double subtitle_height;
  double subtitle_opacity;
};
TitleBlock title_block(double x);

struct BarLook {
  double background_alpha;  // factor of Theme background's alpha
  double line_alpha;        // factor of Theme border's alpha
  double shadow_alpha;      // of the black layer (0, 4) blur 12
};
BarLook bar_look(double background_factor, double line_factor, bool dark);

// Everything the bar draws at collapse c and fold u.
struct HeaderValues {
  bool folded;
  double c;
  BarLook look;
  // Sidebar shown.
  double p;
  TitleBlock title;
  double gap;
  double padding_top;
  double padding_bottom;
  double padding_left;
  double trailing_height;
  // Sidebar folded.
  double large_opacity;      // P; the large title is drawn while it is above 0
  double large_top;          // t - c
  double large_right;        // 260 with trailing controls, else 32
  double compact_opacity;    // Q; the compact title is drawn while it is above 0
  double compact_shift;      // -12 (1 - Q)
  double bar_height;         // 48 when folded
  double trailing_offset;    // max(t - c, 0)
  bool accessory_on_large;   // c < 48
};
HeaderValues header_values(double c, double fold, bool dark, bool has_trailing);

}  // namespace Sorvanel::components::sticky_page
