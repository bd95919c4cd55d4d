// The permissions model with the system in memory and a manual clock.
#include <gtest/gtest.h>

#include "ui/setup/tests/harness.h"

namespace Sorvanel::permissions {
namespace {

using namespace std::chrono_literals;
using testing::agent_on;
using testing::Bench;
using Kind = ServiceState::Kind;

TEST(PermissionsTest, SilentAgentIsKickstartedThenReregisteredThenStopped) {
  Bench bench;
  bench.state(agent_on);
  auto model = bench.model();
  bench.settle();
  const auto kickstarts = [&] { return bench.store->read().login_item.kickstarts; };
  EXPECT_EQ(kickstarts(), 1u);
  EXPECT_TRUE(model->agent_starting());
  EXPECT_EQ(model->poll_wait(), 1000ms);
  bench.run_for(9s);
  EXPECT_EQ(kickstarts(), 1u);  // waiting for the kickstart to work
  bench.run_for(1s);            // 10 s: registered again instead
  EXPECT_EQ(kickstarts(), 1u);
  EXPECT_TRUE(bench.store->read().login_item.registered);
  bench.run_for(10s);  // silent 10 s after that: given up for now
  EXPECT_EQ(model->agent_state(), ServiceState::stopped());
  EXPECT_FALSE(model->agent_starting());
  EXPECT_EQ(model->poll_wait(), 5000ms);
  bench.run_for(55s);  // 60 s after the re-registration (polled every 5 s): kickstarted again
  EXPECT_EQ(kickstarts(), 2u);

  // Once the agent writes, it is enabled and no restart is pending.
  bench.run_for(2s, true);
  EXPECT_EQ(model->agent_state(), ServiceState::enabled());
  EXPECT_FALSE(model->agent_starting());
}

TEST(PermissionsTest, OutdatedAgentIsRestartedOnlyAFewTimes) {
  Bench bench("42");
  bench.state(agent_on);
  auto model = bench.model();
  bench.run_for(300s, true, "41");
  EXPECT_EQ(model->agent_state(), ServiceState::failed(kAgentOutdated));
  EXPECT_FALSE(model->agent_starting());
  const auto state = bench.store->read().login_item;
  const auto restarts_seen = state.kickstarts;
  bench.run_for(120s, true, "41");
  EXPECT_EQ(bench.store->read().login_item.kickstarts, restarts_seen);  // no more restarts

  // Try again starts the cycle afresh; a current agent is fine.
  model->request(true);
  bench.run_for(3s, true, "42");
  EXPECT_EQ(model->agent_state(), ServiceState::enabled());
}

TEST(PermissionsTest, ExtensionRequestPursuesTheExtensionAndOpensThePaneOnce) {
  Bench bench;
  bench.state(agent_on);
  auto model = bench.model();
  bench.run_for(1s, true);
  EXPECT_EQ(model->extension_state(), ServiceState::off());
  EXPECT_EQ(model->poll_wait(), 5000ms);

  model->request(false);
  bench.settle();
  EXPECT_EQ(model->extension_state(), ServiceState::needs_approval());
  EXPECT_EQ(model->poll_wait(), 1000ms);
  EXPECT_EQ(bench.opened(kExtensionsPane), 1u);
  model->request(false);  // within 2 s: nothing
  bench.run_for(5s, true);
  EXPECT_EQ(bench.opened(kExtensionsPane), 1u);  // once per request, not per poll

  // The user denies it: the deadline ends with the failure.
  bench.state([](testing::sysext::SystemState& s) { testing::sysext::act::deny_extension(s, "denied"); });
  bench.run_for(1s, true);
  ASSERT_TRUE(model->extension_error());
  EXPECT_EQ(model->extension_error()->text, "denied");
  EXPECT_FALSE(model->extension_deadline());

  // A new request while the extension reads off activates again; the
  // deadline runs out after 300 s without a setup tick.
  model->request(false);
  bench.settle();
  EXPECT_FALSE(model->extension_error());
  EXPECT_TRUE(bench.sys.extensions.activation_in_flight());
  bench.run_for(301s, true);
  EXPECT_FALSE(model->extension_deadline());
  EXPECT_EQ(model->poll_wait(), 5000ms);
}

// The app's own status polls find an extension of another version: the
// model activates the bundle's copy in its place, once.
TEST(PermissionsTest, AnExtensionOfAnotherVersionIsReplacedOnceByAnActivation) {
  Bench bench;
  bench.state([](testing::sysext::SystemState& s) {
    agent_on(s);
    s.filter.saved = s.filter.enabled = true;
    s.extension.installed = s.extension.enabled = s.extension.approved = true;
    s.extension.version = "41";
  });
  auto model = bench.model();
  bench.run_for(1s, true);
  EXPECT_TRUE(bench.sys.extensions.update_requested());
  EXPECT_EQ(bench.store->read().extension.version, "");  // the bundle's copy
  EXPECT_EQ(model->extension_state(), ServiceState::enabled());
  bench.state([](testing::sysext::SystemState& s) { s.extension.version = "43"; });
  bench.run_for(10s, true);
  EXPECT_EQ(bench.store->read().extension.version, "43");
  EXPECT_EQ(model->extension_state(), ServiceState::enabled());
}

TEST(PermissionsTest, RequestsAreThrottledAndStatusRequestsNotStacked) {
  Bench bench;
  auto model = bench.model();
  bench.settle();
  EXPECT_EQ(model->agent_state(), ServiceState::off());
  model->request(true);
  bench.settle();
  EXPECT_EQ(model->agent_state(), ServiceState::needs_approval());
  EXPECT_EQ(bench.opened(kLoginItemsPane), 1u);
  bench.executor.advance(1500ms);
  model->request(true);
  EXPECT_EQ(bench.opened(kLoginItemsPane), 1u);
  bench.executor.advance(600ms);
  model->request(true);
  EXPECT_EQ(bench.opened(kLoginItemsPane), 2u);

  for (int i = 0; i < 5; ++i) model->refresh();
  EXPECT_LE(bench.sys.extensions.pending(), 1u);
}

TEST(PermissionsTest, RegistrationErrorWhileEnabledCountsAsEnabled) {
  Bench bench;
  bench.state([](testing::sysext::SystemState& s) {
    agent_on(s);
    s.login_item.register_error = "already registered";
  });
  auto model = bench.model();
  model->request(true);
  EXPECT_EQ(model->agent_state(), ServiceState::enabled());
  EXPECT_FALSE(model->agent_error());
}

TEST(PermissionsTest, RestartNeededLastsThroughRetry) {
  Bench bench;
  bench.state([](testing::sysext::SystemState& s) {
    agent_on(s);
    s.extension.approved = true;
    s.extension.needs_restart = true;
  });
  auto model = bench.model();
  bench.run_for(1s, true);
  model->request(false);
  bench.settle();
  EXPECT_EQ(model->extension_state(), ServiceState::restart_needed());
  model->retry();
  bench.run_for(2s, true);
  EXPECT_EQ(model->extension_state(), ServiceState::restart_needed());
}

TEST(PermissionsTest, SettingsInFrontIsNoticedByTheSetupTick) {
  Bench bench;
  auto model = bench.model();
  bench.settle();
  EXPECT_FALSE(model->settings_seen());
  bench.state([](testing::sysext::SystemState& s) { s.workspace.frontmost = "com.apple.systempreferences"; });
  model->setup_tick();
  EXPECT_TRUE(model->settings_seen());
}

TEST(PermissionsTest, ApplicationsFolder) {
  EXPECT_TRUE(is_in_applications(std::filesystem::path("/Applications/Sorvanel.app/Contents/MacOS/Sorvanel")));
  EXPECT_TRUE(is_in_applications(std::filesystem::path("/Applications/Tools/Sorvanel.app/Contents/MacOS/Sorvanel")));
  EXPECT_FALSE(is_in_applications(std::filesystem::path("/ApplicationsOld/Sorvanel")));
  EXPECT_FALSE(is_in_applications(std::filesystem::path("/home/u/Applications/Sorvanel")));
  EXPECT_FALSE(is_in_applications(std::nullopt));
  EXPECT_TRUE(is_in_applications(std::filesystem::path("/tmp/x/Apps/Sorvanel.app/Contents/MacOS/Sorvanel"), "/tmp/x/Apps/"));
  EXPECT_FALSE(is_in_applications(std::filesystem::path("/tmp/x/Apps"), "/tmp/x/Apps"));
}

}  // namespace
}  // namespace Sorvanel::permissions
