// A thin layer over SQLite's C API: one connection, its prepared statements
// and a small least-recently-used cache of them keyed by SQL text.
//
// A Connection and everything taken from it belong to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sqlite/error.h"

namespace sorvanel_core::sqlite {

// Every connection waits this long for a lock held by another connection.
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::size_t kDefaultCacheCapacity = 16;

// Text that stays in place for as long as any statement may hold it bound
// (a literal): bound as it is, where other text is copied by SQLite first.
struct StaticText {
  std::string_view text;
};

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One prepared statement; finalized when dropped.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* handle() const { return stmt_; }
  int parameter_count() const;
  int column_count() const;

  // Binding, parameters counted from 1. An integer that does not fit a
  // signed 64-bit value is refused rather than wrapped.
  template <std::integral T>
  std::expected<void, Error> bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (!std::in_range<std::int64_t>(value))
        return std::unexpected(out_of_range_parameter(index));
    }
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  std::expected<void, Error> bind(int index, double value);
  std::expected<void, Error> bind(int index, std::string_view text);
  std::expected<void, Error> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, Error> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  // Warning: the text must outlive the binding (until it is replaced, the
  // bindings are cleared or the statement is finalized).
  std::expected<void, Error> bind(int index, StaticText text);
  // An empty span binds an empty blob, not NULL.
  std::expected<void, Error> bind(int index, std::span<const std::uint8_t> blob);
  std::expected<void, Error> bind(int index, const std::vector<std::uint8_t>& blob) {
    return bind(index, std::span<const std::uint8_t>(blob));
  }
  std::expected<void, Error> bind(int index, std::nullptr_t);
  std::expected<void, Error> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  template <typename T>
  std::expected<void, Error> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds ?1, ?2, ... in order; fails when the count differs from the
  // statement's parameter count.
  template <typename... Args>
  std::expected<void, Error> bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) {
      return std::unexpected(wrong_parameter_count(static_cast<int>(sizeof...(Args))));
    }
    std::expected<void, Error> result;
    int index = 0;
    // Binds in order and stops at the first that fails.
    (void)((result = bind(++index, args)) && ...);
    return result;
  }

  // One step: true when a row is ready, false when the statement is done.
  std::expected<bool, Error> step();
  // Steps to the end, ignoring any rows.
  std::expected<void, Error> run();
  // Steps through every row, calling on_row() (which returns
  // std::expected<void, Error>) for each; its first error ends the loop.
  template <typename F>
  std::expected<void, Error> each_row(F&& on_row) {
    while (true) {
      auto more = step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto r = on_row(); !r) return r;
    }
  }
  // Back to the start, bindings kept.
  void reset();
  void clear_bindings();

  bool is_null(int column) const;
  // The value of a column of the current row, checked against its storage
  // class: integers (and bool) from INTEGER only, with a range check; double
  // from INTEGER or REAL; text from TEXT; bytes from BLOB; std::optional of
  // any of these gives none for NULL. The string_view and span forms borrow
  // the statement's memory until the next step or reset.
  template <typename T>
  std::expected<T, Error> get(int column) const {
    if constexpr (detail::is_optional<T>::value) {
      if (is_null(column)) return T{};
      auto v = get<typename T::value_type>(column);
      if (!v) return std::unexpected(std::move(v.error()));
      return T{std::move(*v)};
    } else if constexpr (std::same_as<T, bool>) {
      auto v = get_int64(column);
      if (!v) return std::unexpected(std::move(v.error()));
      return *v != 0;
    } else if constexpr (std::integral<T>) {
      auto v = get_int64(column);
      if (!v) return std::unexpected(std::move(v.error()));
      if (!std::in_range<T>(*v)) return std::unexpected(out_of_range_column(column, *v));
      return static_cast<T>(*v);
    } else if constexpr (std::same_as<T, double>) {
      return get_double(column);
    } else if constexpr (std::same_as<T, std::string_view>) {
      return get_text(column);
    } else if constexpr (std::same_as<T, std::string>) {
      auto v = get_text(column);
      if (!v) return std::unexpected(std::move(v.error()));
      return std::string(*v);
    } else if constexpr (std::same_as<T, std::span<const std::uint8_t>>) {
      return get_blob(column);
    } else {
      static_assert(std::same_as<T, std::vector<std::uint8_t>>, "no such column type");
      auto v = get_blob(column);
      if (!v) return std::unexpected(std::move(v.error()));
      return std::vector<std::uint8_t>(v->begin(), v->end());
    }
  }

  // Columns 0, 1, ... of the current row at once, each read as get<T>
  // reads it; the first column that fails is the error.
  template <typename... T>
  std::expected<std::tuple<T...>, Error> row() const {
    return row_of<T...>(std::index_sequence_for<T...>{});
  }

 private:
  template <typename... T, std::size_t... I>
  std::expected<std::tuple<T...>, Error> row_of(std::index_sequence<I...>) const {
    std::optional<Error> failed;
    auto take = [&]<typename U>(int column) -> U {
      if (failed) return U{};
      auto v = get<U>(column);
      if (!v) {
        failed = std::move(v.error());
        return U{};
      }
      return std::move(*v);
    };
    // Braced initialisation reads the columns in order.
    std::tuple<T...> values{take.template operator()<T>(static_cast<int>(I))...};
    if (failed) return std::unexpected(std::move(*failed));
    return values;
  }

  std::expected<void, Error> bind_int64(int index, std::int64_t value);
  std::expected<std::int64_t, Error> get_int64(int column) const;
  std::expected<double, Error> get_double(int column) const;
  std::expected<std::string_view, Error> get_text(int column) const;
  std::expected<std::span<const std::uint8_t>, Error> get_blob(int column) const;
  Error last_error(int rc) const;
  Error wrong_parameter_count(int given) const;
  Error out_of_range_parameter(int index) const;
  Error out_of_range_column(int column, std::int64_t value) const;

  sqlite3_stmt* stmt_ = nullptr;
};

// Prepared statements by SQL text, the least recently used dropped first
// once more than `capacity` are kept. A statement is taken out while in use
// and given back afterwards, so two uses of one SQL text at the same time
// each get a statement of their own. Taking and giving back move one list
// node and allocate nothing.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    Statement stmt;
  };
  // One entry, out of the cache while it is lent.
  using Lent = std::list<Entry>;

  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<Lent> take(std::string_view sql);
  void give(Lent entry);
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  void clear() { entries_.clear(); }

 private:
  std::size_t capacity_;
  // Most recently used first.
  std::list<Entry> entries_;
};

// A statement lent by the cache: reset, its bindings cleared and given back
// when dropped. It must not outlive its connection.
class CachedStatement {
 public:
  CachedStatement(StatementCache* cache, StatementCache::Lent entry)
      : cache_(cache), entry_(std::move(entry)) {}
  CachedStatement(CachedStatement&& other) noexcept
      : cache_(std::exchange(other.cache_, nullptr)), entry_(std::move(other.entry_)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement* operator->() { return &entry_.front().stmt; }
  Statement& operator*() { return entry_.front().stmt; }

 private:
  StatementCache* cache_;
  StatementCache::Lent entry_;
};

class Connection {
 public:
  // Opens the file with SQLite's open flags (SQLITE_OPEN_*), turns on
  // extended result codes and sets the busy time-out. With
  // SQLITE_OPEN_CREATE a missing file is first created readable by its
  // owner only; SQLite gives its journal and WAL files the same mode.
  static std::expected<Connection, Error> open(const std::filesystem::path& path, int flags,
                                               std::size_t cache_capacity = kDefaultCacheCapacity);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() = default;

  sqlite3* handle() const { return db_.get(); }

  // Runs one or more statements that take no parameters.
  std::expected<void, Error> execute_batch(std::string_view sql);
  // A statement of its own, not cached.
  std::expected<Statement, Error> prepare(std::string_view sql);
  // A statement from the cache, prepared on first use.
  std::expected<CachedStatement, Error> cached(std::string_view sql);
  // The single integer the first row of a parameterless statement holds
  // (a pragma, a count); a statement without rows gives none.
  std::expected<std::optional<std::int64_t>, Error> query_int64(std::string_view sql);

  // True between BEGIN and COMMIT or ROLLBACK.
  bool in_transaction() const;
  // Lets go of the connection's mapping of its file when it reads the file
  // through one (PRAGMA mmap_size): the pages it mapped stop counting to the
  // process's memory, though the system still caches them, and the next
  // read maps the file again with the same bound. Between transactions;
  // inside one, or while a statement holds a mapped page, the mapping stays.
  std::expected<void, Error> release_mapping();
  // The error SQLite last recorded on this connection, for result code rc.
  Error last_error(int rc) const;
  StatementCache& cache() { return *cache_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  Connection(sqlite3* db, std::size_t cache_capacity);

  std::unique_ptr<sqlite3, Close> db_;
  // Declared after db_ so that its statements are finalized first.
  std::unique_ptr<StatementCache> cache_;
};

// Binds the values to ?1, ?2, ... and runs the statement to its end.
template <typename... Args>
std::expected<void, Error> bind_and_run(Statement& stmt, const Args&... args) {
  if constexpr (sizeof...(Args) > 0) {
    if (auto r = stmt.bind_all(args...); !r) return r;
  }
  return stmt.run();
}

// Runs a cached statement to its end with the given parameters.
template <typename... Args>
std::expected<void, Error> run_cached(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return bind_and_run(**stmt, args...);
}

// Runs body() inside a transaction begun with `begin` ("BEGIN IMMEDIATE",
// "BEGIN DEFERRED") and commits it. When the body or the commit fails and
// the connection is still inside the transaction, rolls back (ignoring the
// rollback's own error) and returns the first error. A failing begin is
// returned as it is.
template <typename F>
std::expected<void, Error> run_in_transaction(Connection& conn, std::string_view begin, F&& body) {
  if (auto r = conn.execute_batch(begin); !r) return r;
  std::expected<void, Error> result = body();
  if (result) result = conn.execute_batch("COMMIT");
  if (!result && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return result;
}

}  // namespace sorvanel_core::sqlite
