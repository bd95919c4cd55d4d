/*
 * Converts pictures, times, windows, columns and texts to the Qt values QML reads.
 */
#include "ui/lists/list_page.h"

namespace Sorvanel::lists {

QByteArray bytes_of(const load::Image& image) {
  if (!image || image->empty()) return {};
  // Copies the bytes, so the array does not depend on the image's lifetime.
  return QByteArray(reinterpret_cast<const char*>(image->data()), static_cast<qsizetype>(image->size()));
}

QVariant time_of(const std::optional<std::int64_t>& ms) {
  if (!ms) return {};
  return QVariant(static_cast<double>(*ms));
}

int tab_of(state::TimeWindow window) {
  const int code = static_cast<int>(window);
  // Codes 0 and 1 share the first tab; code 3 gives tab 2.
  return code <= 1 ? 0 : code - 1;
}

// Clamped before the cast: tab 2 gives code 3, and tab 9 becomes 4 and gives code 5. Code 0 is
// never returned.
state::TimeWindow window_of_tab(int tab) { return static_cast<state::TimeWindow>(std::clamp(tab, 0, 4) + 1); }

QVariantList columns_of(const std::vector<components::columns::Placed>& placed) {
  QVariantList out;
  for (const auto& c : placed) out.push_back(QVariantMap{{"width", static_cast<double>(c.width)}, {"shown", c.shown}});
  return out;
}

QVariantMap empty_of(const components::empty_state::Texts& texts) {
  return {{"title", QString::fromStdString(texts.title)},
          {"message", QString::fromStdString(texts.message)},
          {"action", QString::fromStdString(texts.action_label)}};
}

}  // namespace Sorvanel::lists
