#include "ui/lists/row_list.h"

namespace Sorvanel::lists {

RowList::RowList(QList<QByteArray> roles, QObject* parent) : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowList::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size()) return {};
  return rows_[index.row()].value(QString::fromLatin1(roles_[column]));
}

QHash<int, QByteArray> RowList::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
  return names;
}

void RowList::replace(QList<QVariantMap> rows) {
  const int before = count();
  const int after = static_cast<int>(rows.size());
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    rows_.resize(after);
    endRemoveRows();
  }
  const int kept = std::min(before, after);
  bool changed = false;
  for (int i = 0; i < kept; ++i) {
    if (rows_[i] != rows[i]) {
      rows_[i] = rows[i];
      changed = true;
    }
  }
  if (changed) emit dataChanged(index(0), index(kept - 1));
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    for (int i = before; i < after; ++i) rows_.push_back(std::move(rows[i]));
    endInsertRows();
  }
  if (before != after) emit countChanged();
}

}  // namespace Sorvanel::lists
