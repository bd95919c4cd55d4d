// The hosts and addresses a query names its rows by: read one at a time,
// or the whole table once a query has looked up many of its rows, with the
// same answers either way.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/query/grouped_rows.h"

namespace sorvanel_core::query {
namespace {

struct Table {
  // Ids of rows in the table, a few of them far from the rest.
  std::vector<std::int64_t> ids;
};

class RowNamesTest : public ::testing::TestWithParam<Table> {
 protected:
  void SetUp() override {
    auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    conn_.emplace(std::move(*conn));
    ASSERT_TRUE(conn_->execute_batch(
        "CREATE TABLE hosts (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, domain TEXT);"
        "CREATE TABLE ips (id INTEGER PRIMARY KEY, addr BLOB NOT NULL UNIQUE);"));
    auto host = conn_->prepare("INSERT INTO hosts (id, name, domain) VALUES (?1, ?2, ?3)");
    auto ip = conn_->prepare("INSERT INTO ips (id, addr) VALUES (?1, ?2)");
    ASSERT_TRUE(host && ip);
    for (const std::int64_t id : GetParam().ids) {
      const std::string name = "host" + std::to_string(id) + ".example";
      // Every third host without a domain.
      const std::optional<std::string> domain =
          id % 3 == 0 ? std::nullopt : std::optional<std::string>("example");
      ASSERT_TRUE(host->bind_all(id, std::string_view(name), domain));
      ASSERT_TRUE(host->run());
      host->reset();
      const std::vector<std::uint8_t> addr = {10, static_cast<std::uint8_t>(id >> 16),
                                              static_cast<std::uint8_t>(id >> 8),
                                              static_cast<std::uint8_t>(id)};
      ASSERT_TRUE(ip->bind_all(id, addr));
      ASSERT_TRUE(ip->run());
      ip->reset();
      hosts_[id] = {name, domain};
      addresses_[id] = addr;
    }
  }

  std::optional<sqlite::Connection> conn_;
  std::map<std::int64_t, std::pair<std::string, std::optional<std::string>>> hosts_;
  std::map<std::int64_t, std::vector<std::uint8_t>> addresses_;
};

TEST_P(RowNamesTest, AnswersAsTheTableHoldsHoweverManyAreLookedUp) {
  // Ids of rows and of none, each asked for more than once, in a random
  // order: enough for the table to be read whole where it is small.
  std::vector<std::int64_t> asked;
  for (const std::int64_t id : GetParam().ids) asked.insert(asked.end(), {id, id});
  for (const std::int64_t none : {-7, 0, 5'000, 1'000'001}) asked.push_back(none);
  std::mt19937_64 rng(11);
  std::shuffle(asked.begin(), asked.end(), rng);

  RowNames names(*conn_);
  for (const std::int64_t id : asked) {
    auto host = names.host(id);
    auto addr = names.address(id);
    ASSERT_TRUE(host && addr);
    const auto want_host = hosts_.find(id);
    if (want_host == hosts_.end()) {
      EXPECT_EQ(*host, nullptr) << id;
      EXPECT_EQ(*addr, nullptr) << id;
      continue;
    }
    ASSERT_NE(*host, nullptr) << id;
    EXPECT_EQ((*host)->name, want_host->second.first);
    EXPECT_EQ((*host)->domain, want_host->second.second);
    ASSERT_NE(*addr, nullptr) << id;
    EXPECT_EQ(**addr, addresses_.at(id));
  }
}

std::vector<std::int64_t> ids(std::int64_t from, std::int64_t to, std::vector<std::int64_t> more = {}) {
  for (std::int64_t id = from; id <= to; ++id) more.push_back(id);
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RowNamesTest,
    ::testing::Values(
        // Fewer rows than a table is read whole for.
        Table{ids(1, 40)},
        // Many rows, ids from 1 on with a gap, one below 0.
        Table{ids(1, 700, ids(900, 1'200, {-3}))},
        // Many rows and one id far beyond them: the table is too large to
        // read whole for the rows looked up.
        Table{ids(1, 600, {1'000'000})}));

}  // namespace
}  // namespace sorvanel_core::query
