// The Settings page's rules as tables, and its settings and answer stored
// through the real database and statistics files on a manual clock.
#include "ui/settings/settings_view.h"

#include <gtest/gtest.h>

#include "core/sqlite/connection.h"
#include "ui/tests/fixture_db.h"

namespace Sorvanel::views::settings {
namespace {

using permissions::CalloutKind;
using sorvanel_core::settings::Appearance;
using sorvanel_core::settings::SettingChange;
using sorvanel_core::settings::Settings;
using Control = PermissionRow::Control;

// No answer yet is an empty optional, which the tables keep apart from off(): a row still waiting
// for an answer has no button, while an extension that is off offers Allow.
std::optional<ServiceState> unknown() { return std::nullopt; }

// Feeds a table of states through permission_row. The row's usual description gives way where the
// user must act elsewhere or read an error: needs_approval and restart_needed bring instructions,
// and failed brings its own message. The button's text follows the state as well: Allow for off
// and needs_approval, Restart for stopped, Try again for failed.
TEST(PermissionRowTest, EachStateGivesItsDescriptionAndControl) {
  const std::string normal0 = "Lets Sorvanel see which apps connect where.";
  const std::string normal1 = "Lets Sorvanel keep running when this window is closed.";
  struct Case {
    RowKind kind;
    std::optional<ServiceState> state;
    std::string description;
    Control control;
    std::string button;
  };
  // Two rows expect Control::None: an unknown state, where there is nothing to offer yet, and
  // restart_needed, where only restarting the Mac helps. The button text is empty wherever the
  // control is not a button.
  const Case cases[] = {
      {RowKind::Extension, unknown(), normal0, Control::None, ""},
      {RowKind::Extension, ServiceState::off(), normal0, Control::Button, "Allow"},
      {RowKind::Extension, ServiceState::needs_approval(),
       "Switch Sorvanel on under Network Extensions in System Settings.", Control::Button, "Allow"},
      {RowKind::BackgroundService, ServiceState::needs_approval(),
       "Switch Sorvanel on under Allow in the Background in System Settings.", Control::Button, "Allow"},
      {RowKind::BackgroundService, ServiceState::enabled(), normal1, Control::Enabled, ""},
      {RowKind::BackgroundService, ServiceState::stopped(), normal1, Control::Button, "Restart"},
      {RowKind::Extension, ServiceState::restart_needed(), "Restart your Mac to finish setting this up.",
       Control::None, ""},
      {RowKind::Extension, ServiceState::failed("The filter configuration cannot be read."),
       "The filter configuration cannot be read.", Control::Button, "Try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? c.state->display() : "not known");
    const PermissionRow row = permission_row(c.kind, c.state);
    // The title depends on the kind alone, whatever the state.
    EXPECT_EQ(row.title, c.kind == RowKind::Extension ? "Network Extension" : "Background Service");
    EXPECT_EQ(row.description, c.description);
    EXPECT_EQ(row.control, c.control);
    EXPECT_EQ(row.button, c.button);
  }
}

// The table fixes the order of the checks. A service that is off or needs approval gives Missing,
// even when the other one has failed: failed with off is Missing, not Extension. Without such a
// service, trouble with the extension comes before trouble with the agent, so stopped with failed
// is Extension. An unknown state counts as no trouble and hides none: unknown with failed is
// Agent.
TEST(CalloutTest, MissingPermissionsComeBeforeEitherServicesTrouble) {
  struct Case {
    std::optional<ServiceState> extension;
    std::optional<ServiceState> agent;
    std::optional<CalloutKind> kind;
  };
  const Case cases[] = {
      {unknown(), unknown(), std::nullopt},
      {ServiceState::enabled(), unknown(), std::nullopt},
      {ServiceState::enabled(), ServiceState::enabled(), std::nullopt},
      {ServiceState::failed("no"), ServiceState::off(), CalloutKind::Missing},
      {ServiceState::needs_approval(), ServiceState::stopped(), CalloutKind::Missing},
      {ServiceState::stopped(), ServiceState::failed("no"), CalloutKind::Extension},
      {ServiceState::restart_needed(), unknown(), CalloutKind::Extension},
      {ServiceState::enabled(), ServiceState::restart_needed(), CalloutKind::Agent},
      {unknown(), ServiceState::failed("no"), CalloutKind::Agent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.extension ? c.extension->display() : "?") + " / " + (c.agent ? c.agent->display() : "?"));
    EXPECT_EQ(callout_kind(c.extension, c.agent), c.kind);
  }
}

// The comparison is the defaulted operator== of MissingCallout, so colours must match to the exact
// float. A new shade therefore has to be changed here and in missing_callout together.
TEST(CalloutTest, ColourAndTextsByKindAndAppearance) {
  struct Case {
    CalloutKind kind;
    bool dark;
    theme::Hsla colour;
    const char* title;
    const char* description;
  };
  const Case cases[] = {
      {CalloutKind::Missing, false, {0.08f, 0.90f, 0.45f, 1}, "Sorvanel needs your permission",
       "Allow the missing permissions to start protecting your traffic."},
      {CalloutKind::Missing, true, {0.11f, 0.85f, 0.66f, 1}, "Sorvanel needs your permission",
       "Allow the missing permissions to start protecting your traffic."},
      {CalloutKind::Extension, false, {0, 0.72f, 0.52f, 1}, "Sorvanel is not active",
       "The network extension could not be turned on."},
      {CalloutKind::Agent, true, {0, 0.72f, 0.64f, 1}, "Sorvanel is not active", "The Sorvanel agent isn't working."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permissions::missing_callout(c.kind, c.dark), (permissions::MissingCallout{c.colour, c.title, c.description}));
  }
}

// The short version alone decides. When it is empty the build number is left out, so "" with
// "2041" gives the same line as two empty texts.
TEST(VersionLineTest, WithoutAShortVersionItIsADevelopmentBuild) {
  EXPECT_EQ(version_line("2.4.1", "2041"), "Sorvanel 2.4.1 (build 2041)");
  EXPECT_EQ(version_line("", "2041"), "Sorvanel development build");
  EXPECT_EQ(version_line("", ""), "Sorvanel development build");
}

class SettingsViewTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    store();  // the database with its tables
    answers.emplace(database(), "1.0");
  }

  // The service lambdas and the observer capture the fixture, so a view must not outlive it. The
  // observer is attached after create, so redraws counts only what happens from then on.
  std::shared_ptr<SettingsView> make() {
    SettingsView::Services services;
    services.force_appearance = [this](std::uint8_t code) { forced.push_back(code); };
    services.consent = [this] { return answers->consent(); };
    services.set_consent = [this](bool yes) { return answers->set_consent(yes); };
    services.track = [this](const sorvanel_analytics::UsageEvent& e) { tracked.push_back(e); };
    services.wake_sender = [this] { ++wakes; };
    auto view = SettingsView::create(database(), executor, services);
    view->observe([this] { ++redraws; });
    return view;
  }
  // Loads from the file on every call, so a comparison with view->settings() tells a change that
  // is only shown from one that is written.
  Settings stored() const { return Settings::load(database()); }
  // Makes the database refuse one key while other keys can still be written. There is a trigger
  // for INSERT and one for UPDATE, so the refusal holds whether the key's row is new or exists
  // already. The RAISE text becomes SQLite's error message, which a test can then look for in the
  // log.
  void refuse(const char* key) {
    auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    const std::string when = std::string("WHEN NEW.key = '") + key + "' BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
    ASSERT_TRUE(conn->execute_batch("CREATE TRIGGER refuse_insert BEFORE INSERT ON meta " + when +
                                    "CREATE TRIGGER refuse_update BEFORE UPDATE ON meta " + when));
  }

  // Queued work runs only when a test calls run_next or run_until_idle, which lets a test look at
  // the state between a change and its write.
  executor::ManualExecutor executor;
  std::optional<sorvanel_analytics::Store> answers;
  std::vector<std::uint8_t> forced;
  std::vector<sorvanel_analytics::UsageEvent> tracked;
  int wakes = 0;
  int redraws = 0;
};

// Covers the path of a successful change: set updates the page and forces the appearance right
// away, and the write follows when the executor runs.
TEST_F(SettingsViewTest, EveryChangeShowsAtOnceForcesTheAppearanceAndIsStored) {
  auto view = make();
  struct Step {
    std::uint8_t which;
    std::uint8_t value;
    std::uint8_t forced;
  };
  // Each step is setting, value and the expected appearance code. Setting 0 is the appearance:
  // value 2 (Dark) forces 1, value 1 forces 0 and value 0 (System) forces 2. The code is forced
  // again on changes to other settings too, so step {1, 0, 1} repeats the 1 of the Dark still in
  // effect.
  const Step steps[] = {{0, 2, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {0, 1, 0}, {2, 1, 0}, {0, 0, 2}};
  for (const Step& s : steps) {
    view->set(s.which, s.value);
    EXPECT_EQ(forced.back(), s.forced);
  }
  // Shown before anything is written.
  const Settings expected{Appearance::System, false, true, false};
  EXPECT_EQ(view->settings(), expected);
  // The file still loads as the defaults, since no queued write has run.
  EXPECT_EQ(stored(), Settings{});
  executor.run_until_idle();
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(view->settings(), expected);
  // One redraw for each of the seven sets; the successful writes add none.
  EXPECT_EQ(redraws, 7);

  // An appearance that does not exist changes nothing.
  view->set(0, 3);
  // There is no setting 4, just as there is no appearance 3. Both calls are dropped before
  // anything is forced or queued, so the count stays at 7 and the executor finds no work.
  view->set(4, 1);
  EXPECT_EQ(forced.size(), 7u);
  EXPECT_EQ(executor.run_until_idle(), 0u);
}

TEST_F(SettingsViewTest, QuickChangesAreWrittenOneAfterTheOtherInTheirOrder) {
  // Starts from false so that the first write, true, can be seen in the file. From the default of
  // true it would change nothing visible.
  ASSERT_TRUE(sorvanel_core::settings::save(database(), SettingChange::website_icons(false)));
  auto view = make();
  view->set(1, 1);
  view->set(1, 0);
  // The second write waits until the first has ended on the UI thread.
  executor.run_next();  // first write
  executor.run_next();  // its end, which starts the second
  // The first value is in the file although the page already shows the second. Were the two writes
  // swapped, the older choice would be the one that lasts.
  EXPECT_TRUE(stored().website_icons);
  executor.run_until_idle();
  EXPECT_FALSE(stored().website_icons);

  // A write still reaches the database after the page is gone.
  view->set(2, 0);
  // Drops the test's reference while the write is still queued, so the write cannot depend on the
  // page being there.
  view.reset();
  executor.run_until_idle();
  EXPECT_FALSE(stored().popup_flame);
}

// Two changes are made and only the second is refused, so the test can tell a reload from the
// database apart from undoing everything.
TEST_F(SettingsViewTest, AFailedWritePutsThePageBackToTheDatabase) {
  refuse("setting:popup_flame");
  auto view = make();
  view->set(0, 2);
  view->set(2, 0);
  EXPECT_FALSE(view->settings().popup_flame);
  ::testing::internal::CaptureStderr();
  executor.run_until_idle();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Cannot save the setting: disk full"), std::string::npos) << errors;
  // The appearance was stored; the flame comes back on as the database holds it.
  EXPECT_EQ(view->settings(), (Settings{Appearance::Dark, true, true, true}));
  // Dark is forced three times: by each of the two sets and once more when the page is put back.
  // The three redraws come from the same steps.
  EXPECT_EQ(forced, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(redraws, 3);
}

// When the database cannot even be read back, the page goes back to what
// it showed before the change, never to the defaults.
TEST_F(SettingsViewTest, AFailedWriteOfAnUnreadableDatabaseKeepsWhatThePageKnew) {
  // Dark and hidden icons both differ from the defaults, so falling back to the defaults would
  // show in the last comparison.
  ASSERT_TRUE(sorvanel_core::settings::save(database(), SettingChange::of(Appearance::Dark)));
  ASSERT_TRUE(sorvanel_core::settings::save(database(), SettingChange::website_icons(false)));
  auto view = make();
  ASSERT_EQ(view->settings(), (Settings{Appearance::Dark, false, true, true}));
  // With the file away, both the write and the reading back fail.
  std::filesystem::rename(database(), database().string() + ".away");
  view->set(2, 0);
  EXPECT_FALSE(view->settings().popup_flame);
  ::testing::internal::CaptureStderr();
  executor.run_until_idle();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Only the start of the message is checked, because the reason after it comes from the failed
  // database call.
  EXPECT_NE(errors.find("Cannot save the setting: "), std::string::npos) << errors;
  EXPECT_EQ(view->settings(), (Settings{Appearance::Dark, false, true, true}));
  EXPECT_EQ(forced.back(), 1);
  std::filesystem::rename(database().string() + ".away", database());
}

// Both answers are stored, but the event and the wake-up of the sender belong to yes. After the
// second toggle the event and wake counts therefore stay at 1, while redraws reaches 2.
TEST_F(SettingsViewTest, TheStatisticsAnswerIsStoredAndOnlyYesIsRecorded) {
  auto view = make();
  EXPECT_FALSE(view->share_statistics());
  view->toggle_statistics();
  EXPECT_TRUE(view->share_statistics());
  EXPECT_EQ(answers->consent(), sorvanel_analytics::Consent::Yes);
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0], sorvanel_analytics::UsageEvent{sorvanel_analytics::event::ConsentGiven{
                            sorvanel_analytics::Page::Settings}});
  EXPECT_EQ(wakes, 1);

  view->toggle_statistics();
  EXPECT_FALSE(view->share_statistics());
  EXPECT_EQ(answers->consent(), sorvanel_analytics::Consent::No);
  EXPECT_EQ(tracked.size(), 1u);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(redraws, 2);
}

// Uses its own services in place of make(), with a set_consent that fails and a consent that keeps
// saying No. The switch must end up off and the reason must reach stderr.
TEST_F(SettingsViewTest, AnAnswerThatCannotBeStoredLeavesTheSwitchAsTheFileSays) {
  SettingsView::Services services;
  services.force_appearance = [](std::uint8_t) {};
  services.consent = [] { return sorvanel_analytics::Consent::No; };
  services.set_consent = [](bool) -> std::expected<void, std::string> { return std::unexpected("read-only folder"); };
  services.track = [](const sorvanel_analytics::UsageEvent&) {};
  services.wake_sender = [] {};
  auto view = SettingsView::create(database(), executor, services);
  ::testing::internal::CaptureStderr();
  view->toggle_statistics();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot save the answer about statistics: read-only folder\n");
  EXPECT_FALSE(view->share_statistics());
}

}  // namespace
}  // namespace Sorvanel::views::settings
