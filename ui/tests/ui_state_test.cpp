#include "ui/ui_state/ui_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace Sorvanel::ui_state {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaults =
    R"({"sidebar_collapsed":false,"window":"1h","map_window":"Live","timeline_window":"24h"})";

class UiStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ui-state-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path database() const { return folder_ / "sorvanel.db"; }
  fs::path file() const { return folder_ / "ui-state.json"; }
  void write(const std::string& text) const {
    std::FILE* out = std::fopen(file().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  std::string read() const {
    std::FILE* in = std::fopen(file().c_str(), "rb");
    if (in == nullptr) return "(missing)";
    std::string text;
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    std::fclose(in);
    return text;
  }

  fs::path folder_;
};

TEST_F(UiStateFile, NoFileGivesDefaultsAndWritesThem) {
  EXPECT_EQ(UiState::load(database()), UiState{});
  EXPECT_EQ(read(), kDefaults);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(folder_ / "ui-state.json.tmp"));
  EXPECT_EQ(UiState::to_json(UiState{}), kDefaults);
}

TEST_F(UiStateFile, ValuesAndTheirNormalForm) {
  struct Case {
    const char* text;
    UiState value;
    const char* normal;
  };
  using W = TimeWindow;
  const Case cases[] = {
      {kDefaults, {}, kDefaults},
      {R"({"sidebar_collapsed":true,"window":"7d","map_window":"30d","timeline_window":"15m"})",
       {true, W::Week, W::Month, W::FifteenMinutes},
       R"({"sidebar_collapsed":true,"window":"7d","map_window":"30d","timeline_window":"15m"})"},
      // "Live" only under "map_window".
      {R"({"sidebar_collapsed":false,"window":"Live","map_window":"Live","timeline_window":"Live"})", {}, kDefaults},
      {R"({"sidebar_collapsed":false,"window":"1h","map_window":"24h","timeline_window":"24h"})",
       {false, W::Hour, W::Day, W::Day},
       R"({"sidebar_collapsed":false,"window":"1h","map_window":"24h","timeline_window":"24h"})"},
      // Only a JSON boolean counts; texts are exact.
      {R"({"sidebar_collapsed":"true","window":"1H","map_window":"live","timeline_window":7})", {}, kDefaults},
      // Pretty-printed, another key order and an unknown key: values kept.
      {"{\n  \"window\": \"24h\",\n  \"extra\": 1,\n  \"sidebar_collapsed\": true\n}\n",
       {true, W::Day, W::Live, W::Day},
       R"({"sidebar_collapsed":true,"window":"24h","map_window":"Live","timeline_window":"24h"})"},
      {"[]", {}, kDefaults},
      {"not json", {}, kDefaults},
      {"", {}, kDefaults},
      {"{\"window\":\"7d\xff\"}", {}, kDefaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    EXPECT_EQ(UiState::load(database()), c.value);
    EXPECT_EQ(read(), c.normal);
  }
}

TEST_F(UiStateFile, OnlyARegularFileOfSaneSizeIsRead) {
  // A FIFO with no writer: opening it for reading in the ordinary way would
  // wait for one for ever.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [this] { return UiState::load(database()); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the load waited on a FIFO";
  }
  EXPECT_EQ(loading.get(), UiState{});
  // The FIFO was replaced by the normal form.
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(read(), kDefaults);

  // Valid values followed by more white space than any state file holds.
  const std::string values = R"({"sidebar_collapsed":true,"window":"7d","map_window":"30d","timeline_window":"15m"})";
  for (const std::size_t padding : {std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(padding);
    write(values + std::string(padding, ' '));
    const UiState loaded = UiState::load(database());
    EXPECT_EQ(loaded.sidebar_collapsed, padding < 64 * 1024);
    EXPECT_EQ(read(), padding < 64 * 1024 ? values : kDefaults);
  }
}

TEST_F(UiStateFile, FileInNormalFormIsNotRewritten) {
  write(kDefaults);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  EXPECT_EQ(UiState::load(database()), UiState{});
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UiStateFile, OneFieldUpdatesKeepTheOthersFromTheFile) {
  write(R"({"sidebar_collapsed":true,"window":"7d","map_window":"Live","timeline_window":"24h"})");
  UiState::update(database(), &UiState::map_window, TimeWindow::Day);
  EXPECT_EQ(read(), R"({"sidebar_collapsed":true,"window":"7d","map_window":"24h","timeline_window":"24h"})");
  UiState::update(database(), &UiState::sidebar_collapsed, false);
  EXPECT_EQ(read(), R"({"sidebar_collapsed":false,"window":"7d","map_window":"24h","timeline_window":"24h"})");

  // The value already stored changes nothing on disk: the file is the same
  // one, not a replacement.
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  UiState::update(database(), &UiState::window, TimeWindow::Week);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UiStateFile, UnwritableFolderIsReportedAtEveryAttempt) {
  // The database's folder is a plain file: nothing can be written beside it.
  write("");
  const fs::path database = file() / "sorvanel.db";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UiState::load(database), UiState{});
  UiState::update(database, &UiState::window, TimeWindow::Day);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The load's rewrite, then the update's own load and its save.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find("The window will not be remembered: ", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << err;
}

TEST_F(UiStateFile, WritesThroughTheTemporaryFile) {
  // A folder in the temporary file's place makes the write fail: the state
  // file keeps its old text.
  write(R"({"window":"7d"})");
  fs::create_directory(folder_ / "ui-state.json.tmp");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UiState::load(database()).window, TimeWindow::Week);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("The window will not be remembered: "), std::string::npos);
  EXPECT_EQ(read(), R"({"window":"7d"})");
}

}  // namespace
}  // namespace Sorvanel::ui_state
