#include "ui/main/pages.h"

#include "ui/main/state_object.h"
#include "ui/timeline/quick/timeline_model.h"

namespace Sorvanel {

void register_pages() {
  // One line per page kind that has its own page:
  //   PageRegistry::set(Kind, QUrl("qrc:/qt/qml/Sorvanel/App/Page.qml"), model factory);
  PageRegistry::set(state::Page::Kind::Timeline, QUrl("qrc:/qt/qml/Sorvanel/App/TimelinePage.qml"),
                    [](StateObject& state) -> QObject* {
                      state::AppState& app = state.state();
                      views::timeline::TimelineView::Services services;
                      // The view holds the state, so the state outlives this clock.
                      services.now = [&app] { return app.now(); };
                      return new TimelineModel(views::timeline::TimelineView::create(
                          app.shared_from_this(), app.database_path(), app.executor(), services));
                    });
}

}  // namespace Sorvanel
