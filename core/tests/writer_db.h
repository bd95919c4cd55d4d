// A database with the schema in a private temporary folder, and a
// read-write connection standing in for the agent's store writer, for tests
// that fill the tables by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/sqlite/connection.h"
#include "core/store/db.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_core::testing {

class WriterDb {
 public:
  // Creates the file and its schema; call from SetUp under ASSERT_NO_FATAL_FAILURE.
  void create() {
    auto store = store::db::Store::open(path_);
    ASSERT_TRUE(store) << store.error().message;
    conn_.emplace(std::move(store->conn));
  }

  const std::filesystem::path& path() const { return path_; }
  sqlite::Connection& conn() { return *conn_; }

  // Runs one statement with ?1, ?2, ... bound to args.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... args) {
    auto stmt = conn_->prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error().message;
    ASSERT_TRUE(stmt->bind_all(args...)) << sql;
    auto done = stmt->run();
    ASSERT_TRUE(done) << done.error().message;
  }

  // The integer in the first row of a query with one parameter; -1 when none.
  template <typename T>
  std::int64_t id_of(std::string_view sql, const T& value) {
    auto stmt = conn_->prepare(sql);
    EXPECT_TRUE(stmt && stmt->bind_all(value) && stmt->step().value_or(false)) << sql;
    return stmt ? stmt->get<std::int64_t>(0).value_or(-1) : -1;
  }

  // The id of a hosts row, created on first use with its registrable domain.
  std::int64_t host(std::string_view name, std::optional<std::string_view> domain) {
    exec("INSERT INTO hosts (name, domain) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING", name,
         domain);
    return id_of("SELECT id FROM hosts WHERE name = ?1", name);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "sorvanel.db";
  std::optional<sqlite::Connection> conn_;
};

}  // namespace sorvanel_core::testing
