// The Destinations page as its QML sees it: the list's state and shown rows
// from the plain view, the intents of the page's controls, and the motion
// of the rows after a re-order. Observes the application state; lives on
// the UI thread as a child of the window's state object.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <cstdint>

#include "ui/lists/list_model.h"
#include "ui/views/destinations.h"

namespace Sorvanel::lists {

class DestinationsModel : public ListPageModel<views::destinations::DestinationsView, load::page_data::Destinations> {
  Q_OBJECT
  Q_PROPERTY(int iconCount READ icon_count NOTIFY changed)
  Q_PROPERTY(double scale READ scale NOTIFY changed)

 public:
  explicit DestinationsModel(state::AppState& state, QObject* parent = nullptr);

  int icon_count() const;
  double scale() const;

  void openRow(int index) override;

 private:
  bool filtered_rows(std::uint64_t stamp) override;
  QVariant row_value(std::size_t position, std::size_t index, int role) const override;
};

}  // namespace Sorvanel::lists
