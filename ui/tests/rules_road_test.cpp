// The rules the window sets, all the way to the running agent: the flow
// source replays its scenario through the extension to the agent, whose
// database the main window shows; a block chosen on a program's page, the
// mode chosen on the Firewall page and a rule deleted on its Custom Rules
// tab, each by real clicks through the X server, reach the agent's next
// decisions.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "agent/tests/whole_road.h"
#include "core/rules/store.h"
#include "fire/tests/xvfb.h"
#include "ui/main/firewall_model.h"
#include "ui/main/main_window.h"
#include "ui/main/policy_shield.h"
#include "ui/tests/window_items.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {
namespace {

namespace rules = sorvanel_core::rules;
using sorvanel_agent::whole_road::WholeRoad;

class RulesRoadTest : public WholeRoad {
 protected:
  void TearDown() override {
    // The processes go before the folder they live in.
    for (auto* child : {agent_.get(), extension_.get()}) {
      if (child == nullptr) continue;
      ::kill(child->pid(), SIGTERM);
      child->wait();
    }
  }

  rules::set::LoadedRules stored() {
    auto store = rules::store::RuleStore::open(db);
    EXPECT_TRUE(store);
    auto loaded = store->load();
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : rules::set::LoadedRules{};
  }

  // Runs the window's background work and lets it redraw.
  void redraw() {
    for (int i = 0; i < 3; ++i) {
      executor_.run_until_idle();
      QTest::qWait(50);
    }
  }

  // Clicks the middle of the item through the X server.
  static void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::qWait(200);
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    sorvanel_fire::testing::move_pointer(display, at.x(), at.y());
    QTest::qWait(50);
    sorvanel_fire::testing::click_at(display, at.x(), at.y());
  }

  // The first visible item under `root` that shows `text`.
  static QQuickItem* labelled(QQuickItem* root, const QString& text) {
    if (root == nullptr) return nullptr;
    if (root->isVisible() && root->property("text").toString() == text) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = labelled(child, text)) return found;
    return nullptr;
  }

  static void grab(QQuickWindow* window, const QString& name) {
    QTest::qWait(150);
    const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
    QDir().mkpath(folder);
    window->grabWindow().save(folder + "/" + name + ".png");
  }

  QQuickItem* shown(QQuickWindow* window, const QString& name) {
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (found = testing::find_item(window->contentItem(), name, true)) != nullptr; }, 5000);
    return found;
  }

  executor::ManualExecutor executor_;
  std::unique_ptr<sorvanel_platform::testing::ChildProcess> extension_;
  std::unique_ptr<sorvanel_platform::testing::ChildProcess> agent_;
};

TEST_F(RulesRoadTest, ABlockTheModeAndADeletedRuleChosenInTheWindowReachTheAgent) {
  extension_ = start(SORVANEL_EXTENSION);
  ASSERT_TRUE(until(*extension_, "Listening on"));
  agent_ = start(SORVANEL_AGENT);
  ASSERT_TRUE(until(*agent_, "Subscribed to"));
  auto results = replay();
  ASSERT_EQ(results.at("quic.example.com"), "allowed");
  ASSERT_EQ(settle("SELECT COUNT(*) FROM flows WHERE verdict = 'allow'", 8), 8);

  state::AppState::Services services;
  services.track = [](const sorvanel_analytics::UsageEvent&) {};
  MainWindow main(db, false, executor_, services);
  QQuickWindow* window = main.window();
  main.activate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
  StateObject& state = main.state();
  redraw();

  // The program page of the browser, as the agent recorded it.
  std::string browser;
  for (const auto& [group, identity] : state.state().identities())
    if (identity.path == "/opt/browser/browser") browser = group.text;
  ASSERT_FALSE(browser.empty());
  state.state().set_page(state::Page::app_page(browser));
  redraw();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.page_model()->property("loaded").toBool(); }, 5000));

  // Its shield, then Block.
  QQuickItem* shield = shown(window, "policy-slot");
  ASSERT_NE(shield, nullptr);
  auto* shield_model = shield->property("shieldModel").value<components::policy_shield::ShieldButton*>();
  ASSERT_NE(shield_model, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shield_model->available(); }, 5000));
  grab(window, "rules_road_program");
  click(shield);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shield_model->open(); }, 5000));
  QObject* menu = shield->findChild<QObject*>("policy-menu");
  ASSERT_NE(menu, nullptr);
  QQuickItem* block = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        block = testing::find_item(menu->property("contentItem").value<QQuickItem*>(), "policy-choice-3", true);
        return block != nullptr && block->width() > 0;
      },
      5000));
  click(block);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shield_model->open(); }, 5000));
  redraw();
  const auto blocked = stored();
  ASSERT_EQ(blocked.rules.size(), 1u);
  EXPECT_EQ(blocked.rules[0].action, rules::types::Action::Deny);
  EXPECT_EQ(shield_model->label(), "Blocked");
  ASSERT_TRUE(until(*agent_, "Rules changed: 1 stored, mode Allow"));
  results = replay();
  EXPECT_EQ(results.at("quic.example.com"), "dropped");
  EXPECT_EQ(results.at("s-client.example.org"), "allowed");

  // Block on the Firewall page's Defaults: the other programs are dropped too.
  state.setPage("firewall");
  redraw();
  auto* firewall = qobject_cast<FirewallModel*>(state.page_model());
  ASSERT_NE(firewall, nullptr);
  click(shown(window, "rules-mode-2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return executor_.run_until_idle() > 0; }, 5000));
  redraw();
  EXPECT_EQ(stored().mode, rules::set::Mode::Deny);
  ASSERT_TRUE(until(*agent_, "Rules changed: 1 stored, mode Deny"));
  results = replay();
  EXPECT_EQ(results.at("s-client.example.org"), "dropped");

  // Back to Allow, and the block rule deleted on the Custom Rules tab:
  // the browser goes through again.
  click(shown(window, "rules-mode-0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return executor_.run_until_idle() > 0; }, 5000));
  redraw();
  ASSERT_TRUE(until(*agent_, "Rules changed: 1 stored, mode Allow"));
  click(labelled(shown(window, "rules-tab"), "Custom Rules"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return firewall->tab() == 1; }, 5000));
  redraw();
  click(shown(window, QString("rule-delete-%1").arg(blocked.rules[0].id.id)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return executor_.run_until_idle() > 0; }, 5000));
  redraw();
  EXPECT_TRUE(stored().rules.empty());
  ASSERT_TRUE(until(*agent_, "Rules changed: 0 stored, mode Allow"));
  results = replay();
  EXPECT_EQ(results.at("quic.example.com"), "allowed");
}

}  // namespace
}  // namespace Sorvanel
