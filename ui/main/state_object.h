// The application state as the main window's QML sees it: the page, the
// time windows, the error text and the history, with the operations the
// window's bindings and key shortcuts call. Pages plug into the window
// through the page registry: one QML file per page kind.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>

#include "ui/state/app_state.h"
#include "ui/views/root.h"

class QQuickWindow;

namespace Sorvanel {

class RootObject;
// A page model that can show a visit other than the window's current one:
// the page a swipe brings into view. `owner` is its kind's own model, whose
// per-visit state it shows.
class VisitModel {
 public:
  virtual ~VisitModel() = default;
  virtual void show_visit(const state::Page& page, std::uint64_t visit, QObject& owner) = 0;
};

class StateObject;
class LiveCardObject;
class TabStrip;
class PermissionsObject;

// The QML file of each page kind, and the model its page binds to; a page
// without a file shows the placeholder page. The model is made once, when
// its page is first shown, as a child of the state object, and the window
// hands it to the page's `pageModel` property.
class PageRegistry {
 public:
  using ModelFactory = std::function<QObject*(StateObject& state)>;

  static void set(state::Page::Kind kind, QUrl source, ModelFactory model = {});
  static QUrl source(state::Page::Kind kind);
  static const ModelFactory& model(state::Page::Kind kind);
};

class StateObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString page READ page NOTIFY changed)
  Q_PROPERTY(QUrl pageSource READ page_source NOTIFY changed)
  Q_PROPERTY(QObject* pageModel READ page_model NOTIFY changed)
  // The two together, {source, model}: what the page area loads.
  Q_PROPERTY(QVariantMap pageView READ page_view NOTIFY changed)
  Q_PROPERTY(int window READ window NOTIFY changed)
  Q_PROPERTY(int mapWindow READ map_window NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_text NOTIFY changed)
  // What went wrong in the last change of the rules; empty once one works.
  Q_PROPERTY(QString ruleError READ rule_error NOTIFY changed)
  Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
  Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
  // The desktop asks for motion to be kept to a minimum.
  Q_PROPERTY(bool reduceMotion READ reduce_motion NOTIFY changed)
  // The root view: sidebar fold, reveal, swipe and error state.
  Q_PROPERTY(QObject* root READ root CONSTANT)
  // The tab strips of the window's own state.
  Q_PROPERTY(QObject* timeWindowTabs READ time_window_tabs CONSTANT)
  Q_PROPERTY(QObject* mapWindowTabs READ map_window_tabs CONSTANT)
  Q_PROPERTY(QObject* rulesTabs READ rules_tabs CONSTANT)
  // The window's permissions model (a PermissionsObject), or null.
  Q_PROPERTY(QObject* permissions READ permissions CONSTANT)
  // The window's one live card state (a LiveCardObject): every visit of the
  // Overview shows the same card, seeded once.
  Q_PROPERTY(QObject* liveCard READ live_card CONSTANT)

 public:
  explicit StateObject(std::shared_ptr<state::AppState> state, QObject* parent = nullptr);
  ~StateObject() override;

  state::AppState& state() { return *state_; }
  const state::AppState& state() const { return *state_; }
  const std::shared_ptr<state::AppState>& shared_state() const { return state_; }
  // The window's permissions model, set once before the window's QML is
  // made; null in a state without one.
  PermissionsObject* permissions_model() const { return permissions_; }
  void set_permissions(PermissionsObject* permissions) { permissions_ = permissions; }
  QObject* permissions() const;
  const views::root::Navigator& navigator() const { return navigator_; }
  // The history as the root view moves through it.
  views::root::Navigator& navigator_for_root() { return navigator_; }
  RootObject& root_view() { return *root_; }
  QObject* root() const;
  QObject* time_window_tabs() const;
  QObject* map_window_tabs() const;
  QObject* rules_tabs() const;
  // Made when first asked for.
  QObject* live_card() const;
  // The root view takes the window's input.
  void attach(QQuickWindow* window);
  // What hands the memory freed on the way back once the window has drawn
  // what the page shown made anew, set by the window; a state without it
  // hands it back at once.
  void set_content_changed(std::function<void()> content_changed) { content_changed_ = std::move(content_changed); }
  void content_changed() const;

  QString page() const;
  QUrl page_source() const;
  // The current page kind's model, or null when its kind has none.
  QObject* page_model();
  QVariantMap page_view();
  // The model of a page kind, made when first asked for.
  QObject* model_of(state::Page::Kind kind) const;
  // The model that shows the history entry's own visit: for pages that keep
  // state per visit a second model of the kind, else the kind's model.
  QObject* model_for(const views::root::Entry& entry) const;
  int window() const { return static_cast<int>(state_->window()); }
  int map_window() const { return static_cast<int>(state_->map_window()); }
  QString error_text() const;
  QString rule_error() const;
  bool canGoBack() const { return navigator_.can_go_back(); }
  bool canGoForward() const { return navigator_.can_go_forward(); }
  bool reduce_motion() const;

  // A page by its registry name ("overview", "apps", ...).
  Q_INVOKABLE void setPage(const QString& key);
  Q_INVOKABLE void setWindow(int code);
  Q_INVOKABLE void setMapWindow(int code);
  Q_INVOKABLE void goBack();
  Q_INVOKABLE void goForward();
  Q_INVOKABLE void dismissRuleError();
  // The scroll of a page that the window keeps for the window's life (the
  // lists, the timeline, the firewall and the settings), by its page id.
  Q_INVOKABLE qreal scrollOf(const QString& page) const;
  Q_INVOKABLE void setScrollOf(const QString& page, qreal offset);

 signals:
  void changed();

 private:
  std::shared_ptr<state::AppState> state_;
  views::root::Navigator navigator_;
  mutable std::array<QObject*, 9> models_{};
  mutable std::array<QObject*, 9> visit_models_{};
  RootObject* root_ = nullptr;
  TabStrip* time_window_tabs_ = nullptr;
  TabStrip* map_window_tabs_ = nullptr;
  TabStrip* rules_tabs_ = nullptr;
  PermissionsObject* permissions_ = nullptr;
  mutable LiveCardObject* live_card_ = nullptr;
  QHash<QString, qreal> scrolls_;
  std::function<void()> content_changed_;
};

}  // namespace Sorvanel
