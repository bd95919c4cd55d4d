/*
 * Checks bundle lookup by path and the reading of keys against a nested bundle built in a
 * temporary folder, including a value that is not text, a missing key, a missing file and a file
 * that is not JSON.
 */
#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace sorvanel_platform::bundle {
namespace {

namespace fs = std::filesystem;

TEST(Bundle, InnermostBundleAndItsKeys) {
  testing::TempDir dir;
  const fs::path outer = dir / "Sorvanel.app";
  const fs::path agent = outer / "Contents/Library/LoginItems/SorvanelAgent.app";
  fs::create_directories(agent / "Contents/MacOS");
  std::ofstream(info_file(agent)) << R"({"CFBundleVersion": "42", "CFBundleShortVersionString": 7})";
  // The agent sits inside another bundle, so this shows that the nearest enclosing one is
  // returned.
  EXPECT_EQ(bundle_of(agent / "Contents/MacOS/SorvanelAgent"), agent);
  EXPECT_EQ(bundle_of("/usr/local/bin/tool"), std::nullopt);
  EXPECT_EQ(bundle_of("/x/Ext.systemextension/Contents/MacOS/Ext"), fs::path("/x/Ext.systemextension"));
  EXPECT_EQ(info_text(agent, "CFBundleVersion"), "42");
  EXPECT_EQ(info_text(agent, "CFBundleShortVersionString"), "");  // not a text
  EXPECT_EQ(info_text(agent, "Missing"), "");
  EXPECT_EQ(info_text(outer, "CFBundleVersion"), "");  // no information file
  EXPECT_EQ(information(agent)->at("CFBundleShortVersionString"), 7);
  // Overwriting the file takes effect at once because information() reads it anew on each call.
  std::ofstream(info_file(agent)) << "not json";
  EXPECT_FALSE(information(agent));
  EXPECT_EQ(info_text(agent, "CFBundleVersion"), "");
  EXPECT_TRUE(executable_path());
}

}  // namespace
}  // namespace sorvanel_platform::bundle
