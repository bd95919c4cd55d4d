/*
 * Checks load from both sides: a sample scenario whose values are compared field by field, and
 * small broken files whose errors must name the file and the mistake. The broken files are written
 * to a temporary folder, so the relative path in one of them is looked up there.
 */
#include "tools/flow-source/scenario.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace sorvanel_tools::flow_source {
namespace {

TEST(Scenario, TheSampleReadsWithItsCapturedBytes) {
  auto scenario = load(std::filesystem::path(FLOW_SCENARIOS) / "browsing.json");
  ASSERT_TRUE(scenario) << scenario.error();
  ASSERT_EQ(scenario->flows.size(), 8u);
  const Flow& curl = scenario->flows[2];
  EXPECT_EQ(curl.name, "curl.example.com");
  EXPECT_EQ(curl.protocol, 6);
  EXPECT_EQ(curl.direction, netext::FlowDirection::Outbound);
  EXPECT_EQ(curl.start_ms, 40u);
  // Stops the test here if the count is off, since the lines below index into the steps.
  ASSERT_EQ(curl.steps.size(), 4u);
  EXPECT_EQ(curl.steps[0].kind, Step::Kind::Send);
  EXPECT_EQ(curl.steps[0].bytes.size(), 517u);
  // The size form fills with 0x2a, which is 42, so 22 cannot come from that filler.
  EXPECT_EQ(curl.steps[0].bytes[0], 22);
  EXPECT_EQ(curl.steps[1].kind, Step::Kind::Receive);
  EXPECT_EQ(curl.steps[1].bytes.size(), 4200u);
  EXPECT_EQ(scenario->flows[5].protocol, 17);
  EXPECT_EQ(scenario->flows[7].direction, netext::FlowDirection::Inbound);

  const Program& browser = scenario->programs.at("browser");
  EXPECT_EQ(browser.team, "ABCDE12345");
  EXPECT_EQ(browser.token().pid(), 41004u);
  EXPECT_EQ(scenario->programs.at("resolver").vendor, true);
  EXPECT_FALSE(scenario->programs.at("curl").team);
}

TEST(Scenario, MistakesAreNamedWithTheFile) {
  sorvanel_platform::testing::TempDir dir;
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {R"({"flows": [{"name": "a", "program": "nobody"}]})", "flow a names no known program"},
      {R"({"flows": [{"name": "a", "steps": [{"at_ms": 1}]}]})", "flow a has a step that does nothing"},
      {R"({"flows": [{"name": "a", "steps": [{"send": {"hex": "abc"}}]}]})", "odd number of hexadecimal digits"},
      {R"({"flows": [{"name": "a", "steps": [{"send": {"file": "missing.bin"}}]}]})", "cannot read"},
      {R"({"flows": [{"name": "a", "protocol": "sctp"}]})", "unknown protocol sctp"},
      {R"({"flows": [{"name": "a", "direction": "up"}]})", "unknown direction up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = dir / "bad.json";
    // The temporary stream is flushed and closed at the end of this statement, so load sees the
    // whole text. Each case overwrites the file of the one before.
    std::ofstream(file) << c.text;
    auto scenario = load(file);
    // Must stop the case on failure, because error() may be called only when there is no value.
    ASSERT_FALSE(scenario);
    EXPECT_TRUE(scenario.error().starts_with(file.string() + ": ")) << scenario.error();
    EXPECT_NE(scenario.error().find(c.error), std::string::npos) << scenario.error();
  }
  EXPECT_EQ(load(dir / "none.json").error(), (dir / "none.json").string() + ": cannot read it");
}

}  // namespace
}  // namespace sorvanel_tools::flow_source
