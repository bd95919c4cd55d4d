/*
 * Exercises the rule store against a real SQLite file in a temporary directory. SetUp creates the
 * file with its schema, then each test opens one or more stores on that path and drives them with
 * a clock it can move by hand. Rules go in through save or, where a row must hold what save would
 * refuse, through raw SQL, and come back through load or direct queries. The later tests pair a
 * watcher with a second connection to pin down when a change is reported and when it stays pending
 * after a failed read.
 */
#include "core/rules/store.h"

#include <gtest/gtest.h>

#include "core/tests/rule_fixtures.h"

#include "core/store/db.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::rules::store {
namespace {

using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::PortRange;
using types::Rule;
using types::RuleId;
using types::Timestamp;

class RuleStoreTest : public ::testing::Test {
 protected:
  // RuleStore::open fails on a missing file, so the database has to exist before open_store is
  // called. The Store made here goes out of scope at the end of SetUp, which leaves the tests with
  // just the connections they open.
  void SetUp() override {
    path_ = dir_ / "sorvanel.db";
    auto db = sorvanel_core::store::db::Store::open(path_);
    ASSERT_TRUE(db) << db.error().message;
  }

  // The clock callback reads clock_ms_ at the moment of each call, so a test that changes
  // clock_ms_ also moves the time of stores already open. It uses path_ as it stands at the call,
  // which lets a test switch to another file first. The check is an EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  RuleStore open_store() {
    auto s = RuleStore::open(path_, [this] { return Timestamp{clock_ms_}; });
    EXPECT_TRUE(s) << s.error().message;
    return std::move(*s);
  }

  // Runs on the store's own connection, so other stores on the same file see the result as a
  // foreign commit. The ASSERT leaves just this helper on failure, and the calling test carries
  // on.
  void exec(RuleStore& s, const std::string& sql) {
    auto r = s.connection().execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Gives -1 when the query succeeds without a value, such as a NULL column, and -2 when it fails.
  // Neither can be mistaken for a count or for a stamp taken from a positive clock.
  std::int64_t query(RuleStore& s, const std::string& sql) {
    auto v = s.connection().query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(-1) : -2;
  }

  sorvanel_core::testing::TempDir dir_;
  std::filesystem::path path_;
  std::int64_t clock_ms_ = 1'000'000;
};

using sorvanel_core::testing::stored_rule;

TEST_F(RuleStoreTest, EmptyDatabase) {
  RuleStore s = open_store();
  const auto loaded = s.load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->rules.empty());
  EXPECT_TRUE(loaded->switches.empty());
  EXPECT_TRUE(loaded->skipped.empty());
  EXPECT_EQ(loaded->mode, set::Mode::Allow);
  // No saved mode is reported as nullopt, while load turns the same state into Allow. Callers that
  // must tell "never chosen" from "chose Allow" need saved_mode.
  EXPECT_EQ(s.saved_mode().value(), std::nullopt);
  EXPECT_FALSE(RuleStore::open(dir_ / "missing.db"));
}

TEST_F(RuleStoreTest, SaveFindsTwinsAndEditsReplaceThem) {
  RuleStore s = open_store();
  // Id 0 asks for a new row. The destination is kept as "example.com", without the "*." and in
  // lower case, which is why the next rule, spelled differently, still finds this row as its twin.
  const auto first = s.save(stored_rule(0, AppMatch::team("T"), DestMatch::domain("*.Example.com"), Action::Allow));
  ASSERT_TRUE(first) << first.error().message();
  // The same programs and destination with another action and an expiry: the same row.
  Rule again = stored_rule(0, AppMatch::team("T"), DestMatch::domain("example.com"), Action::Deny);
  again.expires_ms = Timestamp{5'000'000};
  const auto second = s.save(again);
  ASSERT_TRUE(second);
  // A twin is found by its match alone: the action changes from Allow to Deny and an expiry is
  // added, yet the id stays the same and the count stays at one.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(query(s, "SELECT COUNT(*) FROM rules"), 1);

  const auto other = s.save(stored_rule(0, AppMatch::team("T"), DestMatch::host("a.b"), Action::Ask));
  ASSERT_TRUE(other);
  // Editing `other` into the match of `first` soft-deletes `first`, both with one stamp.
  clock_ms_ += 10;
  const auto edit = s.save(stored_rule(other->id, AppMatch::team("T"), DestMatch::domain("example.com"), Action::Ask));
  ASSERT_TRUE(edit);
  EXPECT_EQ(*edit, *other);
  // Equal stamps show that both changes belong to one write. If `first` were still live, its
  // deleted_ms would be NULL and read as -1, so the comparison could not pass by accident.
  EXPECT_EQ(query(s, "SELECT deleted_ms FROM rules WHERE id = " + std::to_string(first->id)),
            query(s, "SELECT updated_ms FROM rules WHERE id = " + std::to_string(other->id)));
  // The table still has two rows here, but load returns one, because soft-deleted rows are left
  // out.
  const auto loaded = s.load();
  ASSERT_EQ(loaded->rules.size(), 1u);
  EXPECT_EQ(loaded->rules[0].id, *other);
  EXPECT_EQ(loaded->rules[0].dest, DestMatch::domain("example.com"));
  // The text comparison happens inside the SQL, since query can return only an integer: 1 means
  // both columns hold the expected text. In SQLite || binds tighter than =, so the joined string
  // is compared as a whole.
  EXPECT_EQ(query(s, "SELECT app_value || '|' || dest_value = 'T|example.com' FROM rules WHERE id = " +
                         std::to_string(other->id)), 1);
}

TEST_F(RuleStoreTest, SaveRefusals) {
  RuleStore s = open_store();
  auto missing = s.save(stored_rule(12, AppMatch::team("T"), DestMatch::any(), Action::Allow));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "rule 12 does not exist");
  // An edit of an unknown id is refused and must not turn into an insert under that id.
  EXPECT_EQ(query(s, "SELECT COUNT(*) FROM rules"), 0);
  Rule reversed = stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow);
  reversed.ports = PortRange{443, 80};
  EXPECT_EQ(s.save(reversed).error().message(), "invalid rule: the first port is above the last");
  Rule builtin = stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow);
  builtin.id = RuleId::builtin("dns");
  EXPECT_EQ(s.save(builtin).error().message(), "built-in rules are not stored");
  // A deleted row cannot be edited either.
  const auto id = s.save(stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow));
  ASSERT_TRUE(s.remove(id->id));
  // Removing a rule keeps no editable trace: its old id gives the same kind of error as an id that
  // was not there at all.
  EXPECT_EQ(s.save(stored_rule(id->id, AppMatch::team("T"), DestMatch::any(), Action::Deny)).error().kind,
            SaveError::Kind::Missing);
  ASSERT_TRUE(s.remove(999));  // unknown ids are no error
}

TEST_F(RuleStoreTest, LoadSkipsUnreadableRowsWithTheirReasons) {
  RuleStore s = open_store();
  // Rows 1 to 10 carry one fault each, rows 11, 12 and 14 are valid, and row 13 is valid but gets
  // deleted below. Raw SQL is needed because the typed rules cannot express words such as 'wizard'
  // or a port of 70000.
  exec(s,
       "INSERT INTO rules(id, action, app_kind, app_value, dest_kind, dest_value, port_from, port_to,"
       " protocol, expires_ms, created_ms, updated_ms) VALUES"
       " (1, 'Allow', 'any', '', 'any', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (2, 'allow', 'system', 'x', 'any', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (3, 'allow', 'signing', 'nocolon', 'any', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (4, 'allow', 'wizard', '', 'any', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (5, 'allow', 'any', '', 'local', 'x', NULL, NULL, NULL, NULL, 1, 1),"
       " (6, 'allow', 'any', '', 'ip', '1.2.3', NULL, NULL, NULL, NULL, 1, 1),"
       " (7, 'allow', 'any', '', 'cidr', '10.0.0.0/33', NULL, NULL, NULL, NULL, 1, 1),"
       " (8, 'allow', 'any', '', 'planet', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (9, 'allow', 'any', '', 'any', '', 80, NULL, NULL, NULL, 1, 1),"
       " (10, 'allow', 'any', '', 'any', '', 70000, 70001, NULL, NULL, 1, 1),"
       " (11, 'deny', 'signing', ':com.apple.curl', 'cidr', '10.1.2.3/8', 80, 80, 17, 99, 1, 1),"
       " (12, 'ask', 'any', '', 'host', 'a\"b', NULL, NULL, NULL, NULL, 1, 1),"
       " (13, 'deny', 'any', '', 'any', '', NULL, NULL, NULL, NULL, 1, 1),"
       " (14, 'allow', 'any', '', 'any', '', 0, 65535, NULL, NULL, 1, 1)");
  exec(s, "UPDATE rules SET deleted_ms = 5 WHERE id = 13");
  const auto loaded = s.load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Words are matched with their case, so 'Allow' is unknown while 'allow' is accepted. Kinds that
  // take no value must have an empty one, and a port range needs both ends or neither.
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {1, "unknown action \"Allow\""},
      {2, "app kind \"system\" takes no value"},
      {3, "signing value \"nocolon\" is not team:id"},
      {4, "unknown app kind \"wizard\""},
      {5, "destination kind \"local\" takes no value"},
      {6, "\"1.2.3\" is not an address"},
      {7, "\"10.0.0.0/33\": not an address range"},
      {8, "unknown destination kind \"planet\""},
      {9, "only one end of the port range is set"},
      {10, "port 70000 is out of range"},
  };
  // Of the fourteen rows ten are skipped and three load. Row 13 appears in neither list, since a
  // deleted row is no error. The loop compares by index, so the skipped rows must come in id
  // order.
  ASSERT_EQ(loaded->skipped.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(loaded->skipped[i].first, RuleId::stored(want[i].first));
    EXPECT_EQ(loaded->skipped[i].second, want[i].second);
  }
  ASSERT_EQ(loaded->rules.size(), 3u);
  // This is row 11. Its expiry of 99 ms lies far behind the test clock of 1'000'000, yet it loads:
  // load does not filter by time, and removing expired rules is left to delete_expired.
  const Rule& r = loaded->rules[0];
  EXPECT_EQ(r.app, AppMatch::signing("", "com.apple.curl"));
  EXPECT_EQ(r.dest.cidr.to_string(), "10.0.0.0/8");
  EXPECT_EQ(r.ports, (PortRange{80, 80}));
  EXPECT_EQ(r.protocol, types::Protocol::udp());
  EXPECT_EQ(r.expires_ms, Timestamp{99});
  EXPECT_EQ(loaded->rules[1].dest.name, "a\"b");
  // Both limits of the 16-bit port range are accepted, where row 10 with 70000 was refused.
  EXPECT_EQ(loaded->rules[2].ports, (PortRange{0, 65535}));
}

TEST_F(RuleStoreTest, ModesSwitchesAndStamps) {
  RuleStore s = open_store();
  // A number without a known mode, here 7, is read as Allow and does not make load fail. The
  // upsert keeps a single 'mode' row through all three rounds.
  for (auto [stored, want] : {std::pair{0, set::Mode::Ask}, {2, set::Mode::Deny}, {7, set::Mode::Allow}}) {
    exec(s, "INSERT INTO meta(key, value) VALUES ('mode', " + std::to_string(stored) +
                ") ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    EXPECT_EQ(s.load()->mode, want);
  }
  ASSERT_TRUE(s.set_mode(set::Mode::Deny));
  EXPECT_EQ(s.saved_mode().value(), set::Mode::Deny);

  ASSERT_TRUE(s.set_default("local", false));
  // A switch is kept as a meta row whose key holds both its state and its name, and whose value is
  // the stamp of the write.
  const std::int64_t off_stamp = query(s, "SELECT value FROM meta WHERE key = 'default_off:local'");
  ASSERT_TRUE(s.set_default("local", true));
  // The pattern fits both the on and the off key, so a count of one shows that switching on
  // removed the off row. Two rows would leave the state of the switch ambiguous.
  EXPECT_EQ(query(s, "SELECT COUNT(*) FROM meta WHERE key LIKE 'default_%:local'"), 1);
  // The clock has not moved between the two writes, so a stamp copied straight from it would be
  // equal. The store has to go past the last stamp by itself.
  EXPECT_GT(query(s, "SELECT value FROM meta WHERE key = 'default_on:local'"), off_stamp);
  ASSERT_TRUE(s.set_default("dns", false));
  const auto loaded = s.load();
  // The expected order follows the meta keys, where "default_off:" sorts before "default_on:", and
  // not the order of the calls.
  EXPECT_EQ(loaded->switches, (std::vector<builtin::Switch>{{"dns", false}, {"local", true}}));

  // The clock goes back an hour: stamps still grow.
  clock_ms_ -= 3'600'000;
  const auto a = s.save(stored_rule(0, AppMatch::team("A"), DestMatch::any(), Action::Allow));
  const auto b = s.save(stored_rule(0, AppMatch::team("B"), DestMatch::any(), Action::Allow));
  const std::int64_t sa = query(s, "SELECT updated_ms FROM rules WHERE id = " + std::to_string(a->id));
  const std::int64_t sb = query(s, "SELECT updated_ms FROM rules WHERE id = " + std::to_string(b->id));
  // The clock now stands at -2'600'000, well below the stamps already written. Rules and switches
  // share one sequence: a rule saved after a switch must get a larger stamp, although the two live
  // in different tables.
  EXPECT_GT(sa, query(s, "SELECT value FROM meta WHERE key = 'default_off:dns'"));
  // While the clock lags behind, each save takes the last stamp plus one.
  EXPECT_EQ(sb, sa + 1);
}

TEST_F(RuleStoreTest, DeleteExpiredTouchesOnlyExpiredRules) {
  RuleStore s = open_store();
  Rule soon = stored_rule(0, AppMatch::team("A"), DestMatch::any(), Action::Allow);
  // The two expiries lie on either side of the limit: a rule expiring at 2000 is deleted at 2000,
  // one expiring at 2001 stays. The time passed in decides, not the store's clock, by which both
  // would be long expired.
  soon.expires_ms = Timestamp{2000};
  Rule later = stored_rule(0, AppMatch::team("B"), DestMatch::any(), Action::Allow);
  later.expires_ms = Timestamp{2001};
  ASSERT_TRUE(s.save(soon));
  ASSERT_TRUE(s.save(later));
  ASSERT_TRUE(s.save(stored_rule(0, AppMatch::team("C"), DestMatch::any(), Action::Allow)));
  ASSERT_TRUE(s.delete_expired(Timestamp{2000}));
  const auto loaded = s.load();
  // B has not reached its expiry, and C has none and must not be treated as expired.
  ASSERT_EQ(loaded->rules.size(), 2u);
  EXPECT_EQ(loaded->rules[0].app, AppMatch::team("B"));
}

TEST_F(RuleStoreTest, ChangedSeesOtherConnectionsAndOwnWrites) {
  RuleStore watcher = open_store();
  RuleStore editor = open_store();
  EXPECT_TRUE(watcher.changed().value());   // no fingerprint yet
  EXPECT_FALSE(watcher.changed().value());
  ASSERT_TRUE(editor.save(stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow)));
  EXPECT_TRUE(watcher.changed().value());
  // With no load pending, changed itself records the state it reports, so the same commit is
  // announced once.
  EXPECT_FALSE(watcher.changed().value());
  // The editor's own write is reported to the editor once.
  EXPECT_TRUE(editor.changed().value());
  EXPECT_FALSE(editor.changed().value());
  // A commit to another table moves the data version but not the fingerprint.
  exec(editor, "INSERT INTO meta(key, value) VALUES ('aggregated_until', 1)");
  EXPECT_FALSE(watcher.changed().value());
  // Loading takes the snapshot.
  ASSERT_TRUE(editor.set_mode(set::Mode::Ask));
  // load has already delivered the new mode, so reporting it again would cause a needless second
  // load.
  ASSERT_TRUE(watcher.load());
  EXPECT_FALSE(watcher.changed().value());
}

TEST_F(RuleStoreTest, AFailedFingerprintKeepsTheChangePending) {
  RuleStore watcher = open_store();
  RuleStore editor = open_store();
  ASSERT_TRUE(watcher.load());
  ASSERT_TRUE(editor.save(stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow)));
  // Take the table away for a moment so that the watcher's read fails.
  exec(editor, "ALTER TABLE rules RENAME TO rules_away");
  // The result holds an error here, not the value false. A caller that took it for "no change"
  // would miss the saved rule.
  EXPECT_FALSE(watcher.changed());
  EXPECT_FALSE(watcher.load());
  exec(editor, "ALTER TABLE rules_away RENAME TO rules");
  // Neither failed call may replace the remembered fingerprint. If one did, the save made before
  // the rename would count as known and the watcher would keep running on old rules.
  EXPECT_TRUE(watcher.changed().value());
}

TEST_F(RuleStoreTest, AChangeWhoseLoadFailedIsSeenAgain) {
  RuleStore watcher = open_store();
  RuleStore editor = open_store();
  ASSERT_TRUE(watcher.load());
  ASSERT_TRUE(editor.save(stored_rule(0, AppMatch::team("T"), DestMatch::any(), Action::Allow)));
  // This call would normally use up the change. The failed load below has to bring it back, or the
  // new rule would go unnoticed until some later write.
  EXPECT_TRUE(watcher.changed().value());
  // The rows cannot be read for a moment (the fingerprint still can).
  exec(editor, "ALTER TABLE rules RENAME COLUMN expires_ms TO expires_away");
  EXPECT_FALSE(watcher.load());
  exec(editor, "ALTER TABLE rules RENAME COLUMN expires_away TO expires_ms");
  // Unlike after a plain report, asking does not clear the change here; it stays raised until a
  // load gets through.
  EXPECT_TRUE(watcher.changed().value());
  EXPECT_TRUE(watcher.changed().value());  // until a load succeeds
  const auto loaded = watcher.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rules.size(), 1u);
  EXPECT_FALSE(watcher.changed().value());
}

// The meta table as a file rebuilt without type checks has it.
constexpr const char* kLooseMeta =
    "CREATE TABLE meta_loose (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "INSERT INTO meta_loose SELECT key, value FROM meta; DROP TABLE meta;"
    "ALTER TABLE meta_loose RENAME TO meta;";

TEST_F(RuleStoreTest, UnreadableSettingsTakeTheirDefaultsAndTheRulesStillLoad) {
  struct Case {
    const char* what;
    std::string sql;
    set::Mode mode;
    std::vector<builtin::Switch> switches;
    // The settings that load names as unreadable, each with its reason. An entry here does not
    // make load fail.
    std::vector<UnreadableSetting> unreadable;
  };
  const std::string text_mode_why = "column 0 (value) holds text, not an integer";
  // 9223372036854775807 is the largest 64-bit integer, so adding the second stamp of 1 overflows.
  // In the second case just the mode is listed as unreadable: a switch takes its state from its
  // key, so a text, real or blob stamp does not lose it.
  const std::vector<Case> cases = {
      {"switch stamps whose sum overflows",
       "INSERT INTO meta VALUES ('default_on:x', 9223372036854775807), ('default_off:y', 1)",
       set::Mode::Deny, {{"y", false}, {"x", true}}, {}},
      {"a text mode and text or real stamps",
       std::string(kLooseMeta) +
           "UPDATE meta SET value = 'deny' WHERE key = 'mode';"
           "INSERT INTO meta VALUES ('default_on:x', 'soon'), ('default_off:y', 1.5),"
           " ('default_on:z', x'00'), ('default_off:w', 9223372036854775807)",
       set::Mode::Allow, {{"w", false}, {"y", false}, {"x", true}, {"z", true}},
       {{"mode", text_mode_why}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    path_ = dir_ / (std::string(c.what) + ".db");  // a fresh database for each case
    ASSERT_TRUE(sorvanel_core::store::db::Store::open(path_));
    RuleStore s = open_store();
    ASSERT_TRUE(s.set_mode(set::Mode::Deny));
    ASSERT_TRUE(s.save(stored_rule(0, AppMatch::team("BLOCKED"), DestMatch::any(), Action::Deny)));
    // This must follow set_mode and save: the loose table copies the existing meta rows, and the
    // UPDATE in the second case needs a 'mode' row to change.
    exec(s, c.sql);

    RuleStore watcher = open_store();
    // This checks that the call succeeds, not what it answers. Odd stamps must not turn the change
    // check into an error.
    ASSERT_TRUE(watcher.changed());
    auto loaded = watcher.load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->rules.size(), 1u);
    EXPECT_EQ(loaded->rules[0].app, AppMatch::team("BLOCKED"));
    EXPECT_EQ(loaded->rules[0].action, Action::Deny);
    EXPECT_EQ(loaded->mode, c.mode);
    EXPECT_EQ(loaded->switches, c.switches);
    EXPECT_EQ(loaded->unreadable, c.unreadable);
    EXPECT_TRUE(watcher.saved_mode());

    // Writes still stamp (the largest stamp saturates), and the watcher sees them.
    EXPECT_FALSE(watcher.changed().value());
    ASSERT_TRUE(s.save(stored_rule(0, AppMatch::team("SECOND"), DestMatch::any(), Action::Deny)));
    ASSERT_TRUE(s.set_default("v", false));
    EXPECT_TRUE(watcher.changed().value());
    loaded = watcher.load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->rules.size(), 2u);
    // The exact stamp differs between the cases, so just a lower bound is checked. An addition
    // that wrapped around past the largest integer would give a negative stamp and fail here.
    EXPECT_GE(query(s, "SELECT updated_ms FROM rules WHERE app_value = 'SECOND'"), clock_ms_);
  }
}

TEST_F(RuleStoreTest, ARuleColumnOfTheWrongTypeSkipsOnlyItsRow) {
  RuleStore s = open_store();
  ASSERT_TRUE(s.save(stored_rule(0, AppMatch::team("A"), DestMatch::any(), Action::Deny)));
  // The rebuilt table drops the column types, so SQLite stores whatever it is given. The id stays
  // an INTEGER PRIMARY KEY, so a broken row can still be named by its id. SELECT * copies by
  // position, which means the columns must be listed in the order of the original table.
  exec(s,
       "CREATE TABLE rules_loose (id INTEGER PRIMARY KEY, action, app_kind, app_value, dest_kind,"
       " dest_value, port_from, port_to, protocol, expires_ms, created_ms, updated_ms, deleted_ms);"
       "INSERT INTO rules_loose SELECT * FROM rules; DROP TABLE rules;"
       "ALTER TABLE rules_loose RENAME TO rules;"
       "INSERT INTO rules VALUES (7, 'deny', 'team', 'B', 'any', '', 'eighty', 80, NULL, NULL, 1, 'late', NULL),"
       " (8, 'deny', 'team', 5, 'any', '', NULL, NULL, NULL, NULL, 1, 1, NULL)");
  const auto loaded = s.load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->rules.size(), 1u);
  EXPECT_EQ(loaded->rules[0].app, AppMatch::team("A"));
  ASSERT_EQ(loaded->skipped.size(), 2u);
  // Columns are counted from 0 with id first, which makes port_from number 6. Row 7 also holds
  // text in updated_ms, but one reason is given for a row.
  EXPECT_EQ(loaded->skipped[0], std::pair(RuleId::stored(7), std::string("column 6 (port_from) holds text, not an integer")));
  EXPECT_EQ(loaded->skipped[1], std::pair(RuleId::stored(8), std::string("column 3 (app_value) holds an integer, not text")));
  // Saving must still find a stamp although row 7 has 'late' in updated_ms. SQLite sorts text
  // above numbers, so a plain maximum over that column would be the text.
  ASSERT_TRUE(s.save(stored_rule(0, AppMatch::team("C"), DestMatch::any(), Action::Deny)));
}

}  // namespace
}  // namespace sorvanel_core::rules::store
