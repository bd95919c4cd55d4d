// The error every database operation of the core returns.
#pragma once

#include <cstdint>
#include <string>

namespace sorvanel_core::sqlite {

struct Error {
  enum class Kind : std::uint8_t {
    // SQLite itself failed: `code` and `extended_code` say how.
    Sqlite,
    // A column holds another storage class than the one read.
    ColumnType,
    // An integer column does not fit the type it is read into.
    OutOfRange,
    // A statement was given more or fewer values than it has parameters.
    ParameterCount,
    // The path cannot be handed to SQLite (it holds a NUL byte).
    InvalidPath,
  };

  Kind kind = Kind::Sqlite;
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_SCHEMA, ...); for the
  // other kinds the code that fits best (SQLITE_MISMATCH, SQLITE_RANGE, ...).
  int code = 0;
  // The extended result code; equal to `code` where there is none.
  int extended_code = 0;
  // The sentence shown to the user.
  std::string message;

  // From an SQLite result code (primary or extended) and a message.
  static Error from_code(int result_code, std::string message);
  static Error of_kind(Kind kind, int result_code, std::string message);

  bool is_busy() const;
  const std::string& text() const { return message; }

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sorvanel_core::sqlite
