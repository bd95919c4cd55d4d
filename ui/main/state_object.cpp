/*
 * Joins the shared application state to the window's QML. The constructor builds the root object
 * and tab strips, then registers one observer, which brings the history, strips and root view up
 * to date before changed() makes QML read its properties again. The page and window setters check
 * their input and write to the shared state only; what QML then sees comes back through that
 * observer. Page models are made on first request, cached by page kind and owned by this object
 * through Qt parenting.
 */
#include "ui/main/state_object.h"

#include "ui/main/permissions_object.h"

#include <array>

#include "core/memory.h"

#include "ui/main/live_views.h"
#include "ui/main/root_object.h"
#include "ui/main/tab_strip.h"

namespace Sorvanel {

namespace {

struct Entry {
  QUrl source;
  PageRegistry::ModelFactory model;
};

// A function-local static is built on first use, so pages may register from other static
// initialisers in whatever order those run. The kind is the index and is not range-checked: kinds
// must stay below 9, as in the model arrays of StateObject.
std::array<Entry, 9>& entries() {
  static std::array<Entry, 9> table;
  return table;
}

}  // namespace

// Registering a kind again replaces both parts. Leaving out the model stores an empty function,
// which model_of() takes as "no model".
void PageRegistry::set(state::Page::Kind kind, QUrl source, ModelFactory model) {
  entries()[static_cast<std::size_t>(kind)] = {std::move(source), std::move(model)};
}

QUrl PageRegistry::source(state::Page::Kind kind) {
  const QUrl& url = entries()[static_cast<std::size_t>(kind)].source;
  return url.isEmpty() ? QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/App/PlaceholderPage.qml")) : url;
}

const PageRegistry::ModelFactory& PageRegistry::model(state::Page::Kind kind) {
  return entries()[static_cast<std::size_t>(kind)].model;
}

StateObject::StateObject(std::shared_ptr<state::AppState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
  namespace tabs = components::text_tabs;
  root_ = new RootObject(*this, state_->executor(), fold::SidebarFold::load(state_->database_path()), this);
  // Each builder holds its own shared pointer, so the state lives at least as long as the strip
  // that reads it.
  time_window_tabs_ = new TabStrip([s = state_] { return tabs::time_window(s); }, this);
  map_window_tabs_ = new TabStrip([s = state_] { return tabs::map_window(s); }, this);
  rules_tabs_ = new TabStrip([s = state_] { return tabs::rules_tab(s); }, this);
  // The result is dropped on purpose of order: the starting page is in the history before the
  // observer exists, and root_ gets no page_visited() for it.
  navigator_.sync(*state_);
  state_->observe([this] {
    // The history is synced first and changed() comes last, so bindings that read canGoBack or a
    // strip's labels never see values from before the change.
    const bool visited = navigator_.sync(*state_);
    for (TabStrip* strip : {time_window_tabs_, map_window_tabs_, rules_tabs_}) strip->refresh();
    if (visited) root_->page_visited();
    root_->state_changed();
    emit changed();
  });
}

StateObject::~StateObject() = default;

QObject* StateObject::root() const { return root_; }

QObject* StateObject::live_card() const {
  if (live_card_ == nullptr) {
    auto* self = const_cast<StateObject*>(this);
    // The pointer is stored before set_app_state(), so a call back into live_card() from there
    // finds this card and does not make a second.
    live_card_ = new LiveCardObject(self);
    live_card_->set_app_state(self);
  }
  return live_card_;
}
QObject* StateObject::time_window_tabs() const { return time_window_tabs_; }
QObject* StateObject::map_window_tabs() const { return map_window_tabs_; }
QObject* StateObject::rules_tabs() const { return rules_tabs_; }

void StateObject::attach(QQuickWindow* window) { root_->attach(window); }

void StateObject::content_changed() const {
  if (content_changed_) {
    content_changed_();
  } else {
    sorvanel_core::memory::give_back_freed_memory();
  }
}

QString StateObject::page() const {
  // The key is a view, which need not end in a null byte, hence the explicit length.
  const std::string_view key = state::page_key(state_->page().kind);
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QUrl StateObject::page_source() const { return PageRegistry::source(state_->page().kind); }

QObject* StateObject::page_model() { return model_of(state_->page().kind); }

bool StateObject::reduce_motion() const { return state_->reduce_motion(); }

QVariantMap StateObject::page_view() {
  return {{"source", page_source()}, {"model", QVariant::fromValue(page_model())}};
}

// A factory that returns null is not remembered as such: the slot stays null and the next call
// runs the factory again.
QObject* StateObject::model_of(state::Page::Kind kind) const {
  QObject*& model = models_[static_cast<std::size_t>(kind)];
  if (model == nullptr) {
    if (const auto& factory = PageRegistry::model(kind)) {
      auto& self = const_cast<StateObject&>(*this);
      model = factory(self);
      if (model != nullptr) model->setParent(&self);
    }
  }
  return model;
}

QObject* StateObject::model_for(const views::root::Entry& entry) const {
  QObject* owner = model_of(entry.page.kind);
  // A null owner fails the cast too, so kinds without a model return null here and the factory
  // call below is reached only when a factory exists.
  if (dynamic_cast<VisitModel*>(owner) == nullptr) return owner;
  // There is one extra model per kind, not one per visit: asking for another entry of the same
  // kind points the same object at the new visit.
  QObject*& model = visit_models_[static_cast<std::size_t>(entry.page.kind)];
  if (model == nullptr) {
    auto& self = const_cast<StateObject&>(*this);
    model = PageRegistry::model(entry.page.kind)(self);
    model->setParent(&self);
  }
  if (auto* visits = dynamic_cast<VisitModel*>(model)) visits->show_visit(entry.page, entry.visit, *owner);
  return model;
}

QObject* StateObject::permissions() const { return permissions_; }

QString StateObject::error_text() const {
  const auto& text = state_->error_text();
  return text ? QString::fromStdString(*text) : QString();
}

void StateObject::setPage(const QString& key) {
  const auto kind = state::kind_of_key(key.toStdString());
  // Unknown keys and these two kinds leave the current page as it is.
  if (!kind || *kind == state::Page::Kind::App || *kind == state::Page::Kind::Destination) return;
  state_->set_page(state::Page::of(*kind));
}

void StateObject::setWindow(int code) {
  // Code 0 is ignored here, while setMapWindow() accepts it.
  if (code < 1 || code > 5) return;
  state_->set_window(static_cast<state::TimeWindow>(code));
}

void StateObject::setMapWindow(int code) {
  if (code < 0 || code > 5) return;
  state_->set_map_window(static_cast<state::TimeWindow>(code));
}

void StateObject::goBack() { root_->navigate(false); }

void StateObject::goForward() { root_->navigate(true); }

QString StateObject::rule_error() const { return QString::fromStdString(state_->rule_error().value_or("")); }

void StateObject::dismissRuleError() { state_->dismiss_rule_error(); }

qreal StateObject::scrollOf(const QString& page) const { return scrolls_.value(page, 0); }

void StateObject::setScrollOf(const QString& page, qreal offset) { scrolls_.insert(page, offset); }

}  // namespace Sorvanel
