// The first run's flow over the permissions model, the system in memory
// and a manual clock: the steps, the answers recorded, the milestones, the
// flame's height and the finish (mode, then marker).
#include <gtest/gtest.h>

#include "core/rules/store.h"
#include "core/store/db.h"
#include "ui/setup/flow.h"
#include "ui/setup/tests/harness.h"

namespace Sorvanel::onboarding {
namespace {

using namespace std::chrono_literals;
using K = SetupStage::Kind;
using permissions::testing::agent_on;
using permissions::testing::Bench;
namespace sysext = sorvanel_platform::sysext;

// open() builds the model on the bench and wires the hooks to members, so a test presses buttons
// on the view, changes the system through the bench and reads what was recorded. Nothing moves by
// itself: settle() delivers queued jobs and answers, and run_for() also moves the clock. bench is
// declared before model, so the model is destroyed first, while what it was created with still
// exists.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sorvanel_core::store::db::Store::open(bench.database)); }

  std::shared_ptr<Onboarding> open(bool in_applications = true, flow::Flow start = {}) {
    model = bench.model(in_applications);
    Onboarding::Hooks hooks;
    hooks.set_intensity = [this](float v) { flame.push_back(v); };
    hooks.bring_to_front = [this] { fronted += 1; };
    hooks.leave = [this] { left += 1; };
    hooks.quit = [this] { quit += 1; };
    // Only step events are kept, each joined as step and status, such as "extension started";
    // other usage events are dropped, so an empty list does not mean that nothing was tracked.
    hooks.track = [this](const sorvanel_analytics::UsageEvent& e) {
      if (const auto* step = std::get_if<sorvanel_analytics::event::OnboardingStep>(&e)) {
        events.push_back(step->step + " " + step->status);
      }
    };
    hooks.set_consent = [this](bool yes) -> std::expected<void, std::string> {
      consent = yes;
      return {};
    };
    auto view = Onboarding::create(bench.database, start, model, bench.executor, hooks);
    bench.settle();
    return view;
  }
  bool finished() const { return sorvanel_core::onboarding::finished(bench.database); }

  Bench bench;
  std::shared_ptr<permissions::Permissions> model;
  std::vector<float> flame;
  std::vector<std::string> events;
  int fronted = 0, left = 0, quit = 0;
  std::optional<bool> consent;
};

TEST_F(FlowTest, WholeFirstRun) {
  auto view = open();
  EXPECT_EQ(view->flow().step, OnboardingStep::Welcome);
  view->proceed();
  EXPECT_EQ(view->flow().step, OnboardingStep::Statistics);
  view->proceed();  // the user must answer
  EXPECT_EQ(view->flow().step, OnboardingStep::Statistics);
  view->answer_statistics(true);
  EXPECT_EQ(consent, true);
  view->choose_mode(Mode::Deny);
  view->proceed();
  ASSERT_EQ(view->flow().step, OnboardingStep::Setup);
  EXPECT_EQ(view->stage(), (SetupStage{K::NeedsSetUp, {}}));
  EXPECT_EQ(flame.back(), 0.45f);

  view->proceed();  // "Set Up"
  bench.settle();
  EXPECT_EQ(view->stage(), (SetupStage{K::AgentNeedsApproval, {}}));
  bench.state(sysext::act::approve_login_item);
  // The agent writes its status before each one-second step, so the model finds a fresh file as
  // the clock moves; without that the agent would count as silent.
  bench.run_for(2s, true);
  EXPECT_EQ(view->stage(), (SetupStage{K::AddExtension, {}}));
  EXPECT_EQ(fronted, 1);  // back from System Settings
  EXPECT_EQ(flame.back(), 0.55f);

  view->proceed();  // "Add Extension"
  // Read before any settle(): the system's answer is delivered by a later poll, so the stage in
  // between can still be seen.
  EXPECT_EQ(view->stage(), (SetupStage{K::AddingExtension, {}}));
  // The system's approval answer opened the Extensions pane, which came to
  // the front.
  bench.run_for(2s, true);
  EXPECT_EQ(bench.opened(permissions::kExtensionsPane), 1u);
  EXPECT_EQ(view->stage(), (SetupStage{K::EnableExtension, {}}));
  bench.state(sysext::act::approve_extension);
  bench.run_for(2s, true);
  EXPECT_EQ(view->stage(), (SetupStage{K::AskAgain, {}}));  // the system asks about filtering
  EXPECT_FALSE(finished());
  bench.state(sysext::act::allow_filtering);
  bench.run_for(2s, true);
  EXPECT_EQ(view->flow().step, OnboardingStep::Finale);
  EXPECT_TRUE(finished());
  EXPECT_EQ(saved_mode(bench.database), Mode::Deny);
  // A press of proceed() gives "started" and a passed milestone gives "done". The filter has no
  // "started" because its question followed the extension's approval without a press.
  EXPECT_EQ(events, (std::vector<std::string>{"background_service started", "background_service done",
                                              "extension started", "extension done", "filter done"}));
  // The flare, then the finale's height again.
  EXPECT_EQ(flame.back(), 1.6f);
  bench.executor.advance(700ms);
  EXPECT_EQ(flame.back(), 0.95f);

  view->back();  // the setup stays complete: the finale again
  EXPECT_EQ(view->flow().step, OnboardingStep::Finale);
  view->proceed();
  view->proceed();
  EXPECT_EQ(left, 1);
}

TEST_F(FlowTest, SkippingBeforeTheSetupCompletesStoresNothing) {
  auto view = open();
  view->go_to(OnboardingStep::Setup);
  // No agent runs and nothing is approved, so the setup can't complete; setup_seconds() counts the
  // 90 one-second steps.
  bench.run_for(90s);
  ASSERT_EQ(view->setup_seconds(), 90u);
  view->finish();
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(finished());
  EXPECT_EQ(saved_mode(bench.database), std::nullopt);
}

TEST_F(FlowTest, EnterOnAStageThatChangedUnseenIsDropped) {
  auto view = open();
  view->go_to(OnboardingStep::Setup);
  bench.run_for(1s);
  ASSERT_EQ(view->stage(), (SetupStage{K::NeedsSetUp, {}}));
  // The user registers the agent elsewhere before the next sync.
  bench.state([](sysext::SystemState& s) { s.login_item.registered = true; });
  // Refreshing and settling update the model but leave the clock still, so the view has not synced
  // when proceed() is called; the press then only takes over the new stage.
  model->refresh();
  bench.settle();
  view->proceed();
  EXPECT_EQ(view->stage(), (SetupStage{K::AgentNeedsApproval, {}}));
  EXPECT_TRUE(events.empty());  // "Set Up" was not performed
}

TEST_F(FlowTest, WelcomeOutsideApplicationsQuits) {
  auto view = open(false);
  EXPECT_EQ(view->stage(), (SetupStage{K::MoveToApplications, {}}));
  view->proceed();
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(view->flow().step, OnboardingStep::Welcome);
}

TEST_F(FlowTest, StoredModeIsPreselectedAndStillWritten) {
  {
    auto store = sorvanel_core::rules::store::RuleStore::open(bench.database);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set_mode(Mode::Allow));
  }
  flow::Flow start;
  start.mode = saved_mode(bench.database).value_or(Mode::Ask);
  EXPECT_EQ(start.mode, Mode::Allow);
  bench.state([](sysext::SystemState& s) {
    agent_on(s);
    s.extension.installed = s.extension.enabled = s.extension.approved = true;
    // The bundle's copy has an empty version here too, so the installed extension counts as
    // current and no replacing activation starts.
    s.extension.version = "";
    s.filter.saved = s.filter.enabled = true;
  });
  auto view = open(true, start);
  bench.run_for(2s, true);
  EXPECT_TRUE(view->flow().setup_done);
  EXPECT_FALSE(finished());  // not before the setup step is reached
  view->go_to(OnboardingStep::Setup);
  // With setup_done already set, going to Setup passes straight on to Finale; the marker is
  // checked after one more second of clock and settling.
  EXPECT_EQ(view->flow().step, OnboardingStep::Finale);
  bench.run_for(1s, true);
  EXPECT_TRUE(finished());
}

TEST(FlowTablesTest, FloorsAndHeights) {
  struct Case {
    K kind;
    // The floor is 1 at the extension's stages, 2 at the filter's and 3 when all is set. Empty is
    // a different answer from 0: Checking has no floor, AgentStopped has 0.
    std::optional<unsigned> floor;
    float height;
  };
  // A stage in trouble drops the flame to 0.15 but keeps its floor: ExtensionFailed has 1, like
  // AddExtension, and FilterRefused has 2, like AllowFiltering.
  const std::vector<Case> cases = {
      {K::Checking, std::nullopt, 0.45f},   {K::AgentNeedsApproval, std::nullopt, 0.45f},
      {K::AddExtension, 1, 0.55f},          {K::EnableExtension, 1, 0.55f},
      {K::AllowFiltering, 2, 0.65f},        {K::AskAgain, 2, 0.65f},
      {K::AllSet, 3, 0.75f},                {K::MoveToApplications, 0, 0.15f},
      {K::AgentStopped, 0, 0.15f},          {K::ExtensionFailed, 1, 0.15f},
      {K::RestartNeeded, 1, 0.15f},         {K::FilterRefused, 2, 0.15f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(milestone_floor(c.kind), c.floor) << permissions::stage_name(c.kind);
    EXPECT_EQ(intensity(OnboardingStep::Setup, c.kind), c.height) << permissions::stage_name(c.kind);
  }
  // Outside Setup the step decides the height: AllSet gives 0.75 in Setup, but 0.4 on Welcome and
  // 0.5 on Rules.
  EXPECT_EQ(intensity(OnboardingStep::Welcome, K::AllSet), 0.4f);
  EXPECT_EQ(intensity(OnboardingStep::Rules, K::AllSet), 0.5f);
}

}  // namespace
}  // namespace Sorvanel::onboarding
