// `Sorvanel --setup status | activate` as real processes against the system
// stand-in, with `sorvanel-system` playing the user.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/sysext/state.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"
#include "ui/setup/service_state.h"

namespace Sorvanel::system::extension {
namespace {

namespace sysext = sorvanel_platform::sysext;
using sorvanel_platform::testing::ChildProcess;

// Each test gets a fresh directory whose system.json is the meeting point: the child processes
// find it through SORVANEL_SYSTEM_STATE and the test reads and edits it through `store`, so a step
// taken on one side shows on the other.
class SetupProgram : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    return {"HOME=" + dir.path().string(), "SORVANEL_SYSTEM_STATE=" + state.string(), "PATH=/usr/bin:/bin"};
  }
  // The program's output lines and its exit code.
  std::pair<std::vector<std::string>, int> run(const std::string& command) {
    ChildProcess child(SORVANEL_PROGRAM, {"--setup", command}, environment());
    std::vector<std::string> lines;
    while (auto line = child.read_line()) lines.push_back(*line);
    return {lines, child.wait()};
  }
  // A failed ASSERT leaves only this helper, so the calling test runs on after it.
  void act(const std::vector<std::string>& args) {
    ChildProcess tool(SORVANEL_SYSTEM_TOOL, args, environment());
    ASSERT_EQ(tool.wait(), 0);
  }
  // Waits (bounded) until the state shows what the program asked for.
  bool until(const std::function<bool(const sysext::SystemState&)>& ready) {
    // 400 tries 25 ms apart give the program about 10 s before the wait counts as failed.
    for (int i = 0; i < 400; ++i) {
      if (ready(store.read())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Members are built in this order, and `state` and `store` need `dir` first.
  sorvanel_platform::testing::TempDir dir;
  std::filesystem::path state = dir / "system.json";
  sysext::FileStore store{state};
};

TEST_F(SetupProgram, ActivateWaitsForApprovalThenStatusReportsEnabled) {
  const std::string approval = ServiceState::needs_approval().display();
  EXPECT_EQ(run("status"), (std::pair<std::vector<std::string>, int>{{"Background service: off", "off"}, 0}));

  // Started directly because run() would block until the program ends, and this one waits halfway
  // for the approval.
  ChildProcess activate(SORVANEL_PROGRAM, {"--setup", "activate"}, environment());
  EXPECT_EQ(activate.read_line(), approval);
  act({"approve-extension"});
  // The filter question is raised by another process some time after the approval, so the test
  // waits for it before answering.
  ASSERT_TRUE(until([](const sysext::SystemState& s) { return s.filter.asking; }));
  act({"allow-filtering"});
  EXPECT_EQ(activate.read_line(), "enabled");
  EXPECT_EQ(activate.wait(), 0);

  act({"approve-login-item"});
  ASSERT_TRUE(store.update([](sysext::SystemState& s) { s.login_item.registered = true; }));
  EXPECT_EQ(run("status"), (std::pair<std::vector<std::string>, int>{{"Background service: enabled", "enabled"}, 0}));
  EXPECT_EQ(store.read().extension.version, "0.1.0");  // the bundle's copy

  // An installed extension of another version is left as it is by a status
  // query, and replaced by the bundle's on activation.
  ASSERT_TRUE(store.update([](sysext::SystemState& s) { s.extension.version = "0.0.9"; }));
  EXPECT_EQ(run("status").second, 0);
  EXPECT_EQ(store.read().extension.version, "0.0.9");
  // Nothing is left to approve, so the program prints no waiting line and run() can be used.
  EXPECT_EQ(run("activate"), (std::pair<std::vector<std::string>, int>{{"enabled"}, 0}));
  EXPECT_EQ(store.read().extension.version, "0.1.0");

  // The extension's failure alone makes the exit code 1; the background service line still says
  // enabled.
  act({"fail-filter-load", "The configuration cannot be read."});
  EXPECT_EQ(run("status"), (std::pair<std::vector<std::string>, int>{
                               {"Background service: enabled", "failed: The configuration cannot be read."}, 1}));
}

TEST_F(SetupProgram, ActivateFinishingAfterARestartAndDenied) {
  act({"need-restart"});
  act({"approve-extension"});
  // The approval came beforehand, so no waiting line is printed, and a pending restart ends with
  // code 0.
  EXPECT_EQ(run("activate"), (std::pair<std::vector<std::string>, int>{{"restart the Mac to finish"}, 0}));
  act({"restart"});
  EXPECT_TRUE(store.read().extension.enabled);

  // Clears what the first half left in the state, so the next activation has to ask for approval
  // again.
  ASSERT_TRUE(store.update([](sysext::SystemState& s) { s = {}; }));
  ChildProcess activate(SORVANEL_PROGRAM, {"--setup", "activate"}, environment());
  EXPECT_EQ(activate.read_line(), ServiceState::needs_approval().display());
  act({"deny-extension", "Not now."});
  EXPECT_EQ(activate.read_line(), "failed: Not now.");
  EXPECT_EQ(activate.wait(), 1);
}

}  // namespace
}  // namespace Sorvanel::system::extension
