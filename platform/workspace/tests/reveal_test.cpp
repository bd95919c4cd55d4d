// Showing a file in the file manager: the argument list of the session's
// file manager call, the stand-in program, and starting it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/workspace/reveal.h"

namespace sorvanel_platform::workspace {
namespace {

namespace fs = std::filesystem;

// Joins the lines without their newlines, so a comparison does not depend on how the text ends.
std::string read_all(std::istream& in) {
  std::string text, line;
  while (std::getline(in, line)) text += line;
  return text;
}

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("sorvanel-reveal-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::unsetenv("SORVANEL_FILE_MANAGER");
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(Reveal, AsksTheSessionsFileManagerForTheItem) {
  ::unsetenv("SORVANEL_FILE_MANAGER");
  const auto command = reveal_command("/Applications/My App.app");
  ASSERT_EQ(command.size(), 8u);
  EXPECT_EQ(command[0], "dbus-send");
  EXPECT_EQ(command[5], "org.freedesktop.FileManager1.ShowItems");
  // A space or a quote stays one argument: no shell ever reads it.
  EXPECT_EQ(command[6], "array:string:file:///Applications/My%20App.app");
  // Slashes stay as they are, while the quote becomes %27 and the semicolon %3B.
  EXPECT_EQ(reveal_command("/tmp/a'b;c")[6], "array:string:file:///tmp/a%27b%3Bc");
}

TEST_F(Reveal, StartsTheStandInWithThePathAsOneArgument) {
  const fs::path script = folder_ / "file-manager";
  const fs::path out = folder_ / "shown";
  // The script writes its argument count, a bar and its first argument. The unnamed stream closes
  // at the end of this statement, so the script is complete before it is run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  ::setenv("SORVANEL_FILE_MANAGER", script.c_str(), 1);
  ASSERT_TRUE(reveal("/usr/bin/my tool; rm -rf x"));
  // Polls for the script's output for about two seconds at most (200 rounds of 10 ms).
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the output file before printf fills it, so the file's existence alone does
  // not mean its text is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(out);
  // A count of 1 shows that neither the spaces nor the semicolon split the path.
  EXPECT_EQ(read_all(in), "1|/usr/bin/my tool; rm -rf x");

  ::setenv("SORVANEL_FILE_MANAGER", (folder_ / "missing").c_str(), 1);
  EXPECT_FALSE(reveal("/usr/bin/tool"));
}

}  // namespace
}  // namespace sorvanel_platform::workspace
