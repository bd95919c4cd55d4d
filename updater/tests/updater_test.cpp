// The updater's text helpers and the walk to the enclosing window app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"
#include "updater/updater.h"

namespace sorvanel_updater {
namespace {

namespace fs = std::filesystem;

TEST(Texts, VersionErrorAndLogLine) {
  sorvanel_platform::testing::TempDir dir;
  fs::create_directories(dir / "A.app/Contents");
  std::ofstream(dir / "A.app/Contents/Info.json") << R"({"CFBundleVersion": 42})";
  EXPECT_EQ(version_text(dir / "A.app"), "? (build ?)");
  std::ofstream(dir / "A.app/Contents/Info.json", std::ios::trunc)
      << R"({"CFBundleShortVersionString": "1.3", "CFBundleVersion": "42"})";
  EXPECT_EQ(version_text(dir / "A.app"), "1.3 (build 42)");
  EXPECT_EQ(error_text({"It broke.", "SomeDomain", -7}), "It broke. [SomeDomain -7]");
  EXPECT_EQ(log_line(std::chrono::system_clock::from_time_t(1781580127), "check done"),
            "2026-06-16T03:22:07Z updater  check done\n");
}

TEST(FindAppBundle, WalksUpToTheWindowAppPastOtherBundles) {
  sorvanel_platform::testing::TempDir dir;
  auto bundle = [&](const fs::path& at, const char* id) {
    fs::create_directories(at / "Contents");
    std::ofstream(at / "Contents/Info.json") << R"({"CFBundleIdentifier": ")" << id << R"("})";
  };
  const fs::path app = dir / "Sorvanel.app";
  const fs::path agent = app / "Contents/Library/LoginItems/SorvanelAgent.app";
  const fs::path helper = agent / "Contents/Helpers/SorvanelUpdater.app";
  bundle(app, "no.halvdrune.sorvanel");
  bundle(agent, "no.halvdrune.sorvanel.agent");
  bundle(helper, "no.halvdrune.sorvanel.updater");
  EXPECT_EQ(find_app_bundle(helper / "Contents/MacOS/SorvanelUpdater"), app);
  // The helper's own bundle is never the answer.
  bundle(helper, "no.halvdrune.sorvanel");
  bundle(app, "no.halvdrune.other");
  EXPECT_EQ(find_app_bundle(helper / "Contents/MacOS/SorvanelUpdater"), std::nullopt);
  EXPECT_EQ(find_app_bundle(dir / "bin/SorvanelUpdater"), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_updater
