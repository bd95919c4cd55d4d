#include "ui/main/state_object.h"

#include "ui/main/permissions_object.h"

#include <array>

namespace Sorvanel {

namespace {

struct Entry {
  QUrl source;
  PageRegistry::ModelFactory model;
};

std::array<Entry, 9>& entries() {
  static std::array<Entry, 9> table;
  return table;
}

}  // namespace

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
  navigator_.sync(*state_);
  state_->observe([this] {
    navigator_.sync(*state_);
    emit changed();
  });
}

QString StateObject::page() const {
  const std::string_view key = state::page_key(state_->page().kind);
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QUrl StateObject::page_source() const { return PageRegistry::source(state_->page().kind); }

QObject* StateObject::page_model() {
  const auto kind = state_->page().kind;
  QObject*& model = models_[static_cast<std::size_t>(kind)];
  if (model == nullptr) {
    if (const auto& factory = PageRegistry::model(kind)) {
      model = factory(*this);
      if (model != nullptr) model->setParent(this);
    }
  }
  return model;
}

QObject* StateObject::permissions() const { return permissions_; }

QString StateObject::error_text() const {
  const auto& text = state_->error_text();
  return text ? QString::fromStdString(*text) : QString();
}

void StateObject::setPage(const QString& key) {
  const auto kind = state::kind_of_key(key.toStdString());
  if (!kind || *kind == state::Page::Kind::App || *kind == state::Page::Kind::Destination) return;
  state_->set_page(state::Page::of(*kind));
}

void StateObject::setWindow(int code) {
  if (code < 1 || code > 5) return;
  state_->set_window(static_cast<state::TimeWindow>(code));
}

void StateObject::setMapWindow(int code) {
  if (code < 0 || code > 5) return;
  state_->set_map_window(static_cast<state::TimeWindow>(code));
}

void StateObject::goBack() { navigator_.navigate(*state_, false); }

void StateObject::goForward() { navigator_.navigate(*state_, true); }

}  // namespace Sorvanel
