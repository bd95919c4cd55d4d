/*
 * Runs RuleWatch, and watch_once on top of it, against database files in a temporary directory. A
 * second store on the same file plays the editor, and the clock is a fixture field that tests set
 * by hand. A poll yields a rule set when there is something new to load, and nothing when the
 * rules are unchanged or the read failed, so the tests tell those two apart by the captured stderr
 * text. watch_once hands a new set to a FlowDecider, logs the change and runs the callback.
 */
#include "agent/rule_watch.h"

#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_agent::rules {
namespace {

using sorvanel_core::rules::decider::FlowDecider;
using sorvanel_core::rules::store::RuleStore;
using sorvanel_core::rules::types::Action;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::rules::types::Rule;
using sorvanel_core::rules::types::RuleId;
using sorvanel_core::rules::set::Mode;

class RuleWatchTest : public ::testing::Test {
 protected:
  // The store is a local, so it is gone when this returns and the file stays. ASSERT_TRUE leaves
  // this helper, not the calling test.
  void create_database() {
    auto s = sorvanel_core::store::db::Store::open(db_);
    ASSERT_TRUE(s) << s.error().message;
  }
  RuleStore editor() {
    // ASSERT_TRUE needs a function returning void, hence EXPECT_TRUE. The clock reads now_ through
    // this, so a later change to now_ reaches stores already handed out.
    auto s = RuleStore::open(db_, [this] { return Timestamp{now_}; });
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  RuleWatch watch() { return RuleWatch(db_, [this] { return Timestamp{now_}; }); }
  std::string failed() const { return "Reading rules from the database " + db_.string() + " failed: "; }

  // Must be declared before db_, whose initialiser uses it.
  sorvanel_core::testing::TempDir dir_;
  std::filesystem::path db_ = dir_ / "sorvanel.db";
  std::int64_t now_ = 1'000'000;
};

Rule team_rule(const char* team, std::optional<std::int64_t> expires = std::nullopt) {
  Rule r;
  // Id 0 does not name a row: two rules saved with it become two stored rules.
  r.id = RuleId::stored(0);
  r.app = AppMatch::team(team);
  r.dest = DestMatch::any();
  r.action = Action::Deny;
  if (expires) r.expires_ms = Timestamp{*expires};
  return r;
}

TEST_F(RuleWatchTest, DefaultRulesAllowWithTheBuiltInGroups) {
  const auto set = default_rules();
  EXPECT_EQ(set->mode(), Mode::Allow);
  EXPECT_TRUE(set->stored().empty());
  EXPECT_TRUE(set->default_is_on("dns"));
  EXPECT_FALSE(set->default_is_on("local"));
}

TEST_F(RuleWatchTest, FailuresAreReportedOncePerStreak) {
  RuleWatch w = watch();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.poll());
  EXPECT_FALSE(w.poll());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(failed()), 0u) << err;
  // The search starts at offset 1 to skip the message matched at 0, so a second report would be
  // found.
  EXPECT_EQ(err.find("Reading rules", 1), std::string::npos) << err;

  create_database();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(w.poll());   // the first read after the streak
  EXPECT_FALSE(w.poll());  // unchanged
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A new failure after a success is reported again.
  RuleStore ed = editor();
  ASSERT_TRUE(ed.connection().execute_batch("ALTER TABLE rules RENAME TO rules_away"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.poll());
  EXPECT_FALSE(w.poll());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(failed()), 0u) << err;
  EXPECT_EQ(err.find("Reading rules", 1), std::string::npos) << err;
}

TEST_F(RuleWatchTest, AChangeWhoseLoadFailedIsReadAtTheNextPoll) {
  create_database();
  RuleWatch w = watch();
  ASSERT_TRUE(w.poll());
  RuleStore ed = editor();
  ASSERT_TRUE(ed.save(team_rule("A")));
  // The change is seen, but the rows cannot be read (the fingerprint can).
  ASSERT_TRUE(ed.connection().execute_batch("ALTER TABLE rules RENAME COLUMN expires_ms TO expires_away"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.poll());
  // Undoing the rename leaves rule A as it was saved. The next poll must return it, so a failed
  // load may not count the change as seen, or the rule would stay out until a later edit.
  ASSERT_TRUE(ed.connection().execute_batch("ALTER TABLE rules RENAME COLUMN expires_away TO expires_ms"));
  const auto set = w.poll();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->stored().size(), 1u);
  EXPECT_EQ(err.find(failed()), 0u) << err;
  EXPECT_FALSE(w.poll());
}

TEST_F(RuleWatchTest, ExpiredRulesGoAtTheFirstCheckAfterTheirTime) {
  create_database();
  RuleStore ed = editor();
  ASSERT_TRUE(ed.save(team_rule("A", 2'000'000)));
  ASSERT_TRUE(ed.save(team_rule("B")));
  RuleWatch w = watch();
  FlowDecider decider(default_rules(), {}, {});
  int told = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(watch_once(w, decider, [&] { ++told; }));
  EXPECT_EQ(decider.rules()->stored().size(), 2u);
  EXPECT_FALSE(watch_once(w, decider, [&] { ++told; }));  // unchanged: nothing printed
  // Just the clock moves; no row is written. The time equals expires_ms exactly, which already
  // counts as expired, so 2 stored rules become 1.
  now_ = 2'000'000;
  EXPECT_TRUE(watch_once(w, decider, [&] { ++told; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(decider.rules()->stored().size(), 1u);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(err, "Rules changed: 2 stored, mode Allow\nRules changed: 1 stored, mode Allow\n");
}

TEST_F(RuleWatchTest, UnreadableRowsAreReportedAndTheRestLoads) {
  create_database();
  RuleStore ed = editor();
  ASSERT_TRUE(ed.save(team_rule("A")));
  ASSERT_TRUE(ed.set_mode(Mode::Ask));
  // The reader does not know this action text, so row 40 is reported and left out while rule A and
  // the mode still load.
  ASSERT_TRUE(ed.connection().execute_batch(
      "INSERT INTO rules(id, action, app_kind, dest_kind, created_ms, updated_ms) "
      "VALUES (40, 'Allow', 'any', 'any', 1, 5000000)"));
  RuleWatch w = watch();
  ::testing::internal::CaptureStderr();
  const auto set = w.poll();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->stored().size(), 1u);
  EXPECT_EQ((*set)->mode(), Mode::Ask);
  EXPECT_EQ(err, "Rule Stored(40) is not readable: unknown action \"Allow\"\n");
}

TEST_F(RuleWatchTest, UnreadableSettingsLeaveTheUsersRulesInForce) {
  struct Case {
    const char* what;
    std::string sql;
    Mode mode;
    std::string log;
  };
  // Both cases put a default_on:local key into meta, and local must come out on although its value
  // is the largest 64-bit integer or a text. In the first, adding 1 to 9223372036854775807 would
  // overflow. In the second, the untyped column lets text in, and the unreadable mode falls back
  // to Allow, not to the saved Ask.
  const Case cases[] = {
      {"stamps whose sum overflows",
       "INSERT INTO meta VALUES ('default_on:local', 9223372036854775807), ('default_off:y', 1)",
       Mode::Ask, "Rules changed: 1 stored, mode Ask\n"},
      {"a text mode in a meta table without type checks",
       "CREATE TABLE meta_loose (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
       "INSERT INTO meta_loose SELECT key, value FROM meta; DROP TABLE meta;"
       "ALTER TABLE meta_loose RENAME TO meta; UPDATE meta SET value = 'ask' WHERE key = 'mode';"
       "INSERT INTO meta VALUES ('default_on:local', 'soon')",
       Mode::Allow,
       "Setting mode is not readable, so it takes its default: column 0 (value) holds text, not an "
       "integer\nRules changed: 1 stored, mode Allow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own keeps one case's altered meta table from reaching the next.
    db_ = dir_ / (std::string(c.what) + ".db");
    create_database();
    RuleStore ed = editor();
    ASSERT_TRUE(ed.save(team_rule("BLOCKED")));
    // Ask differs from the default Allow, so the mode check below shows whether the setting was
    // kept or replaced.
    ASSERT_TRUE(ed.set_mode(Mode::Ask));
    ASSERT_TRUE(ed.connection().execute_batch(c.sql));

    RuleWatch w = watch();
    FlowDecider decider(default_rules(), {}, {});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(watch_once(w, decider, {}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    const auto set = decider.rules();
    ASSERT_EQ(set->stored().size(), 1u);
    EXPECT_EQ(set->stored()[0].app, AppMatch::team("BLOCKED"));
    EXPECT_EQ(set->stored()[0].action, Action::Deny);
    EXPECT_EQ(set->mode(), c.mode);
    EXPECT_TRUE(set->default_is_on("local"));
  }
}

}  // namespace
}  // namespace sorvanel_agent::rules
