// Whole scans with stand-in route, arp and ndp programs that print what the
// macOS tools print, a fake mDNS browser on a virtual clock and a database
// in a temporary folder.
#include "agent/local/discovery.h"

#include "agent/local/neighbours.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/store/db.h"
#include "core/tests/text_rows.h"
#include "platform/mdns/fake_browser.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::local {
namespace {

using namespace std::chrono_literals;
using mdns::ResolvedService;
using mdns::ScheduledEvent;

constexpr const char* kRoute =
    "   route to: default\n"
    "destination: default\n"
    "       mask: default\n"
    "    gateway: 10.0.0.1\n"
    "  interface: en0\n";
// The tool drops leading zeros: 0:11:22:33:44:55 has to be read as 00:11:22:33:44:55, which then
// identifies the network in every row.
constexpr const char* kArpGateway = "? (10.0.0.1) at 0:11:22:33:44:55 on en0 ifscope [ethernet]\n";
// Only .1, .5 and .30 count as neighbours. The incomplete entry, the broadcast address and the
// multicast address must leave no rows.
constexpr const char* kArpAll =
    "? (10.0.0.1) at 0:11:22:33:44:55 on en0 ifscope [ethernet]\n"
    "? (10.0.0.5) at a4:83:e7:1:2:3 on en0 ifscope [ethernet]\n"
    "? (10.0.0.30) at 0:aa:bb:cc:dd:ee on en0 ifscope [ethernet]\n"
    "? (10.0.0.31) at (incomplete) on en0 ifscope [ethernet]\n"
    "? (10.0.0.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]\n"
    "? (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]\n";
// Holds nothing but a multicast entry, so the neighbours in the expected rows come from arp alone.
constexpr const char* kNdp =
    "Neighbor                        Linklayer Address  Netif Expire    St Flgs Prbs\n"
    "ff02::fb%en0                    33:33:0:0:0:fb     en0 permanent R\n";

// Gives each test its own folder with the tool scripts and the database, and a browser on a fresh
// virtual clock. The scripts run as real processes; only the scan's own waiting is virtual.
class Discovery : public ::testing::Test {
 protected:
  // The database has to exist before a test calls rows(), which opens it read-only and so cannot
  // create it. The scripts written here are defaults that a test may replace.
  void SetUp() override {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ASSERT_TRUE(sorvanel_core::store::db::Store::open(database()));
    tools("route", kRoute);
    arp(kArpGateway);
    tools("ndp", kNdp);
  }

  std::filesystem::path database() const { return dir_ / "sorvanel.db"; }

  // A stand-in program that prints `text`.
  void tools(const std::string& name, const std::string& text) { script(name, "/bin/cat <<'END'\n" + text + "END\n"); }
  // The arp stand-in: the whole table for -an, else `gateway`.
  void arp(const std::string& gateway) {
    // The quoted END keeps the shell from expanding the text. Each text must end in a newline, or
    // the closing END would not stand on a line of its own.
    script("arp", std::string("if [ \"$1\" = -an ]; then\n/bin/cat <<'END'\n") + kArpAll + "END\nelse\n/bin/cat <<'END'\n" +
                      gateway + "END\nfi\n");
  }
  // Writing a name again replaces the earlier script, which lets a test change what a tool prints
  // between scans.
  void script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

  // The 10 s tool limit is separate from the virtual clock, which is the one the browser's events
  // follow.
  ScanEnv env() {
    ScanEnv e;
    e.tools = Tools{dir_ / "route", dir_ / "arp", dir_ / "ndp", 10s};
    e.clock = ScanClock{[c = clock_] { return c->now(); }, [c = clock_](auto d) { c->advance(d); }};
    return e;
  }

  // One text per device, columns joined by "|" and ordered by address. Null services and MACs read
  // as empty, and hex() gives upper-case digits.
  std::vector<std::string> rows() {
    auto conn = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READONLY).value();
    auto stmt = conn.prepare(
                        "SELECT source, display_name, COALESCE(services, ''), COALESCE(hex(mac), ''), hex(network) "
                        "FROM local_devices JOIN ips ON ips.id = local_devices.ip_id ORDER BY ips.addr")
                    .value();
    return sorvanel_core::testing::text_rows(stmt);
  }

  static ScheduledEvent resolved(std::chrono::milliseconds after, std::string type, std::string fullname,
                                 std::string host, std::vector<std::uint8_t> address) {
    ResolvedService s{std::move(type), std::move(fullname), std::move(host), 80, {{std::move(address), 4}}, {}};
    return {after, mdns::ServiceResolved{std::move(s)}};
  }

  sorvanel_platform::testing::TempDir dir_;
  // Must stay above browser_, whose initialiser copies this pointer.
  std::shared_ptr<mdns::VirtualClock> clock_ = std::make_shared<mdns::VirtualClock>();
  mdns::FakeBrowser browser_{clock_};
};

TEST_F(Discovery, ScanRecordsServicesAndNeighbours) {
  browser_.schedule(std::string(mdns::kServiceTypesQuery),
                    {{10ms, mdns::ServiceFound{std::string(mdns::kServiceTypesQuery), "_printer._tcp.local."}}});
  browser_.schedule("_airplay._tcp.local.", {resolved(100ms, "_airplay._tcp.local.", "Den._airplay._tcp.local.",
                                                      "Den-Speaker.local.", {10, 0, 0, 5})});
  browser_.schedule("_raop._tcp.local.", {resolved(300ms, "_raop._tcp.local.", "0011@Den._raop._tcp.local.",
                                                   "Den-Speaker.local.", {10, 0, 0, 5})});
  browser_.schedule("_printer._tcp.local.", {resolved(2s, "_printer._tcp.local.", "Office._printer._tcp.local.",
                                                      "office.local.", {10, 0, 0, 20})});

  const auto start = clock_->now();
  ASSERT_TRUE(discover_local_devices(browser_, database(), env()));
  // 3 s of enumerating types plus 8 s of collecting sightings; running the tools moves the virtual
  // clock by nothing.
  EXPECT_EQ(clock_->now() - start, 11s);
  EXPECT_EQ(browser_.browsed().back(), "_printer._tcp.local.");
  // The two beyond the built-in types are the announced _printer and the meta-query itself.
  EXPECT_EQ(browser_.stopped().size(), SERVICE_TYPES.size() + 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "arp|||001122334455|001122334455",
                        "mdns|Den Speaker|_airplay._tcp,_raop._tcp|A483E7010203|001122334455",
                        "mdns|office|_printer._tcp||001122334455",
                        "arp|||00AABBCCDDEE|001122334455",
                    }));
}

// Having no network to assign devices to is an ordinary outcome, not a failure: the scan reports
// success, prints nothing and never starts browsing.
TEST_F(Discovery, NoGatewayRecordsNothingAndBrowsesNothing) {
  const struct {
    const char* name;
    const char* route;
    const char* arp;
  } cases[] = {
      {"no network", "route: writing to routing socket: not in table\n", kArpGateway},
      {"gateway unresolved", kRoute, "? (10.0.0.1) at (incomplete) on en0 ifscope [ethernet]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools("route", c.route);
    arp(c.arp);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(discover_local_devices(browser_, database(), env()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(browser_.browsed().empty());
    EXPECT_TRUE(rows().empty());
  }
  // A route program that cannot be started is treated like one that finds no gateway.
  ScanEnv missing = env();
  missing.tools.route = dir_ / "no-such-tool";
  EXPECT_TRUE(discover_local_devices(browser_, database(), missing));
  EXPECT_TRUE(browser_.browsed().empty());
}

TEST_F(Discovery, ARunOfFailuresIsReportedOnceUntilASuccess) {
  // The parent folder does not exist, so the database can be neither opened nor created there.
  const auto unreachable = dir_ / "missing" / "sorvanel.db";
  // Carries the state from one round to the next: a round reports a failure only if this was
  // false, and a success clears it.
  bool failing = false;
  ::testing::internal::CaptureStderr();
  const auto start = clock_->now();
  discovery_round(browser_, unreachable, env(), failing);
  discovery_round(browser_, unreachable, env(), failing);
  EXPECT_TRUE(failing);
  // A failed round takes as long as any other, 11 s of scanning and a 60 s pause, so two rounds
  // take 142 s.
  EXPECT_EQ(clock_->now() - start, 2 * (11s + 60s));
  discovery_round(browser_, database(), env(), failing);
  EXPECT_FALSE(failing);
  discovery_round(browser_, unreachable, env(), failing);
  discovery_round(browser_, unreachable, env(), failing);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, as the reason after the colon comes from the
  // database.
  const std::string line = "Device discovery failed to record in the database " + unreachable.string() + ": ";
  ASSERT_TRUE(err.starts_with(line)) << err;
  // The first report stands at position 0, so searching from 1 finds the next one.
  const std::size_t second = err.find(line, 1);
  ASSERT_NE(second, std::string::npos) << err;
  EXPECT_EQ(err.find(line, second + 1), std::string::npos) << err;
  // Four failures in two runs, parted by one success, give two lines, and nothing else is printed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

// Neither exit status 3 nor the text on stderr affects the result. The argument "a b" arrives
// whole, as no shell splits it.
TEST_F(Discovery, RunToolGivesUtf8OutputOnly) {
  script("echo-args", "printf '%s|' \"$@\"\necho oops >&2\nexit 3\n");
  // The octal escapes print the bytes 0xff 0xfe, which are not valid UTF-8, so the output is given
  // up as a whole.
  script("binary", "printf '\\377\\376'\n");
  // With exec, sleep takes the shell's place, leaving one process rather than a shell with a
  // sleeping child.
  script("hang", "exec /bin/sleep 30\n");
  EXPECT_EQ(run_tool(dir_ / "echo-args", {"-n", "get", "a b"}, 10s), "-n|get|a b|");
  EXPECT_EQ(run_tool(dir_ / "binary", {"-an"}, 10s), std::nullopt);
  EXPECT_EQ(run_tool(dir_ / "no-such-tool", {"-an"}, 10s), std::nullopt);
  EXPECT_EQ(run_tool(dir_ / "hang", {"-an"}, 50ms), std::nullopt);
}

// Runs the tools from SORVANEL_NET_TOOLS_DIR on tables laid out like Linux's /proc/net and passes
// their output to the same parsers a scan uses, so both sides must agree on the format.
TEST_F(Discovery, StandInToolsSpeakTheFormsTheScanReads) {
  std::filesystem::create_directory(dir_ / "proc");
  // Addresses are hex in little-endian byte order: 0101A8C0 is 192.168.1.1. The default route is
  // the line whose destination and mask are zero; the first line is only the local subnet.
  std::ofstream(dir_ / "proc" / "route")
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      << "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      << "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  std::ofstream(dir_ / "proc" / "arp")
      << "IP address       HW type     Flags       HW address            Mask     Device\n"
      << "192.168.1.1      0x1         0x2         00:11:22:33:44:0a     *        eth0\n"
      << "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      << "192.168.1.7      0x1         0x2         02:fc:00:00:00:05     *        eth0\n";
  ::setenv("SORVANEL_NET_PROC", (dir_ / "proc").c_str(), 1);
  ::setenv("SORVANEL_NET_TOOLS_DIR", SORVANEL_NET_TOOLS_DIR, 1);
  // Has to follow the setenv calls, since the paths are taken from the environment here.
  const Tools tools = Tools::from_environment();

  const auto route = run_tool(tools.route, {"-n", "get", "default"}, tools.limit);
  ASSERT_TRUE(route);
  const auto gateway = gateway_address(*route);
  ASSERT_EQ(gateway, "192.168.1.1");
  const auto mac = run_tool(tools.arp, {"-n", *gateway}, tools.limit);
  ASSERT_TRUE(mac);
  EXPECT_EQ(gateway_mac(*mac), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x0a}));
  const auto all = run_tool(tools.arp, {"-an"}, tools.limit);
  const auto ndp = run_tool(tools.ndp, {"-an"}, tools.limit);
  ASSERT_TRUE(all && ndp);
  EXPECT_EQ(neighbour_macs(*all, *ndp).size(), 2u);
}

}  // namespace
}  // namespace sorvanel_agent::local
