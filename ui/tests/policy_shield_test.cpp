// The policy shield over a real rule store: what it shows for a target and
// a stored rule's row, one open menu in the window, choices reaching the
// store; and the shield in a window, clicked through the X server.
#include "ui/main/policy_shield.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <string>
#include <vector>

#include "core/rules/store.h"
#include "fire/appearance.h"
#include "fire/tests/xvfb.h"
#include "ui/main/main_window.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/window_items.h"

namespace Sorvanel::components::policy_shield {
namespace {

using executor::ManualExecutor;
using testing::find_item;
using testing::kNow;
namespace rules = sorvanel_core::rules;

constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";

// The form QML passes for a named destination, with scope 0.
QVariantMap destination(const char* name) {
  return {{"kind", "destination"}, {"place", "name"}, {"value", name}, {"scope", 0}};
}

// Each test starts with one Mail connection and a rule store in Deny mode that holds no rules, so
// "Default" means block until a test stores a rule. The app state and its shields work through the
// manual executor, so a test must run it before it looks at the outcome of a choice.
class PolicyShieldTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    connection(1, kMail, "www.example.com", "198.51.100.7", kNow - 60'000, 9'000, 1'000);
    auto store = rules::store::RuleStore::open(database());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set_mode(rules::set::Mode::Deny));
  }
  void TearDown() override {
    sorvanel_fire::appearance::force(2);
    FixtureDb::TearDown();
  }

  // Created on first use, after `SetUp` has put the mode in the store, and then run until idle so
  // that the state has finished its first work before a shield asks it anything. Later calls
  // return the same object, which the fixture owns.
  StateObject& state() {
    if (!state_) {
      state::AppState::Services services;
      services.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
      services.track = [](const sorvanel_analytics::UsageEvent&) {};
      state_ = std::make_unique<StateObject>(state::AppState::create(database(), executor_, services));
      executor_.run_until_idle();
    }
    return *state_;
  }
  std::string mail() const { return sorvanel_core::query::AppGroup::of("", "", kMail).text; }
  // Opens the store afresh instead of asking the app state, so the tests see what was really
  // written and not what the shield believes.
  std::vector<rules::types::Rule> stored() {
    auto store = rules::store::RuleStore::open(database());
    EXPECT_TRUE(store);
    auto loaded = store->load();
    EXPECT_TRUE(loaded);
    return loaded->rules;
  }
  // `at` needs an existing row, so check the size of `choices()` before calling this or `chosen`.
  static QString label_of(const ShieldButton& b, int row) {
    return b.choices().at(row).toMap().value("label").toString();
  }
  static bool chosen(const ShieldButton& b, int row) { return b.choices().at(row).toMap().value("chosen").toBool(); }

  // Declared before `state_`, which was created with it: members are destroyed in reverse order,
  // so the executor outlives the state.
  ManualExecutor executor_;
  std::unique_ptr<StateObject> state_;
};

TEST_F(PolicyShieldTest, TargetsFromTheirQmlForm) {
  struct Case {
    QVariantMap form;
    bool valid;
  };
  // An app target needs its program, an address must parse, and discovery needs no value. Scopes 0
  // to 2 are accepted and 3 is refused, while a form without a scope is still valid.
  const Case cases[] = {
      {{{"kind", "app"}, {"app", "x"}}, true},
      {{{"kind", "app"}}, false},  // no program
      {destination("example.com"), true},
      {{{"kind", "destination"}, {"place", "ip"}, {"value", "192.0.2.1"}, {"scope", 1}}, true},
      {{{"kind", "destination"}, {"place", "ip"}, {"value", "not an address"}}, false},
      {{{"kind", "destination"}, {"place", "discovery"}, {"scope", 2}}, true},
      {{{"kind", "destination"}, {"place", "name"}, {"value", "a.example"}, {"scope", 3}}, false},
      {{{"kind", "appDestination"}, {"app", "x"}, {"place", "name"}, {"value", "a.example"}}, true},
      {{{"kind", "appDestination"}, {"place", "name"}, {"value", "a.example"}}, false},
      {{{"kind", "other"}}, false},
  };
  for (const Case& c : cases) {
    const auto target = target_from(c.form);
    EXPECT_EQ(target.has_value(), c.valid) << c.form.value("kind").toString().toStdString();
    // A target's form names the same target.
    if (target) {
      // Targets are compared, not forms, so `form_of` may write out a scope that the original form
      // left out.
      EXPECT_EQ(target_from(form_of(*target)), target);
    }
  }
}

TEST_F(PolicyShieldTest, AChoiceOnATargetIsStoredAndTheShieldFollowsTheReloadedRules) {
  ShieldButton site;
  site.set_app_state(&state());
  site.set_target(destination("example.com"));
  ASSERT_TRUE(site.available());
  EXPECT_FALSE(site.has_rule());
  EXPECT_EQ(site.label(), "Default");
  // The label says that no own rule exists; the tooltip says what the Deny mode then does.
  EXPECT_EQ(site.tooltip(), "Blocks all traffic");
  EXPECT_EQ(site.element_id(), "policy-page");
  ASSERT_EQ(site.choices().size(), 4);
  EXPECT_EQ(label_of(site, 0), "Default (Block)");
  EXPECT_TRUE(chosen(site, 0));

  // One menu open in the whole window.
  ShieldButton program;
  program.set_app_state(&state());
  program.set_target({{"kind", "app"}, {"app", QString::fromStdString(mail())}});
  ASSERT_TRUE(program.available());
  site.setOpen(true);
  EXPECT_TRUE(site.open());
  // Both shields share one app state, and opening the second must close the first without a call
  // on it.
  program.setOpen(true);
  EXPECT_FALSE(site.open());
  EXPECT_TRUE(program.open());

  // "Allow" for the program: the menu closes, the rule is stored, and the
  // shield shows it once the rules are read back.
  program.choose(1);
  // The menu closes at once, before the executor has run; the rule itself appears only after
  // `run_until_idle`.
  EXPECT_FALSE(program.open());
  executor_.run_until_idle();
  EXPECT_TRUE(program.has_rule());
  EXPECT_EQ(program.label(), "Allowed");
  EXPECT_TRUE(chosen(program, 1));
  EXPECT_FALSE(chosen(program, 0));
  const auto rules_now = stored();
  ASSERT_EQ(rules_now.size(), 1u);
  EXPECT_EQ(rules_now[0].action, rules::types::Action::Allow);
  // A rule made from an app target names no destination, so it covers all of that program's
  // traffic.
  EXPECT_EQ(rules_now[0].dest.kind, rules::types::DestMatch::Kind::Any);

  // The stored rule's row: Allow, Ask, Block; Block saves the same rule.
  ShieldButton row;
  row.set_app_state(&state());
  // This shield is tied to a stored rule by its id instead of to a target.
  row.set_rule_id(rules_now[0].id.id);
  ASSERT_TRUE(row.available());
  EXPECT_EQ(row.element_id(), QString("rule-%1").arg(rules_now[0].id.id));
  ASSERT_EQ(row.choices().size(), 3);
  EXPECT_TRUE(chosen(row, 0));
  // Block is row 2 here because a rule's own row has no "Default" entry; in a target's menu, which
  // starts with one, it is row 3.
  row.choose(2);
  executor_.run_until_idle();
  EXPECT_EQ(row.label(), "Blocked");
  // The change was made through `row`, yet `program` shows it too, since both follow the same
  // reloaded rules. The store must still hold one rule, not a second one beside it.
  EXPECT_EQ(program.label(), "Blocked");
  const auto after = stored();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].action, rules::types::Action::Deny);

  // Default takes the program's own rule away.
  program.choose(0);
  executor_.run_until_idle();
  EXPECT_FALSE(program.has_rule());
  EXPECT_TRUE(stored().empty());
  // The id held by `row` no longer names a stored rule, so that shield has nothing left to show.
  EXPECT_FALSE(row.available());
}

TEST_F(PolicyShieldTest, ClickingTheShieldAndBlockThroughTheXServerStoresABlockRule) {
  // The state belongs to the fixture and so outlives the engine, whose QML objects refer to it.
  StateObject& app_state = state();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // The root declares both as `required`, so they must be set before the QML is loaded or the
  // window is not created.
  engine.setInitialProperties({{"appState", QVariant::fromValue(&app_state)},
                               {"program", QString::fromStdString(mail())}});
  engine.loadData(R"(
import QtQuick
import Sorvanel.App
import Sorvanel.Controls
Window {
    id: root
    required property QtObject appState
    required property string program
    property alias shield: shield
    width: 360; height: 240; visible: true; x: 40; y: 40
    color: colours.background
    Palette { id: colours; dark: false }
    PolicyShield {
        id: shield
        x: 24; y: 24
        colours: colours
        appState: root.appState
        target: ({kind: "app", app: root.program})
    }
}
)");
  ASSERT_EQ(engine.rootObjects().size(), 1);
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  // The clicks go to screen positions, so the window has to be on the screen before the first one
  // is sent.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
  auto* shield = window->property("shield").value<QQuickItem*>();
  ASSERT_NE(shield, nullptr);
  auto* model = shield->property("shieldModel").value<ShieldButton*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->label(), "Default");

  const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
  const auto click = [&](QQuickItem* item) {
    // `mapToGlobal` gives device-independent positions, which match the X server's pixels only at
    // a scale factor of 1.
    const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
    sorvanel_fire::testing::click_at(display, static_cast<int>(centre.x()), static_cast<int>(centre.y()));
  };
  click(shield);
  // The click comes back as an X event, and `qWaitFor` keeps the event loop running so that it can
  // be delivered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->open(); }, 5000));
  QObject* menu = shield->findChild<QObject*>("policy-menu");
  ASSERT_NE(menu, nullptr);
  QQuickItem* block = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Looked up again on each try, as the entry may not exist yet when the menu opens. The
        // width matters too: at width 0 the computed centre would be the item's left edge.
        block = find_item(menu->property("contentItem").value<QQuickItem*>(), "policy-choice-3");
        return block != nullptr && block->isVisible() && block->width() > 0;
      },
      5000));
  QTest::qWait(200);
  // The pictures are for people to look at; no check compares them. The variable overrides the
  // folder in the home directory.
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  window->grabWindow().save(folder + "/policy_menu_light.png");

  click(block);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->open(); }, 5000));
  // Waiting on the Qt event loop does not run the manual executor, so the store is written and
  // read back only here.
  executor_.run_until_idle();
  EXPECT_EQ(model->label(), "Blocked");
  const auto rules_now = stored();
  ASSERT_EQ(rules_now.size(), 1u);
  EXPECT_EQ(rules_now[0].action, rules::types::Action::Deny);
  QTest::qWait(200);
  window->grabWindow().save(folder + "/policy_shield_blocked_light.png");

  // "Default (…)" removes the own rule again, and Qt has nothing to warn of.
  static std::vector<std::string> warnings;
  warnings.clear();
  // Installed only for this second round, so messages from loading the window and from the first
  // choice are not counted.
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) warnings.push_back(text.toStdString());
  });
  click(shield);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->open(); }, 5000));
  QQuickItem* fallback = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        fallback = find_item(menu->property("contentItem").value<QQuickItem*>(), "policy-choice-0");
        return fallback != nullptr && fallback->isVisible() && fallback->width() > 0;
      },
      5000));
  QTest::qWait(200);
  click(fallback);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->open(); }, 5000));
  executor_.run_until_idle();
  QTest::qWait(200);
  // Put back before the results are checked, so that later messages go to the earlier handler
  // again.
  qInstallMessageHandler(before);
  EXPECT_EQ(model->label(), "Default");
  EXPECT_TRUE(stored().empty());
  // Each warning becomes a failure with its own text.
  for (const std::string& warning : warnings) ADD_FAILURE() << warning;
}

}  // namespace
}  // namespace Sorvanel::components::policy_shield
