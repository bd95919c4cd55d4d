/*
 * Keeps the trail of visited pages and computes the colours and geometry drawn around it. The last
 * element of the back list is the current visit: `sync` appends to that list or refreshes its
 * window, while `navigate` moves entries between the two lists and then restores the new last one
 * into the state. A `sync` after `navigate` records nothing new as long as the state still shows
 * the restored page, so the forward list survives. The sidebar, pointer and stage functions depend
 * on their arguments alone.
 */
#include "ui/views/root.h"

#include <algorithm>

namespace Sorvanel::views::root {

void History::push(Entry entry) {
  // Numbers start at 1, which leaves 0 free to mean that there is no visit. The count rises even
  // when a limit of 0 stores nothing.
  entry.visit = ++visits;
  forward.clear();
  if (limit == 0) return;
  back.push_back(std::move(entry));
  if (back.size() > limit) back.erase(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(back.size() - limit));
}

std::uint8_t statistics_code(const state::Page& page, std::uint8_t rules_tab) {
  return static_cast<std::uint8_t>(state::analytics_page(page, rules_tab));
}

std::uint8_t PageView::update(const state::Page& next, std::uint8_t rules_tab) {
  const std::uint8_t next_code = statistics_code(next, rules_tab);
  // The code is compared as well as the page, because a new `rules_tab` can change the code while
  // the page stays equal.
  if (page && *page == next && code == next_code) return 255;
  page = next;
  code = next_code;
  return next_code;
}

bool Navigator::sync(const state::AppState& state) {
  if (history_.back.empty() || !(history_.back.back().page == state.page())) {
    history_.push({state.page(), state.window()});
    return true;
  }
  history_.back.back().window = state.window();
  return false;
}

const Entry* Navigator::neighbour(bool forward) const {
  if (forward) return history_.forward.empty() ? nullptr : &history_.forward.back();
  return history_.back.size() < 2 ? nullptr : &history_.back[history_.back.size() - 2];
}

bool Navigator::navigate(state::AppState& state, bool forward) {
  if (forward) {
    if (!can_go_forward()) return false;
    // The entry keeps its visit number as it moves, so state filed under that number is found
    // again.
    history_.back.push_back(std::move(history_.forward.back()));
    history_.forward.pop_back();
    if (history_.back.size() > history_.limit) history_.back.erase(history_.back.begin());
  } else {
    if (!can_go_back()) return false;
    history_.forward.push_back(std::move(history_.back.back()));
    history_.back.pop_back();
  }
  const Entry entry = history_.back.back();
  state.restore(entry.page, entry.window);
  return true;
}

std::optional<AppChip> app_chip(const state::AppState& state, bool dark, const std::string& key) {
  const auto found = state.identities().find(sorvanel_core::query::AppGroup{key});
  if (found == state.identities().end()) return std::nullopt;
  const auto& identity = found->second;
  std::string name = sorvanel_core::event::AppKey{identity.team_id, identity.signing_id, identity.path}.display_name();
  theme::Hsla colour = chip_colour(name, dark);
  return AppChip{std::move(name), colour, identity};
}

theme::Hsla chip_colour(std::string_view name, bool dark) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  const float hue = name.empty() ? 61.0f / 360 : static_cast<float>(hash % 360) / 360;
  return dark ? theme::Hsla{hue, 0.62f, 0.64f, 1} : theme::Hsla{hue, 0.66f, 0.49f, 1};
}

bool is_data_page(state::Page::Kind kind) {
  using Kind = state::Page::Kind;
  return kind != Kind::Timeline && kind != Kind::Firewall && kind != Kind::Settings;
}

SidebarPlacement sidebar_placement(float f, float r) {
  SidebarPlacement p;
  const float k = r > 0 ? f : 0;
  // With f = 1, r = 0.5 the card is half in: u = 0.5, left = 6 - 106 = -100, opacity 1. With f =
  // 0.5, r = 0 the docked bar is at -106 and half faded.
  const float u = std::max(1 - f, r);
  p.visible = u > 0;
  p.top = 6 * k;
  p.bottom = 6 * k;
  p.left = 6 * k - 212 * (1 - u);
  p.opacity = k == 0 ? u : 1;
  p.card = k;
  p.blocks_input = k > 0;
  p.popover_shadow = k == 1;
  return p;
}

theme::Hsla overlay_background(bool dark, float card) {
  const theme::Hsla colour = dark ? theme::Hsla{0.07f, 0.03f, 0.14f, 1} : theme::Hsla{0.6f, 0.12f, 0.94f, 1};
  return colour.at(card);
}

RevealStep track_pointer(bool folded, bool reveal_open, bool task_pending, bool inside, float x) {
  RevealStep step;
  bool wanted = false;
  if (folded) {
    // Opening needs x <= 24 but closing needs x > 238, so a pointer at 100 changes nothing either
    // way.
    if (reveal_open && (!inside || x > 238)) step.close_reveal = true;
    if (!reveal_open) wanted = inside && x <= 24;
  }
  step.cancel_task = !wanted && task_pending;
  step.start_task = wanted && !task_pending;
  return step;
}

StageLayers stage_layers(bool going_forward, float v, float width) {
  auto sliding = [width](float x) {
    // Dividing the clip's width by its share gives back the full page width: at x = 0.25 and width
    // 1000, left is 250, the clip 750 and the page 1000. The 0.01 floor avoids a division by zero
    // at x = 1.
    return StageLayer{x * width, (1 - x) * width, (1 - x) * width / std::max(1 - x, 0.01f), true};
  };
  auto beneath = [width](float shift) { return StageLayer{-0.12f * shift * width, width, width, false}; };
  if (going_forward) return {beneath(v), sliding(1 - v), false};
  return {sliding(v), beneath(1 - v), true};
}

}  // namespace Sorvanel::views::root
