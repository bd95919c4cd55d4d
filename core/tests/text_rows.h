// The rows of a prepared statement as text, for comparing database contents
// in tests.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/connection.h"

namespace sorvanel_core::testing {

// Steps the statement to its end: each row's columns as text joined by "|",
// NULL written as `null_text`. A failing step fails the test.
inline std::vector<std::string> text_rows(sqlite::Statement& stmt,
                                          std::string_view null_text = "NULL") {
  std::vector<std::string> out;
  auto done = stmt.each_row([&]() -> std::expected<void, sqlite::Error> {
    std::string line;
    for (int c = 0; c < stmt.column_count(); ++c) {
      if (c) line += '|';
      const unsigned char* text = sqlite3_column_text(stmt.handle(), c);
      if (text) {
        line += reinterpret_cast<const char*>(text);
      } else {
        line += null_text;
      }
    }
    out.push_back(std::move(line));
    return {};
  });
  EXPECT_TRUE(done) << done.error().message;
  return out;
}

}  // namespace sorvanel_core::testing
