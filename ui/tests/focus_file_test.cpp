// The focus file on a private X server: the updater sees the window app in
// front exactly while one of its windows has the focus.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fire/tests/gui_wait.h"
#include "platform/update/update.h"
#include "ui/main/focus_file.h"

namespace Sorvanel {
namespace {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the updater's own reader, passing this test's executable as the program to match, since the
// process named in the file is the test itself.
std::optional<std::string> frontmost(const std::filesystem::path& file) {
  return sorvanel_platform::update::frontmost_identifier(file, std::filesystem::read_symlink("/proc/self/exe"),
                                                         "app");
}

TEST(FocusFile, NamesTheAppWhileAWindowOfItIsActiveAndNothingOnceItIsNotOrHasEnded) {
  QTemporaryDir folder;
  const std::filesystem::path file = folder.filePath(main::FocusFile::kName).toStdString();
  // Held in an optional so that it can be destroyed below while the window is still open.
  std::optional<main::FocusFile> focus(std::in_place, file);
  EXPECT_EQ(frontmost(file), std::nullopt);

  QWindow window;
  window.resize(200, 100);
  window.show();
  window.requestActivate();
  // Focus changes come from the X server as events, so the file is polled while they are handled
  // rather than read once.
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return frontmost(file).has_value(); }))
      << "file holds '" << read(file) << "'";
  EXPECT_EQ(read(file), std::to_string(QCoreApplication::applicationPid()) + "\n");
  // Owner read and write only, with no bits for group or others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  window.hide();
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return !frontmost(file).has_value(); }));
  EXPECT_EQ(read(file), "");

  window.show();
  window.requestActivate();
  ASSERT_TRUE(sorvanel_fire::testing::wait_until([&] { return frontmost(file).has_value(); }));
  // The window is still shown and was last seen active, so the emptying comes from the destructor.
  // It happens before reset returns, hence no wait.
  focus.reset();
  EXPECT_EQ(read(file), "");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

}  // namespace
}  // namespace Sorvanel
