#include "ui/state/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <QCoreApplication>

#include "core/icons/store.h"
#include "core/rules/store.h"
#include "core/settings.h"
#include "core/sqlite/connection.h"
#include "ui/tests/fixture_db.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::state {
namespace {

using executor::ManualExecutor;
using Kind = Page::Kind;
using testing::kNow;
using namespace std::chrono_literals;

constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";

class AppStateTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    connection(1, kMail, "www.example.com", "198.51.100.7", kNow - 60'000, 9'000, 1'000);
  }

  std::shared_ptr<AppState> make(const std::filesystem::path& database,
                                 std::size_t left_pages_bytes = kLeftPagesBytes) {
    AppState::Services services;
    services.left_pages_bytes = left_pages_bytes;
    services.now = [this] { return sorvanel_core::event::Timestamp{now_}; };
    services.track = [this](const sorvanel_analytics::UsageEvent& e) { events_.push_back(e); };
    services.country = [this](const sorvanel_core::net::IpAddr&) -> std::optional<load::Country> {
      ++lookups_;
      return load::Country{"NO", 10, 60, "Norway"};
    };
    auto state = AppState::create(database, executor_, services);
    state->observe([this] { ++notified_; });
    return state;
  }
  std::shared_ptr<AppState> make() { return make(database()); }

  std::uint64_t stamp(const AppState& s, const Page& page) {
    const auto* found = s.cached(page);
    return found == nullptr ? 0 : found->stamp;
  }
  std::string mail() const { return sorvanel_core::query::AppGroup::of("", "", kMail).text; }

  std::int64_t now_ = kNow;
  ManualExecutor executor_;
  std::vector<sorvanel_analytics::UsageEvent> events_;
  int notified_ = 0;
  int lookups_ = 0;
};

TEST_F(AppStateTest, AnObserverAddedWhileNotifyingHearsTheNextChange) {
  auto state = make();
  int late = 0;
  bool added = false;
  // Many enough to make the observer list grow while it is walked.
  state->observe([&] {
    if (std::exchange(added, true)) return;
    for (int i = 0; i < 64; ++i) state->observe([&] { ++late; });
  });
  state->notify();
  EXPECT_EQ(late, 0);
  state->notify();
  EXPECT_EQ(late, 64);
}

// The desktop's reduce-motion setting is read when the state is made and
// again on each 5 s refresh, never in between.
TEST_F(AppStateTest, TheReduceMotionSettingIsReadAtStartAndOnEveryRefresh) {
  std::atomic<bool> desktop = true;
  std::atomic<int> reads = 0;
  AppState::Services services;
  services.now = [this] { return sorvanel_core::event::Timestamp{now_}; };
  services.track = [](const sorvanel_analytics::UsageEvent&) {};
  services.reduce_motion = [&] {
    ++reads;
    return desktop.load();
  };
  auto state = AppState::create(database(), executor_, services);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(state->reduce_motion());
  executor_.run_until_idle();
  EXPECT_EQ(reads, 2);

  struct Refresh {
    bool desktop;
    bool shown;
  };
  for (const Refresh& r : {Refresh{true, true}, {false, false}, {false, false}, {true, true}}) {
    desktop = r.desktop;
    const int asked = reads;
    executor_.advance(AppState::kRefreshEvery);
    executor_.run_until_idle();
    EXPECT_EQ(reads, asked + 1);
    EXPECT_EQ(state->reduce_motion(), r.shown) << r.desktop;
  }
  // Nothing reads it between refreshes.
  const int asked = reads;
  executor_.advance(AppState::kRefreshEvery - 1ms);
  executor_.run_until_idle();
  EXPECT_EQ(reads, asked);
}

TEST_F(AppStateTest, TheFirstTickLoadsRulesIdentitiesAndThePage) {
  {
    auto rules = sorvanel_core::rules::store::RuleStore::open(database());
    ASSERT_TRUE(rules);
    ASSERT_TRUE(rules->set_mode(rules::set::Mode::Deny));
    auto icons = sorvanel_core::icons::IconStore::open(database());
    ASSERT_TRUE(icons);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(icons->save("/Applications/Mail.app", png, sorvanel_core::event::Timestamp{kNow}));
  }
  auto state = make();
  EXPECT_EQ(state->rules()->mode(), rules::set::Mode::Allow);
  executor_.run_until_idle();
  EXPECT_EQ(state->rules()->mode(), rules::set::Mode::Deny);
  EXPECT_TRUE(state->data_version().has_value());
  EXPECT_EQ(state->identities().size(), 1u);
  EXPECT_EQ(state->identity_generation(), 1u);
  // The icon read with the identities; an identity without a path has none.
  auto identity = state->identities().begin()->second;
  EXPECT_EQ(state->app_icon(identity).kind, AppIcon::Kind::InBundle);
  identity.path.reset();
  EXPECT_EQ(state->app_icon(identity).kind, AppIcon::Kind::NoIcon);
  // One load: the first successful check needs no second one.
  EXPECT_EQ(stamp(*state, Page{}), 1u);
  EXPECT_FALSE(state->error_text());

  // Nothing changed: the next tick loads nothing.
  executor_.advance(5s);
  EXPECT_EQ(stamp(*state, Page{}), 1u);
  // The agent writes: the tick after it reloads the page.
  connection(2, kMail, "www.example.org", "198.51.100.8", kNow - 30'000, 10, 10);
  executor_.advance(5s);
  EXPECT_EQ(stamp(*state, Page{}), 2u);
  EXPECT_EQ(executor_.timers(), 1u);
}

// A program's picture read again by a later check stays the one held
// while its bytes are the same, and new bytes take its place.
TEST_F(AppStateTest, AProgramsPictureReadAgainUnchangedStaysTheOneHeld) {
  const auto store_picture = [&](std::vector<std::uint8_t> png, std::int64_t at) {
    auto icons = sorvanel_core::icons::IconStore::open(database());
    ASSERT_TRUE(icons);
    ASSERT_TRUE(icons->save("/Applications/Mail.app", png, sorvanel_core::event::Timestamp{at}));
  };
  store_picture({0x89, 'P', 'N', 'G', 1}, kNow - 60'000);
  auto state = make();
  executor_.run_until_idle();
  const auto identity = state->identities().begin()->second;
  const load::Image held = state->app_icon(identity).image;
  ASSERT_TRUE(held);

  connection(2, kMail, "www.example.org", "198.51.100.8", kNow - 30'000, 10, 10);
  executor_.advance(5s);
  ASSERT_EQ(stamp(*state, Page{}), 2u);  // the check read the identities again
  EXPECT_EQ(state->app_icon(identity).image, held);

  store_picture({0x89, 'P', 'N', 'G', 2}, kNow);
  connection(3, kMail, "www.example.org", "198.51.100.8", kNow - 20'000, 10, 10);
  executor_.advance(5s);
  ASSERT_EQ(stamp(*state, Page{}), 3u);
  const load::Image now = state->app_icon(identity).image;
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 2}));
}

TEST_F(AppStateTest, AnObserverMaySubscribeOthersWhileNotified) {
  auto state = make();
  int late = 0;
  int subscriptions = 0;
  state->observe([&] {
    // Enough new observers to make the list grow under the loop.
    for (int i = 0; i < 64 && subscriptions < 64; ++i, ++subscriptions) state->observe([&] { ++late; });
  });
  state->notify();
  EXPECT_EQ(late, 0);  // they hear the next change
  state->notify();
  EXPECT_EQ(late, 64);
}

TEST_F(AppStateTest, AnAppPageWhoseAppIsGoneFallsBackToTheOverview) {
  auto state = make();
  state->set_page(Page::app_page("gone"));
  executor_.run_until_idle();
  EXPECT_EQ(state->page(), Page{});
  EXPECT_TRUE(state->cached(Page{}) != nullptr);
}

TEST_F(AppStateTest, WebsiteIconsOfRuleDomainsAreReadOnce) {
  {
    auto icons = sorvanel_core::icons::IconStore::open(database());
    ASSERT_TRUE(icons);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(icons->save_web_icon("example.net", png, sorvanel_core::event::Timestamp{kNow}));
    auto rules = sorvanel_core::rules::store::RuleStore::open(database());
    ASSERT_TRUE(rules);
    rules::types::Rule rule;
    rule.dest = rules::types::DestMatch::domain("www.example.net");
    rule.action = rules::types::Action::Deny;
    ASSERT_TRUE(rules->save(rule));
  }
  auto state = make();
  EXPECT_FALSE(state->web_icon("example.net"));
  executor_.run_until_idle();
  ASSERT_TRUE(state->web_icon("example.net"));
  EXPECT_EQ(state->web_icon("example.net")->size(), 4u);
}

TEST_F(AppStateTest, AResultForAnotherPageOrWindowIsNotCached) {
  auto state = make();
  executor_.run_until_idle();
  state->set_page(Page::of(Kind::Apps));
  ASSERT_TRUE(executor_.run_next());  // the load's queries have run
  state->set_page(Page::of(Kind::Destinations));
  executor_.run_until_idle();
  EXPECT_FALSE(state->cached(Page::of(Kind::Apps)) != nullptr);
  EXPECT_TRUE(state->cached(Page::of(Kind::Destinations)) != nullptr);

  // window_of answers the cached window of a page that is not shown.
  state->set_window(TimeWindow::Day);
  executor_.run_until_idle();
  EXPECT_EQ(state->window_of(Page::of(Kind::Overview)), TimeWindow::Hour);
  EXPECT_EQ(state->window_of(Page::of(Kind::Destinations)), TimeWindow::Day);
  EXPECT_EQ(ui_state::UiState::load(database()).window, TimeWindow::Day);
}

// The data of pages left stays for going back to them within its bound in
// bytes, the least recently shown going first; the shown page's stays
// whatever its size.
TEST_F(AppStateTest, PagesLeftAreKeptWithinTheirBoundLeastRecentlyShownFirst) {
  const auto bytes = [](const AppState& s, Kind kind) {
    const CachedPage* c = s.cached(Page::of(kind));
    return c != nullptr && c->data ? load::bytes_of(*c->data) : 0;
  };
  const Kind visits[] = {Kind::Overview, Kind::Apps, Kind::Destinations, Kind::Settings};
  // The size of each page's data, from a state that keeps every page.
  std::map<Kind, std::size_t> size;
  {
    auto state = make();
    for (const Kind kind : visits) {
      state->set_page(Page::of(kind));
      executor_.run_until_idle();
      size[kind] = bytes(*state, kind);
    }
    EXPECT_EQ(state->cached_bytes(), size[Kind::Overview] + size[Kind::Apps] + size[Kind::Destinations]);
  }
  ASSERT_GT(size[Kind::Apps], 0u);
  ASSERT_GT(size[Kind::Destinations], 0u);

  struct Case {
    const char* name;
    std::size_t bound;
    // The pages whose data is still held once the Settings page is shown.
    std::vector<Kind> held;
  };
  const Case cases[] = {
      {"nothing left is kept", 0, {}},
      {"the two last left", size[Kind::Apps] + size[Kind::Destinations], {Kind::Apps, Kind::Destinations}},
      {"the last left alone", size[Kind::Destinations], {Kind::Destinations}},
      {"all of them", size[Kind::Overview] + size[Kind::Apps] + size[Kind::Destinations],
       {Kind::Overview, Kind::Apps, Kind::Destinations}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make(database(), c.bound);
    for (const Kind kind : visits) {
      state->set_page(Page::of(kind));
      executor_.run_until_idle();
      // The shown page holds its data, beyond any bound.
      if (kind != Kind::Settings) {
        EXPECT_NE(state->cached(Page::of(kind)), nullptr);
      }
    }
    std::size_t held = 0;
    for (const Kind kind : {Kind::Overview, Kind::Apps, Kind::Destinations}) {
      const bool kept = std::ranges::find(c.held, kind) != c.held.end();
      EXPECT_EQ(state->cached(Page::of(kind)) != nullptr, kept) << static_cast<int>(kind);
      if (kept) held += size[kind];
    }
    EXPECT_EQ(state->cached_bytes(), held);
    EXPECT_LE(state->cached_bytes(), c.bound);
  }

  // Going back to a page left shows its kept data at once, until its
  // new load lands.
  auto state = make();
  for (const Kind kind : visits) {
    state->set_page(Page::of(kind));
    executor_.run_until_idle();
  }
  const CachedPage* left = state->cached(Page::of(Kind::Apps));
  ASSERT_NE(left, nullptr);
  const auto data = left->data;
  state->set_page(Page::of(Kind::Apps));
  ASSERT_NE(state->cached(Page::of(Kind::Apps)), nullptr);
  EXPECT_EQ(state->cached(Page::of(Kind::Apps))->data, data);
  executor_.run_until_idle();
  EXPECT_NE(state->cached(Page::of(Kind::Apps))->data, data);
  EXPECT_EQ(state->cached_bytes(),
            size[Kind::Overview] + size[Kind::Destinations] + bytes(*state, Kind::Apps));
}

TEST_F(AppStateTest, ErrorTexts) {
  using sorvanel_core::sqlite::Error;
  const std::pair<Error, std::string> cases[] = {
      {Error::from_code(5, "busy"), "APPS-5"},
      {Error::from_code(261, "busy recovery"), "APPS-5"},
      {Error::from_code(14, "cannot open"), "APPS-14"},
      {Error::of_kind(Error::Kind::ColumnType, 20, "type"), "APPS-0"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error_text("APPS", error), text);

  // A database of a newer schema fails the data check and the page load.
  auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 9"));
  auto state = make();
  executor_.run_until_idle();
  EXPECT_EQ(state->error_text(), "START-0");
  EXPECT_FALSE(state->data_version());
  state->set_page(Page::of(Kind::Apps));
  executor_.run_until_idle();
  EXPECT_EQ(state->error_text(), "APPS-0");
}

TEST_F(AppStateTest, TheLiveMapRunsOnlyOnTheMapPage) {
  connection(2, kMail, "www.example.org", "198.51.100.8", kNow - 5'000, 3'000, 500);
  auto state = make();
  executor_.run_until_idle();
  EXPECT_FALSE(state->live_map_running());
  state->set_page(Page::of(Kind::WorldMap));
  executor_.run_until_idle();
  ASSERT_TRUE(state->live_map_running());
  ASSERT_TRUE(state->live_map());
  // The bytes of the last ten seconds, per second.
  EXPECT_EQ(*state->live_map(), (LiveMap{{"NO", {300.0f, 50.0f}}}));
  const int after_first = lookups_;
  executor_.advance(2s);
  EXPECT_GT(lookups_, after_first);
  // The map page's data is loaded every 5 s although nothing changed.
  const std::uint64_t before = stamp(*state, Page::of(Kind::WorldMap));
  executor_.advance(3s);
  EXPECT_GT(stamp(*state, Page::of(Kind::WorldMap)), before);

  // Leaving the page ends the loop at its next read.
  state->set_page(Page::of(Kind::Timeline));
  executor_.run_until_idle();
  EXPECT_TRUE(state->live_map_running());
  executor_.advance(2s);
  EXPECT_FALSE(state->live_map_running());

  // Another map window stops it and drops the rates; Live starts it again.
  state->set_page(Page::of(Kind::WorldMap));
  executor_.run_until_idle();
  state->set_map_window(TimeWindow::Day);
  EXPECT_FALSE(state->live_map_running());
  EXPECT_FALSE(state->live_map());
}

TEST_F(AppStateTest, LimitPromptSavesKeepTheirOrder) {
  auto state = make();
  executor_.run_until_idle();
  state->set_limit_prompts(false);
  state->set_limit_prompts(true);
  state->set_limit_prompts(false);
  EXPECT_FALSE(state->limit_prompts());
  executor_.run_until_idle();
  EXPECT_FALSE(sorvanel_core::settings::Settings::load(database()).limit_prompts);

  // A save that fails takes back the stored value.
  auto lost = make(folder_ / "gone" / "sorvanel.db");
  executor_.run_until_idle();
  lost->set_limit_prompts(false);
  EXPECT_FALSE(lost->limit_prompts());
  executor_.run_until_idle();
  EXPECT_TRUE(lost->limit_prompts());
}

TEST_F(AppStateTest, PoliciesAndMenus) {
  auto state = make();
  executor_.run_until_idle();
  const PolicyTarget app = PolicyTarget::of_app(mail());
  const PolicyTarget unknown = PolicyTarget::of_app("nobody");

  // Closing another menu keeps the open one, and still notifies.
  state->set_policy_menu(app, true);
  int before = notified_;
  state->set_policy_menu(std::uint64_t{7}, false);
  EXPECT_TRUE(state->policy_menu().has_value());
  EXPECT_GT(notified_, before);

  // A target that is not among the identities closes the menu and tells so.
  before = notified_;
  state->set_policy(unknown, 1);
  EXPECT_FALSE(state->policy_menu().has_value());
  EXPECT_GT(notified_, before);
  EXPECT_TRUE(events_.empty());

  // Default without a stored rule records nothing; Deny records and writes.
  state->set_policy(app, kDefault);
  EXPECT_TRUE(events_.empty());
  state->set_policy(app, 1);
  ASSERT_EQ(events_.size(), 1u);
  const auto& changed = std::get<sorvanel_analytics::event::PolicyChanged>(events_[0]);
  EXPECT_EQ(changed.action, "deny");
  EXPECT_EQ(changed.target, "app");
  EXPECT_EQ(changed.from, sorvanel_analytics::Page::Overview);
  executor_.run_until_idle();
  const auto policy = state->policy_of(app);
  ASSERT_TRUE(policy && policy->stored_action);
  EXPECT_EQ(*policy->stored_action, rules::types::Action::Deny);
  // The same choice again: no event, the rule is written all the same.
  state->set_policy(app, 1);
  EXPECT_EQ(events_.size(), 1u);

  // A mode that is already in force records nothing.
  state->edit_rules(RuleEdit{RuleEdit::SetMode{rules::set::Mode::Allow}});
  EXPECT_EQ(events_.size(), 1u);
  state->edit_rules(RuleEdit{RuleEdit::SetMode{rules::set::Mode::Ask}});
  EXPECT_EQ(events_.size(), 2u);
  executor_.run_until_idle();
  EXPECT_EQ(state->rules()->mode(), rules::set::Mode::Ask);
}

// A stored row that cannot be read is named by its stored id when the
// window reads the rules, and stays out of the rule set.
TEST_F(AppStateTest, AnUnreadableStoredRuleIsNamedByItsStoredId) {
  {
    auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO rules(id, action, app_kind, dest_kind, created_ms, updated_ms) "
        "VALUES (40, 'Allow', 'any', 'any', 1, 5000000)"));
  }
  ::testing::internal::CaptureStderr();
  auto state = make();
  executor_.run_until_idle();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Rule Stored(40) is not readable: unknown action \"Allow\"\n"), std::string::npos) << printed;
  EXPECT_TRUE(state->rules()->stored().empty());
}

// A change of the rules that the store refuses is kept for the window to
// show, in the words printed for it, until a change works or the user puts
// it away.
TEST_F(AppStateTest, AFailedRuleChangeStaysForTheWindowUntilOneWorks) {
  auto state = make();
  executor_.run_until_idle();
  EXPECT_FALSE(state->rule_error());
  rules::types::Rule builtin;
  builtin.id = rules::types::RuleId::builtin("sorvanel");
  builtin.app = rules::types::AppMatch::team("QJ3TXW8KLM");
  builtin.dest = rules::types::DestMatch::any();
  builtin.action = rules::types::Action::Deny;
  ::testing::internal::CaptureStderr();
  state->edit_rules(RuleEdit{RuleEdit::Save{builtin}});
  const int before = notified_;
  executor_.run_until_idle();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state->rule_error());
  EXPECT_TRUE(state->rule_error()->starts_with("Saving the rule failed: ")) << *state->rule_error();
  EXPECT_NE(printed.find(*state->rule_error()), std::string::npos) << printed;
  EXPECT_GT(notified_, before);

  // A change that works clears it; a refused one again, then put away.
  state->edit_rules(RuleEdit{RuleEdit::SetMode{rules::set::Mode::Ask}});
  executor_.run_until_idle();
  EXPECT_FALSE(state->rule_error());
  ::testing::internal::CaptureStderr();
  state->edit_rules(RuleEdit{RuleEdit::Save{builtin}});
  executor_.run_until_idle();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state->rule_error());
  state->dismiss_rule_error();
  EXPECT_FALSE(state->rule_error());
}

TEST_F(AppStateTest, ChangesStillRunningAtTheEndAreWritten) {
  int argc = 1;
  char name[] = "app_state_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  {
    executor::ThreadExecutor threads(2);
    auto state = AppState::create(database(), threads);
    state->edit_rules(RuleEdit{RuleEdit::SetMode{rules::set::Mode::Deny}});
    state->set_limit_prompts(false);
    // The window closes and the program ends at once.
  }
  auto rules = sorvanel_core::rules::store::RuleStore::open(database());
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->saved_mode().value(), rules::set::Mode::Deny);
  EXPECT_FALSE(sorvanel_core::settings::Settings::load(database()).limit_prompts);
}

// A page's model is made while the window redraws for a notification and
// starts observing then: many observers added during one notification.
TEST_F(AppStateTest, ObserversAddedWhileNotifyingHearTheNextNotification) {
  auto state = make();
  int added = 0;
  int heard = 0;
  state->observe([&] {
    if (added++ == 0) {
      for (int i = 0; i < 64; ++i) state->observe([&] { ++heard; });
    }
  });
  state->notify();
  EXPECT_EQ(heard, 0);
  state->notify();
  EXPECT_EQ(heard, 64);
}

}  // namespace
}  // namespace Sorvanel::state
