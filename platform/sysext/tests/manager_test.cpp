// The extension manager and the filter configuration against the system
// state: answers come only from poll(), and the user's answers decide them.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/sysext/manager.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_platform::sysext {
namespace {

// Writes each callback down as one line of text, so a test can check both the content and the
// order of the answers with plain string comparisons.
struct Recorder : Delegate {
  std::vector<std::string> seen;
  ReplacementAction replacing(const Request&, const Properties& existing, const Properties& replacement) override {
    seen.push_back("replace " + existing.bundle_version + " by " + replacement.bundle_version);
    // Agrees to every replacement, which lets the upgrade from 7 to 8 in the first test go
    // through.
    return ReplacementAction::Replace;
  }
  void needs_user_approval(const Request&) override { seen.push_back("needs approval"); }
  void failed(const Request&, const std::string& error) override { seen.push_back("failed: " + error); }
  void finished(const Request&, int result) override { seen.push_back("finished " + std::to_string(result)); }
  void found_properties(const Request&, const std::vector<Properties>& found) override {
    std::string text = "found " + std::to_string(found.size());
    // The count comes first, then each version with its flags: one enabled version 7 gives "found
    // 1 7 enabled", and none gives "found 0".
    for (const auto& p : found) text += " " + p.bundle_version + (p.enabled ? " enabled" : "") +
                                        (p.awaiting_user_approval ? " awaiting" : "");
    seen.push_back(text);
  }
};

std::shared_ptr<Request> activation(const std::string& version = "7") {
  return std::make_shared<Request>(Request::Kind::Activation, "ext", version);
}
std::shared_ptr<Request> properties() { return std::make_shared<Request>(Request::Kind::Properties, "ext", ""); }

class ManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Built from store, so store must stay declared above it; members are initialized in declaration
  // order.
  Manager manager{store};
  Recorder delegate;
  // Plays the user or the system by editing the store behind the manager's back; the manager
  // reports the effect at a later poll(). Calls such as act(act::approve_extension) still reach
  // the namespace, because a name before :: is never looked up as a function.
  void act(const std::function<void(SystemState&)>& change) { ASSERT_TRUE(store->update(change)); }
};

TEST_F(ManagerTest, ActivationWaitsForTheUsersAnswerAndAnswersOnlyInPoll) {
  manager.submit(properties(), &delegate);
  manager.submit(activation(), &delegate);
  // Both requests are in, yet no callback has run: submit() alone must not answer.
  EXPECT_TRUE(delegate.seen.empty());
  manager.poll();
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"found 0", "needs approval"}));
  manager.poll();
  EXPECT_EQ(delegate.seen.size(), 2u);  // still waiting
  manager.submit(properties(), &delegate);
  act(act::approve_extension);
  // False once both requests are answered; the unwritable store test below expects true while
  // requests still wait.
  EXPECT_FALSE(manager.poll());
  // Answers come in the order asked: the activation first.
  EXPECT_EQ(delegate.seen[2], "finished 0");
  EXPECT_EQ(delegate.seen.back(), "found 1 7 enabled");

  // Approved once, a new version is installed without asking again.
  manager.submit(activation("8"), &delegate);
  manager.poll();
  // Entries 0 to 3 are "found 0", "needs approval", "finished 0" and "found 1 7 enabled", so the
  // upgrade's answers start at index 4, with no second "needs approval" between them.
  EXPECT_EQ(delegate.seen[4], "replace 7 by 8");
  EXPECT_EQ(delegate.seen[5], "finished 0");
}

TEST_F(ManagerTest, DenialFailsAndRestartFinishesLater) {
  manager.submit(activation(), &delegate);
  manager.poll();
  act([](SystemState& s) { act::deny_extension(s, "no"); });
  manager.poll();
  EXPECT_EQ(delegate.seen.back(), "failed: no");

  // Set before the second activation, so that approving it leads to pending_restart instead of
  // enabled.
  act([](SystemState& s) { s.extension.needs_restart = true; });
  manager.submit(activation(), &delegate);
  manager.poll();
  act(act::approve_extension);
  manager.poll();
  // Result 1 marks an activation that still needs the restart, where the first test got 0. The
  // extension stays disabled until act::restart moves it from pending to enabled.
  EXPECT_EQ(delegate.seen.back(), "finished 1");
  EXPECT_FALSE(store->read().extension.enabled);
  act(act::restart);
  EXPECT_TRUE(store->read().extension.enabled);
}

TEST_F(ManagerTest, FilterSaveAsksTheUser) {
  std::vector<std::string> results;
  // An empty optional means success and is recorded as "ok"; otherwise the error text itself is
  // kept.
  const auto record = [&](std::optional<std::string> e) { results.push_back(e ? *e : "ok"); };
  manager.load_filter(record);
  manager.poll();
  EXPECT_FALSE(manager.filter_enabled());
  manager.save_filter({true, false, "Sorvanel", true}, record);
  manager.poll();
  // The save has to reach this state first, since refuse_filtering() does nothing unless a
  // question is open.
  EXPECT_TRUE(store->read().filter.asking);
  act(act::refuse_filtering);
  manager.poll();
  manager.save_filter({true, false, "Sorvanel", true}, record);
  manager.poll();
  act(act::allow_filtering);
  manager.poll();
  manager.load_filter(record);
  manager.poll();
  EXPECT_TRUE(manager.filter_enabled());
  act([](SystemState& s) { s.filter.load_error = "unreadable"; });
  manager.load_filter(record);
  manager.poll();
  // In order: the first load, the refused save, the allowed save, the load after it, and the load
  // that meets load_error.
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "permission denied", "ok", "ok", "unreadable"}));
}

TEST(FileStoreTest, UnwritableStateKeepsRequestsWaiting) {
  testing::TempDir dir;
  // A regular file stands where the state's parent folder should be, so neither the folder nor the
  // lock file can be created. This fails for root as well, which permission bits would not ensure.
  std::ofstream(dir / "file") << "x";
  Manager manager(std::make_shared<FileStore>(dir / "file/system.json"));
  Recorder delegate;
  manager.submit(properties(), &delegate);
  // Fails the test if the load is answered at all: with no usable state the request has to stay
  // pending.
  manager.load_filter([](std::optional<std::string>) { FAIL() << "answered without a state"; });
  EXPECT_TRUE(manager.poll());
  EXPECT_TRUE(delegate.seen.empty());
  EXPECT_TRUE(manager.pending());
}

TEST(FileStoreTest, KeepsStateAcrossStoresAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // The "state" folder does not exist yet, so this also covers update() creating it.
  const auto file = dir / "state/system.json";
  {
    FileStore store(file);
    ASSERT_TRUE(store.update([](SystemState& s) {
      s.login_item.registered = true;
      s.workspace.opened.push_back({"-b", "x"});
    }));
  }
  // A second store on the same path, made after the first is gone, can know the values only from
  // the file.
  FileStore again(file);
  const SystemState s = again.read();
  EXPECT_TRUE(s.login_item.registered);
  ASSERT_EQ(s.workspace.opened.size(), 1u);
  EXPECT_EQ(s.workspace.opened[0][1], "x");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // A damaged file reads as the empty state.
  std::ofstream(file) << "{not json";
  EXPECT_FALSE(again.read().login_item.registered);
}

}  // namespace
}  // namespace sorvanel_platform::sysext
