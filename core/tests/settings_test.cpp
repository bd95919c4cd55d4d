/*
 * Checks the settings kept as numbers in the meta table of the database. Tests that need the
 * schema call make first; the others start without a file, or build a table of their own, to reach
 * the failure paths. Settings::read hands an error back to its caller, while Settings::load prints
 * the reason to standard error and carries on with the defaults. save changes one key per call, so
 * the tests combine several calls and read the result as a whole.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/store/schema.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::settings {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // A database with the schema and no settings.
  void make() {
    auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(store::db::migrate(conn));
  }

  // Standard error is captured around the load alone, so the message can be compared exactly.
  // gtest allows one capture at a time, so it must be ended before the next call starts another.
  Settings load_quietly(std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    Settings s = Settings::load(path_);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return s;
  }

  testing::TempDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  std::filesystem::path path_ = dir_ / "sorvanel.db";
};

TEST_F(SettingsTest, DefaultsWithoutKeysAndNoMessage) {
  make();
  std::string err;
  EXPECT_EQ(load_quietly(&err), Settings{});
  EXPECT_EQ(err, "");
  // Spells out the defaults, so that a changed initializer in Settings is noticed here.
  EXPECT_EQ(Settings{}, (Settings{.appearance = Appearance::System,
                                  .website_icons = true,
                                  .popup_flame = true,
                                  .limit_prompts = true}));
}

TEST_F(SettingsTest, MapsStoredNumbers) {
  struct Case {
    std::int64_t appearance;
    std::int64_t popup_flame;
    Appearance want_appearance;
    bool want_flame;
  };
  // Appearance knows 0, 1 and 2, and other numbers such as 3 or -1 fall back to System. For a
  // switch anything but 0 is on, so 5 and -1 both give true.
  const Case cases[] = {
      {0, 1, Appearance::System, true},   {1, 0, Appearance::Light, false},
      {2, 5, Appearance::Dark, true},     {3, -1, Appearance::System, true},
      {-1, 0, Appearance::System, false},
  };
  make();
  for (const Case& c : cases) {
    // The change is built from its raw number, because the typed helpers could not produce an
    // appearance of 3. save stores it as given, and the range is dealt with on reading.
    ASSERT_TRUE(save(path_, SettingChange{SettingChange::Kind::Appearance, c.appearance}));
    ASSERT_TRUE(save(path_, SettingChange{SettingChange::Kind::PopupFlame, c.popup_flame}));
    const Settings s = load_quietly();
    EXPECT_EQ(s.appearance, c.want_appearance) << c.appearance;
    EXPECT_EQ(s.popup_flame, c.want_flame) << c.popup_flame;
    // This key has not been written, so it keeps its default beside the saved ones.
    EXPECT_TRUE(s.website_icons);
  }
}

TEST_F(SettingsTest, SaveWritesOneKeyAtATime) {
  make();
  ASSERT_TRUE(save(path_, SettingChange::of(Appearance::Dark)));
  ASSERT_TRUE(save(path_, SettingChange::website_icons(false)));
  ASSERT_TRUE(save(path_, SettingChange::limit_prompts(false)));
  ASSERT_TRUE(save(path_, SettingChange::limit_prompts(true)));
  ASSERT_TRUE(save(path_, SettingChange::popup_flame(false)));
  EXPECT_EQ(load_quietly(), (Settings{.appearance = Appearance::Dark,
                                      .website_icons = false,
                                      .popup_flame = false,
                                      .limit_prompts = true}));
  auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READONLY).value();
  auto rows = conn.prepare("SELECT key || '=' || value FROM meta ORDER BY key").value();
  std::vector<std::string> got;
  ASSERT_TRUE(rows.each_row([&]() -> std::expected<void, sqlite::Error> {
    got.push_back(rows.get<std::string>(0).value());
    return {};
  }));
  // Five saves leave four rows: the second write of limit_prompts replaced the first.
  EXPECT_EQ(got, (std::vector<std::string>{"setting:appearance=2", "setting:limit_prompts=1",
                                           "setting:popup_flame=0", "setting:website_icons=0"}));
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndSaveCreatesNothing) {
  std::string err;
  EXPECT_EQ(load_quietly(&err), Settings{});
  EXPECT_EQ(err, "Using the default settings: unable to open database file\n");
  auto r = save(path_, SettingChange::popup_flame(false));
  ASSERT_FALSE(r);
  // save opens the file without creating it. Otherwise a mistimed call would leave behind a
  // database without a schema.
  EXPECT_EQ(r.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsTest, AnUnreadableValueFailsTheWholeRead) {
  // A meta table without type checks, as an older or foreign file may have.
  {
    auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value);"
        "INSERT INTO meta VALUES ('setting:appearance', 2), ('setting:website_icons', 'yes');"));
  }
  auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READONLY).value();
  // The appearance of 2 is readable, but one bad value fails the read as a whole. That is why load
  // below returns plain defaults and not a mix with Dark.
  auto read = Settings::read(conn);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, sqlite::Error::Kind::ColumnType);
  std::string err;
  EXPECT_EQ(load_quietly(&err), Settings{});
  EXPECT_EQ(err,
            "Using the default settings: the setting setting:website_icons is not readable: "
            "column 0 (value) holds text, not an integer\n");
}

TEST_F(SettingsTest, ReadFailsWithoutTheTable) {
  // Opening with the create flag gives an empty database, so the table itself is missing. That is
  // an error, unlike a table without the keys, which gives the defaults.
  auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  auto read = Settings::read(conn);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "no such table: meta");
}

}  // namespace
}  // namespace sorvanel_core::settings
