// SorvanelExtension --live as it runs: in a network namespace of the test's
// own (root; skipped saying why without it). With this test as its agent,
// real clients' ClientHellos reach the agent and the agent's verdicts hold;
// with no agent every flow is allowed. Killed mid-run it leaves the
// machine's traffic flowing; started again it replaces the chains it left;
// ended, it takes them with it. Without CAP_NET_ADMIN it says so and ends at
// once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "extension/tests/agent_folder.h"
#include "extension/tests/test_agent.h"
#include "platform/codesign/audit_token.h"
#include "platform/netext/live/chains.h"
#include "platform/testing/child_process.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tls_server.h"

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

int curl(std::uint16_t port, const std::string& program = "/usr/bin/curl") {
  int status = 0;
  output_of(program, {"-s", "-o", "/dev/null", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + "/"},
            &status);
  return status;
}

class LiveExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = sorvanel_platform::testing::enter_network_namespace()) GTEST_SKIP() << *why;
  }

  // The extension, its log on our pipe.
  std::unique_ptr<ChildProcess> start() {
    const auto& dir = folder_.dir;
    return std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", std::string("exec \"") + SORVANEL_EXTENSION + "\" --live 2>&1"},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (dir / "home").string(),
                                 "XDG_RUNTIME_DIR=" + dir.path().string(), "XDG_DATA_HOME=" + dir.path().string(),
                                 "SORVANEL_XPC_SOCKET_DIR=" + folder_.settings.socket_folder.string(),
                                 "SORVANEL_SIGNATURE_STORE=" + folder_.settings.codesign.signature_store.string(),
                                 "SORVANEL_PROCESS_TABLE=" + folder_.settings.codesign.process_table.string(),
                                 "SORVANEL_FLOW_SOCKET=" + (dir / "flows").string(), "SORVANEL_LIVE_LOOPBACK=1"});
  }

  // Reads the extension's log until `line` comes.
  static bool logged(ChildProcess& extension, const std::string& line) {
    while (auto next = extension.read_line(10s)) {
      if (next->find(line) != std::string::npos) return true;
    }
    return false;
  }

  AgentFolder folder_;
};

TEST_F(LiveExtension, TheAgentGetsCurlsClientHelloAndItsBlockEndsAnotherProgramsConnection) {
  folder_.signSelf("QJ3TXW8KLM");
  const sorvanel_platform::testing::TlsServer tls(folder_.dir.path(), "127.0.0.1", 8443);
  ASSERT_TRUE(tls.listening());
  CountingServer server;
  const auto blocked = folder_.dir / "blocked" / "curl";
  std::filesystem::create_directories(blocked.parent_path());
  std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/curl"), blocked);

  auto extension = start();
  ASSERT_TRUE(logged(*extension, "Listening on"));
  // The agent names each flow's program while the flow waits for it.
  std::mutex mutex;
  std::map<std::uint16_t, std::string> programs;
  auto agent = std::make_shared<Agent>([&](const Got& got, Agent&) -> std::optional<Verdict> {
    if (got.event.kind != EventKind::FlowNew || !got.event.flow) return Verdict::Allow;
    std::error_code ec;
    const auto pid = got.event.flow->pid();
    const auto path =
        pid ? std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec).string() : std::string();
    std::lock_guard guard(mutex);
    programs[got.event.flow->remote_port.value_or(0)] = path;
    return path == blocked.string() ? Verdict::Block : Verdict::Allow;
  });
  agent->connect(folder_.settings);
  ASSERT_TRUE(logged(*extension, "Client subscribed (1 total)"));

  int status = 0;
  output_of("/usr/bin/curl",
            {"-s", "-o", "/dev/null", "--max-time", "20", "--insecure", "--resolve", "secure.example:8443:127.0.0.1",
             "https://secure.example:8443/"},
            &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(agent->waitFor([](const Got& g) {
    const std::string payload(g.event.payload.begin(), g.event.payload.end());
    return g.event.kind == EventKind::TlsHello && payload.find("secure.example") != std::string::npos;
  }));
  const auto isNew = [](const Got& g) { return g.event.kind == EventKind::FlowNew && g.event.flow; };
  const auto got = agent->got();
  const auto flowNew = std::ranges::find_if(got, [&](const Got& g) {
    return isNew(g) && g.event.flow->remote_port == 8443;
  });
  ASSERT_NE(flowNew, got.end());
  EXPECT_TRUE(flowNew->asked);
  EXPECT_TRUE(flowNew->event.peeked);
  EXPECT_EQ(flowNew->event.flow->protocol, 6);
  ASSERT_TRUE(flowNew->event.flow->remote_addr);
  {
    std::lock_guard guard(mutex);
    EXPECT_EQ(programs[8443], std::filesystem::canonical("/usr/bin/curl").string());
  }

  // The agent blocks the copy of curl: its connection ends at once (7, not a
  // time-out), and the server sees nothing of it.
  EXPECT_EQ(curl(server.port(), blocked.string()), 7);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_EQ(curl(server.port()), 0);
  EXPECT_EQ(server.accepted(), 1);
  agent->cancel();
}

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
