// The database schema and its migration, keyed on PRAGMA user_version.
#pragma once

#include <expected>

#include "core/sqlite/connection.h"

namespace sorvanel_core::store::db {

// The newest schema version this build knows.
inline constexpr int kSchemaVersion = 1;

// Brings the schema to the newest version, each migration in a transaction
// of its own begun with "BEGIN IMMEDIATE". A file of a newer version fails
// with SQLITE_SCHEMA and is not touched; a migration that fails part-way is
// rolled back and leaves the version it started from. Then adds, in a
// transaction of its own, the per-minute traffic roll-up when the file lacks
// it (a file of an earlier build), filled from the traffic rows; the version
// does not change for it.
std::expected<void, sqlite::Error> migrate(sqlite::Connection& conn);

}  // namespace sorvanel_core::store::db
