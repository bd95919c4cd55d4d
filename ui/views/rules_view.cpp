/*
 * Turns the stored firewall rules into labelled rows and works out which of them to show and in
 * what order. `RulesView` caches two stages: `update_rows` builds the rows and raises a version
 * number, and `order` filters and sorts again when that version, the filters or the sort differ
 * from the last time. The order is a list of indices into the rows, so `update_rows` must run
 * before `order`, and an order obtained earlier must not be used with rebuilt rows.
 */
#include "ui/views/rules_view.h"

#include <QString>
#include <algorithm>
#include <tuple>
#include <utility>

#include "ui/format/format.h"

namespace Sorvanel::views::rules {

namespace {

// Goes through QString so that letters outside ASCII are lowered too. Search text and sort keys
// both use this form, so a query has to be lower-cased before it can match.
std::string lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string_view action_word(types::Action action) {
  switch (action) {
    case types::Action::Allow:
      return "allow";
    case types::Action::Deny:
      return "block";
    case types::Action::Ask:
      break;
  }
  return "ask";
}

// The natural order of the action column: Block first, then Ask, then Allow.
int action_rank(types::Action action) {
  switch (action) {
    case types::Action::Deny:
      return 0;
    case types::Action::Ask:
      return 1;
    case types::Action::Allow:
      break;
  }
  return 2;
}

std::optional<std::string> badge_key(const types::DestMatch& dest) {
  using Kind = types::DestMatch::Kind;
  switch (dest.kind) {
    case Kind::Domain:
    case Kind::Host:
      return sorvanel_core::report::registrable_domain(dest.name);
    case Kind::Scope:
      switch (dest.scope) {
        case types::DestScope::Local:
          return "local";
        case types::DestScope::Internet:
          return "internet";
        case types::DestScope::Discovery:
          return "discovery";
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Host rules get a badge key above but no link; a domain rule links to its registrable domain, not
// to the name as written in the rule.
std::optional<Place> link_of(const types::DestMatch& dest) {
  if (dest.kind == types::DestMatch::Kind::Domain) {
    return Place::domain(sorvanel_core::report::registrable_domain(dest.name));
  }
  if (dest.kind == types::DestMatch::Kind::Ip) return Place::address(dest.addr);
  return std::nullopt;
}

}  // namespace

std::vector<RuleRow> build_rows(const sorvanel_core::rules::set::RuleSet& set, const load::Identities& identities,
                                std::optional<std::string_view> home) {
  // Both matches of every identity lead to it; of two identities with one
  // match, the one whose group text sorts first.
  std::vector<std::pair<types::AppMatch, const AppIdentity*>> by_match;
  // Keeps one owner per match, whatever order the identities arrive in. The stored pointers refer
  // into `identities`, which must stay unchanged while this list is in use; each row takes its own
  // copy.
  const auto enter = [&](const types::AppMatch& match, const AppIdentity& identity) {
    for (auto& [known, owner] : by_match) {
      if (known == match) {
        if (identity.group.text < owner->group.text) owner = &identity;
        return;
      }
    }
    by_match.emplace_back(match, &identity);
  };
  for (const auto& [group, identity] : identities) {
    const sorvanel_core::event::AppKey key{identity.team_id, identity.signing_id, identity.path};
    if (auto m = types::AppMatch::of(key, identity.apple)) enter(*m, identity);
    if (auto m = types::AppMatch::identity(key, identity.apple)) enter(*m, identity);
  }

  std::vector<RuleRow> rows;
  for (const types::Rule& rule : set.stored()) {
    if (rule.id.is_builtin()) continue;
    RuleRow row;
    row.rule = rule;
    for (const auto& [match, identity] : by_match) {
      if (match == rule.app) {
        row.identity = *identity;
        break;
      }
    }
    // Without a known identity the label is derived from the rule's own program match, so a rule
    // whose program is not among the identities still gets a row.
    row.app_label = row.identity ? sorvanel_core::event::AppKey{row.identity->team_id, row.identity->signing_id,
                                                                row.identity->path}
                                       .display_name()
                                 : format::app_match_label(rule.app, home);
    row.dest_label = format::dest_match_label(rule.dest);
    row.port_label = format::port_label(rule.ports, rule.protocol);
    // Joins everything a search can hit, including the action under its displayed word, so typing
    // "block" finds the Deny rules. A missing port label only leaves two spaces in a row.
    row.search = lower(row.app_label + " " + row.dest_label + " " + row.port_label.value_or("") + " " +
                       std::string(action_word(rule.action)));
    row.badge_key = badge_key(rule.dest);
    row.link = link_of(rule.dest);
    rows.push_back(std::move(row));
  }
  return rows;
}

Sort header_click(Sort sort, Column column) {
  if (sort.column == column) return {column, !sort.reversed};
  return {column, false};
}

std::string_view arrow(Sort sort, Column column) {
  if (sort.column != column) return {};
  // The action column's arrow is inverted: its natural order, Block first, shows "↓", while the
  // text columns show "↑" for theirs.
  const bool up = column == Column::Action ? sort.reversed : !sort.reversed;
  return up ? "↑" : "↓";
}

std::vector<std::size_t> filtered_order(const std::vector<RuleRow>& rows, const Filters& filters, Sort sort) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RuleRow& row = rows[i];
    if (!filters.query.empty() && row.search.find(filters.query) == std::string::npos) continue;
    if (filters.action != kAllActions && static_cast<std::uint8_t>(row.rule.action) != filters.action) continue;
    if (filters.one_destination && row.rule.is_base()) continue;
    kept.push_back(i);
  }
  // Lowered once per kept row instead of in every comparison. Both vectors are indexed by the
  // original row index, so the slots of rows filtered out stay empty and are not read.
  std::vector<std::string> app(rows.size());
  std::vector<std::string> dest(rows.size());
  for (std::size_t i : kept) {
    app[i] = lower(rows[i].app_label);
    dest[i] = lower(rows[i].dest_label);
  }
  // Positions among the kept rows break ties, so a stable sort keeps them.
  switch (sort.column) {
    case Column::App:
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(app[a], dest[a]) < std::tie(app[b], dest[b]);
      });
      break;
    case Column::Destination:
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(dest[a], app[a]) < std::tie(dest[b], app[b]);
      });
      break;
    case Column::Action:
      // Rows with the same action stay in the order of `rows`, since `kept` was filled by
      // ascending index and the sort is stable.
      std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        return action_rank(rows[a].rule.action) < action_rank(rows[b].rule.action);
      });
      break;
  }
  // Reversing the sorted list also flips ties: rows 3 and 5 with the same action come out as 5, 3.
  if (sort.reversed) std::reverse(kept.begin(), kept.end());
  return kept;
}

std::string count_text(std::size_t kept, std::size_t all, bool filtered) {
  if (filtered) return std::to_string(kept) + " of " + std::to_string(all);
  return std::to_string(all) + (all == 1 ? " rule" : " rules");
}

// An active filter decides which text appears: with no rules at all and a search entered, the
// result is "No matches" with the button to clear it, not the introduction to custom rules.
std::optional<EmptyState> empty_state(std::size_t kept, std::size_t all, const Filters& filters) {
  if (!filters.active()) {
    if (all != 0) return std::nullopt;
    return EmptyState{17, "Custom Rules", "Edit custom rules by clicking the shield on apps and destinations.",
                      std::nullopt};
  }
  if (kept != 0) return std::nullopt;
  return EmptyState{0, "No matches",
                    filters.query.empty() ? "No rules pass the filters."
                                          : "Nothing matches \u201c" + filters.query + "\u201d.",
                    "Clear search and filters"};
}

// Tab 0 and any number outside 1 to 3 mean no action filter.
std::uint8_t action_of_tab(int tab) {
  switch (tab) {
    case 1:
      return static_cast<std::uint8_t>(types::Action::Allow);
    case 2:
      return static_cast<std::uint8_t>(types::Action::Ask);
    case 3:
      return static_cast<std::uint8_t>(types::Action::Deny);
    default:
      return kAllActions;
  }
}

// Inverts `action_of_tab` by trying its tabs, so the mapping is written down only once.
// `kAllActions` matches none of the three and falls through to tab 0.
int tab_of_action(std::uint8_t action) {
  for (int tab = 1; tab <= 3; ++tab) {
    if (action_of_tab(tab) == action) return tab;
  }
  return 0;
}

bool RulesView::update_rows(const sorvanel_core::rules::set::RuleSet& set, const load::Identities& identities,
                            std::uint64_t identity_generation, std::optional<std::string_view> home) {
  // `built_from_` is empty before the first build, so the first call builds even if both counters
  // are 0.
  const std::pair<std::uint64_t, std::uint64_t> from{set.generation(), identity_generation};
  if (built_from_ == from) return false;
  rows_ = build_rows(set, identities, home);
  built_from_ = from;
  // This is how `order` learns that its indices are stale; rows replaced without it would be shown
  // in the old order.
  ++rows_version_;
  return true;
}

const std::vector<std::size_t>& RulesView::order(bool reduce_motion) {
  auto inputs = std::make_tuple(rows_version_, filters, sort);
  if (ordered_for_ != inputs) {
    order_ = filtered_order(rows_, filters, sort);
    // New rows or a new sort move rows; a new search or filter shows the
    // rows in place.
    const bool animate = !reduce_motion && ordered_for_ && std::get<1>(*ordered_for_) == filters;
    // Only the leading rows take part in the motion, which bounds the number of keys however long
    // the list is.
    const std::size_t count = std::min(order_.size(), components::table::kMotionRows);
    std::vector<std::string> keys;
    keys.reserve(count);
    // Keys are rule ids, not positions, so a row can be recognised after it has moved.
    for (std::size_t i = 0; i < count; ++i) keys.push_back(std::to_string(rows_[order_[i]].rule.id.id));
    motion_ = components::table::RowMotion::rebuild(motion_, keys, animate);
    // Stored last, because the choice to animate compares the new filters with the previous ones.
    // On the first order there is nothing to compare with, so rows land at once.
    ordered_for_ = std::move(inputs);
  }
  return order_;
}

}  // namespace Sorvanel::views::rules
