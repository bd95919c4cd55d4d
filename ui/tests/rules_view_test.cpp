/*
 * Checks how a rule set becomes the rows of a table and how these are filtered, sorted and moved.
 * build_rows makes a row with labels and search text for each rule, filtered_order answers with
 * positions in those rows, and RulesView keeps both and renews them when an input changes. The
 * tests turn positions back into rule ids to state an order. In the motion test a single view goes
 * through all steps, so each step starts from the order the one before it left.
 */
#include "ui/views/rules_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace Sorvanel::views::rules {
namespace {

namespace set = sorvanel_core::rules::set;
using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::Rule;
using types::RuleId;

// Shared by the rules and by mail_identity: the path has to be the same in both for a row to find
// its program.
constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";

Rule rule(std::int64_t id, AppMatch app, DestMatch dest, Action action) {
  Rule r;
  r.id = RuleId::stored(id);
  r.app = std::move(app);
  r.dest = std::move(dest);
  r.action = action;
  return r;
}

// The group is built from the path alone and serves both as the key and inside the identity, so
// the two cannot disagree.
load::Identities mail_identity() {
  const auto group = sorvanel_core::query::AppGroup::of("", "", kMail);
  return {{group, AppIdentity{group, std::nullopt, std::nullopt, kMail, false}}};
}

set::RuleSet make(std::vector<Rule> rules) { return set::RuleSet::build(set::LoadedRules{std::move(rules), {}, set::Mode::Ask}); }

TEST(RulesView, RowsCarryLabelsSearchTextBadgesAndLinks) {
  const set::RuleSet rules = make({
      rule(1, AppMatch::exact_path(kMail), DestMatch::domain("mail.example.com"), Action::Deny),
      rule(2, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow),
      rule(3, AppMatch::path_prefix("/opt/tools"), DestMatch::ip(*sorvanel_core::net::IpAddr::parse("192.0.2.7")),
           Action::Ask),
      rule(4, AppMatch::exact_path(kMail), DestMatch::in_scope(types::DestScope::Local), Action::Allow),
  });
  // The rows come in the order of the rules, so rows[0] belongs to rule 1. Sorting is left to
  // filtered_order.
  const std::vector<RuleRow> rows = build_rows(rules, mail_identity(), std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  // The program match leads to the known program and its display name.
  ASSERT_TRUE(rows[0].identity.has_value());
  EXPECT_EQ(rows[0].app_label, "Mail");
  // The host mail.example.com is reduced to example.com, both for the badge and for the link.
  EXPECT_EQ(rows[0].badge_key, "example.com");
  EXPECT_EQ(rows[0].link, Place::domain("example.com"));
  // The action is searched by its word on screen: Deny is found as "block".
  EXPECT_NE(rows[0].search.find("block"), std::string::npos);
  // A rule for all programs.
  EXPECT_FALSE(rows[1].identity.has_value());
  EXPECT_EQ(rows[1].app_label, "All apps");
  // An address rule: no badge key, the address as its link.
  EXPECT_FALSE(rows[2].badge_key.has_value());
  EXPECT_EQ(rows[2].link, Place::address(*sorvanel_core::net::IpAddr::parse("192.0.2.7")));
  // A scope has a badge of its own but no single place to open, hence no link.
  EXPECT_EQ(rows[3].badge_key, "local");
  EXPECT_FALSE(rows[3].link.has_value());
}

TEST(RulesView, FiltersAndTheirCountsAndEmptyStates) {
  const set::RuleSet rules = make({
      rule(1, AppMatch::exact_path(kMail), DestMatch::any(), Action::Deny),  // a blanket rule
      rule(2, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow),
      rule(3, AppMatch::exact_path(kMail), DestMatch::domain("example.net"), Action::Deny),
  });
  const std::vector<RuleRow> rows = build_rows(rules, mail_identity(), std::nullopt);
  struct Case {
    Filters filters;
    std::size_t kept;
    const char* count;
  };
  // The rules hold two Deny and one Allow, which tells the tabs apart: tab 1 keeps the single
  // Allow, and tab 3 keeps the two Deny less the blanket one. The text switches to "2 of 3"
  // whenever a filter is active, even if nothing is left.
  const Case cases[] = {
      {{}, 3, "3 rules"},
      // The action word is part of every row's search text.
      {{"block", false, kAllActions}, 2, "2 of 3"},
      {{"example.org", false, kAllActions}, 1, "1 of 3"},
      {{"", true, kAllActions}, 2, "2 of 3"},  // the blanket rule is left out
      {{"", false, action_of_tab(1)}, 1, "1 of 3"},
      {{"", true, action_of_tab(3)}, 1, "1 of 3"},
      {{"nothing", false, kAllActions}, 0, "0 of 3"},
  };
  for (const Case& c : cases) {
    // Holds positions in rows, not rows, so its size is the number shown and rows.size() the
    // total.
    const auto order = filtered_order(rows, c.filters, {});
    EXPECT_EQ(order.size(), c.kept) << c.filters.query;
    EXPECT_EQ(count_text(order.size(), rows.size(), c.filters.active()), c.count) << c.filters.query;
  }
  EXPECT_EQ(count_text(1, 1, false), "1 rule");

  EXPECT_FALSE(empty_state(3, 3, {}).has_value());
  const auto none = empty_state(0, 0, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->symbol, 17);
  EXPECT_EQ(none->title, "Custom Rules");
  // Without any rules there is no filter to clear, so the button appears only when rules exist but
  // none is shown.
  EXPECT_FALSE(none->button.has_value());
  const auto no_match = empty_state(0, 3, {"mail", false, kAllActions});
  ASSERT_TRUE(no_match);
  EXPECT_EQ(no_match->message, "Nothing matches \u201cmail\u201d.");
  EXPECT_EQ(no_match->button, "Clear search and filters");
  EXPECT_EQ(empty_state(0, 3, {"", true, kAllActions})->message, "No rules pass the filters.");
  // The round trip also proves that the four tabs stand for four different filters.
  for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(tab_of_action(action_of_tab(tab)), tab);
}

TEST(RulesView, SortOrdersTieBreaksAndHeaderClicks) {
  const set::RuleSet rules = make({
      rule(1, AppMatch::exact_path("/usr/bin/zsh"), DestMatch::domain("b.example"), Action::Allow),
      rule(2, AppMatch::exact_path("/usr/bin/curl"), DestMatch::domain("b.example"), Action::Ask),
      rule(3, AppMatch::exact_path("/usr/bin/curl"), DestMatch::domain("a.example"), Action::Deny),
      // The same labels as rule 2: id order stands, reversed with the sort.
      rule(4, AppMatch::exact_path("/usr/bin/curl"), DestMatch::domain("b.example"), Action::Allow),
  });
  const std::vector<RuleRow> rows = build_rows(rules, {}, std::nullopt);
  const auto ids = [&](Sort sort) {
    std::vector<std::int64_t> out;
    for (std::size_t i : filtered_order(rows, {}, sort)) out.push_back(rows[i].rule.id.id);
    return out;
  };
  // Rules 2, 3 and 4 share a program, so the destination decides next and a.example puts 3 first.
  // Rules 2 and 4 still tie and fall back to their ids.
  EXPECT_EQ(ids({Column::App, false}), (std::vector<std::int64_t>{3, 2, 4, 1}));
  // The exact mirror of the order above, ties included.
  EXPECT_EQ(ids({Column::App, true}), (std::vector<std::int64_t>{1, 4, 2, 3}));
  // Here the program breaks the tie: among the three rules for b.example, curl comes before zsh.
  EXPECT_EQ(ids({Column::Destination, false}), (std::vector<std::int64_t>{3, 2, 4, 1}));
  // Block, ask, allow; equal ranks keep their order.
  EXPECT_EQ(ids({Column::Action, false}), (std::vector<std::int64_t>{3, 2, 1, 4}));

  Sort sort;
  // A new Sort already stands on the App column, so the first click there reverses it. A click on
  // another column starts that one unreversed.
  sort = header_click(sort, Column::App);
  EXPECT_EQ(sort, (Sort{Column::App, true}));
  sort = header_click(sort, Column::Action);
  EXPECT_EQ(sort, (Sort{Column::Action, false}));
  struct Arrow {
    Sort sort;
    Column column;
    std::string_view arrow;
  };
  // The arrow does not simply follow the reversed flag: unreversed, App points up but Action
  // points down. A column that is not sorted shows none.
  const Arrow arrows[] = {
      {{Column::App, false}, Column::App, "↑"},         {{Column::App, true}, Column::App, "↓"},
      {{Column::Action, false}, Column::Action, "↓"},   {{Column::Action, true}, Column::Action, "↑"},
      {{Column::App, false}, Column::Destination, ""},
  };
  for (const Arrow& a : arrows) EXPECT_EQ(arrow(a.sort, a.column), a.arrow);
}

TEST(RulesView, RowsAndOrderAreRebuiltOnlyWhenTheirInputsChange) {
  RulesView view;
  set::RuleSet rules = make({rule(1, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow)});
  EXPECT_TRUE(view.update_rows(rules, {}, 1, std::nullopt));
  // The same inputs again answer false, which spares a rebuild on a redraw.
  EXPECT_FALSE(view.update_rows(rules, {}, 1, std::nullopt));
  const std::uint64_t version = view.rows_version();
  EXPECT_TRUE(view.update_rows(rules, {}, 2, std::nullopt));  // the identities changed
  EXPECT_EQ(view.rows_version(), version + 1);
  const std::vector<std::size_t>* first = &view.order();
  EXPECT_EQ(first->size(), 1u);
  // The filters are set directly, without telling the view, so order has to notice the change by
  // itself on the next call.
  view.filters.query = "nothing";
  EXPECT_TRUE(view.order().empty());
  rules = make({rule(1, AppMatch::any(), DestMatch::domain("example.org"), Action::Allow),
                rule(2, AppMatch::any(), DestMatch::domain("nothing.example"), Action::Allow)});
  EXPECT_TRUE(view.update_rows(rules, {}, 2, std::nullopt));
  // The query from above still applies to the new rows, so of the two rules only nothing.example
  // is kept.
  EXPECT_EQ(view.order().size(), 1u);
}

// Each step changes one input of the order; the rows slide (shift: old
// place minus new) or enter only when the rows or the sort changed, and
// never with reduced motion, though the places are still remembered.
TEST(RulesView, RowMotionFollowsOrderChangesButNotFilterChanges) {
  using Entries = std::map<std::uint64_t, components::table::MotionEntry>;
  const auto dest = [](const char* domain) { return DestMatch::domain(domain); };
  // All rules share one destination, so only program, action and id can decide their order.
  const std::vector<Rule> three = {rule(1, AppMatch::exact_path("/usr/bin/a"), dest("x.example"), Action::Deny),
                                   rule(2, AppMatch::exact_path("/usr/bin/b"), dest("x.example"), Action::Allow),
                                   rule(3, AppMatch::exact_path("/usr/bin/c"), dest("x.example"), Action::Ask)};
  std::vector<Rule> four = three;
  four.push_back(rule(4, AppMatch::exact_path("/usr/bin/d"), dest("x.example"), Action::Allow));

  RulesView view;
  const std::uint64_t identities = 1;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool reduce_motion;
    std::vector<std::int64_t> ids;
    // Keyed by the place in the new order. A row that stays where it was has no entry.
    Entries entries;
  };
  // When App is reversed, rule 3 goes from place 2 to 0, a shift of 2, rule 1 the other way with
  // -2, and rule 2 stays. By action, rule 1 goes from 3 to 0 and rule 4 from 0 to 3. A removed
  // rule leaves no entry; the rows below it just move up by one.
  const Step steps[] = {
      {"first order", [] {}, false, {1, 2, 3}, {}},
      {"App reversed", [&] { view.sort = header_click(view.sort, Column::App); }, false, {3, 2, 1},
       {{0, {false, 2}}, {2, {false, -2}}}},
      {"a rule added", [&] { view.update_rows(make(four), {}, identities, std::nullopt); }, false, {4, 3, 2, 1},
       {{0, {true, 0}}, {1, {false, -1}}, {2, {false, -1}}, {3, {false, -1}}}},
      {"by action", [&] { view.sort = header_click(view.sort, Column::Action); }, false, {1, 3, 2, 4},
       {{0, {false, 3}}, {3, {false, -3}}}},
      {"searched", [&] { view.filters.query = "x.example"; }, false, {1, 3, 2, 4}, {}},
      {"only allow", [&] { view.filters.action = 0; }, false, {2, 4}, {}},
      {"all again", [&] { view.filters.action = kAllActions; }, false, {1, 3, 2, 4}, {}},
      {"reduced motion", [&] { view.sort = header_click(view.sort, Column::Action); }, true, {4, 2, 3, 1}, {}},
      // The places of the reduced-motion order are where the next slide starts.
      {"a rule removed", [&] { view.update_rows(make(three), {}, identities, std::nullopt); }, false, {2, 3, 1},
       {{0, {false, 1}}, {1, {false, 1}}, {2, {false, 1}}}},
  };
  view.update_rows(make(three), {}, identities, std::nullopt);
  // Taken before the first order is made, since that one already counts as a step.
  std::uint64_t generation = view.motion().generation;
  for (const Step& step : steps) {
    step.change();
    std::vector<std::int64_t> ids;
    for (std::size_t i : view.order(step.reduce_motion)) ids.push_back(view.rows()[i].rule.id.id);
    EXPECT_EQ(ids, step.ids) << step.what;
    // The generation moves on by exactly one for each new order, also when a filter or reduced
    // motion leaves the entries empty.
    EXPECT_EQ(view.motion().generation, ++generation) << step.what;
    const Entries entries(view.motion().entries.begin(), view.motion().entries.end());
    // The loop below looks only for expected entries, so the size is what catches a row that moved
    // without reason.
    EXPECT_EQ(entries.size(), step.entries.size()) << step.what;
    for (const auto& [position, expected] : step.entries) {
      const auto found = entries.find(position);
      ASSERT_NE(found, entries.end()) << step.what << " " << position;
      EXPECT_EQ(found->second.appeared, expected.appeared) << step.what << " " << position;
      EXPECT_EQ(found->second.shift, expected.shift) << step.what << " " << position;
    }
  }
  // An order whose inputs did not change moves nothing on.
  view.order();
  EXPECT_EQ(view.motion().generation, generation);
}

}  // namespace
}  // namespace Sorvanel::views::rules
