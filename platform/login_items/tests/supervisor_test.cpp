// The supervisor runs a real program while the login item is registered
// and approved, starts it again when it ends and on a kickstart, and stops
// it when the item goes.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/login_items/service.h"
#include "platform/login_items/supervisor.h"

namespace sorvanel_platform::login_items {
namespace {

TEST(SupervisorTest, FollowsTheLoginItem) {
  auto store = std::make_shared<sysext::MemoryStore>();
  Service service(store);
  Supervisor supervisor(store, "/bin/sleep", {"30"});
  EXPECT_EQ(service.status(), Status::NotRegistered);

  ASSERT_FALSE(service.register_service());
  EXPECT_EQ(service.status(), Status::RequiresApproval);
  supervisor.step();
  EXPECT_EQ(supervisor.agent_pid(), -1);

  ASSERT_TRUE(store->update(sysext::act::approve_login_item));
  EXPECT_EQ(service.status(), Status::Enabled);
  supervisor.step();
  const pid_t first = supervisor.agent_pid();
  ASSERT_GT(first, 0);
  supervisor.step();
  EXPECT_EQ(supervisor.agent_pid(), first);

  ASSERT_FALSE(service.kickstart());
  supervisor.step();
  EXPECT_NE(supervisor.agent_pid(), first);
  EXPECT_EQ(::kill(first, 0), -1);  // the old one is gone and reaped

  // An agent that ends is started again.
  const pid_t second = supervisor.agent_pid();
  ::kill(second, SIGKILL);
  for (int i = 0; i < 400 && supervisor.starts() < 3; ++i) {
    supervisor.step();
    ::usleep(5000);
  }
  EXPECT_EQ(supervisor.starts(), 3u);

  ASSERT_FALSE(service.unregister_service());
  supervisor.step();
  EXPECT_EQ(supervisor.agent_pid(), -1);
  EXPECT_TRUE(service.unregister_service().has_value());  // not registered any more
}

TEST(SupervisorTest, RegistrationErrorIsReported) {
  auto store = std::make_shared<sysext::MemoryStore>();
  ASSERT_TRUE(store->update([](sysext::SystemState& s) { s.login_item.register_error = "no room"; }));
  EXPECT_EQ(Service(store).register_service(), "no room");
  EXPECT_EQ(Service(store).status(), Status::NotRegistered);
}

}  // namespace
}  // namespace sorvanel_platform::login_items
