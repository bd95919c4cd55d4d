// The shown rows of a list page as QML's Repeater reads them: one map of
// values per row, read by role name. A new set of rows keeps the rows that
// stay in place (their values change under them), so that a row at a
// position keeps its item and plays the motion of its new order.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariantMap>

namespace Sorvanel::lists {

class RowList : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  RowList(QList<QByteArray> roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QList<QVariantMap>& rows() const { return rows_; }
  void replace(QList<QVariantMap> rows);

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  QList<QVariantMap> rows_;
};

}  // namespace Sorvanel::lists
