/*
 * Serves the rows to QML under role numbers that count up from Qt::UserRole in the order of
 * roles_. roleNames hands out those numbers and data turns them back into map keys, so the two
 * must use the same offset. New rows arrive as a full model reset.
 */
#include "prompt/row_model.h"

namespace sorvanel_prompt::view {

RowModel::RowModel(QByteArrayList roles, QObject* parent) : QAbstractListModel(parent), roles_(std::move(roles)) {}

void RowModel::set(QList<QVariantMap> rows) {
  if (rows == rows_) return;
  const bool resized = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  // Sent after the reset has ended, so that a binding on count reads the new size.
  if (resized) emit countChanged();
}

int RowModel::rowCount(const QModelIndex& parent) const {
  // A flat list: its rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole, give a negative column and
  // yield an empty value.
  if (!index.isValid() || index.row() >= rows_.size() || column < 0 || column >= roles_.size()) return {};
  return rows_.at(index.row()).value(QString::fromLatin1(roles_.at(column)));
}

QHash<int, QByteArray> RowModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_.at(i));
  return names;
}

}  // namespace sorvanel_prompt::view
