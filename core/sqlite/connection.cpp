/*
 * Turns SQLite's result codes into Error values, so that a caller sees either a value or an Error
 * with the connection's message. Connection::open makes the handle, prepare compiles a statement
 * on it, and cached lends one out of the cache, whose guard puts it back when dropped. A statement
 * is bound, stepped and read column by column, and must be reset before it is bound again. SQLite
 * keeps a single last error per connection, so its message is copied before another call can
 * replace it.
 */
#include "core/sqlite/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sorvanel_core::sqlite {

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
// 0xff = 5, which is SQLITE_BUSY.
Error Error::from_code(int result_code, std::string message) {
  return Error{.kind = Kind::Sqlite,
               .code = result_code & 0xff,
               .extended_code = result_code,
               .message = std::move(message)};
}

Error Error::of_kind(Kind kind, int result_code, std::string message) {
  Error e = from_code(result_code, std::move(message));
  e.kind = kind;
  return e;
}

// The primary code is compared, so extended forms of SQLITE_BUSY count as well.
bool Error::is_busy() const { return kind == Kind::Sqlite && code == SQLITE_BUSY; }

bool Error::is_file_lost() const {
  if (kind == Kind::FileLost) return true;
  // Every I/O error counts, but only one form of read-only does. SQLITE_READONLY_DBMOVED is 1032,
  // whose primary code 8 also stands for a database that merely refuses writes, so the extended
  // code has to be compared.
  return kind == Kind::Sqlite && (code == SQLITE_IOERR || extended_code == SQLITE_READONLY_DBMOVED);
}

namespace {

// Worded to follow "holds", as in "column 0 (value) holds text, not an integer".
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

}  // namespace

// ---------------------------------------------------------------- Statement

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a move onto itself would finalize the statement and then keep the dangling
  // pointer.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLite gives the largest parameter index, not the number of placeholders: a statement with only
// ?3 counts 3.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Must directly follow the failing call, since the message belongs to the connection and not to
// this statement.
Error Statement::last_error(int rc) const {
  return Error::from_code(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Error Statement::wrong_parameter_count(int given) const {
  return Error::of_kind(Error::Kind::ParameterCount, SQLITE_RANGE,
                        "the statement takes " + std::to_string(parameter_count()) +
                            " parameters, " + std::to_string(given) + " were given");
}

Error Statement::out_of_range_parameter(int index) const {
  return Error::of_kind(
      Error::Kind::OutOfRange, SQLITE_RANGE,
      "parameter " + std::to_string(index) + " does not fit a signed 64-bit integer");
}

Error Statement::out_of_range_column(int column, std::int64_t value) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error::of_kind(Error::Kind::OutOfRange, SQLITE_RANGE,
                        "column " + std::to_string(column) + " (" + (name ? name : "?") +
                            ") holds " + std::to_string(value) + ", out of range");
}

// SQLite accepts a binding only before the first step or after a reset; in between it answers
// SQLITE_MISUSE, which comes back as the error here.
std::expected<void, Error> Statement::bind_int64(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<void, Error> Statement::bind(int index, double value) {
  if (const int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay text.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's buffer may go at
  // once. The size is passed, so the view needs no terminating NUL.
  if (const int rc =
          sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<void, Error> Statement::bind(int index, StaticText text) {
  const char* data = text.text.data() ? text.text.data() : "";
  // SQLITE_STATIC stores the bare pointer without a copy.
  if (const int rc = sqlite3_bind_text64(stmt_, index, data, text.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // An empty span may have a null pointer, which sqlite3_bind_blob64 would bind as NULL; a
  // zeroblob of length 0 stays a blob.
  const int rc =
      blob.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                   : sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::nullptr_t) {
  if (const int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

// Going on to SQLITE_DONE matters even when rows are unwanted: a statement left at a row stays
// active and keeps its read transaction open.
std::expected<void, Error> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

// The code sqlite3_reset returns repeats the failure of the last step, which step() has already
// reported, so it is dropped.
void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

namespace {

Error column_type_error(sqlite3_stmt* stmt, int column, const char* wanted) {
  const char* name = sqlite3_column_name(stmt, column);
  return Error::of_kind(Error::Kind::ColumnType, SQLITE_MISMATCH,
                        "column " + std::to_string(column) + " (" + (name ? name : "?") +
                            ") holds " + storage_class_name(sqlite3_column_type(stmt, column)) +
                            ", not " + wanted);
}

}  // namespace

std::expected<std::int64_t, Error> Statement::get_int64(int column) const {
  // The storage class is checked first because SQLite would convert silently: the text "12" would
  // read as 12 and "abc" as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(stmt_, column, "an integer"));
  }
  return sqlite3_column_int64(stmt_, column);
}

std::expected<double, Error> Statement::get_double(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // An integer is let through and widened, so 3 reads as 3.0; beyond 2^53 the result may be
  // rounded.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(stmt_, column, "a real number"));
  }
  return sqlite3_column_double(stmt_, column);
}

std::expected<std::string_view, Error> Statement::get_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(stmt_, column, "text"));
  }
  // The text is fetched before its size, because fetching may convert it to UTF-8 and so change
  // the byte count.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::string_view(data ? data : "", data ? size : 0);
}

std::expected<std::span<const std::uint8_t>, Error> Statement::get_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) {
    return std::unexpected(column_type_error(stmt_, column, "a blob"));
  }
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite returns a null pointer for a blob of length zero.
  if (!data) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(data, size);
}

// ----------------------------------------------------------- StatementCache

std::optional<StatementCache::Lent> StatementCache::take(std::string_view sql) {
  // The SQL must match byte for byte; a text that differs only in spacing is another entry. The
  // scan starts at the most recently used entry.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->sql == sql) {
      Lent out;
      // The node itself moves, so the entry does not count towards the capacity while it is lent.
      out.splice(out.begin(), entries_, it);
      return out;
    }
  }
  return std::nullopt;
}

void StatementCache::give(Lent entry) {
  // With capacity 0 nothing is kept: the entry is destroyed on return, which finalizes its
  // statement.
  if (capacity_ == 0) return;
  // The returned entry goes to the front and any surplus leaves at the back: with capacity 2 and
  // A, B kept, giving C leaves C, A and finalizes B. Two entries may hold the same SQL if both
  // were in use at once.
  entries_.splice(entries_.begin(), entry);
  while (entries_.size() > capacity_) entries_.pop_back();
}

CachedStatement::~CachedStatement() {
  // Nothing to give back after a move, which nulls cache_, or when the statement itself was moved
  // out of the entry.
  if (!cache_ || entry_.empty() || !entry_.front().stmt.handle()) return;
  // Reset comes before the return, as a half-read statement resting in the cache would hold its
  // read transaction open.
  entry_.front().stmt.reset();
  // A reset keeps bindings, so they are cleared separately: the next borrower starts with NULLs,
  // and no StaticText pointer stays behind.
  entry_.front().stmt.clear_bindings();
  cache_->give(std::move(entry_));
}

// --------------------------------------------------------------- Connection

void Connection::Close::operator()(sqlite3* db) const noexcept {
  // close_v2 waits for statements still alive elsewhere instead of failing.
  sqlite3_close_v2(db);
}

// The cache lives on the heap so that its address survives a move of the Connection; lent
// statements point to it.
Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : db_(db), cache_(std::make_unique<StatementCache>(cache_capacity)) {}

namespace {

// An empty path means a temporary database and ":memory:" one without a file. Names starting with
// "file:" may be URIs, so they are left to SQLite.
bool names_a_plain_file(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// Creates a missing database file with mode 0600, so that neither the file
// nor the WAL and shared-memory files SQLite derives from it are readable
// by other users. An existing file is left as it is.
//
// The file is made under a name of its own, closed, and only then linked
// under the database's name: a descriptor closed after the name appeared
// could drop the locks another thread's connection had just taken on the
// new file, and another process would then remove its write-ahead log.
void create_private_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  // The temporary name lies in the same directory because a hard link cannot cross file systems.
  std::string made = path + ".XXXXXX";
  const int fd = ::mkostemp(made.data(), O_CLOEXEC);
  // No failure is reported from here; the sqlite3_open_v2 that follows makes its own attempt and
  // gives the error.
  if (fd < 0) return;
  ::close(fd);
  // EEXIST means that someone else created the database in the meantime; link leaves that file
  // untouched, and it is the one used.
  const bool linked = ::link(made.c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(made.c_str());
  if (linked) return;
  // A file system without hard links: made in place.
  const int in_place = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (in_place >= 0) ::close(in_place);
}

}  // namespace

std::expected<Connection, Error> Connection::open(const std::filesystem::path& path, int flags,
                                                  std::size_t cache_capacity) {
  const std::string& text = path.native();
  // c_str() would end at the NUL, so SQLite would open a file with a shorter name than the one
  // asked for.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(Error::of_kind(Error::Kind::InvalidPath, SQLITE_CANTOPEN,
                                          "the database path contains a NUL byte"));
  }
  // Done before SQLite opens the path, which would otherwise create the file with its own, wider
  // default mode.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && names_a_plain_file(text)) create_private_file(text);

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message and has to be closed.
    // It is null when SQLite could not allocate one, and then the general text for the code is
    // used.
    Error e = Error::from_code(rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(e));
  }
  // is_file_lost depends on this: without it, SQLITE_READONLY_DBMOVED would arrive as plain
  // SQLITE_READONLY.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return Connection(raw, cache_capacity);
}

Error Connection::last_error(int rc) const {
  return Error::from_code(rc, sqlite3_errmsg(db_.get()));
}

std::expected<void, Error> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec wants a NUL-terminated text.
  const std::string text(sql);
  // Statements run in order up to the first failure. Outside a transaction the earlier ones stay
  // in effect; rows are discarded.
  if (const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(last_error(rc));
  }
  return {};
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no NUL. Only the first statement in the text is
  // compiled.
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(rc));
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (!stmt) {
    return std::unexpected(Error::from_code(SQLITE_MISUSE, "the statement is empty"));
  }
  return Statement(stmt);
}

// On a miss the new entry is built outside the cache and enters it only when the CachedStatement
// is dropped. A text that fails to compile is never kept.
std::expected<CachedStatement, Error> Connection::cached(std::string_view sql) {
  if (auto lent = cache_->take(sql)) return CachedStatement(cache_.get(), std::move(*lent));
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  StatementCache::Lent entry;
  entry.push_back({std::string(sql), std::move(*stmt)});
  return CachedStatement(cache_.get(), std::move(entry));
}

// A first row holding NULL is a ColumnType error, not none. The statement is finalized on return,
// so it leaves no read open.
std::expected<std::optional<std::int64_t>, Error> Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto value = stmt->get<std::int64_t>(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

// Autocommit also comes back on when SQLite rolls back by itself after certain errors, which is
// how run_in_transaction knows whether a ROLLBACK is still due.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::expected<void, Error> Connection::release_mapping() {
  if (in_transaction()) return {};
  auto bound = query_int64("PRAGMA mmap_size");
  if (!bound) return std::unexpected(std::move(bound.error()));
  // No row, or a bound of 0, means that no mapping is in use and there is nothing to release.
  const std::int64_t limit = bound->value_or(0);
  if (limit <= 0) return {};
  // A changed bound has the file unmapped and mapped again within the new
  // one: none, then the old one again, mapped as it is next read.
  if (auto r = execute_batch("PRAGMA mmap_size = 0"); !r) return r;
  return execute_batch("PRAGMA mmap_size = " + std::to_string(limit));
}

}  // namespace sorvanel_core::sqlite
