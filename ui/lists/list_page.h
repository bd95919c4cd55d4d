// What both list pages' models hand to QML in the same form: pictures,
// times, the time-window tabs, the columns, the empty result and the filter
// options.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "ui/components/columns.h"
#include "ui/components/list_rows.h"
#include "ui/load/data_check.h"
#include "ui/state/app_state.h"

namespace Sorvanel::lists {

inline QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The encoded picture, or an empty array for none.
QByteArray bytes_of(const load::Image& image);
// A time in ms since 1970, or an undefined value for none.
QVariant time_of(const std::optional<std::int64_t>& ms);
// The selected time-window tab ("15m" .. "30d") of a window, and the window
// of a tab.
int tab_of(state::TimeWindow window);
state::TimeWindow window_of_tab(int tab);
// {width, shown} per column.
QVariantList columns_of(const std::vector<components::columns::Placed>& placed);
// {label, on} per option.
template <std::size_t N>
QVariantList options_of(const std::array<std::pair<std::string_view, bool>, N>& items) {
  QVariantList options;
  for (const auto& [label, on] : items) options.push_back(QVariantMap{{"label", qstr(label)}, {"on", on}});
  return options;
}
// {title, message, action}: the empty result's texts.
QVariantMap empty_of(const components::empty_state::Texts& texts);

}  // namespace Sorvanel::lists
