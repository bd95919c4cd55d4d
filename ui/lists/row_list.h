// The shown rows of a list as a ListView reads them: each row is only a key
// into the data its owner holds (a position in the page data), and a row's
// values are made when the view asks for them, that is, only for the rows
// it draws. A new set of rows keeps the rows that stay in place (their
// values change under them), so that a row at a position keeps its item
// and plays the motion of its new order.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Sorvanel::lists {

class RowList : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // The value of the role `role` (its place in the roles) of the shown row
  // `index`, whose key is `key`.
  using Value = std::function<QVariant(std::uint32_t key, int index, int role)>;

  RowList(QList<QByteArray> roles, Value value, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(keys_.size()); }
  const std::vector<std::uint32_t>& keys() const { return keys_; }
  // The value of the named role of row `index`; invalid for none.
  QVariant value(int index, const QByteArray& role) const;
  // The rows `keys` in this order. `version` names what their values are
  // made of: rows kept with the same key and version keep their values; a
  // new version changes every row's.
  void replace(std::vector<std::uint32_t> keys, std::uint64_t version);

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  Value value_;
  std::vector<std::uint32_t> keys_;
  std::uint64_t version_ = 0;
};

// Texts made once per distinct text and shared by every row that shows it.
class Texts {
 public:
  const QString& of(std::string_view text);
  void clear() { texts_.clear(); }
  std::size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts_;
};

}  // namespace Sorvanel::lists
