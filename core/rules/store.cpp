/*
 * Keeps rules, group switches and the mode in an SQLite database and tells when they have changed.
 * load() reads everything and remembers a data version and a fingerprint, which changed() later
 * compares with fresh ones. Each change runs in a write() transaction, which also sets own_write_,
 * because SQLite's data version does not move for a connection's own commits. Rule and switch
 * changes carry a stamp from stamp(), and deleted rules stay as marked rows, so that the
 * fingerprint can notice edits and removals without reading the rules themselves.
 */
#include "core/rules/store.h"

#include <cstdio>

namespace sorvanel_core::rules::store {

namespace {

using types::Action;
using types::AppMatch;
using types::DestMatch;
using types::DestScope;
using types::Rule;
using types::RuleId;

// The condition that selects the switch keys of `meta`.
#define SWITCH_KEYS "(key LIKE 'default_on:%' OR key LIKE 'default_off:%')"
// A column's value when it holds an integer, else NULL: a table rebuilt
// without type checks may hold anything, and one such value must not stop
// the stamps and the fingerprint from being read.
#define INTEGER_OF(column) "CASE WHEN typeof(" column ") = 'integer' THEN " column " END"

// The highest stamp in use among rule rows, deleted ones included, and switch keys; 0 when there
// is none. stamp() goes one above it.
constexpr std::string_view kStampSql =
    "SELECT MAX(COALESCE((SELECT MAX(" INTEGER_OF("updated_ms") ") FROM rules), 0), "
    "COALESCE((SELECT MAX(" INTEGER_OF("value") ") FROM meta WHERE " SWITCH_KEYS "), 0))";
// The switch stamps are summed in their upper and lower 32 bits apart, so
// neither sum can overflow; the two make the whole sum modulo 2^64.
constexpr std::string_view kFingerprintSql =
    "SELECT (SELECT COUNT(*) FROM rules), (SELECT COALESCE(MAX(" INTEGER_OF("updated_ms") "), 0) "
    "FROM rules), (SELECT COUNT(*) FROM meta WHERE " SWITCH_KEYS "), "
    "(SELECT COALESCE(SUM(value >> 32), 0) FROM meta WHERE " SWITCH_KEYS "), "
    "(SELECT COALESCE(SUM(value & 4294967295), 0) FROM meta WHERE " SWITCH_KEYS ")";
// read_rules() takes these columns by position: the id at 0, five texts from 1 and four numbers
// from 6. A change of order here needs the same change there.
constexpr std::string_view kLoadRulesSql =
    "SELECT id, action, app_kind, app_value, dest_kind, dest_value, port_from, port_to, protocol, "
    "expires_ms FROM rules WHERE deleted_ms IS NULL ORDER BY id";
// Whether a group is on or off is told by the key's prefix; the value is only the stamp of the
// change.
constexpr std::string_view kLoadSwitchesSql =
    "SELECT key FROM meta WHERE " SWITCH_KEYS " ORDER BY key";
constexpr std::string_view kModeSql = "SELECT value FROM meta WHERE key = ?1";
constexpr std::string_view kUpsertMetaSql =
    "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2";
// Another live rule with the same condition, whatever its action or expiry. IS is used for the
// columns that may be NULL, since NULL = NULL is not true in SQL and two rules without ports would
// not be found equal.
constexpr std::string_view kTwinSql =
    "SELECT id FROM rules WHERE deleted_ms IS NULL AND id != ?1 AND app_kind = ?2 AND "
    "app_value = ?3 AND dest_kind = ?4 AND dest_value = ?5 AND port_from IS ?6 AND port_to IS ?7 "
    "AND protocol IS ?8";
// The row stays and gets a new updated_ms, which is how the fingerprint sees the removal. The test
// on deleted_ms keeps a second removal from moving the time of the first.
constexpr std::string_view kSoftDeleteSql =
    "UPDATE rules SET deleted_ms = ?2, updated_ms = ?2 WHERE id = ?1 AND deleted_ms IS NULL";
constexpr std::string_view kInsertSql =
    "INSERT INTO rules(action, app_kind, app_value, dest_kind, dest_value, port_from, port_to, "
    "protocol, expires_ms, created_ms, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11)";
// created_ms is left as it was. A deleted row does not match, which save() notices as zero changed
// rows.
constexpr std::string_view kUpdateSql =
    "UPDATE rules SET action = ?2, app_kind = ?3, app_value = ?4, dest_kind = ?5, dest_value = ?6, "
    "port_from = ?7, port_to = ?8, protocol = ?9, expires_ms = ?10, updated_ms = ?11 WHERE id = ?1 "
    "AND deleted_ms IS NULL";
// A rule without an expiry holds NULL, and NULL <= ?1 is not true, so it stays. The limit itself
// counts as expired: expires_ms 5000 goes when ?1 is 5000.
constexpr std::string_view kDeleteExpiredSql =
    "UPDATE rules SET deleted_ms = ?2, updated_ms = ?2 WHERE deleted_ms IS NULL AND expires_ms <= ?1";

#undef INTEGER_OF
#undef SWITCH_KEYS

// A rule in the columns of the rules table.
struct Encoded {
  std::string action, app_kind, app_value, dest_kind, dest_value;
  std::optional<std::int64_t> port_from, port_to, protocol, expires_ms;
};

// The counterpart of decode(). The rule should be normalized first, as save() does, because the
// twin search compares these texts exactly and would miss an equal condition spelled differently.
Encoded encode(const Rule& r) {
  Encoded e;
  e.action = std::string(types::to_word(r.action));
  e.app_kind = std::string(types::to_word(r.app.kind));
  switch (r.app.kind) {
    case AppMatch::Kind::Team: e.app_value = r.app.team_id; break;
    case AppMatch::Kind::Signing: e.app_value = r.app.team_id + ":" + r.app.signing_id; break;
    case AppMatch::Kind::Path:
    case AppMatch::Kind::PathPrefix: e.app_value = r.app.path; break;
    // The other kinds are complete without a value, and decode() rejects a row that has one for
    // them.
    default: break;
  }
  e.dest_kind = std::string(types::dest_word(r.dest));
  switch (r.dest.kind) {
    case DestMatch::Kind::Domain:
    case DestMatch::Kind::Host: e.dest_value = r.dest.name; break;
    case DestMatch::Kind::Ip: e.dest_value = r.dest.addr.to_string(); break;
    case DestMatch::Kind::Cidr: e.dest_value = r.dest.cidr.to_string(); break;
    // Any and the scopes are told by the kind word alone, so the value stays empty.
    default: break;
  }
  if (r.ports) {
    e.port_from = r.ports->from;
    e.port_to = r.ports->to;
  }
  if (r.protocol) e.protocol = r.protocol->number;
  if (r.expires_ms) e.expires_ms = r.expires_ms->ms;
  return e;
}

// Stored text as it appears in messages: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and test as below
    // 0x20. The cast lets the bytes of UTF-8 text through unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// One row of the rules table, as read.
struct Row {
  std::int64_t id;
  // The views own no text, so a Row must be used before the statement steps on; decode() copies
  // what it keeps.
  std::string_view action, app_kind, app_value, dest_kind, dest_value;
  std::optional<std::int64_t> port_from, port_to, protocol, expires_ms;
};

// The rule a row describes, or the reason it cannot be read.
std::expected<Rule, std::string> decode(const Row& row) {
  // Only the form of each column is judged here. Whether the rule holds together is left to
  // Rule::check(), which RuleSet::build() runs before a rule reaches the engine.
  Rule r;
  r.id = RuleId::stored(row.id);
  const auto action = types::action_from_word(row.action);
  if (!action) return std::unexpected("unknown action " + quoted(row.action));
  r.action = *action;

  using AK = AppMatch::Kind;
  const auto app_kind = types::app_kind_from_word(row.app_kind);
  if (!app_kind) return std::unexpected("unknown app kind " + quoted(row.app_kind));
  switch (*app_kind) {
    case AK::Any:
    case AK::System:
    case AK::Signed:
    case AK::Unsigned:
    case AK::Browser:
      // Accepting the row would load a rule that silently ignores part of what is stored.
      if (!row.app_value.empty()) {
        return std::unexpected("app kind " + quoted(row.app_kind) + " takes no value");
      }
      r.app = AppMatch::of_class(*app_kind);
      break;
    case AK::Team: r.app = AppMatch::team(std::string(row.app_value)); break;
    case AK::Path: r.app = AppMatch::exact_path(std::string(row.app_value)); break;
    case AK::PathPrefix: r.app = AppMatch::path_prefix(std::string(row.app_value)); break;
    case AK::Signing: {
      // The first colon divides the value: AB12:a:b gives team AB12 and signing identifier a:b. A
      // team identifier therefore cannot contain a colon, while a signing identifier can.
      const std::size_t colon = row.app_value.find(':');
      if (colon == std::string_view::npos) {
        return std::unexpected("signing value " + quoted(row.app_value) + " is not team:id");
      }
      r.app = AppMatch::signing(std::string(row.app_value.substr(0, colon)),
                                std::string(row.app_value.substr(colon + 1)));
      break;
    }
  }

  const std::string_view dk = row.dest_kind;
  if (dk == "any" || dk == "local" || dk == "internet" || dk == "discovery") {
    if (!row.dest_value.empty()) {
      return std::unexpected("destination kind " + quoted(dk) + " takes no value");
    }
    if (dk == "any") r.dest = DestMatch::any();
    else if (dk == "local") r.dest = DestMatch::in_scope(DestScope::Local);
    else if (dk == "internet") r.dest = DestMatch::in_scope(DestScope::Internet);
    else r.dest = DestMatch::in_scope(DestScope::Discovery);
  } else if (dk == "host" || dk == "domain") {
    // The name is taken as stored, without normalizing it at this point.
    r.dest.kind = dk == "host" ? DestMatch::Kind::Host : DestMatch::Kind::Domain;
    r.dest.name = std::string(row.dest_value);
  } else if (dk == "ip") {
    const auto addr = net::IpAddr::parse(row.dest_value);
    if (!addr) return std::unexpected(quoted(row.dest_value) + " is not an address");
    r.dest = DestMatch::ip(*addr);
  } else if (dk == "cidr") {
    const auto range = types::Cidr::parse(row.dest_value);
    if (!range) {
      return std::unexpected(quoted(row.dest_value) + ": " + std::string(range.error().message()));
    }
    r.dest = DestMatch::range(*range);
  } else {
    return std::unexpected("unknown destination kind " + quoted(dk));
  }

  if (row.port_from.has_value() != row.port_to.has_value()) {
    return std::unexpected(std::string("only one end of the port range is set"));
  }
  if (row.port_from) {
    for (std::int64_t p : {*row.port_from, *row.port_to}) {
      // Tested on the full 64-bit value, since the casts below would turn 65536 into port 0. The
      // order of the two ends is not looked at here.
      if (p < 0 || p > 65535) return std::unexpected("port " + std::to_string(p) + " is out of range");
    }
    r.ports = types::PortRange{static_cast<std::uint16_t>(*row.port_from),
                               static_cast<std::uint16_t>(*row.port_to)};
  }
  if (row.protocol) {
    // Protocol numbers are bytes; anything larger cannot name a protocol.
    if (*row.protocol < 0 || *row.protocol > 255) {
      return std::unexpected("protocol " + std::to_string(*row.protocol) + " is out of range");
    }
    r.protocol = types::Protocol{static_cast<std::uint8_t>(*row.protocol)};
  }
  if (row.expires_ms) r.expires_ms = types::Timestamp{*row.expires_ms};
  return r;
}

// The stored mode number, none when the key is absent. A value that is not
// an integer counts as absent (so the mode takes its default); `why` then
// says what was wrong with it.
std::expected<std::optional<std::int64_t>, Error> stored_mode(sqlite::Connection& conn,
                                                              std::string* why) {
  auto st = conn.prepare(kModeSql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all("mode"); !b) return std::unexpected(std::move(b.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto v = st->get<std::int64_t>(0);
  if (!v) {
    // Only a wrong column type is forgiven. Other errors mean that the database could not be read,
    // and the caller must not mistake that for an absent mode.
    if (v.error().kind != Error::Kind::ColumnType) return std::unexpected(std::move(v.error()));
    if (why) *why = v.error().message;
    return std::optional<std::int64_t>();
  }
  return std::optional(*v);
}

// Wraps a database error for the functions that fail with SaveError; the fields of the other kinds
// stay empty.
template <typename T>
std::unexpected<SaveError> database_failure(T&& error) {
  return std::unexpected(SaveError{SaveError::Kind::Database, std::forward<T>(error), {}, 0});
}

}  // namespace

// Total over all integers: 0 is Ask, 2 is Deny, and 1 as well as unknown numbers such as 7 or -1
// give Allow, which is also what read_rules() uses when no mode is stored.
set::Mode mode_from_stored(std::int64_t value) {
  if (value == 0) return set::Mode::Ask;
  if (value == 2) return set::Mode::Deny;
  return set::Mode::Allow;
}

std::string SaveError::message() const {
  switch (kind) {
    case Kind::Database: return database.message;
    case Kind::Invalid: return "invalid rule: " + std::string(invalid.message());
    case Kind::BuiltIn: return "built-in rules are not stored";
    case Kind::Missing: return "rule " + std::to_string(missing_id) + " does not exist";
  }
  return {};
}

std::expected<RuleStore, Error> RuleStore::open(const std::filesystem::path& path) {
  return open(path, [] { return types::Timestamp::now(); });
}

std::expected<RuleStore, Error> RuleStore::open(const std::filesystem::path& path, Clock clock) {
  // Without the create flag, a missing database file is an error and not a new empty store.
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
  // store at the same time.
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return RuleStore(std::move(*conn), std::move(clock));
}

std::expected<std::int64_t, Error> RuleStore::data_version() {
  // The number moves when another connection commits and has a meaning only when compared with an
  // earlier one from this same connection.
  auto v = conn_.query_int64("PRAGMA data_version");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(0);
}

// Sums up the stored state in a few numbers. A new, edited or deleted rule raises the highest
// updated_ms, a switch change alters the count or sum of the switch stamps, and the mode is held
// as it is.
std::expected<RuleFingerprint, Error> RuleStore::fingerprint(std::vector<UnreadableSetting>* unreadable) {
  RuleFingerprint fp;
  std::string why;
  auto mode = stored_mode(conn_, &why);
  if (!mode) return std::unexpected(std::move(mode.error()));
  fp.mode = *mode;
  if (!why.empty() && unreadable) unreadable->push_back({"mode", std::move(why)});

  auto st = conn_.prepare(kFingerprintSql);
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  std::int64_t high = 0;
  std::int64_t low = 0;
  // In the column order of kFingerprintSql.
  std::int64_t* fields[] = {&fp.rule_rows, &fp.max_updated_ms, &fp.switch_keys, &high, &low};
  for (int i = 0; i < 5; ++i) {
    auto v = st->get<std::int64_t>(i);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = *v;
  }
  // Unsigned arithmetic makes wrap-around well defined, and the addition carries from the lower
  // half into the upper. Two stamps of 6442450944 give high 2 and low 4294967296, which join to
  // 12884901888, their true sum.
  fp.switch_stamps = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) +
                                               static_cast<std::uint64_t>(low));
  return fp;
}

// The time to record for a change: the clock, or one above the highest stored stamp if that is
// later. With 5000 stored, a clock at 4990 gives 5001 and a clock at 6000 gives 6000, so stamps
// rise even when the clock is set back or two changes share a millisecond. Call it inside write(),
// where no other connection can take the same stamp before it is used.
std::expected<std::int64_t, Error> RuleStore::stamp() {
  auto last = conn_.query_int64(kStampSql);
  if (!last) return std::unexpected(std::move(last.error()));
  std::int64_t next = 0;
  // A stamp already at the top of the range is the last one there is.
  if (__builtin_add_overflow(last->value_or(0), 1, &next)) next = last->value_or(0);
  return std::max(clock_().ms, next);
}

// Runs body in one transaction, which is committed if body succeeds and rolled back otherwise.
// body returns a std::expected that fails with Error or SaveError, and the compile-time branches
// turn a failed BEGIN or COMMIT into that same type. Calls must not be nested, as SQLite refuses a
// BEGIN inside a transaction.
template <typename F>
auto RuleStore::write(F&& body) -> decltype(body()) {
  using Result = decltype(body());
  // IMMEDIATE takes the write lock at once, so what body reads, such as the highest stamp or a
  // twin, cannot be changed by another connection before body writes.
  if (auto begin = conn_.execute_batch("BEGIN IMMEDIATE"); !begin) {
    if constexpr (std::is_same_v<typename Result::error_type, SaveError>) {
      return database_failure(std::move(begin.error()));
    } else {
      return std::unexpected(std::move(begin.error()));
    }
  }
  Result result = body();
  if (result) {
    if (auto commit = conn_.execute_batch("COMMIT"); !commit) {
      if constexpr (std::is_same_v<typename Result::error_type, SaveError>) {
        result = database_failure(std::move(commit.error()));
      } else {
        result = std::unexpected(std::move(commit.error()));
      }
    }
  }
  // A failed body leaves the transaction open, and a failed COMMIT can too, for example when the
  // database is busy. SQLite ends the transaction by itself on some errors, hence the test. The
  // first error is the one returned.
  if (conn_.in_transaction()) (void)conn_.execute_batch("ROLLBACK");
  // Set even when no row was altered, so changed() reports true once after removing an id that
  // does not exist.
  if (result) own_write_ = true;
  return result;
}

std::expected<StoredRules, Error> RuleStore::load() {
  auto loaded = read_rules();
  // Makes changed() return true until a load succeeds, even if the database stays as it is.
  load_failed_ = !loaded;
  return loaded;
}

std::expected<StoredRules, Error> RuleStore::read_rules() {
  // The snapshot is taken before the rows are read, so a change that lands
  // in between is reported by the next changed(). It is kept only when the
  // whole load succeeds.
  auto version = data_version();
  if (!version) return std::unexpected(std::move(version.error()));
  StoredRules out;
  auto fp = fingerprint(&out.unreadable);
  if (!fp) return std::unexpected(std::move(fp.error()));

  {
    auto st = conn_.cached(kLoadRulesSql);
    if (!st) return std::unexpected(std::move(st.error()));
    auto rows = (*st)->each_row([&]() -> std::expected<void, Error> {
      sqlite::Statement& s = **st;
      Row row{};
      // A skipped row is reported by its id, so a row whose id cannot be read fails the whole
      // load.
      auto id = s.get<std::int64_t>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      row.id = *id;
      // A column of the wrong type (a table rebuilt without type checks)
      // makes only its own row unreadable.
      std::optional<Error> wrong_type;
      // Stores a good value, notes the first type error and carries on, or returns another kind of
      // error, which ends the load.
      auto take = [&](auto& field, auto value) -> std::expected<void, Error> {
        if (value) {
          field = *value;
        } else if (value.error().kind == Error::Kind::ColumnType) {
          if (!wrong_type) wrong_type = std::move(value.error());
        } else {
          return std::unexpected(std::move(value.error()));
        }
        return {};
      };
      std::string_view* texts[] = {&row.action, &row.app_kind, &row.app_value, &row.dest_kind,
                                   &row.dest_value};
      for (int i = 0; i < 5; ++i) {
        if (auto t = take(*texts[i], s.get<std::string_view>(i + 1)); !t) return t;
      }
      std::optional<std::int64_t>* numbers[] = {&row.port_from, &row.port_to, &row.protocol,
                                                &row.expires_ms};
      for (int i = 0; i < 4; ++i) {
        if (auto n = take(*numbers[i], s.get<std::optional<std::int64_t>>(i + 6)); !n) return n;
      }
      // This has to come before decode(): the column that failed is still empty in row, and an
      // empty port or protocol would read as no limit, giving a wider rule than the stored one.
      if (wrong_type) {
        out.skipped.emplace_back(RuleId::stored(row.id), std::move(wrong_type->message));
        return {};
      }
      auto rule = decode(row);
      if (rule) {
        out.rules.push_back(std::move(*rule));
      } else {
        out.skipped.emplace_back(RuleId::stored(row.id), std::move(rule.error()));
      }
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  {
    auto st = conn_.cached(kLoadSwitchesSql);
    if (!st) return std::unexpected(std::move(st.error()));
    auto rows = (*st)->each_row([&]() -> std::expected<void, Error> {
      auto key = (*st)->get<std::string_view>(0);
      if (!key) return std::unexpected(std::move(key.error()));
      // The prefixes are 11 and 12 characters long, so default_on:web gives web, switched on. LIKE
      // ignores case and takes _ for any character, so the query can also return a key such as
      // Default_on:web, which matches neither test and is dropped.
      if (key->starts_with("default_on:")) {
        out.switches.emplace_back(std::string(key->substr(11)), true);
      } else if (key->starts_with("default_off:")) {
        out.switches.emplace_back(std::string(key->substr(12)), false);
      }
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  out.mode = fp->mode ? mode_from_stored(*fp->mode) : set::Mode::Allow;
  data_version_ = *version;
  fingerprint_ = *fp;
  // The rows just read include this connection's own writes, so none is pending any more.
  own_write_ = false;
  return out;
}

// Stores a rule so that it does not end up beside a live twin, a rule with the same condition. Id
// 0 stands for a new rule. The returned id is the one that holds the rule afterwards, which for a
// new rule may be that of an older one.
std::expected<types::RuleId, SaveError> RuleStore::save(const types::Rule& rule) {
  const Rule normal = rule.normalized();
  if (const auto error = normal.check()) {
    return std::unexpected(SaveError{SaveError::Kind::Invalid, {}, *error, 0});
  }
  if (normal.id.is_builtin()) return std::unexpected(SaveError{SaveError::Kind::BuiltIn, {}, {}, 0});
  const std::int64_t own = normal.id.id;
  const Encoded e = encode(normal);
  return write([&]() -> std::expected<types::RuleId, SaveError> {
    auto s = stamp();
    if (!s) return database_failure(std::move(s.error()));
    std::optional<std::int64_t> twin;
    {
      auto st = conn_.prepare(kTwinSql);
      if (!st) return database_failure(std::move(st.error()));
      if (auto b = st->bind_all(own, e.app_kind, e.app_value, e.dest_kind, e.dest_value,
                                e.port_from, e.port_to, e.protocol);
          !b) {
        return database_failure(std::move(b.error()));
      }
      auto row = st->step();
      if (!row) return database_failure(std::move(row.error()));
      if (*row) {
        auto id = st->get<std::int64_t>(0);
        if (!id) return database_failure(std::move(id.error()));
        twin = *id;
      }
    }
    // If rule 3 has the same condition, saving rule 7 deletes 3 and updates 7, while saving a new
    // rule overwrites 3 with the new action and expiry and returns 3. Without a twin, a new rule
    // is inserted and a known one updated in place.
    std::int64_t target = own;
    if (twin && own != 0) {
      auto st = conn_.prepare(kSoftDeleteSql);
      if (!st) return database_failure(std::move(st.error()));
      if (auto r = sqlite::bind_and_run(*st, *twin, *s); !r) {
        return database_failure(std::move(r.error()));
      }
    } else if (twin) {
      target = *twin;
    } else if (own == 0) {
      auto st = conn_.prepare(kInsertSql);
      if (!st) return database_failure(std::move(st.error()));
      // created_ms gets the plain clock time, while updated_ms gets the stamp, which may be ahead
      // of the clock.
      if (auto r = sqlite::bind_and_run(*st, e.action, e.app_kind, e.app_value, e.dest_kind, e.dest_value,
                                e.port_from, e.port_to, e.protocol, e.expires_ms, clock_().ms, *s);
          !r) {
        return database_failure(std::move(r.error()));
      }
      return RuleId::stored(sqlite3_last_insert_rowid(conn_.handle()));
    }
    auto st = conn_.prepare(kUpdateSql);
    if (!st) return database_failure(std::move(st.error()));
    if (auto r = sqlite::bind_and_run(*st, target, e.action, e.app_kind, e.app_value, e.dest_kind, e.dest_value,
                              e.port_from, e.port_to, e.protocol, e.expires_ms, *s);
        !r) {
      return database_failure(std::move(r.error()));
    }
    // SQLite counts matched rows even if their values stay equal, so zero means that no live rule
    // has this id. The error makes write() roll back, which also brings back a twin deleted above.
    if (sqlite3_changes(conn_.handle()) == 0) {
      return std::unexpected(SaveError{SaveError::Kind::Missing, {}, {}, target});
    }
    return RuleId::stored(target);
  });
}

// An unknown or already deleted id changes nothing and still counts as success.
std::expected<void, Error> RuleStore::remove(std::int64_t id) {
  return write([&]() -> std::expected<void, Error> {
    auto s = stamp();
    if (!s) return std::unexpected(std::move(s.error()));
    auto st = conn_.prepare(kSoftDeleteSql);
    if (!st) return std::unexpected(std::move(st.error()));
    return sqlite::bind_and_run(*st, id, *s);
  });
}

// now decides which rules have expired, while the recorded time comes from stamp(); the rules
// deleted by one call share it.
std::expected<void, Error> RuleStore::delete_expired(types::Timestamp now) {
  return write([&]() -> std::expected<void, Error> {
    auto s = stamp();
    if (!s) return std::unexpected(std::move(s.error()));
    auto st = conn_.prepare(kDeleteExpiredSql);
    if (!st) return std::unexpected(std::move(st.error()));
    return sqlite::bind_and_run(*st, now.ms, *s);
  });
}

// Needs no stamp, since the fingerprint holds the mode's number itself.
std::expected<void, Error> RuleStore::set_mode(set::Mode mode) {
  return write([&]() -> std::expected<void, Error> {
    auto st = conn_.prepare(kUpsertMetaSql);
    if (!st) return std::unexpected(std::move(st.error()));
    // The enum's numbers are what is stored, so they must stay in step with mode_from_stored() and
    // with existing databases.
    return sqlite::bind_and_run(*st, "mode", static_cast<std::int64_t>(mode));
  });
}

// Keeps an absent mode apart from a saved Allow, which load() does not. A value that is not an
// integer also counts as absent, and the reason is dropped.
std::expected<std::optional<set::Mode>, Error> RuleStore::saved_mode() {
  auto stored = stored_mode(conn_, nullptr);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<set::Mode>{};
  return std::optional(mode_from_stored(**stored));
}

// A group has one key at most: switching web on deletes default_off:web and writes default_on:web.
// Both happen in one transaction, so other connections do not see the group with two keys or with
// none in between.
std::expected<void, Error> RuleStore::set_default(std::string_view group, bool on) {
  const std::string key = std::string(on ? "default_on:" : "default_off:") + std::string(group);
  const std::string other = std::string(on ? "default_off:" : "default_on:") + std::string(group);
  return write([&]() -> std::expected<void, Error> {
    // Taken before the delete, so that it is above the stamp of the key about to go. If that key
    // held the highest stamp, 5000, a later reading could give 5000 again; count and sum would
    // then be the same and other connections would not notice the switch.
    auto s = stamp();
    if (!s) return std::unexpected(std::move(s.error()));
    auto del = conn_.prepare("DELETE FROM meta WHERE key = ?1");
    if (!del) return std::unexpected(std::move(del.error()));
    if (auto r = sqlite::bind_and_run(*del, other); !r) return r;
    auto st = conn_.prepare(kUpsertMetaSql);
    if (!st) return std::unexpected(std::move(st.error()));
    return sqlite::bind_and_run(*st, key, *s);
  });
}

// A change is reported once, because the new version and fingerprint are taken over here; the
// caller should load() on true. Only a failed load keeps the answer true.
std::expected<bool, Error> RuleStore::changed() {
  if (load_failed_) return true;
  auto version = data_version();
  if (!version) return std::unexpected(std::move(version.error()));
  // The same version and no write of our own mean that nothing was committed, which spares the
  // fingerprint queries.
  if (*version == data_version_ && !own_write_ && fingerprint_) return false;
  // The old version, fingerprint and flag stay until the new fingerprint is
  // read, so a failure here leaves the change pending for the next call.
  auto fp = fingerprint();
  if (!fp) return std::unexpected(std::move(fp.error()));
  // Another connection's commit may have left rules, switches and mode alone, so a moved version
  // counts only if the fingerprint differs too.
  const bool result = own_write_ || !fingerprint_ || *fp != *fingerprint_;
  data_version_ = *version;
  fingerprint_ = *fp;
  own_write_ = false;
  return result;
}

}  // namespace sorvanel_core::rules::store
