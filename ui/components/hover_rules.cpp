/*
 * Installs partial styles on an element and works out which of them apply at a given moment. The
 * setters build a Style holding just the properties they change, store it in the element's hover,
 * pressed or group-hover slot, and return the same element so that calls can be nested. resolve
 * then copies the base and lays the stored refinements over the copy as the pointer state allows,
 * leaving the element itself unchanged.
 */
#include "ui/components/hover_rules.h"

#include <utility>

#include "ui/components/tint.h"

namespace Sorvanel::components {

namespace {

// An unset property leaves the one beneath it alone, so a refinement with just a text colour keeps
// the background already there.
void lay_over(Style& style, const Style& refinement) {
  if (refinement.background) style.background = refinement.background;
  if (refinement.text) style.text = refinement.text;
  if (refinement.opacity) style.opacity = refinement.opacity;
}

// The whole slot is replaced, not merged: hover_tint followed by hover_text_primary leaves the
// text colour without the tint.
Interactive& on_hover(Interactive& e, Style s) {
  e.hover = std::move(s);
  return e;
}

Interactive& on_press(Interactive& e, Style s) {
  e.pressed = std::move(s);
  return e;
}

theme::Hsla sidebar_hover(const theme::Theme& t) { return t.dark ? t.hover : at_factor(t.frost, 0.3); }

}  // namespace

Style resolve(const Interactive& element, const PointerState& pointer) {
  Style style = element.base;
  // Later layers win property by property, so hover overrides group hover. The pressed style stays
  // outside this check and still shows during a drag.
  if (!pointer.dragging) {
    if (element.group_hover && pointer.group_hovered) lay_over(style, *element.group_hover);
    if (element.hover && pointer.over) lay_over(style, *element.hover);
  }
  if (element.pressed && pointer.pressed) lay_over(style, *element.pressed);
  return style;
}

Interactive& hover_tint(Interactive& e, const theme::Theme& t) { return on_hover(e, Style::with(t.hover)); }
Interactive& hover_background(Interactive& e, const theme::Hsla& c) { return on_hover(e, Style::with(c)); }
Interactive& hover_text_color(Interactive& e, const theme::Hsla& c) { return on_hover(e, Style::with(std::nullopt, c)); }
Interactive& hover_text_primary(Interactive& e, const theme::Theme& t) { return on_hover(e, Style::with(std::nullopt, t.text)); }
Interactive& hover_text_and_tint(Interactive& e, const theme::Theme& t) {
  return on_hover(e, Style::with(t.hover, t.text));
}
Interactive& hover_text_and_background(Interactive& e, const theme::Hsla& text, const theme::Hsla& background) {
  return on_hover(e, Style::with(background, text));
}
Interactive& hover_white_background(Interactive& e) { return on_hover(e, Style::with(theme::Hsla{0, 0, 1, 1})); }
Interactive& hover_text_faded(Interactive& e, const theme::Hsla& c) { return on_hover(e, Style::with(std::nullopt, at_factor(c, 0.7))); }
Interactive& hover_tint_style(Interactive& e, const theme::Hsla& c) {
  return on_hover(e, Style::with(at_factor(c, 0.045)));
}
Interactive& hover_sidebar_item(Interactive& e, const theme::Theme& t) {
  return on_hover(e, Style::with(sidebar_hover(t)));
}
// Opacity 1 also brings a row whose base is dimmed, say to 0.6, to full strength under the
// pointer.
Interactive& hover_sidebar_row(Interactive& e, const theme::Theme& t) {
  return on_hover(e, Style::with(sidebar_hover(t), std::nullopt, 1.0f));
}

Interactive& active_tint(Interactive& e, const theme::Theme& t) { return on_press(e, Style::with(t.pressed)); }
Interactive& active_background(Interactive& e, const theme::Hsla& c) { return on_press(e, Style::with(c)); }
Interactive& active_light_grey(Interactive& e) { return on_press(e, Style::with(theme::Hsla{0, 0, 0.78f, 1})); }
Interactive& active_text_faded(Interactive& e, const theme::Hsla& c) {
  return on_press(e, Style::with(std::nullopt, at_factor(c, 0.5)));
}
Interactive& active_sidebar_item(Interactive& e, const theme::Theme& t) {
  return on_press(e, Style::with(t.dark ? t.pressed : at_factor(t.frost, 0.5)));
}
Interactive& active_dim(Interactive& e) { return on_press(e, Style::with(std::nullopt, std::nullopt, 0.6f)); }

Interactive& group_hover_show(Interactive& e, std::string group) {
  e.group = std::move(group);
  e.group_hover = Style::with(std::nullopt, std::nullopt, 1.0f);
  return e;
}

}  // namespace Sorvanel::components
