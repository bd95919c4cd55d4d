/*
 * Holds the parts of a list page's model that do not depend on the row type. A notification from
 * the state or a new width leads to refresh(), while picking a time tab only changes the state's
 * window.
 */
#include "ui/lists/list_model.h"

namespace Sorvanel::lists {

QColor colour_of(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

QVariantList values_of(const std::vector<std::uint64_t>& values) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(values.size()));
  // QML numbers are doubles, so counts are exact up to 2^53.
  for (std::uint64_t v : values) out.push_back(static_cast<double>(v));
  return out;
}

ListModel::ListModel(state::AppState& state, state::Page::Kind kind, QList<QByteArray> roles, Layout layout,
                     QObject* parent)
    : QObject(parent), state_(state), kind_(kind), rows_(
          std::move(roles),
          [this](std::uint32_t key, int index, int role) { return row_value(key, static_cast<std::size_t>(index), role); },
          this), layout_(layout),
      placed_(layout_(available_)) {
  // The state outlives no model it notifies: the token goes with the model.
  state_.observe([this, alive = std::weak_ptr<const bool>(alive_)] {
    // Comes first, since the next line reads members through this.
    if (alive.expired()) return;
    if (state_.page().kind == kind_ || !holds_kept_data()) refresh();
  });
}

bool ListModel::holds_kept_data() const {
  // Holding nothing counts as a match, so a hidden page without data is not refreshed at each
  // notification.
  if (held_ == nullptr) return true;
  const state::CachedPage* kept = state_.cached(state::Page::of(kind_));
  return kept != nullptr && kept->data == held_;
}

void ListModel::release(std::shared_ptr<const load::PageData> data) {
  if (!data) return;
  // The job takes over the pointer and drops it itself, so a last hold ends on the background
  // thread.
  state_.executor().background([data = std::move(data)]() mutable { data.reset(); });
}

void ListModel::setTimeTab(int tab) { state_.set_window(window_of_tab(tab)); }

void ListModel::setAvailableWidth(qreal width) {
  const float available = static_cast<float>(width);
  if (available == available_) return;
  available_ = available;
  placed_ = layout_(available_);
  refresh();
}

}  // namespace Sorvanel::lists
