/*
 * Builds what the Firewall page binds to from the state's rules, settings and identities, and
 * turns the page's clicks into edits of that state. A change of the state and a new filter, sort
 * or limit both lead to refresh(), which brings the view's rows and their order up to date, hands
 * the shown positions to the row list and then emits changed(). The row list calls back into
 * row_value() for single cells, so these are worked out on demand from the view's rows. Rule edits
 * do not touch the view themselves.
 */
#include "ui/main/firewall_model.h"

#include <algorithm>
#include <cstdlib>

#include "ui/components/event_rules.h"
#include "ui/components/monogram.h"
#include "ui/components/quick/palette.h"
#include "ui/main/main_window.h"

namespace Sorvanel {

namespace {


namespace vr = views::rules;
namespace types = sorvanel_core::rules::types;
using components::policy_shield::action_colour;

// Reads exactly size() bytes as UTF-8, so the view needs no terminating zero.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Copies the picture, so the array handed to QML does not depend on the image living on; no image
// gives an empty array.
QByteArray bytes_of(const load::Image& image) {
  if (!image) return {};
  return QByteArray(reinterpret_cast<const char*>(image->data()), static_cast<qsizetype>(image->size()));
}

// The badge of a rule's destination: a site's picture or letter (-1), or a
// symbol in its colour.
std::pair<int, theme::Hsla> badge_of(const types::DestMatch& dest, const theme::Theme& theme) {
  // Shared by the Internet and Local symbols; Discovery sets its own, slightly higher lightness.
  const float l = theme.dark ? 0.62f : 0.52f;
  using Kind = types::DestMatch::Kind;
  switch (dest.kind) {
    case Kind::Domain:
    case Kind::Host:
      return {-1, theme.text_muted};
    case Kind::Scope:
      switch (dest.scope) {
        case types::DestScope::Internet:
          return {2, theme::Hsla{0.58f, 0.7f, l, 1}};
        case types::DestScope::Local:
          return {6, theme::Hsla{0.42f, 0.5f, l, 1}};
        case types::DestScope::Discovery:
          return {1, theme::Hsla{0.92f, 0.62f, theme.dark ? 0.64f : 0.56f, 1}};
      }
      break;
    default:
      break;
  }
  // Every other kind gets the Internet's symbol, but in the muted text colour.
  return {2, theme.text_muted};
}

}  // namespace

// The list counts roles from 0, while Role starts at Qt::UserRole, hence the sum in the callback:
// 3 becomes HasIdentity. The closing refresh() fills the page without waiting for the state's
// first change.
FirewallModel::FirewallModel(StateObject& state, QObject* parent)
    : QObject(parent), app_(state.shared_state()),
      rows_(
          RuleRowsModel::roles(),
          [this](std::uint32_t key, int, int role) { return row_value(key, role + Qt::UserRole); }, this),
      motion_(this) {
  if (const char* home = std::getenv("HOME")) home_ = text(home).toStdString();
  connect(&state, &StateObject::changed, this, &FirewallModel::refresh);
  refresh();
}

int FirewallModel::tab() const { return app_ ? app_->rules_tab() : 0; }

// The chips keep the order of kModeChips, because chooseMode() takes a position in that same
// table.
QVariantList FirewallModel::mode_chips() const {
  QVariantList out;
  if (!app_) return out;
  const theme::Theme& theme = theme::installed();
  for (const vr::ModeChip& chip : vr::kModeChips) {
    out.push_back(QVariantMap{{"label", chip.label},
                              {"colour", to_qcolor(action_colour(chip.action, theme.dark))},
                              {"mark", static_cast<int>(chip.mark)},
                              {"chosen", app_->rules()->mode() == chip.mode}});
  }
  return out;
}

bool FirewallModel::limit_prompts() const { return app_ && app_->limit_prompts(); }

// Hue and saturation are the same in both themes and only the lightness differs. The order is that
// of kBuiltinRows, which toggleDefault() indexes.
QVariantList FirewallModel::defaults() const {
  QVariantList out;
  if (!app_) return out;
  const bool dark = theme::installed().dark;
  for (const vr::BuiltinRow& row : vr::kBuiltinRows) {
    out.push_back(QVariantMap{
        {"name", row.name},
        {"title", row.title},
        {"description", row.description},
        {"symbol", row.symbol},
        {"colour", to_qcolor(theme::Hsla{row.hue, row.saturation, dark ? row.dark : row.light, 1})},
        {"on", app_->rules()->default_is_on(row.name)}});
  }
  return out;
}

QString FirewallModel::app_arrow() const { return text(vr::arrow(view_.sort, vr::Column::App)); }
QString FirewallModel::destination_arrow() const { return text(vr::arrow(view_.sort, vr::Column::Destination)); }
QString FirewallModel::action_arrow() const { return text(vr::arrow(view_.sort, vr::Column::Action)); }

void FirewallModel::refresh() {
  if (!app_) return;
  // The rows come first, as the order, the counts and the keys below all refer to them.
  view_.update_rows(*app_->rules(), app_->identities(), app_->identity_generation(), home_);
  const auto& order = view_.order(app_->reduce_motion());
  // Handed over only under a new generation, so a refresh that brings no new motion leaves the
  // record alone.
  if (view_.motion().generation != motion_.motion().generation) motion_.update(view_.motion());
  std::vector<std::uint32_t> shown;
  // An entry of the order is a position in view_.rows(). With the order 4, 0, 2 and a limit of 2
  // the list gets the keys 4 and 0, and row_value() reads those two rows.
  for (std::size_t i = 0; i < order.size() && i < view_.limit; ++i) shown.push_back(static_cast<std::uint32_t>(order[i]));
  // The rows may be rebuilt, and icons and identities change, under the
  // same order.
  rows_.replace(std::move(shown), ++version_);
  // Neither number heeds the limit, so the text also counts rows that showMore() has yet to
  // reveal.
  const std::size_t all = view_.rows().size();
  count_text_ = text(vr::count_text(order.size(), all, view_.filters.active()));
  empty_state_.clear();
  if (const auto empty = vr::empty_state(order.size(), all, view_.filters)) {
    empty_state_ = {{"symbol", empty->symbol},
                    {"title", text(empty->title)},
                    {"message", text(empty->message)},
                    {"button", empty->button ? text(*empty->button) : QString()}};
  }
  // The comparison keeps the unsigned subtraction from wrapping: 120 rows under a limit of 50
  // leave 70, while 30 rows leave 0.
  remaining_ = order.size() > view_.limit ? static_cast<int>(order.size() - view_.limit) : 0;
  emit changed();
}

QVariant FirewallModel::row_value(std::size_t position, int role) const {
  using R = RuleRowsModel::Role;
  // A position past the rows gives an invalid value, which QML sees as undefined.
  if (position >= view_.rows().size()) return {};
  const vr::RuleRow& row = view_.rows()[position];
  const theme::Theme& theme = theme::installed();
  using AK = types::AppMatch::Kind;
  switch (static_cast<R>(role)) {
    case R::RuleId:
      return static_cast<qint64>(row.rule.id.id);
    case R::AppLabel:
      return text(row.app_label);
    case R::AppAny:
      return row.rule.app.kind == AK::Any;
    case R::HasIdentity:
      return row.identity.has_value();
    case R::IconKind:
      return row.identity ? static_cast<int>(app_->app_icon(*row.identity).kind) : 2;
    case R::Icon:
      return row.identity ? QVariant(bytes_of(app_->app_icon(*row.identity).image)) : QVariant();
    case R::Letter: {
      // A program named by its signature or path gets its letter; a folder
      // or class of programs a symbol (an empty letter).
      const bool named = row.identity || row.rule.app.kind == AK::Team || row.rule.app.kind == AK::Signing ||
                         row.rule.app.kind == AK::Path;
      return named ? text(components::initial(row.app_label)) : QString();
    }
    case R::LetterColour:
      return to_qcolor(components::monogram_colour(row.app_label, theme.dark));
    case R::DestLabel:
      return text(row.dest_label);
    case R::DestAny:
      return row.rule.dest.kind == types::DestMatch::Kind::Any;
    case R::BadgeSymbol:
      return badge_of(row.rule.dest, theme).first;
    case R::BadgeColour: {
      const auto [symbol, colour] = badge_of(row.rule.dest, theme);
      // The tile's colour comes from the same key as its letter in SiteLetter. A site without a
      // key keeps the muted colour from badge_of().
      return to_qcolor(symbol < 0 && row.badge_key ? components::monogram_colour(*row.badge_key, theme.dark) : colour);
    }
    case R::SiteIcon:
      // Undefined says that no site picture applies; a site whose picture is absent gives an empty
      // array instead.
      return badge_of(row.rule.dest, theme).first < 0 && row.badge_key ? QVariant(bytes_of(app_->web_icon(*row.badge_key)))
                                                                        : QVariant();
    case R::HasLink:
      return row.link.has_value();
    case R::PortLabel:
      return row.port_label ? text(*row.port_label) : QStringLiteral("Any");
    case R::Expired:
      // Measured against the state's refreshed_at() rather than the clock. An expiry equal to that
      // time counts as expired, and a rule without one never does.
      return row.rule.expires_ms && row.rule.expires_ms->ms <= app_->refreshed_at().ms;
    case R::SiteLetter:
      return badge_of(row.rule.dest, theme).first < 0 && row.badge_key ? QVariant(text(components::initial(*row.badge_key)))
                                                                        : QVariant();
  }
  return {};
}

// Searches by stored id, because a position may mean another rule after a rebuild. Built-in rules
// are passed over even if the number matches. The pointer leads into view_.rows(), so use it
// before the rows are updated again.
const vr::RuleRow* FirewallModel::row_of(qint64 rule) const {
  for (const vr::RuleRow& row : view_.rows()) {
    if (row.rule.id.id == rule && !row.rule.id.is_builtin()) return &row;
  }
  return nullptr;
}

void FirewallModel::setTab(int tab) {
  if (app_ && (tab == 0 || tab == 1)) app_->set_rules_tab(static_cast<std::uint8_t>(tab));
}

// The field gets its text back as typed while the filter works on lower case: "DNS" stays "DNS"
// and filters by "dns". Returning on equal text keeps a two-way binding from refreshing without
// end.
void FirewallModel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  view_.filters.query = query.toLower().toStdString();
  view_.limit = vr::kPageRows;
  refresh();
}

void FirewallModel::setOneDestination(bool on) {
  view_.filters.one_destination = on;
  view_.limit = vr::kPageRows;
  refresh();
}

void FirewallModel::setActionTab(int tab) {
  view_.filters.action = vr::action_of_tab(tab);
  view_.limit = vr::kPageRows;
  refresh();
}

void FirewallModel::setMenuOpen(bool open) {
  view_.menu_open = open;
  view_.limit = vr::kPageRows;
  refresh();
}

// query_ has to go along with the filters: if it stayed, typing the same text again would look
// unchanged to setQuery() and filter nothing. The sort and the open menu are kept.
void FirewallModel::clearFilters() {
  query_.clear();
  view_.filters = {};
  view_.limit = vr::kPageRows;
  refresh();
}

void FirewallModel::sortBy(int column) {
  // Checked before the cast, so that only real columns reach header_click(), which derives the new
  // sort from the current one.
  if (column < 0 || column > 2) return;
  view_.sort = vr::header_click(view_.sort, static_cast<vr::Column>(column));
  refresh();
}

void FirewallModel::showMore() {
  // Needs no cap: refresh() stops at the end of the order, and the remaining count is then 0.
  view_.limit += vr::kPageRows;
  refresh();
}

void FirewallModel::openApp(qint64 rule) {
  const vr::RuleRow* row = row_of(rule);
  // A rule without an identity has no program page to open, so the click does nothing.
  if (app_ && row && row->identity) app_->set_page(state::Page::app_page(row->identity->group.text));
}

void FirewallModel::openDestination(qint64 rule) {
  const vr::RuleRow* row = row_of(rule);
  if (app_ && row && row->link) app_->set_page(state::Page::destination(*row->link));
}

void FirewallModel::deleteRule(qint64 rule) {
  // Ids of zero and below are turned away here. The rows are not searched, so any positive id is
  // passed on.
  if (app_ && rule > 0) app_->edit_rules(state::RuleEdit{state::RuleEdit::Delete{rule}});
}

void FirewallModel::chooseMode(int chip) {
  if (!app_ || chip < 0 || chip >= static_cast<int>(std::size(vr::kModeChips))) return;
  app_->edit_rules(state::RuleEdit{state::RuleEdit::SetMode{vr::kModeChips[chip].mode}});
}

void FirewallModel::toggleDefault(int row) {
  if (!app_ || row < 0 || row >= static_cast<int>(std::size(vr::kBuiltinRows))) return;
  const char* name = vr::kBuiltinRows[row].name;
  // Asks for the opposite of what the rules hold at the moment of the click.
  app_->edit_rules(state::RuleEdit{state::RuleEdit::SetDefault{name, !app_->rules()->default_is_on(name)}});
}

void FirewallModel::toggleLimitPrompts() {
  if (app_) app_->set_limit_prompts(!app_->limit_prompts());
}

}  // namespace Sorvanel
