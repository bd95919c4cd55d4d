// The setup code's test bench: the system state in memory, a manual clock
// for the UI executor and the wall clock, and an agent that writes its
// status file while the test says it runs.
#pragma once

#include <chrono>
#include <memory>

#include "core/status.h"
#include "platform/testing/temp_dir.h"
#include "ui/setup/permissions.h"

namespace Sorvanel::permissions::testing {

namespace sysext = sorvanel_platform::sysext;

class Bench {
 public:
  explicit Bench(std::string app_build = {}) : sys(store, {}, std::move(app_build)) {}

  std::int64_t wall() const {
    return kEpoch + std::chrono::duration_cast<std::chrono::milliseconds>(executor.now().time_since_epoch()).count();
  }
  std::shared_ptr<Permissions> model(bool in_applications = true) {
    return Permissions::create(database, sys, executor, {[this] { return wall(); }, in_applications});
  }
  void state(const std::function<void(sysext::SystemState&)>& change) { (void)store->update(change); }
  // The agent writes a fresh status file (a healthy one unless told).
  void agent_writes(std::string build = {}, std::uint32_t pid = 0) {
    sorvanel_core::agent_status::AgentStatus s;
    s.updated_ms.ms = wall();
    s.build = std::move(build);
    s.pid = pid;
    (void)sorvanel_core::agent_status::write(database, s);
  }
  // Runs queued jobs and delivers the system's answers until all is quiet.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      executor.run_until_idle();
      sys.manager.poll();
    }
  }
  // Moves the clock on second by second; a running agent writes each second.
  void run_for(std::chrono::seconds span, bool agent_running = false, std::string build = {}) {
    for (auto s = std::chrono::seconds(0); s < span; s += std::chrono::seconds(1)) {
      if (agent_running) agent_writes(build);
      executor.advance(std::chrono::seconds(1));
      settle();
    }
  }
  std::size_t opened(const std::string& what) const {
    std::size_t n = 0;
    for (const auto& args : store->read().workspace.opened) n += !args.empty() && args.back() == what;
    return n;
  }

  static constexpr std::int64_t kEpoch = 1'700'000'000'000;
  sorvanel_platform::testing::TempDir dir;
  std::filesystem::path database = dir / "sorvanel.db";
  std::shared_ptr<sysext::MemoryStore> store = std::make_shared<sysext::MemoryStore>();
  system::System sys;
  executor::ManualExecutor executor;
};

inline void agent_on(sysext::SystemState& s) {
  s.login_item.registered = true;
  s.login_item.approved = true;
}

}  // namespace Sorvanel::permissions::testing
