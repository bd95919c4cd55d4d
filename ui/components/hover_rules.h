// The interaction styles of the window app's elements: partial styles laid
// over an element's own while it is hovered, pressed or its group hovered,
// and the rules for which of them are in force.
#pragma once

#include <optional>
#include <string>

#include "ui/theme/theme.h"

namespace Sorvanel::components {

// The properties an interaction style may set.
struct Style {
  std::optional<theme::Hsla> background;
  std::optional<theme::Hsla> text;
  std::optional<float> opacity;
  friend bool operator==(const Style&, const Style&) = default;

  static Style with(std::optional<theme::Hsla> background, std::optional<theme::Hsla> text = std::nullopt,
                    std::optional<float> opacity = std::nullopt) {
    Style s;
    s.background = background;
    s.text = text;
    s.opacity = opacity;
    return s;
  }
};

// An element's own style and its refinements; at most one of each kind,
// installing another of the same kind replaces it.
struct Interactive {
  Style base;
  std::optional<Style> hover;
  std::optional<Style> pressed;
  std::optional<Style> group_hover;
  std::string group;  // the group whose hover shows `group_hover`
};

// Where the pointer and the button are.
struct PointerState {
  bool over = false;           // over the element's hit area
  bool pressed = false;        // pressed inside the element and not yet released
  bool group_hovered = false;  // over an element of the element's group
  bool dragging = false;       // an element drag is in progress
};

// Follows a mouse button: pressed from a press inside the element until the
// release, wherever the pointer is then.
class PressTracker {
 public:
  void press(bool inside) { pressed_ = pressed_ || inside; }
  void release() { pressed_ = false; }
  bool pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
};

// The style in force: the base, then the group-hover and hover refinements
// (never while an element is dragged), then the pressed one on top.
Style resolve(const Interactive& element, const PointerState& pointer);

// Hover refinements.
Interactive& hover_tint(Interactive& e, const theme::Theme& t);
Interactive& hover_background(Interactive& e, const theme::Hsla& colour);
Interactive& hover_text_color(Interactive& e, const theme::Hsla& colour);
Interactive& hover_text_primary(Interactive& e, const theme::Theme& t);
Interactive& hover_text_and_tint(Interactive& e, const theme::Theme& t);
Interactive& hover_text_and_background(Interactive& e, const theme::Hsla& text, const theme::Hsla& background);
Interactive& hover_white_background(Interactive& e);
Interactive& hover_text_faded(Interactive& e, const theme::Hsla& colour);
Interactive& hover_tint_style(Interactive& e, const theme::Hsla& colour);
Interactive& hover_sidebar_item(Interactive& e, const theme::Theme& t);
Interactive& hover_sidebar_row(Interactive& e, const theme::Theme& t);

// Pressed refinements.
Interactive& active_tint(Interactive& e, const theme::Theme& t);
Interactive& active_background(Interactive& e, const theme::Hsla& colour);
Interactive& active_light_grey(Interactive& e);
Interactive& active_text_faded(Interactive& e, const theme::Hsla& colour);
Interactive& active_sidebar_item(Interactive& e, const theme::Theme& t);
Interactive& active_dim(Interactive& e);

// Group-hover refinement: fully opaque while the group is hovered.
Interactive& group_hover_show(Interactive& e, std::string group);

}  // namespace Sorvanel::components
