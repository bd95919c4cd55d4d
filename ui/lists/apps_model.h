// The Applications page as its QML sees it: the list's state and shown rows
// from the plain view, the intents of the page's controls, and the motion
// of the rows after a re-order. Observes the application state; lives on
// the UI thread as a child of the window's state object.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <cstdint>

#include "ui/lists/list_model.h"
#include "ui/views/apps.h"

namespace Sorvanel::lists {

class AppsModel : public ListPageModel<views::apps::AppsView, load::page_data::Apps> {
  Q_OBJECT
  Q_PROPERTY(double scale READ scale NOTIFY changed)

 public:
  explicit AppsModel(state::AppState& state, QObject* parent = nullptr);

  double scale() const { return static_cast<double>(scale_); }

  void openRow(int index) override;
  Q_INVOKABLE void openDestination(int row, int icon);

 private:
  bool filtered_rows(std::uint64_t stamp) override;
  QVariant row_value(std::size_t position, std::size_t index, int role) const override;

  std::uint64_t scale_ = 0;
};

}  // namespace Sorvanel::lists
