/*
 * Checks how the program reads its arguments, finds its app bundle and picks its first window, by
 * calling those functions directly with fixed values. The Program tests instead run the built
 * binary through a shell, with HOME inside a temporary folder of their own, and judge it by exit
 * code, output and the files it leaves behind.
 */
#include "ui/main/start.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Sorvanel::main {
namespace {

TEST(Start, Arguments) {
  struct Case {
    std::vector<std::string> args;
    // The outer optional says whether setup was asked for, the inner one whether a word followed
    // it. A bare "--setup" is therefore a set outer value holding an empty inner one, which
    // differs from std::nullopt.
    std::optional<std::optional<std::string>> setup;
    bool background;
  };
  using Setup = std::optional<std::optional<std::string>>;
  const Case cases[] = {
      {{"Sorvanel"}, std::nullopt, false},
      {{"Sorvanel", "--setup", "status"}, Setup(std::string("status")), false},
      {{"Sorvanel", "--setup"}, Setup(std::optional<std::string>()), false},
      // "--setup" counts only first.
      {{"Sorvanel", "status", "--setup"}, std::nullopt, false},
      {{"Sorvanel", "--background"}, std::nullopt, true},
      {{"Sorvanel", "a", "b", "--background"}, std::nullopt, true},
      {{"--background"}, std::nullopt, true},
      {{"Sorvanel", "--background=1", "-background", "--backgroundx"}, std::nullopt, false},
      {{"Sorvanel", "--setup", "activate", "--background"}, Setup(std::string("activate")), true},
  };
  for (const Case& c : cases) {
    const Arguments a = parse_arguments(c.args);
    EXPECT_EQ(a.setup, c.setup) << c.args.back();
    EXPECT_EQ(a.background, c.background) << c.args.back();
  }
}

TEST(Start, Bundle) {
  EXPECT_TRUE(in_app_bundle("/Applications/Sorvanel.app/Contents/MacOS/Sorvanel"));
  EXPECT_FALSE(in_app_bundle("/home/me/build/Sorvanel"));
  // A bundle path needs a file name below Contents/MacOS, so the folder itself does not count.
  EXPECT_FALSE(in_app_bundle("/x/Sorvanel.app/Contents/MacOS"));
  EXPECT_EQ(app_bundle_path("/Applications/Sorvanel.app/Contents/MacOS/Sorvanel"),
            std::filesystem::path("/Applications/Sorvanel.app"));
  EXPECT_EQ(app_bundle_path("/home/me/build/Sorvanel"), std::nullopt);
  EXPECT_TRUE(executable_path().has_value());
}

TEST(Start, FirstWindow) {
  EXPECT_EQ(choose_first_window(true, false), FirstWindow::FirstRun);
  EXPECT_EQ(choose_first_window(true, true), FirstWindow::Main);
  // Outside a bundle the main window opens even without the marker.
  EXPECT_EQ(choose_first_window(false, false), FirstWindow::Main);
  EXPECT_EQ(choose_first_window(false, true), FirstWindow::Main);
}

// The program with `args` and HOME at `home`; its exit code and standard error.
std::pair<int, std::string> run_program(const std::string& home, std::vector<std::string> args) {
  // Without a display and with Qt's offscreen platform the program needs no window server. The
  // single quotes keep spaces intact, so neither `home` nor an argument may contain a single
  // quote.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HOME='" + home + "' '" +
                        SORVANEL_PROGRAM + "'";
  for (const auto& a : args) command += " '" + a + "'";
  // popen reads standard output only, so standard error is joined to it and the returned text
  // holds both.
  command += " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char chunk[512];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // pclose waits for the shell and yields its wait status, so it must come after the output is
  // read to its end.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, out};
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("sorvanel-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Program, NoDatabaseLocationEndsWithAnError) {
  // A home folder that is a plain file: the support folder cannot be made.
  const auto home = folder_ / "home";
  std::FILE* f = std::fopen(home.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const auto [code, err] = run_program(home.string(), {});
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("No database location: "), std::string::npos) << err;
}

TEST_F(Program, SetupModeUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--setup"}, {"--setup", "other"}}) {
    const auto [code, err] = run_program(folder_.string(), args);
    EXPECT_EQ(code, 2);
    // The whole output is compared, so one extra line on either stream fails this.
    EXPECT_EQ(err, "usage: Sorvanel --setup status | activate\n");
  }
  // The setup mode records no usage event and makes no database folder.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Library"));
}

}  // namespace
}  // namespace Sorvanel::main
