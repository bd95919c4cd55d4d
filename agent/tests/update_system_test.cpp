// The agent as it runs from an installed app, with the updater stand-in in
// its place in the bundle: start-up runs the updater once and follows it,
// records the first build, notes the install identifier and opens the
// window app again when the updater left word that it had closed it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "platform/dispatch/time_scale.h"
#include "platform/testing/certificate.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent {
namespace {

using namespace std::chrono_literals;
using sorvanel_platform::testing::ChildProcess;
namespace fs = std::filesystem;

// Whether a line of the agent's output holds `text`.
bool has_line(const std::vector<std::string>& log, std::string_view text) {
  for (const auto& l : log) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Reads the agent's output into `log` until `enough` holds, the agent goes
// quiet for 15 s, or 200 lines have come.
template <typename Enough>
void read_until(ChildProcess& child, std::vector<std::string>& log, Enough enough) {
  for (int i = 0; i < 200 && !enough(); ++i) {
    auto line = child.read_line(15s);
    if (!line) break;
    log.push_back(*line);
  }
}

// The "CFBundleVersion" of the bundle whose program is `program`.
std::string bundle_build(const fs::path& program) {
  const auto info = nlohmann::json::parse(std::ifstream(program.parent_path().parent_path() / "Info.json"), nullptr,
                                          false);
  return info.is_object() && info.contains("CFBundleVersion") && info["CFBundleVersion"].is_string()
             ? info["CFBundleVersion"].get<std::string>()
             : std::string();
}

// What the footer, the updater and the agent's status name: a built app,
// its agent and its updater carry one build number, never an empty one.
TEST(BuiltBundles, CarryOneBuildNumber) {
  const std::string app = bundle_build(SORVANEL_WINDOW_APP);
  EXPECT_FALSE(app.empty());
  EXPECT_EQ(bundle_build(SORVANEL_AGENT), app);
  EXPECT_EQ(bundle_build(SORVANEL_UPDATER), app);
}

TEST(InstalledAgent, RunsTheUpdaterRecordsItsBuildAndReopensTheWindowApp) {
  sorvanel_platform::testing::TempDir dir;
  const fs::path app = dir / "Sorvanel.app";
  const fs::path agent_bundle = app / "Contents/Library/LoginItems/SorvanelAgent.app";
  const fs::path agent = agent_bundle / "Contents/MacOS/SorvanelAgent";
  const fs::path updater = agent_bundle / "Contents/Helpers/SorvanelUpdater.app/Contents/MacOS/SorvanelUpdater";
  const fs::path window_app = app / "Contents/MacOS/Sorvanel";
  const fs::path support = dir / "Library/Application Support/Sorvanel";
  for (const auto& p : {agent, updater, window_app, support / "x"}) fs::create_directories(p.parent_path());
  fs::copy_file(SORVANEL_AGENT, agent);
  fs::copy_file(fs::path(SORVANEL_AGENT).parent_path().parent_path() / "Info.json", agent_bundle / "Contents/Info.json");
  fs::copy_file(SORVANEL_UPDATER_STANDIN, updater);
  const fs::path opened = dir / "opened";
  std::ofstream(window_app) << "#!/bin/sh\necho \"$@\" > " << opened.string() << ".tmp && mv " << opened.string()
                            << ".tmp " << opened.string() << "\n";
  fs::permissions(window_app, fs::perms::owner_all);
  std::ofstream(support / "reopen-ui");
  std::ofstream(dir / "plan") << "0\n";
  fs::create_directory(dir / "xpc");
  ::chmod((dir / "xpc").c_str(), 0700);

  ChildProcess child("/bin/sh", {"-c", "exec \"" + agent.string() + "\" 2>&1"},
                     {"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string(),
                      "XDG_DATA_HOME=" + dir.path().string(), "SORVANEL_XPC_SOCKET_DIR=" + (dir / "xpc").string(),
                      "SORVANEL_SIGNATURE_STORE=" + (dir / "signatures.json").string(),
                      "SORVANEL_PROCESS_TABLE=" + (dir / "processes.json").string(),
                      "SORVANEL_STANDIN_PLAN=" + (dir / "plan").string(),
                      "SORVANEL_STANDIN_RECORD=" + (dir / "updater-record").string()});
  ASSERT_TRUE(child.started());
  std::vector<std::string> log;
  auto saw = [&](std::string_view text) { return has_line(log, text); };
  read_until(child, log, [&] { return saw("the next check is in 360 min") && saw("opening it again"); });
  EXPECT_TRUE(saw("agent    starting the updater")) << testing::PrintToString(log);
  // The stand-in updater ends at once: within a second (longer in a
  // sanitized build).
  const std::regex ended("agent    the updater ended \\(ok\\) after (\\d+) s");
  std::optional<int> took;
  for (const auto& l : log) {
    std::smatch m;
    if (std::regex_search(l, m, ended)) took = std::stoi(m[1]);
  }
  ASSERT_TRUE(took) << testing::PrintToString(log);
  EXPECT_LT(*took, 1 * sorvanel_platform::dispatch::time_scale);
  EXPECT_TRUE(saw("agent    the next check is in 360 min")) << testing::PrintToString(log);
  const std::string build = bundle_build(SORVANEL_AGENT);
  ASSERT_FALSE(build.empty());
  EXPECT_TRUE(saw("agent    first start of build " + build)) << testing::PrintToString(log);
  EXPECT_TRUE(saw("the UI was open when the update began: opening it again, in the background"));
  EXPECT_TRUE(fs::exists(dir / "updater-record"));
  std::string recorded;
  std::getline(std::ifstream(support / "agent-build"), recorded);
  EXPECT_EQ(recorded, build);
  EXPECT_EQ(fs::file_size(support / "install-id"), 36u);
  EXPECT_FALSE(fs::exists(support / "reopen-ui"));
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(10ms);
  std::string args;
  std::getline(std::ifstream(opened), args);
  EXPECT_EQ(args, "--background");

  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), 143);
}

// The same road with the real updater: it finds the window app around it,
// reads the app's feed over HTTPS, finds nothing newer and ends with 0, and
// the agent plans its next check for six hours later.
TEST(InstalledAgent, RunsTheRealUpdaterOnItsSchedule) {
  sorvanel_platform::testing::TempDir dir;
  ASSERT_TRUE(sorvanel_platform::testing::make_certificate(dir / "cert.pem", dir / "cert-key.pem"));
  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "cert-key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> feeds{0};
  server.Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
    ++feeds;
    res.set_content(R"({"items": [{"build": "7", "version": "0.0.7", "url": "https://localhost/old.tar.gz"}]})",
                    "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  const fs::path app = dir / "Sorvanel.app";
  const fs::path agent_bundle = app / "Contents/Library/LoginItems/SorvanelAgent.app";
  const fs::path agent = agent_bundle / "Contents/MacOS/SorvanelAgent";
  const fs::path helpers = agent_bundle / "Contents/Helpers/SorvanelUpdater.app/Contents/MacOS";
  const fs::path support = dir / "Library/Application Support/Sorvanel";
  for (const auto& p : {agent, helpers / "x", support / "x"}) fs::create_directories(p.parent_path());
  fs::copy_file(SORVANEL_AGENT, agent);
  fs::copy_file(fs::path(SORVANEL_AGENT).parent_path().parent_path() / "Info.json", agent_bundle / "Contents/Info.json");
  fs::copy_file(SORVANEL_UPDATER, helpers / "SorvanelUpdater");
  fs::copy_file(SORVANEL_INSTALLER, helpers / "SorvanelInstaller");
  // A key made for this test; the feed lists only an older build.
  std::ofstream(app / "Contents/Info.json")
      << R"({"CFBundleIdentifier": "no.halvdrune.sorvanel", "CFBundleShortVersionString": "1.2",)"
      << R"( "CFBundleVersion": "41", "UpdateAutomatically": true,)"
      << R"( "UpdatePublicKey": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",)"
      << R"( "UpdateFeedURL": "https://localhost:)" << port << R"(/feed.json"})";
  fs::create_directory(dir / "xpc");
  ::chmod((dir / "xpc").c_str(), 0700);

  ChildProcess child("/bin/sh", {"-c", "exec \"" + agent.string() + "\" 2>&1"},
                     {"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string(),
                      "XDG_DATA_HOME=" + dir.path().string(), "SORVANEL_XPC_SOCKET_DIR=" + (dir / "xpc").string(),
                      "SORVANEL_SIGNATURE_STORE=" + (dir / "signatures.json").string(),
                      "SORVANEL_UPDATE_CA_FILE=" + (dir / "cert.pem").string()});
  ASSERT_TRUE(child.started());
  std::vector<std::string> log;
  auto saw = [&](std::string_view text) { return has_line(log, text); };
  read_until(child, log, [&] { return saw("the next check is in"); });
  EXPECT_TRUE(saw("agent    starting the updater")) << testing::PrintToString(log);
  EXPECT_FALSE(saw("cannot start the updater")) << testing::PrintToString(log);
  EXPECT_TRUE(saw("the updater ended (ok)")) << testing::PrintToString(log);
  EXPECT_TRUE(saw("agent    the next check is in 360 min")) << testing::PrintToString(log);
  EXPECT_EQ(feeds, 1);
  EXPECT_TRUE(fs::exists(support / "updater.lock"));

  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), 143);
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace sorvanel_agent
