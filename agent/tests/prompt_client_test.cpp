#include "agent/asker/prompt_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/temp_dir.h"
#include "prompt/line_reader.h"

namespace sorvanel_prompt::client {
namespace {

using namespace std::chrono_literals;

class PromptClientTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so choices left by an earlier test are cleared
  // here, and both files are pointed into this test's own directory.
  void SetUp() override {
    // Writing to a program that has gone would otherwise kill the test process by SIGPIPE;
    // ignored, the write fails with an error that can be checked.
    std::signal(SIGPIPE, SIG_IGN);
    ::unsetenv("STANDIN_QUIT");
    ::unsetenv("STANDIN_STAY");
    ::setenv("STANDIN_OUTPUT", (dir_ / "output").c_str(), 1);
    ::setenv("STANDIN_RECORD", (dir_ / "record").c_str(), 1);
  }
  // Replaces the former content. The temporary stream closes at the end of the statement, so the
  // file is complete before a later spawn.
  void output(const std::string& bytes) { std::ofstream(dir_ / "output", std::ios::binary) << bytes; }
  // Gives an empty string when the program never created the record.
  std::string recorded() {
    std::string out;
    if (std::FILE* in = std::fopen((dir_ / "record").c_str(), "rb")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) out.append(buffer, n);
      std::fclose(in);
    }
    return out;
  }
  // Every message of the stream up to its end.
  static std::vector<protocol::FromPrompt> drain(MessageStream& stream) {
    std::vector<protocol::FromPrompt> out;
    while (true) {
      // The 20 seconds count anew for each message. They only keep a hung program from blocking
      // the test for good; running into them fails the check for Closed below.
      auto m = stream.recv_until(std::chrono::steady_clock::now() + 20s);
      if (!m) {
        EXPECT_EQ(m.error(), MessageChannel::Empty::Closed);
        return out;
      }
      out.push_back(std::move(*m));
    }
  }

  sorvanel_core::testing::TempDir dir_;
};

// Of the eight lines, the answer without a duration and the "ready" with trailing text are
// reported and skipped. The 0xff line ends the reading, so the last "ready" never arrives and four
// messages remain. Unknown fields, field order, blanks around the object and CRLF do no harm.
TEST_F(PromptClientTest, ReadsLinesUntilTheOutputIsNoLongerText) {
  output(
      "{\"type\":\"ready\"}\n"
      "{\"id\":5,\"type\":\"dismiss\"}\r\n"
      "{\"type\":\"answer\",\"id\":1,\"verdict\":\"allow\",\"scope\":\"app\"}\n"
      "  {\"type\":\"ready\",\"extra\":1}  \n"
      "{\"type\":\"ready\"} more\n"
      "{\"type\":\"answer\",\"id\":2,\"verdict\":\"deny\",\"scope\":\"destination\",\"duration\":\"today\"}\n"
      "\xff\n"
      "{\"type\":\"ready\"}\n");
  ::setenv("STANDIN_QUIT", "1", 1);
  ::testing::internal::CaptureStderr();
  auto started = PromptProcess::spawn(STANDIN);
  ASSERT_TRUE(started) << started.error().message();
  const auto messages = drain(started->second);
  // Taken after the stream has closed, so that the reader's complaints are in the captured text.
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages, (std::vector<protocol::FromPrompt>{
                          protocol::Ready{}, protocol::Dismiss{5}, protocol::Ready{},
                          protocol::Response{2, protocol::Verdict::Deny, protocol::Scope::Destination,
                                             protocol::Duration::Today}}));
  // One line for each of the two unreadable lines, and one for the bytes that end the reader.
  ASSERT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
  EXPECT_TRUE(errors.starts_with("sorvanel-prompt: unreadable message "));
  EXPECT_NE(errors.find("duration"), std::string::npos) << errors;
  EXPECT_TRUE(errors.ends_with("sorvanel-prompt: what was read is not UTF-8 text: a line holds a bad byte after "
                               "its first 0 bytes; nothing more is read\n"))
      << errors;
  // The program has gone: writing gives the broken-pipe error.
  auto sent = started->first.send(protocol::ToPrompt{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), std::make_error_code(std::errc::broken_pipe));
}

TEST_F(PromptClientTest, RefusesLinesOverTheBoundAndGoesOn) {
  // Without a line end the bytes never make a line; the reader drops them
  // once they pass the bound and reads the next line whole.
  output("{\"type\":\"ready\"}\n" + std::string(protocol::kLongestLine + 1, ' ') + "{\"type\":\"ready\"}\n" +
         "{\"id\":5,\"type\":\"dismiss\"}\n");
  ::setenv("STANDIN_QUIT", "1", 1);
  ::testing::internal::CaptureStderr();
  auto started = PromptProcess::spawn(STANDIN);
  ASSERT_TRUE(started) << started.error().message();
  // The "ready" right after the blanks belongs to the same overlong line and is lost with it; only
  // the first "ready" and the "dismiss" come through.
  const auto messages = drain(started->second);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages, (std::vector<protocol::FromPrompt>{protocol::Ready{}, protocol::Dismiss{5}}));
  EXPECT_EQ(errors, "sorvanel-prompt: unreadable message: the line is longer than " +
                        std::to_string(protocol::kLongestLine) + " bytes; skipped to its end\n");
}

TEST_F(PromptClientTest, WritesOneLinePerMessageAndDroppingEndsTheProgram) {
  output("{\"type\":\"ready\"}\n");
  auto started = PromptProcess::spawn(STANDIN);
  ASSERT_TRUE(started) << started.error().message();
  auto& stream = started->second;
  auto first = stream.recv_until(std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, protocol::FromPrompt{protocol::Ready{}});
  protocol::Question q;
  q.id = 3;
  // The tab and the quotes must be escaped in the JSON, while é goes out as plain UTF-8.
  q.app_name = "Tab\there \"quoted\" é";
  // The single byte 0x01 is written in base64 as "AQ==".
  q.app_icon = protocol::Bytes{1};
  q.kind = protocol::AppKind{};
  ASSERT_TRUE(started->first.send(protocol::ToPrompt{}));
  ASSERT_TRUE(started->first.send(protocol::ToPrompt{{q}}));
  { auto dropped = std::move(started->first); }
  // Dropping waited for the program, which recorded both lines.
  EXPECT_EQ(recorded(),
            "{\"type\":\"queue\",\"questions\":[]}\n"
            "{\"type\":\"queue\",\"questions\":[{\"id\":3,\"app_name\":\"Tab\\there \\\"quoted\\\" é\","
            "\"app_path\":null,\"app_icon\":\"AQ==\",\"host\":null,\"ip\":\"\",\"port\":0,\"protocol\":\"\","
            "\"kind\":{\"app\":{\"sites\":[]}},\"reason\":\"\",\"risk\":\"low\",\"flows\":1,\"similar\":0,"
            "\"remaining_ms\":0}]}\n");
  // The stream half outlives the process half; its one message was taken above, so only the close
  // is left.
  EXPECT_TRUE(drain(stream).empty());
}

// With "1" the program dies of SIGTERM after the first wait, hence at least 100 ms. With "deaf" it
// notes the signal and lives on until the second wait has passed too, hence 200 ms.
TEST_F(PromptClientTest, AProgramThatDoesNotQuitIsTerminatedThenKilled) {
  const struct {
    const char* stay;
    std::chrono::milliseconds at_least;
    const char* recorded;
  } cases[] = {
      {"1", 100ms, "{\"type\":\"queue\",\"questions\":[]}\n"},
      {"deaf", 200ms, "{\"type\":\"queue\",\"questions\":[]}\nSIGTERM\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stay);
    output("{\"type\":\"ready\"}\n");
    ::setenv("STANDIN_STAY", c.stay, 1);
    auto started = PromptProcess::spawn(STANDIN, EndWaits{100ms, 100ms});
    ASSERT_TRUE(started) << started.error().message();
    // Its "ready" comes after it set itself up to live through SIGTERM.
    ASSERT_TRUE(started->second.recv_until(std::chrono::steady_clock::now() + 20s));
    ASSERT_TRUE(started->first.send(protocol::ToPrompt{}));
    // Read before the drop, which moves the process half away.
    const pid_t pid = started->first.pid();
    const auto before = std::chrono::steady_clock::now();
    { auto dropped = std::move(started->first); }
    // Only a lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, c.at_least);
    // Reaped: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    // A child that had ended but was not yet waited for would still accept signal 0, so ESRCH
    // shows that it was reaped as well.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(recorded(), c.recorded);
    EXPECT_TRUE(drain(started->second).empty());
  }
}

TEST_F(PromptClientTest, FindsTheProgramInTheBundleElseBesideTheAgent) {
  const auto macos = dir_ / "SorvanelAgent.app/Contents/MacOS";
  std::filesystem::create_directories(macos);
  const auto agent = macos / "SorvanelAgent";
  EXPECT_EQ(locate_prompt(agent), macos / "sorvanel-prompt");
  const auto helpers = dir_ / "SorvanelAgent.app/Contents/Helpers/SorvanelPrompt.app/Contents/MacOS";
  std::filesystem::create_directories(helpers);
  // An empty file is enough: the lookup goes by the file being there, not by its being a runnable
  // program.
  std::ofstream(helpers / "SorvanelPrompt") << "";
  // Paths compare element by element, so the ".." must appear exactly as the lookup builds it.
  EXPECT_EQ(locate_prompt(agent), macos / "../Helpers/SorvanelPrompt.app/Contents/MacOS/SorvanelPrompt");
  EXPECT_EQ(locate_prompt(std::nullopt), "sorvanel-prompt");

  auto missing = PromptProcess::spawn(locate_prompt(dir_ / "elsewhere/SorvanelAgent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory));
  // The bare name is looked up on PATH (put back afterwards: other tests of
  // this process run programs too).
  const char* old_path = std::getenv("PATH");
  // Copied, because the setenv below may invalidate the pointer that getenv gave.
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("PATH", dir_.path().c_str(), 1);
  // copy_file takes the permissions along, so the copy can be executed.
  std::filesystem::copy_file(STANDIN, dir_ / "sorvanel-prompt");
  output("{\"type\":\"ready\"}\n");
  ::setenv("STANDIN_QUIT", "1", 1);
  auto found = PromptProcess::spawn(locate_prompt(std::nullopt));
  // Restored before the ASSERT below, which would leave the test early on failure.
  if (old_path) {
    ::setenv("PATH", saved_path.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(drain(found->second).size(), 1u);
}

}  // namespace
}  // namespace sorvanel_prompt::client
