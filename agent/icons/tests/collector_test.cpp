// The collector's cycles on a real database, with its clock, sleep, fetcher
// and signature reader injected.
#include "agent/icons/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/icons/image.h"
#include "core/settings.h"
#include "core/tests/text_rows.h"
#include "core/tests/writer_db.h"

namespace sorvanel_agent::icons {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The wall clock stands still at this moment, so stored times can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;
namespace fs = std::filesystem;

Png png_of(const image::Rgba& picture) { return image::encode_png(picture).value(); }

// Gives each test a fresh database, a temporary folder and dependencies that record what the
// collector does. Tests put rows and signatures in place, change `deps_` if needed, and then build
// a Collector from it. The wall clock is fixed, while the monotonic clock reads `clock_`, which a
// test moves forward by hand.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside create() would otherwise only leave create() and let the set-up go on
    // without a database.
    ASSERT_NO_FATAL_FAILURE(db_.create());
    deps_.database = db_.path();
    deps_.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    deps_.monotonic = [this] { return clock_; };
    // Returns at once, so the pauses are checked by their recorded lengths without slowing the
    // test.
    deps_.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    deps_.print = [this](std::string_view line) { printed_.emplace_back(line); };
    deps_.signing = [this](const std::string& path) -> std::optional<SigningInfo> {
      const auto it = signatures_.find(path);
      if (it == signatures_.end()) return std::nullopt;
      return it->second;
    };
    // Notes the key before choosing the outcome, so a fetch that throws is counted too. The
    // domains stand for the three cases: an exception, a picture and no picture.
    deps_.fetch = [this](const source::Source& s) -> std::optional<Png> {
      fetched_.push_back(s.key());
      if (s.key() == "boom.com") throw std::runtime_error("boom");
      // Not a real PNG: the expected "010203" in the table shows that fetched bytes are stored as
      // they come.
      if (s.key() == "example.com") return Png{1, 2, 3};
      return std::nullopt;
    };
  }

  // Adds only the database row. The signature that the injected reader reports is set separately
  // in `signatures_`, and a path missing there reads as unsigned.
  void app(std::int64_t id, const std::string& path, std::string_view team = "TEAMX12345",
           std::string_view signing = "sig") {
    db_.exec("INSERT INTO apps (id, team_id, signing_id, path, apple) VALUES (?1, ?2, ?3, ?4, 0)", id, team, signing,
             path);
  }
  // An allowed connection of app `app_id` to a host of `domain`, just now.
  void visit(std::int64_t app_id, std::string_view domain) {
    const std::int64_t host = db_.host("www." + std::string(domain), domain);
    db_.exec(
        "INSERT INTO flows (app_id, host_id, protocol, direction, started_ms, host_source, verdict)"
        " VALUES (?1, ?2, 6, 2, ?3, 'observed', 'allow')",
        app_id, host, kNow - 1000);
  }
  // A bundle folder; with `icon`, its information file names that picture.
  std::string bundle(const std::string& name, const std::optional<image::Rgba>& icon) {
    // Returns the path of the program inside the bundle, as an app row needs it, while the icons
    // table is expected to name the ".app" folder.
    const fs::path b = dir_ / (name + ".app");
    fs::create_directories(b / "Contents/MacOS");
    fs::create_directories(b / "Contents/Resources");
    std::ofstream(b / "Contents/MacOS" / name) << "#!/bin/sh\n";
    std::ofstream(b / "Contents/Info.json") << (icon ? R"({"CFBundleIconFile":"App"})" : "{}");
    if (icon) {
      const Png png = png_of(*icon);
      std::ofstream(b / "Contents/Resources/App.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return (b / "Contents/MacOS" / name).string();
  }
  std::vector<std::string> rows(std::string_view sql) {
    auto stmt = db_.conn().prepare(sql);
    if (!stmt) {
      // Reports a failure and returns no rows, because ASSERT macros cannot be used in a function
      // that returns a value.
      ADD_FAILURE() << stmt.error().message;
      return {};
    }
    return sorvanel_core::testing::text_rows(*stmt, "-");
  }
  std::size_t failures(std::string_view pass) {
    // Matches only the start of a line, so the wording after "failed" is left open.
    return static_cast<std::size_t>(std::count_if(printed_.begin(), printed_.end(), [&](const std::string& l) {
      return l.starts_with("Icons: " + std::string(pass) + " failed");
    }));
  }

  sorvanel_core::testing::WriterDb db_;
  sorvanel_core::testing::TempDir dir_;
  CollectorDeps deps_;
  // Starts at the clock's zero point and moves only when a test adds to it.
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::chrono::milliseconds> slept_;
  std::vector<std::string> printed_;
  std::vector<std::string> fetched_;
  std::map<std::string, SigningInfo> signatures_;
};

TEST_F(CollectorTest, TheFirstCycleFillsEveryTable) {
  app(1, bundle("Own", image::Rgba::filled(64, 64, 10, 200, 30, 255)));
  app(2, bundle("Plain", std::nullopt));
  app(3, "/opt/tool/bin/signed", "T1", "com.example.signed");
  signatures_["/opt/tool/bin/signed"] = {"com.example.signed", "T1"};
  app(4, "/opt/tool/bin/unsigned");
  visit(3, "example.com");
  visit(1, "other.org");
  visit(1, "boom.com");
  // A host name without a dot has no source. It is expected to get an empty row in web_icons but
  // no fetch.
  db_.exec("INSERT INTO hosts (name, domain) VALUES ('printer', 'printer')");
  db_.exec(
      "INSERT INTO flows (app_id, host_id, protocol, direction, started_ms, host_source, verdict)"
      " SELECT 1, id, 6, 2, ?1, 'observed', 'allow' FROM hosts WHERE name = 'printer'",
      kNow - 1000);

  Collector collector(deps_);
  ASSERT_TRUE(collector.start());
  collector.cycle();

  // Both bundles get a row with the time. The one without an icon of its own is stored with an
  // empty picture, which records that it has been looked at.
  const auto icons = rows("SELECT bundle, length(png) > 0, fetched_ms FROM icons ORDER BY bundle");
  EXPECT_THAT(icons, ElementsAre((dir_ / "Own.app").string() + "|1|" + std::to_string(kNow),
                                 (dir_ / "Plain.app").string() + "|0|" + std::to_string(kNow)));
  auto stored = db_.conn().prepare("SELECT png FROM icons WHERE bundle LIKE '%Own.app'");
  ASSERT_TRUE(stored && stored->step().value_or(false));
  const auto own = image::decode_png(stored->get<std::vector<std::uint8_t>>(0).value());
  ASSERT_TRUE(own);
  // The 64-pixel icon is stored at 128. The centre pixel lies away from the rounded corners, so
  // its green value must still be 200.
  EXPECT_EQ(own->width, 128u);
  EXPECT_EQ(own->at(64, 64)[1], 200);

  EXPECT_THAT(rows("SELECT path, key, source FROM app_icon_sources ORDER BY path"),
              ElementsAre("/opt/tool/bin/signed|example.com|signature com.example.signed", "/opt/tool/bin/unsigned|-|"));
  // The tool's key first, then the domains by use; the key without a source
  // is never fetched.
  EXPECT_THAT(fetched_, ElementsAre("example.com", "boom.com", "other.org"));
  // A fetch that throws and one that finds nothing leave the same trace: an empty picture with the
  // time of the attempt.
  EXPECT_THAT(rows("SELECT key, hex(png), fetched_ms FROM web_icons ORDER BY key"),
              ElementsAre("boom.com||" + std::to_string(kNow), "example.com|010203|" + std::to_string(kNow),
                          "other.org||" + std::to_string(kNow), "printer||" + std::to_string(kNow)));
  EXPECT_THAT(printed_, ElementsAre("Icons: boom.com failed unexpectedly"));
  // One pause for each of the three fetched keys; "printer" adds none.
  EXPECT_THAT(slept_, ElementsAre(250ms, 250ms, 250ms));

  // Nothing is due any more: the next cycle asks for nothing.
  fetched_.clear();
  // The wall clock has not moved, so the rows just written, the empty ones included, must be
  // enough to hold back a second attempt.
  collector.cycle();
  EXPECT_THAT(fetched_, IsEmpty());
}

TEST_F(CollectorTest, WebsiteIconsOffSkipsTheWebPassUntilSwitchedOn) {
  app(1, "/opt/x");
  visit(1, "example.com");
  ASSERT_TRUE(sorvanel_core::settings::save(db_.path(), sorvanel_core::settings::SettingChange::website_icons(false)));
  Collector collector(deps_);
  ASSERT_TRUE(collector.start());
  collector.cycle();
  // A second cycle shows that the pass stays off and is not merely late.
  collector.cycle();
  EXPECT_THAT(fetched_, IsEmpty());
  // The same collector must notice the change, so the setting has to be read again after start().
  ASSERT_TRUE(sorvanel_core::settings::save(db_.path(), sorvanel_core::settings::SettingChange::website_icons(true)));
  collector.cycle();
  EXPECT_THAT(fetched_, ElementsAre("example.com"));
}

TEST_F(CollectorTest, AFailedWebPassWaitsAnHourWhileTheOtherPassesGoOn) {
  app(1, "/opt/x");
  visit(1, "example.com");
  Collector collector(deps_);
  ASSERT_TRUE(collector.start());
  // Dropped after start(), so that opening succeeds and only the web pass runs into the missing
  // table.
  db_.exec("DROP TABLE web_icons");
  collector.cycle();
  EXPECT_EQ(failures("web icons"), 1u);
  // A new app gives the other passes work in the next cycle; its row there proves that they ran
  // while the web pass waited.
  app(2, "/opt/later");
  // One second short of the hour: the count of failures must stay at 1.
  clock_ += 3599s;
  collector.cycle();
  EXPECT_EQ(failures("web icons"), 1u);
  EXPECT_THAT(rows("SELECT path FROM app_icon_sources ORDER BY path"), ElementsAre("/opt/later", "/opt/x"));
  // Now exactly 3600 seconds have passed. The table is still missing, so a new attempt shows as a
  // second failure. Only the monotonic clock has moved, so the wait is measured on that one.
  clock_ += 1s;
  collector.cycle();
  EXPECT_EQ(failures("web icons"), 2u);
}

TEST_F(CollectorTest, FailuresAtTheStart) {
  {
    // Works on a copy, so `deps_` keeps the usable database for the second half.
    CollectorDeps deps = deps_;
    deps.database = dir_ / "missing/folder/sorvanel.db";
    Collector collector(deps);
    EXPECT_FALSE(collector.start());
    ASSERT_EQ(printed_.size(), 1u);
    EXPECT_THAT(printed_[0], HasSubstr("Icons disabled: "));
  }
  printed_.clear();
  // Without a placeholder the bundle pass still runs and stores the
  // generic picture as it is.
  app(1, bundle("Plain", std::nullopt));
  // The exception must not reach the caller: start() still returns true and the failure appears as
  // a printed line.
  deps_.clean_placeholders = [](sorvanel_core::icons::IconStore&) -> std::optional<Png> {
    throw std::runtime_error("no picture");
  };
  Collector collector(deps_);
  ASSERT_TRUE(collector.start());
  collector.cycle();
  EXPECT_THAT(printed_, Contains("Icons: placeholder cleanup failed unexpectedly"));
  // With no placeholder to compare with, the generic picture counts as a real one and is stored
  // with a length above zero.
  EXPECT_THAT(rows("SELECT length(png) > 0 FROM icons"), ElementsAre("1"));
}

TEST_F(CollectorTest, PlaceholderCleanupForgetsGenericIconsAndToolResetForgetsTheUnfound) {
  app(1, bundle("Plain", std::nullopt));
  app(2, "/opt/nothing");
  {
    // Stored while no placeholder was at hand.
    deps_.clean_placeholders = [](sorvanel_core::icons::IconStore&) -> std::optional<Png> { return std::nullopt; };
    Collector first(deps_);
    ASSERT_TRUE(first.start());
    first.cycle();
    EXPECT_THAT(rows("SELECT length(png) > 0 FROM icons"), ElementsAre("1"));
    EXPECT_THAT(rows("SELECT path, key FROM app_icon_sources"), ElementsAre("/opt/nothing|-"));
  }
  // Drops the replacement, so the second collector runs its own cleanup.
  deps_.clean_placeholders = nullptr;
  Collector second(deps_);
  ASSERT_TRUE(second.start());
  // Checked before any cycle, so it is start() that removes the generic picture, and the tool
  // entry without a key along with it.
  EXPECT_THAT(rows("SELECT COUNT(*) FROM icons"), ElementsAre("0"));
  EXPECT_THAT(rows("SELECT COUNT(*) FROM app_icon_sources"), ElementsAre("0"));
  second.cycle();
  // With the placeholder known, the same bundle is stored with an empty picture instead of the
  // generic one.
  EXPECT_THAT(rows("SELECT length(png) FROM icons"), ElementsAre("0"));
}

TEST_F(CollectorTest, TeamIdentificationTakesTheMostNamedDomain) {
  app(1, "/opt/team/tool", "T2", "tool");
  app(2, "/opt/team/a", "T2", "com.beta.a");
  app(3, "/opt/team/b", "T2", "com.beta.b");
  app(4, bundle("Alpha", std::nullopt), "T2", "com.alpha.app");
  // Keyed by the bundle folder and not by the program inside it, so the bundle adds a second name
  // beside the signing id in the app row.
  signatures_[(dir_ / "Alpha.app").string()] = {"com.alpha.bundle", "T2"};
  signatures_["/opt/team/tool"] = {"tool", "T2"};
  auto store = sorvanel_core::icons::IconStore::open(db_.path());
  ASSERT_TRUE(store);
  // beta twice, alpha twice (the program and its bundle): the first by bytes.
  EXPECT_EQ(identify_tool(*store, "/opt/team/tool", deps_.signing), (std::pair<std::string, std::string>{"team T2", "alpha.com"}));
  // The app row still says "T2", so the empty result shows that the team is taken from the
  // signature and not from the database.
  signatures_["/opt/team/tool"] = {"tool", std::nullopt};
  EXPECT_EQ(identify_tool(*store, "/opt/team/tool", deps_.signing), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_agent::icons
