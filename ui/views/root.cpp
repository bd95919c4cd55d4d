#include "ui/views/root.h"

namespace Sorvanel::views::root {

void History::push(Entry entry) {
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
  if (page && *page == next && code == next_code) return 255;
  page = next;
  code = next_code;
  return next_code;
}

void Navigator::sync(const state::AppState& state) {
  if (history_.back.empty() || !(history_.back.back().page == state.page())) {
    history_.push({state.page(), state.window()});
  } else {
    history_.back.back().window = state.window();
  }
}

bool Navigator::navigate(state::AppState& state, bool forward) {
  if (forward) {
    if (!can_go_forward()) return false;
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

}  // namespace Sorvanel::views::root
