// The user's firewall rules and the rule switches in the shared database:
// the rows of `rules` and the keys "mode", "default_on:<name>" and
// "default_off:<name>" of `meta`. Every process works on its own
// connection; readers learn about changes by polling changed() and then
// read everything again with load().
//
// A RuleStore belongs to one thread at a time (its connection has no mutex).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rules/builtin.h"
#include "core/rules/mode.h"
#include "core/rules/set.h"
#include "core/rules/types.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::rules::store {

using sqlite::Error;

// A key of `meta` whose value could not be read, and why; it took its
// default.
struct UnreadableSetting {
  std::string key;
  std::string why;

  friend bool operator==(const UnreadableSetting&, const UnreadableSetting&) = default;
};

// What load() read: the live rules that could be read (in id order), the
// group switches (in key order), the live rows that could not be read, the
// mode (Allow when none is stored or the stored one cannot be read) and the
// settings that could not be read.
struct StoredRules : set::LoadedRules {
  std::vector<std::pair<types::RuleId, std::string>> skipped;
  std::vector<UnreadableSetting> unreadable;
};

// Why save() refused or failed.
struct SaveError {
  enum class Kind : std::uint8_t { Database, Invalid, BuiltIn, Missing };
  Kind kind;
  Error database;               // Database
  types::RuleError invalid{};   // Invalid
  std::int64_t missing_id = 0;  // Missing

  std::string message() const;
};

// A cheap summary of the rule data: the stored mode, the number of rule
// rows (deleted ones included) and their highest stamp, the number of
// switch keys and the sum of their stamps (modulo 2^64). Values that are
// not integers count as absent.
struct RuleFingerprint {
  std::optional<std::int64_t> mode;
  std::int64_t rule_rows = 0;
  std::int64_t max_updated_ms = 0;
  std::int64_t switch_keys = 0;
  std::int64_t switch_stamps = 0;

  friend bool operator==(const RuleFingerprint&, const RuleFingerprint&) = default;
};

class RuleStore {
 public:
  using Clock = std::function<types::Timestamp()>;

  // Opens the existing database read-write (never creating it).
  static std::expected<RuleStore, Error> open(const std::filesystem::path& path);
  // The same with another clock for the change stamps and creation times.
  static std::expected<RuleStore, Error> open(const std::filesystem::path& path, Clock clock);

  std::expected<StoredRules, Error> load();
  // Stores a rule: a new one when its id is Stored(0), else an edit of that
  // row. A live row about the same programs, destinations, ports and
  // protocol is replaced rather than repeated. Returns the row's id.
  std::expected<types::RuleId, SaveError> save(const types::Rule& rule);
  // Soft-deletes a rule; an unknown or deleted id is no error.
  std::expected<void, Error> remove(std::int64_t id);
  // Soft-deletes every live rule whose expiry is at or before `now`.
  std::expected<void, Error> delete_expired(types::Timestamp now);
  // True when the rule data may differ from what the last load() or
  // changed() saw. Until a fingerprint has been read successfully a change
  // stays pending, so a failed read is retried by the next call; so does a
  // change whose load() failed, until a load succeeds.
  std::expected<bool, Error> changed();
  std::expected<void, Error> set_mode(set::Mode mode);
  std::expected<std::optional<set::Mode>, Error> saved_mode();
  std::expected<void, Error> set_default(std::string_view group, bool on);

  sqlite::Connection& connection() { return conn_; }

 private:
  RuleStore(sqlite::Connection conn, Clock clock) : conn_(std::move(conn)), clock_(std::move(clock)) {}

  std::expected<StoredRules, Error> read_rules();
  // Settings that could not be read are added to `unreadable` when given.
  std::expected<RuleFingerprint, Error> fingerprint(std::vector<UnreadableSetting>* unreadable = nullptr);
  std::expected<std::int64_t, Error> data_version();
  std::expected<std::int64_t, Error> stamp();
  // Runs body() in a BEGIN IMMEDIATE transaction; sets the own-write flag
  // when it commits.
  template <typename F>
  auto write(F&& body) -> decltype(body());

  sqlite::Connection conn_;
  Clock clock_;
  std::int64_t data_version_ = 0;
  std::optional<RuleFingerprint> fingerprint_;
  bool own_write_ = false;
  // A load failed after the last successful one: what was loaded is stale.
  bool load_failed_ = false;
};

// Stored mode numbers: 0 Ask, 2 Deny, anything else Allow.
set::Mode mode_from_stored(std::int64_t value);

}  // namespace sorvanel_core::rules::store
