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
    // A file of the database was deleted or replaced while it was open:
    // what is written reaches no file that other processes read.
    FileLost,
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
  // Whether the connection's files are gone or no longer the ones under
  // their names (FileLost, an I/O error, a database moved under a reader):
  // a connection opened anew may still write.
  bool is_file_lost() const;
  const std::string& text() const { return message; }

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sorvanel_core::sqlite
