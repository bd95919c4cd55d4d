// SorvanelExtension --live as it runs: in a network namespace of the test's
// own (root; skipped saying why without it), with no agent, so every flow is
// allowed. Killed mid-run it leaves the machine's traffic flowing; started
// again it replaces the chains it left; ended, it takes them with it.
// Without CAP_NET_ADMIN it says so and ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/netext/live/chains.h"
#include "platform/testing/child_process.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using sorvanel_platform::testing::ChildProcess;
using sorvanel_platform::testing::CountingServer;
using sorvanel_platform::testing::TempDir;

std::vector<std::string> output_of(const std::string& program, const std::vector<std::string>& args, int* status) {
  ChildProcess child(program, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  *status = child.wait();
  return lines;
}

// How many jumps to our output chain OUTPUT holds.
int jumps() {
  int status = 0;
  int count = 0;
  for (const std::string& rule : output_of("/usr/sbin/iptables-nft", {"-w", "-S", "OUTPUT"}, &status)) {
    if (rule.find("-j SORVANEL-OUT") != std::string::npos) ++count;
  }
  return count;
}

bool queue_bound() {
  std::ifstream queues("/proc/net/netfilter/nfnetlink_queue");
  for (std::string line; std::getline(queues, line);) {
    if (line.find(" 7701 ") != std::string::npos || line.starts_with("7701 ")) return true;
  }
  return false;
}

// Waits until the filter reads its queue with one set of chains in place; a
// guard against a hung start, not a timing under test.
bool ready() {
  for (int i = 0; i < 400; ++i) {
    if (queue_bound() && jumps() == 1) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

int curl(std::uint16_t port) {
  int status = 0;
  output_of("/usr/bin/curl",
            {"-s", "-o", "/dev/null", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + "/"}, &status);
  return status;
}

class LiveExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = sorvanel_platform::testing::enter_network_namespace()) GTEST_SKIP() << *why;
    ::mkdir((dir_ / "xpc").c_str(), 0700);
  }

  std::unique_ptr<ChildProcess> start() {
    return std::make_unique<ChildProcess>(
        SORVANEL_EXTENSION, std::vector<std::string>{"--live"},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (dir_ / "home").string(),
                                 "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                 "SORVANEL_XPC_SOCKET_DIR=" + (dir_ / "xpc").string(),
                                 "SORVANEL_FLOW_SOCKET=" + (dir_ / "flows").string(), "SORVANEL_LIVE_LOOPBACK=1"});
  }

  TempDir dir_;
};

TEST_F(LiveExtension, KilledTrafficFlowsRestartedItReplacesItsChainsEndedItTakesThem) {
  CountingServer server;
  auto extension = start();
  ASSERT_TRUE(ready());
  EXPECT_EQ(curl(server.port()), 0);

  extension->kill();
  extension->wait();
  // The chains stay behind, but nothing reads the queue: packets pass it.
  EXPECT_TRUE(sorvanel_platform::netext::live::chains_present());
  EXPECT_EQ(curl(server.port()), 0);

  extension = start();
  ASSERT_TRUE(ready());
  EXPECT_EQ(curl(server.port()), 0);
  EXPECT_EQ(server.accepted(), 3);

  ::kill(extension->pid(), SIGTERM);
  EXPECT_EQ(extension->wait(), 0);
  EXPECT_FALSE(sorvanel_platform::netext::live::chains_present());
  EXPECT_EQ(jumps(), 0);
}

TEST_F(LiveExtension, WithoutNetworkAdministrationItSaysSoInOneLineAndEnds) {
  if (!sorvanel_platform::testing::on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  int status = 0;
  const auto lines = output_of("/bin/sh",
                               {"-c", "exec setpriv --bounding-set=-net_admin --inh-caps=-net_admin \"$0\" --live 2>&1",
                                SORVANEL_EXTENSION},
                               &status);
  EXPECT_NE(status, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CAP_NET_ADMIN"), std::string::npos) << lines[0];
  EXPECT_FALSE(sorvanel_platform::netext::live::chains_present());
}

}  // namespace
}  // namespace sorvanel_extension
