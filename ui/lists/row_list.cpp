/*
 * Serves a list of keys as Qt model rows and turns each new key list into model signals. Values
 * are not stored: data and value check their bounds, then call value_ with the key, row and
 * column. In replace, surplus rows leave the tail first, kept positions are then compared one by
 * one, and new rows join the tail last, so each signal matches the row count at that moment. Texts
 * is a separate cache of converted strings.
 */
#include "ui/lists/row_list.h"

#include <algorithm>

namespace Sorvanel::lists {

RowList::RowList(QList<QByteArray> roles, Value value, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)), value_(std::move(value)) {}

int RowList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowList::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size()) return {};
  return value_(keys_[static_cast<std::size_t>(index.row())], index.row(), column);
}

QHash<int, QByteArray> RowList::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
  return names;
}

QVariant RowList::value(int index, const QByteArray& role) const {
  const auto column = roles_.indexOf(role);
  if (index < 0 || index >= count() || column < 0) return {};
  return value_(keys_[static_cast<std::size_t>(index)], index, static_cast<int>(column));
}

void RowList::replace(std::vector<std::uint32_t> keys, std::uint64_t version) {
  const int before = count();
  const int after = static_cast<int>(keys.size());
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    keys_.resize(keys.size());
    endRemoveRows();
  }
  const int kept = std::min(before, after);
  // This start leaves last below first when nothing changed, even with no kept rows. Going from
  // keys 5, 7, 9 to 5, 8, 9, 4 under the same version gives first = last = 1, then an insertion at
  // row 3.
  int first = kept;
  int last = -1;
  for (int i = 0; i < kept; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (keys_[at] != keys[at] || version != version_) {
      keys_[at] = keys[at];
      first = std::min(first, i);
      last = i;
    }
  }
  version_ = version;
  if (last >= first) emit dataChanged(index(first), index(last));
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    keys_.insert(keys_.end(), keys.begin() + before, keys.end());
    endInsertRows();
  }
  if (before != after) emit countChanged();
}

// The reference outlives later insertions, since the map's nodes do not move, but not clear().
const QString& Texts::of(std::string_view text) {
  auto found = texts_.find(text);
  if (found == texts_.end()) {
    found = texts_.emplace(std::string(text), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
                .first;
  }
  return found->second;
}

}  // namespace Sorvanel::lists
