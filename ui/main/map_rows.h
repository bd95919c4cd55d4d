// Rows of values (one map each) as a Repeater reads them, under one role
// named `modelData`. A new set of rows keeps the rows at the positions that
// stay: a row whose values differ has them changed under its item, rows
// past the old end are added and rows past the new end taken away. A page
// thus keeps its row items (and any menu open in one) from one update to
// the next, and a row's item plays the motion of its position.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace Sorvanel {

class MapRows : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit MapRows(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QVariantList& rows() const { return rows_; }
  void replace(const QVariantList& rows);

 signals:
  void countChanged();

 private:
  QVariantList rows_;
};

}  // namespace Sorvanel
