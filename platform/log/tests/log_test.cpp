/*
 * Checks that a Logger passes complete lines to its sink in order, and that the standard error
 * sink writes the exact text. The second test points the process's standard error at a temporary
 * file while it logs.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/log/fake_sink.h"

namespace sorvanel_platform::log {
namespace {

TEST(Logger, HandsLinesWithSubsystemCategoryAndLevelToItsSink) {
  auto sink = std::make_shared<CaptureSink>();
  Logger logger("no.example", "events", sink);
  logger.info("Client subscribed (1 total)");
  logger.fault("Cannot listen: ending");
  EXPECT_EQ(sink->lines(), (std::vector<Line>{
                               {Level::Info, "no.example", "events", "Client subscribed (1 total)"},
                               {Level::Fault, "no.example", "events", "Cannot listen: ending"},
                           }));
}

TEST(Logger, StandardErrorGetsOneLinePerMessage) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Keeps the real standard error open under another number, so that it can be put back before the
  // checks report anything.
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  Logger("no.example", "events", stderr_sink()).error("No verdict in the agent's reply: allowing");
  dup2(saved, STDERR_FILENO);
  close(saved);
  // The duplicated descriptor shares its file offset with capture, so the sink's write left it at
  // the end.
  std::rewind(capture);
  char text[256] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, capture);
  std::fclose(capture);
  EXPECT_EQ(std::string(text, n), "no.example:events error: No verdict in the agent's reply: allowing\n");
}

}  // namespace
}  // namespace sorvanel_platform::log
