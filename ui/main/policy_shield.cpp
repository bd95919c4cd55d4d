/*
 * Converts policy targets to and from the maps QML passes around, and works out what a shield
 * button shows and does. The setters store an input and call update(), which derives the look, the
 * menu and the open flag from the application state. setOpen() and choose() only send requests to
 * that state and leave the button's own fields alone; the button catches up through update() when
 * StateObject signals a change.
 */
#include "ui/main/policy_shield.h"

#include "core/net/ip.h"
#include "ui/components/event_rules.h"
#include "ui/components/quick/palette.h"
#include "ui/main/main_window.h"

namespace Sorvanel::components::policy_shield {

namespace {

using state::Place;
using state::PolicyTarget;
using state::Scope;

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Only "name" and "ip" use the value. A missing place reads as an empty string, matches nothing
// and gives nullopt, which makes target_from reject the form.
std::optional<Place> place_from(const QVariantMap& form) {
  const QString kind = form.value(QStringLiteral("place")).toString();
  const std::string value = form.value(QStringLiteral("value")).toString().toStdString();
  if (kind == QLatin1String("discovery")) return Place::discovery();
  if (kind == QLatin1String("dns")) return Place::dns();
  if (kind == QLatin1String("unknown")) return Place::unknown();
  if (kind == QLatin1String("name") || kind == QLatin1String("ip")) return Place::from_key(kind.toStdString(), value);
  return std::nullopt;
}

}  // namespace

// An "app" form returns before scope and place are read, so those keys have no effect on it. The
// kinds that involve a program refuse an empty one. For example, kind "destination" with place
// "dns" and no scope gives the DNS destination with scope code 0.
std::optional<PolicyTarget> target_from(const QVariantMap& form) {
  const QString kind = form.value(QStringLiteral("kind")).toString();
  const std::string app = form.value(QStringLiteral("app")).toString().toStdString();
  if (kind == QLatin1String("app")) {
    if (app.empty()) return std::nullopt;
    return PolicyTarget::of_app(app);
  }
  const int scope_code = form.value(QStringLiteral("scope"), 0).toInt();
  // Checked before the cast, so that a number from QML never becomes a Scope outside 0 to 2.
  if (scope_code < 0 || scope_code > 2) return std::nullopt;
  const auto scope = static_cast<Scope>(scope_code);
  const std::optional<Place> place = place_from(form);
  if (!place) return std::nullopt;
  if (kind == QLatin1String("appDestination")) {
    if (app.empty()) return std::nullopt;
    return PolicyTarget::of_app_destination(app, *place, scope);
  }
  if (kind == QLatin1String("destination")) return PolicyTarget::of_destination(*place, scope);
  return std::nullopt;
}

QVariantMap form_of(const PolicyTarget& target) {
  // Indexed by the target's kind, so the order must match the enum; the strings are those
  // target_from accepts.
  static constexpr const char* kKinds[] = {"app", "appDestination", "destination"};
  QVariantMap form{{QStringLiteral("kind"), QString::fromLatin1(kKinds[static_cast<std::size_t>(target.kind)])}};
  if (target.kind != PolicyTarget::Kind::Destination) form[QStringLiteral("app")] = QString::fromStdString(target.app);
  if (target.kind == PolicyTarget::Kind::App) return form;
  form[QStringLiteral("scope")] = static_cast<int>(target.scope);
  switch (target.place.kind) {
    case Place::Kind::Discovery:
      form[QStringLiteral("place")] = QStringLiteral("discovery");
      break;
    case Place::Kind::Dns:
      form[QStringLiteral("place")] = QStringLiteral("dns");
      break;
    default:
      // The key is a pair of kind and value, the same two parts that place_from passes to
      // Place::from_key.
      if (const auto key = target.place.key()) {
        form[QStringLiteral("place")] = QString::fromStdString(key->first);
        form[QStringLiteral("value")] = QString::fromStdString(key->second);
      }
      break;
  }
  return form;
}

ShieldButton::ShieldButton(QObject* parent) : QObject(parent) {}

void ShieldButton::set_app_state(QObject* state) {
  // An object of another type casts to null and is treated as no state at all.
  auto* object = qobject_cast<StateObject*>(state);
  if (object == state_) return;
  // Dropping the old connection first keeps a former state from updating this button.
  QObject::disconnect(connection_);
  state_ = object;
  app_ = object != nullptr ? object->shared_state() : nullptr;
  if (state_) connection_ = connect(state_, &StateObject::changed, this, &ShieldButton::update);
  emit inputsChanged();
  update();
}

void ShieldButton::set_target(const QVariantMap& form) {
  // The form is kept beside the parsed target because update() builds the element id from its
  // text. A form that does not parse clears the target.
  target_form_ = form;
  target_ = target_from(form);
  emit inputsChanged();
  update();
}

void ShieldButton::set_rule_id(qint64 id) {
  if (id == rule_id_) return;
  rule_id_ = id;
  emit inputsChanged();
  update();
}

void ShieldButton::set_compact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  emit inputsChanged();
  update();
}

// A rule id takes precedence over a target, in line with update(), which looks at the target only
// when no rule id is set.
std::optional<state::MenuKey> ShieldButton::menu_key() const {
  if (rule_id_ > 0) return state::MenuKey{static_cast<std::uint64_t>(rule_id_)};
  if (target_) return state::MenuKey{*target_};
  return std::nullopt;
}

// The result points into the state's own rules, so it is good only until they change; choose()
// copies the rule before it sends an edit.
const state::rules::types::Rule* ShieldButton::stored_rule() const {
  if (!app_ || rule_id_ <= 0) return nullptr;
  const auto* rules = app_->rules().get();
  if (rules == nullptr) return nullptr;
  for (const auto& rule : rules->stored()) {
    if (rule.id == state::rules::types::RuleId::stored(rule_id_)) return &rule;
  }
  return nullptr;
}

// Starts from an unavailable button with an empty menu and the ask action, and fills these in only
// when a rule or policy is found. A rule id with no stored rule stays unavailable, even if a
// target is set.
void ShieldButton::update() {
  const theme::Theme& theme = theme::installed();
  available_ = false;
  choices_.clear();
  actions_.clear();
  std::vector<Choice> menu;
  bool has_rule = false;
  std::uint8_t action = kAsk;
  if (app_) {
    if (const auto* rule = stored_rule()) {
      available_ = true;
      has_rule = true;
      action = static_cast<std::uint8_t>(rule->action);
      menu = rule_menu(action, theme.dark);
      element_id_ = QStringLiteral("rule-%1").arg(rule_id_);
    } else if (target_ && rule_id_ <= 0) {
      if (const auto policy = app_->policy_of(*target_)) {
        available_ = true;
        action = static_cast<std::uint8_t>(policy->now.action);
        // The button shows the action of policy->now either way; has_rule is true only when the
        // target has a stored action itself.
        const auto own = policy->stored_action ? std::optional(static_cast<std::uint8_t>(*policy->stored_action))
                                               : std::nullopt;
        has_rule = own.has_value();
        menu = page_menu(own, static_cast<std::uint8_t>(policy->without.action), theme);
        // Scope 1 with place "name" and value "example.com" gives "policy-1-name:example.com". The
        // free text is filled in last, so a percent sign in it is not taken for a marker.
        element_id_ = target_->kind == PolicyTarget::Kind::AppDestination
                          ? QStringLiteral("policy-%1-%2")
                                .arg(static_cast<int>(target_->scope))
                                .arg(target_form_.value(QStringLiteral("place")).toString() + ":" +
                                     target_form_.value(QStringLiteral("value")).toString())
                          : QStringLiteral("policy-page");
      }
    }
  }
  const Button look = button(has_rule, action, compact_, theme);
  has_rule_ = has_rule;
  label_ = text(look.label);
  tooltip_ = text(look.tooltip);
  colour_ = to_qcolor(look.colour);
  background_ = to_qcolor(look.background);
  border_ = to_qcolor(look.border);
  mark_ = look.mark;
  // Both lists grow together, so the index QML passes to choose() finds the action of the entry
  // shown there.
  for (const Choice& c : menu) {
    choices_.push_back(QVariantMap{{QStringLiteral("label"), text(c.label)},
                                   {QStringLiteral("mark"), static_cast<int>(c.mark)},
                                   {QStringLiteral("colour"), to_qcolor(c.colour)},
                                   {QStringLiteral("chosen"), c.selected}});
    actions_.push_back(c.action);
  }
  const auto key = menu_key();
  // Openness is read from the state's current menu key, so opening a menu under another key closes
  // this one.
  open_ = available_ && key && app_ && app_->policy_menu() && *app_->policy_menu() == *key;
  emit changed();
}

void ShieldButton::setOpen(bool open) {
  const auto key = menu_key();
  // Asking for the state the menu is already in stops here, so it sends no request.
  if (!app_ || !key || !available_ || open == open_) return;
  app_->set_policy_menu(*key, open);
}

void ShieldButton::choose(int index) {
  // The sign is tested before the conversion to an unsigned size, where -1 would turn into a huge
  // number.
  if (!app_ || index < 0 || static_cast<std::size_t>(index) >= actions_.size()) return;
  const std::uint8_t action = actions_[static_cast<std::size_t>(index)];
  if (const auto* rule = stored_rule()) {
    // The whole rule is saved back with only its action replaced, so its id and other fields carry
    // over.
    state::rules::types::Rule changed = *rule;
    changed.action = static_cast<state::rules::types::Action>(action);
    app_->edit_rules(state::RuleEdit{state::RuleEdit::Save{std::move(changed)}});
  } else if (target_) {
    app_->set_policy(*target_, action);
  }
}

}  // namespace Sorvanel::components::policy_shield
