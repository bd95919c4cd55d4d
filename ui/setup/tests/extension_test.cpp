// The extension requests over the system state in memory: what each
// properties answer reports, the one version update per process, and the
// switching on of the filter.
#include <gtest/gtest.h>

#include "ui/setup/setup_mode.h"

namespace Sorvanel::system::extension {
namespace {

namespace sysext = sorvanel_platform::sysext;
using Kind = ServiceState::Kind;

// The setup mode in process, with a manual clock.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  SetupClock clock() {
    return {[this] { return now; }, [this](std::chrono::milliseconds d) { now += d; }};
  }
};

class ExtensionTest : public ::testing::Test {
 protected:
  std::shared_ptr<sysext::MemoryStore> store = std::make_shared<sysext::MemoryStore>();
  std::unique_ptr<System> sys = std::make_unique<System>(store);
  std::vector<std::string> seen;

  StateCallback record() {
    return callback([this](ServiceState s) { seen.push_back(s.display()); });
  }
  void settle() {
    for (int i = 0; i < 10; ++i) sys->manager.poll();
  }
  void state(const std::function<void(sysext::SystemState&)>& change) { ASSERT_TRUE(store->update(change)); }
  // Answers a properties request with `found` directly, as the system would.
  void answer(const std::vector<sysext::Properties>& found) {
    auto request = std::make_shared<sysext::Request>(sysext::Request::Kind::Properties, kExtensionIdentifier, "");
    sys->extensions.submit(request, RequestKind::Status, record());
    sys->extensions.found_properties(*request, found);
    settle();
  }
  static void filter_on(sysext::SystemState& s) {
    s.filter.saved = true;
    s.filter.enabled = true;
  }
};

TEST_F(ExtensionTest, PropertiesAnswers) {
  state(filter_on);
  answer({{"", true, false, false}, {"", false, true, false}});  // enabled, but another awaits approval
  EXPECT_FALSE(sys->extensions.extension_activated());
  answer({{"", true, false, true}});  // only one being uninstalled
  answer({{"", false, false, false}});
  answer({{"", true, false, false}});  // the bundle copy's version is empty too
  EXPECT_TRUE(sys->extensions.extension_activated());
  EXPECT_EQ(seen, (std::vector<std::string>{ServiceState::needs_approval().display(), "off",
                                            ServiceState::needs_approval().display(), "enabled"}));
  EXPECT_EQ(sys->extensions.pending(), 0u);
}

TEST_F(ExtensionTest, DifferingVersionIsReplacedOncePerProcessOnlyByAnActivation) {
  // A missing bundle copy has the empty version: any installed one differs.
  state([](sysext::SystemState& s) {
    filter_on(s);
    s.extension.installed = s.extension.enabled = s.extension.approved = true;
    s.extension.version = "41";
  });
  // Status queries, the setup mode's among them, leave it as it is.
  sys->extensions.request(RequestKind::Status, record());
  settle();
  std::ostringstream out, err;
  ManualClock clock;
  EXPECT_EQ(setup_command("status", *sys, out, err, clock.clock()), 0);
  EXPECT_TRUE(out.str().ends_with("\nenabled\n")) << out.str();
  EXPECT_EQ(store->read().extension.version, "41");
  EXPECT_TRUE(sys->extensions.installed_differs());
  EXPECT_FALSE(sys->extensions.update_requested());

  EXPECT_TRUE(sys->extensions.update(record()));
  settle();
  EXPECT_TRUE(sys->extensions.update_requested());
  EXPECT_EQ(store->read().extension.version, "");  // the bundle's copy was installed
  sys->extensions.request(RequestKind::Status, record());
  settle();
  EXPECT_FALSE(sys->extensions.installed_differs());
  EXPECT_FALSE(sys->extensions.update(record()));  // the same version: nothing to replace
  EXPECT_EQ(seen, (std::vector<std::string>{"enabled", "enabled", "enabled"}));
  state([](sysext::SystemState& s) { s.extension.version = "43"; });
  sys->extensions.request(RequestKind::Status, record());
  settle();
  EXPECT_FALSE(sys->extensions.update(record()));
  settle();
  EXPECT_EQ(store->read().extension.version, "43");  // no second update
}

TEST_F(ExtensionTest, FilterLoadFailureAndConfigurationOff) {
  state([](sysext::SystemState& s) { s.extension.installed = s.extension.enabled = s.extension.approved = true;
    s.extension.version = ""; });
  sys->extensions.request(RequestKind::Status, record());
  settle();
  state([](sysext::SystemState& s) { s.filter.load_error = "cannot load"; });
  sys->extensions.request(RequestKind::Status, record());
  settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"off", "failed: cannot load"}));
}

TEST_F(ExtensionTest, EnableFilterAsksOnceAndNotAgainWhenOn) {
  sys->extensions.enable_filter(record());
  sys->extensions.enable_filter(record());  // one at a time: no answer for this one
  settle();
  EXPECT_TRUE(store->read().filter.asking);
  EXPECT_TRUE(sys->extensions.activation_in_flight());
  state(sysext::act::refuse_filtering);
  settle();
  EXPECT_TRUE(sys->extensions.filter_enable_failed());
  sys->extensions.enable_filter(record());
  settle();
  state(sysext::act::allow_filtering);
  settle();
  EXPECT_FALSE(sys->extensions.filter_enable_failed());
  state([](sysext::SystemState& s) { s.filter.description = "untouched"; });
  sys->extensions.enable_filter(record());
  settle();
  EXPECT_EQ(store->read().filter.description, "untouched");  // already on: not saved again
  EXPECT_EQ(seen, (std::vector<std::string>{"failed: permission denied", "enabled", "enabled"}));
}

TEST_F(ExtensionTest, ForgottenRequestsReportNothing) {
  sys->extensions.enable_filter(record());
  settle();
  sys->extensions.forget_requests();
  sys->extensions.enable_filter(record());
  settle();
  state(sysext::act::allow_filtering);
  settle();
  // Only the newer enabling reports; the old one's answer is thrown away.
  EXPECT_EQ(seen, (std::vector<std::string>{"enabled"}));
  EXPECT_FALSE(sys->extensions.filter_enabling());

  sys->extensions.request(RequestKind::InstallAndEnable, record());
  settle();
  sys->extensions.forget_requests();
  state(sysext::act::approve_extension);
  settle();
  EXPECT_EQ(seen.size(), 2u);  // the approval request only
}

TEST_F(ExtensionTest, ActivationThroughApprovalAndRestart) {
  sys->extensions.request(RequestKind::InstallAndEnable, record());
  settle();
  state(sysext::act::approve_extension);
  settle();
  state(sysext::act::allow_filtering);
  settle();
  EXPECT_EQ(seen.back(), "enabled");
  EXPECT_TRUE(sys->extensions.extension_activated());

  state([](sysext::SystemState& s) { s.extension.needs_restart = true; });
  sys->extensions.request(RequestKind::InstallAndEnable, record());
  settle();
  EXPECT_EQ(seen.back(), "restart the Mac to finish");
}

TEST_F(ExtensionTest, SetupModeArgumentsAndTimeLimit) {
  std::ostringstream out, err;
  ManualClock clock;
  EXPECT_EQ(setup_command(std::nullopt, *sys, out, err, clock.clock()), 2);
  EXPECT_EQ(setup_command("STATUS", *sys, out, err, clock.clock()), 2);
  EXPECT_EQ(err.str(), "usage: Sorvanel --setup status | activate\nusage: Sorvanel --setup status | activate\n");
  err.str("");
  EXPECT_EQ(setup_command("activate", *sys, out, err, clock.clock(), std::chrono::seconds(30)), 1);
  EXPECT_EQ(out.str(), ServiceState::needs_approval().display() + "\n");
  EXPECT_EQ(err.str(), "Gave up waiting for the extension after 30 seconds\n");
  EXPECT_GE(clock.now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(30));
}

}  // namespace
}  // namespace Sorvanel::system::extension
