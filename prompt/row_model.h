// A small list model for QML whose rows are maps from role names to values;
// setting the same rows again changes nothing.
#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QVariantMap>

namespace sorvanel_prompt::view {

class RowModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  explicit RowModel(QByteArrayList roles, QObject* parent = nullptr);

  void set(QList<QVariantMap> rows);
  const QList<QVariantMap>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QByteArrayList roles_;
  QList<QVariantMap> rows_;
};

}  // namespace sorvanel_prompt::view
