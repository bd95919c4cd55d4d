/*
 * Runs the stored-rule operations and works out the usage event of an edit. store_policy,
 * apply_rule_edit and reload_rules share one path: open the store if needed, do the write or the
 * change check, load, and hand the result to finish, which prints and builds the RuleOutcome. The
 * slot carries the open store and the printed-failure flag from one operation to the next, so the
 * caller must hold its mutex throughout.
 */
#include "ui/state/rules.h"

#include <cstdio>

namespace Sorvanel::state {

namespace {

using rules::store::Error;
using rules::types::Action;
using rules::types::AppMatch;
using rules::types::DestMatch;
using rules::types::Rule;
using rules::types::RuleId;

// A failed open leaves the slot empty, so the next operation tries again; an open store is kept
// for later ones.
std::expected<void, Error> open(LazyRuleStore& slot) {
  if (slot.store) return {};
  auto store = rules::store::RuleStore::open(slot.path);
  if (!store) return std::unexpected(store.error());
  slot.store.emplace(std::move(*store));
  return {};
}

// Prints a failure once until an operation works; prints the unreadable
// rows and settings of fresh data.
RuleOutcome finish(LazyRuleStore& slot, std::expected<std::optional<rules::store::StoredRules>, Error> result,
                   std::optional<std::string> failure = std::nullopt) {
  if (!result) {
    std::string text = "Reading rules failed: " + result.error().message;
    // The text goes back on each failure, even when the printing is skipped, so a caller can still
    // show it.
    if (!slot.error_reported) {
      std::fprintf(stderr, "%s\n", text.c_str());
      slot.error_reported = true;
    }
    return {std::nullopt, std::move(text)};
  }
  slot.error_reported = false;
  // An empty optional inside a good result means nothing was reloaded, which counts as a success
  // and so has already cleared the flag above.
  if (!*result) return {std::nullopt, std::move(failure)};
  for (const auto& [id, why] : (*result)->skipped) {
    std::fprintf(stderr, "Rule %s is not readable: %s\n", id.debug().c_str(), why.c_str());
  }
  for (const auto& [key, why] : (*result)->unreadable) {
    std::fprintf(stderr, "Setting %s is not readable, so it takes its default: %s\n", key.c_str(),
                 why.c_str());
  }
  return {static_cast<rules::set::LoadedRules>(std::move(**result)), std::move(failure)};
}

std::expected<std::optional<rules::store::StoredRules>, Error> load(LazyRuleStore& slot) {
  auto loaded = slot.store->load();
  if (!loaded) return std::unexpected(loaded.error());
  return std::optional(std::move(*loaded));
}

// Saves the rule; on failure prints it and gives the printed text.
std::optional<std::string> save(LazyRuleStore& slot, const Rule& rule) {
  auto saved = slot.store->save(rule);
  if (saved) return std::nullopt;
  std::string text = "Saving the rule failed: " + std::string(saved.error().message());
  std::fprintf(stderr, "%s\n", text.c_str());
  return text;
}

// "destination" for a rule about every program, "app" for one about every
// destination, else "app_destination".
std::string target_word(const Rule& rule) {
  // Tested first, so a rule for every program and every destination counts as "destination".
  if (rule.app.kind == AppMatch::Kind::Any) return "destination";
  if (rule.dest.kind == DestMatch::Kind::Any) return "app";
  return "app_destination";
}

const Rule* stored_rule(const rules::set::RuleSet& set, std::int64_t id) {
  for (const Rule& rule : set.stored()) {
    if (rule.id == RuleId::stored(id)) return &rule;
  }
  return nullptr;
}

}  // namespace

std::string_view choice_word(std::uint8_t choice) {
  switch (choice) {
    case 0:
      return "allow";
    case 1:
      return "deny";
    case 2:
      return "ask";
    default:
      break;
  }
  return "default";
}

RuleOutcome store_policy(LazyRuleStore& slot, const std::pair<AppMatch, DestMatch>& match, std::uint8_t choice,
                         std::optional<std::int64_t> own_rule) {
  // A failed save is kept apart from result: the rules are still loaded, and the outcome can then
  // hold both fresh rules and the failure text. A failed open, remove or load ends the lambda
  // early instead.
  std::optional<std::string> failure;
  auto result = [&]() -> std::expected<std::optional<rules::store::StoredRules>, Error> {
    if (auto opened = open(slot); !opened) return std::unexpected(opened.error());
    if (choice == kDefault) {
      // Default without an own rule writes nothing but still reads the rules back.
      if (own_rule) {
        if (auto removed = slot.store->remove(*own_rule); !removed) return std::unexpected(removed.error());
      }
    } else {
      Rule rule;
      rule.app = match.first;
      rule.dest = match.second;
      rule.id = RuleId::stored(0);
      // The cast relies on choices 0 to 2 matching Action's values; kDefault, 255, was taken by
      // the branch above.
      rule.action = static_cast<Action>(choice);
      failure = save(slot, rule);
    }
    return load(slot);
  }();
  return finish(slot, std::move(result), std::move(failure));
}

RuleOutcome apply_rule_edit(LazyRuleStore& slot, const RuleEdit& edit) {
  std::optional<std::string> failure;
  auto result = [&]() -> std::expected<std::optional<rules::store::StoredRules>, Error> {
    if (auto opened = open(slot); !opened) return std::unexpected(opened.error());
    // Starts out as success, so the Save branch, which reports through failure, passes the check
    // below and goes on to load.
    std::expected<void, Error> written;
    if (const auto* s = std::get_if<RuleEdit::Save>(&edit.change)) {
      failure = save(slot, s->rule);
    } else if (const auto* d = std::get_if<RuleEdit::Delete>(&edit.change)) {
      written = slot.store->remove(d->id);
    } else if (const auto* sd = std::get_if<RuleEdit::SetDefault>(&edit.change)) {
      written = slot.store->set_default(sd->name, sd->on);
    } else {
      written = slot.store->set_mode(std::get<RuleEdit::SetMode>(edit.change).mode);
    }
    if (!written) return std::unexpected(written.error());
    return load(slot);
  }();
  return finish(slot, std::move(result), std::move(failure));
}

RuleOutcome reload_rules(LazyRuleStore& slot) {
  auto result = [&]() -> std::expected<std::optional<rules::store::StoredRules>, Error> {
    if (auto opened = open(slot); !opened) return std::unexpected(opened.error());
    auto changed = slot.store->changed();
    if (!changed) return std::unexpected(changed.error());
    // None here becomes an outcome with neither rules nor failure, which tells the caller that
    // what it has still holds.
    if (!*changed) return std::nullopt;
    return load(slot);
  }();
  return finish(slot, std::move(result));
}

// Call with the rules as they were before the edit, since each branch compares against current;
// rules already updated would make a real change look like none.
std::optional<sorvanel_analytics::UsageEvent> RuleEdit::analytics_event(const rules::set::RuleSet& current,
                                                                        sorvanel_analytics::Page from) const {
  namespace ev = sorvanel_analytics::event;
  if (const auto* s = std::get_if<Save>(&change)) {
    if (s->rule.id.is_builtin()) return std::nullopt;
    const Rule* old = stored_rule(current, s->rule.id.id);
    if (old == nullptr || old->action == s->rule.action) return std::nullopt;
    // The target word comes from the old rule, so an edit that also moves the target is recorded
    // under the former one.
    return ev::PolicyChanged{std::string(rules::types::to_word(s->rule.action)), target_word(*old), from};
  }
  if (const auto* d = std::get_if<Delete>(&change)) {
    const Rule* old = stored_rule(current, d->id);
    if (old == nullptr) return std::nullopt;
    return ev::PolicyChanged{"default", target_word(*old), from};
  }
  if (const auto* sd = std::get_if<SetDefault>(&change)) {
    if (current.default_is_on(sd->name) == sd->on) return std::nullopt;
    return ev::DefaultToggled{sd->name, sd->on};
  }
  const rules::set::Mode mode = std::get<SetMode>(change).mode;
  if (mode == current.mode()) return std::nullopt;
  return ev::ModeChanged{std::string(rules::types::to_word(rules::set::action_of(current.mode()))),
                         std::string(rules::types::to_word(rules::set::action_of(mode)))};
}

}  // namespace Sorvanel::state
