// The Firewall page in the main window, over a rule store the test fills:
// the mode chosen and a rule deleted by clicks through the X server, the
// custom rules' filters, the rows moving to a new order (and landing at once
// when the desktop asks for reduced motion), and screenshots of both tabs
// light and dark.
#include <gtest/gtest.h>

#include <QDir>
#include <QModelIndex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/rules/store.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/firewall_model.h"
#include "ui/main/main_window.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/window_items.h"

namespace Sorvanel {
namespace {

using testing::kNow;
namespace rules = sorvanel_core::rules;
namespace types = rules::types;

constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";

QQuickItem* find_item(QQuickItem* root, const QString& name) { return testing::find_item(root, name, true); }

class FirewallPageTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    connection(1, kMail, "www.example.com", "198.51.100.7", kNow - 60'000, 9'000, 1'000);
    auto store = rules::store::RuleStore::open(database());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set_mode(rules::set::Mode::Ask));
    types::Rule mail;
    mail.app = types::AppMatch::exact_path(kMail);
    mail.dest = types::DestMatch::domain("mail.example.com");
    mail.action = types::Action::Deny;
    ASSERT_TRUE(store->save(mail));
    types::Rule any;
    any.app = types::AppMatch::any();
    any.dest = types::DestMatch::domain("tracker.example.net");
    any.action = types::Action::Deny;
    ASSERT_TRUE(store->save(any));
    types::Rule expired;
    expired.app = types::AppMatch::team("ABCDE12345");
    expired.dest = types::DestMatch::in_scope(types::DestScope::Local);
    expired.action = types::Action::Allow;
    expired.expires_ms = types::Timestamp{kNow - 1'000};
    const auto saved = store->save(expired);
    ASSERT_TRUE(saved) << saved.error().message();
  }
  void TearDown() override {
    sorvanel_fire::appearance::force(2);
    FixtureDb::TearDown();
  }

  rules::set::LoadedRules stored() {
    auto store = rules::store::RuleStore::open(database());
    EXPECT_TRUE(store);
    auto loaded = store->load();
    EXPECT_TRUE(loaded);
    return *loaded;
  }

  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
    sorvanel_fire::testing::click_at(qEnvironmentVariable("DISPLAY").toStdString(), static_cast<int>(centre.x()),
                                     static_cast<int>(centre.y()));
  }

  QImage grab(QQuickWindow* window, const QString& name, int wait_ms = 200) {
    QTest::qWait(wait_ms);
    QImage image = window->grabWindow();
    const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
    return image;
  }

  // Runs the background work and lets the window redraw.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      executor_.run_until_idle();
      QTest::qWait(50);
    }
  }

  // The custom rules tab of a new main window, with the rows laid out.
  struct Custom {
    std::unique_ptr<MainWindow> main;
    FirewallModel* model = nullptr;
  };
  Custom open_custom_rules() {
    state::AppState::Services services;
    services.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    services.track = [](const sorvanel_analytics::UsageEvent&) {};
    Custom custom{std::make_unique<MainWindow>(database(), false, executor_, services)};
    custom.main->activate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(custom.main->window(), 20000));
    custom.main->state().setPage("firewall");
    settle();
    custom.model = qobject_cast<FirewallModel*>(custom.main->state().page_model());
    EXPECT_NE(custom.model, nullptr);
    if (custom.model != nullptr) custom.model->setTab(1);
    settle();
    return custom;
  }

  // How far each shown row stands from its place, and how faded it is.
  struct Look {
    qreal top = 0;
    qreal opacity = 1;
  };
  std::vector<Look> looks(QQuickWindow* window, int rows) {
    std::vector<Look> out;
    for (int i = 0; i < rows; ++i) {
      QQuickItem* motion = find_item(window->contentItem(), QString("rule-motion-%1").arg(i));
      if (motion == nullptr || motion->childItems().isEmpty()) return {};
      const QQuickItem* holder = motion->childItems().front();
      out.push_back({holder->y(), holder->opacity()});
    }
    return out;
  }
  static bool at_rest(const std::vector<Look>& shown) {
    return !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const Look& l) {
      return l.top == 0 && l.opacity == 1;
    });
  }

  executor::ManualExecutor executor_;
};

// A click on the App header reverses the three rules: the first and last
// slide two places to each other's, the middle one stays.
TEST_F(FirewallPageTest, RowsSlideToTheirNewPlacesWhenTheOrderChanges) {
  Custom custom = open_custom_rules();
  ASSERT_NE(custom.model, nullptr);
  QQuickWindow* window = custom.main->window();
  ASSERT_TRUE(at_rest(looks(window, 3)));
  const auto label = [&](int row) { return custom.model->rows()->index(row).data(RuleRowsModel::AppLabel).toString(); };
  const QString first = label(0);
  const QString last = label(2);

  click(find_item(window->contentItem(), "by-app"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return custom.model->app_arrow() == "↓"; }, 5000));
  EXPECT_EQ(label(0), last);
  EXPECT_EQ(label(2), first);
  // Under way: the new first row comes up from the bottom, the new last
  // row down from the top; the middle row keeps still.
  std::vector<Look> moving;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        moving = looks(window, 3);
        return moving.size() == 3 && moving[0].top > 0 && moving[2].top < 0;
      },
      5000));
  EXPECT_EQ(moving[1].top, 0);
  grab(window, "firewall_rows_moving_light", 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return at_rest(looks(window, 3)); }, 5000));
  grab(window, "firewall_rows_moved_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "firewall_rows_moved_dark", 300);
}

// With the desktop's reduced motion the new order and the folded sidebar
// are drawn at once: the frame after the click already shows them at rest.
TEST_F(FirewallPageTest, WithReducedMotionANewOrderAndTheFoldLandAtOnce) {
  ::setenv("SORVANEL_REDUCE_MOTION", "1", 1);
  Custom custom = open_custom_rules();
  ::unsetenv("SORVANEL_REDUCE_MOTION");
  ASSERT_NE(custom.model, nullptr);
  QQuickWindow* window = custom.main->window();
  EXPECT_TRUE(custom.main->state().reduce_motion());

  click(find_item(window->contentItem(), "by-app"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return custom.model->app_arrow() == "↓"; }, 5000));
  EXPECT_TRUE(at_rest(looks(window, 3)));
  EXPECT_TRUE(custom.model->motion_record().motion().entries.empty());

  auto* root = custom.main->state().root();
  ASSERT_EQ(root->property("foldProgress").toDouble(), 0);
  click(find_item(window->contentItem(), "fold-sidebar"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("foldProgress").toDouble() != 0; }, 5000));
  EXPECT_EQ(root->property("foldProgress").toDouble(), 1);
  grab(window, "firewall_reduced_motion_light");
}

TEST_F(FirewallPageTest, TheModeChipAndTheDeleteButtonReachTheRuleStore) {
  state::AppState::Services services;
  services.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
  services.track = [](const sorvanel_analytics::UsageEvent&) {};
  MainWindow main(database(), false, executor_, services);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  main.state().setPage("firewall");
  settle();
  auto* model = qobject_cast<FirewallModel*>(main.state().page_model());
  ASSERT_NE(model, nullptr);
  grab(window, "firewall_defaults_light");

  click(find_item(window->contentItem(), "rules-mode-2"));  // Block
  ASSERT_TRUE(QTest::qWaitFor([&] { return executor_.run_until_idle() > 0; }, 5000));
  settle();
  EXPECT_EQ(stored().mode, rules::set::Mode::Deny);
  EXPECT_TRUE(model->mode_chips().at(2).toMap().value("chosen").toBool());

  // Custom Rules: three rules, the expired one faded.
  click(find_item(window->contentItem(), "rules-tab"));
  model->setTab(1);
  settle();
  EXPECT_EQ(model->count_text(), "3 rules");
  grab(window, "firewall_custom_light");

  model->setQuery("BLOCK");
  EXPECT_EQ(model->count_text(), "2 of 3");
  model->setQuery("nothing here");
  settle();
  EXPECT_EQ(model->empty_state().value("title").toString(), "No matches");
  grab(window, "firewall_custom_no_match_light");
  model->clearFilters();
  settle();

  const auto before = stored().rules;
  ASSERT_EQ(before.size(), 3u);
  const std::int64_t victim = before[1].id.id;
  click(find_item(window->contentItem(), QString("rule-delete-%1").arg(victim)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return executor_.run_until_idle() > 0; }, 5000));
  settle();
  const auto after = stored().rules;
  ASSERT_EQ(after.size(), 2u);
  for (const auto& r : after) EXPECT_NE(r.id.id, victim);
  EXPECT_EQ(model->count_text(), "2 rules");

  sorvanel_fire::appearance::force(1);
  QTest::qWait(300);
  grab(window, "firewall_custom_dark");
  model->setTab(0);
  settle();
  grab(window, "firewall_defaults_dark");
}

// Opening or closing the custom rules' filter menu, by real clicks, shows
// the first 50 rows again however many "show-more" had added.
TEST_F(FirewallPageTest, OpeningOrClosingTheFilterMenuShowsTheFirstFiftyRowsAgain) {
  {
    auto store = rules::store::RuleStore::open(database());
    ASSERT_TRUE(store);
    for (int i = 0; i < 60; ++i) {
      types::Rule rule;
      rule.app = types::AppMatch::exact_path(kMail);
      rule.dest = types::DestMatch::domain("site" + std::to_string(i) + ".example.org");
      rule.action = types::Action::Allow;
      ASSERT_TRUE(store->save(rule));
    }
  }
  Custom custom = open_custom_rules();
  ASSERT_NE(custom.model, nullptr);
  QQuickWindow* window = custom.main->window();
  EXPECT_EQ(custom.model->remaining(), 13);
  custom.model->showMore();
  settle();
  EXPECT_EQ(custom.model->remaining(), 0);

  QQuickItem* filters = find_item(window->contentItem(), "filters");
  ASSERT_NE(filters, nullptr);
  click(filters);
  ASSERT_TRUE(QTest::qWaitFor([&] { return custom.model->menu_open(); }, 5000));
  settle();
  EXPECT_EQ(custom.model->remaining(), 13);
  grab(window, "firewall_filter_menu_light");
  sorvanel_fire::appearance::force(1);
  grab(window, "firewall_filter_menu_dark", 300);
  sorvanel_fire::appearance::force(0);

  custom.model->showMore();
  settle();
  EXPECT_EQ(custom.model->remaining(), 0);
  click(filters);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !custom.model->menu_open(); }, 5000));
  settle();
  EXPECT_EQ(custom.model->remaining(), 13);
}

}  // namespace
}  // namespace Sorvanel
