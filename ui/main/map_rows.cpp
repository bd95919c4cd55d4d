/*
 * Applies a new list of rows to the model by position, so views are told only about rows that
 * changed. Shared positions are compared first, then the tail is inserted or removed in one step,
 * and countChanged follows only when the length moved.
 */
#include "ui/main/map_rows.h"

#include <algorithm>

namespace Sorvanel {

MapRows::MapRows(QObject* parent) : QAbstractListModel(parent) {}

int MapRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MapRows::data(const QModelIndex& index, int role) const {
  if (role != Qt::UserRole || !index.isValid() || index.row() >= count()) return {};
  return rows_[index.row()];
}

QHash<int, QByteArray> MapRows::roleNames() const { return {{Qt::UserRole, QByteArrayLiteral("modelData")}}; }

void MapRows::replace(const QVariantList& rows) {
  const qsizetype kept = std::min(rows.size(), rows_.size());
  // Each run of changed rows in one signal.
  qsizetype first = -1;
  // The loop goes one step past the shared rows to close a run that reaches the last one. If rows
  // 1 and 2 of three differ, i = 3 signals 1 to 2.
  for (qsizetype i = 0; i <= kept; ++i) {
    const bool differs = i < kept && rows_[i] != rows[i];
    if (differs) {
      rows_[i] = rows[i];
      if (first < 0) first = i;
    } else if (first >= 0) {
      emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(i - 1)), {Qt::UserRole});
      first = -1;
    }
  }
  if (rows.size() > rows_.size()) {
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size() - 1));
    for (qsizetype i = rows_.size(); i < rows.size(); ++i) rows_.push_back(rows[i]);
    endInsertRows();
    emit countChanged();
  } else if (rows.size() < rows_.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size() - 1));
    rows_.resize(rows.size());
    endRemoveRows();
    emit countChanged();
  }
}

}  // namespace Sorvanel
