// A store on a fresh database in a temporary folder, and short ways to build
// the events the writer takes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/tests/temp_dir.h"
#include "core/tests/text_rows.h"
#include "core/writer_event.h"

namespace sorvanel_core::testing {

inline constexpr std::int64_t kT0 = 1'700'000'000'000;
// Times in these helpers are in milliseconds: 3,600 seconds times 1,000.
inline constexpr std::int64_t kHourMs = 3'600'000;

// The same number always gives the same id, so events built separately with one number refer to
// one flow.
inline event::FlowUuid uuid(std::uint8_t n) {
  event::FlowUuid id;
  id.bytes[0] = n;
  id.bytes[15] = 0xA5;
  return id;
}

// One of up to 2^24 distinct flow ids, for floods of flows.
inline event::FlowUuid numbered_uuid(std::uint32_t i) {
  // The number goes into bytes 1 to 3, lowest first: 0x010203 is stored as 03, 02, 01. From 2^24
  // on the ids repeat. Byte 0 stays 0, which keeps them apart from uuid(1) and up.
  event::FlowUuid id = uuid(0);
  id.bytes[1] = static_cast<std::uint8_t>(i);
  id.bytes[2] = static_cast<std::uint8_t>(i >> 8);
  id.bytes[3] = static_cast<std::uint8_t>(i >> 16);
  return id;
}

// The text must be a valid address, since the parse result is dereferenced unchecked.
inline net::IpAddr ip(std::string_view text) { return *net::IpAddr::parse(text); }

// A new outbound TCP flow of one program, to 93.184.216.34:443 at kT0
// unless told otherwise.
struct FlowSpec {
  std::uint8_t id = 1;
  std::int64_t time = kT0;
  // An empty optional makes a flow without a remote address. The underscore leaves the plain name
  // to the setter below.
  std::optional<std::string> remote_ = "93.184.216.34";
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_ = 443;
  std::string path_ = "/Applications/Safari.app/Contents/MacOS/Safari";

  // The setters return the object itself so that calls chain, as in flow(3).at(kT0 + 3).port(80).
  // On a temporary the reference lasts only until the end of the full expression, so keep a copy
  // and not a reference.
  FlowSpec& at(std::int64_t t) {
    time = t;
    return *this;
  }
  FlowSpec& remote(std::optional<std::string> r) {
    remote_ = std::move(r);
    return *this;
  }
  FlowSpec& host(std::string h) {
    host_ = std::move(h);
    return *this;
  }
  FlowSpec& port(std::optional<std::uint16_t> p) {
    port_ = p;
    return *this;
  }
  FlowSpec& path(std::string p) {
    path_ = std::move(p);
    return *this;
  }
};

inline FlowSpec flow(std::uint8_t id) {
  FlowSpec s;
  s.id = id;
  return s;
}

// What FlowSpec does not cover is fixed here. The signing id stays the same even when path changes
// the program's path.
inline event::NewFlow new_flow(const FlowSpec& s) {
  event::NewFlow n{
      .protocol = rules::types::Protocol::tcp(),
      .id = uuid(s.id),
      .app = {.team_id = std::nullopt, .signing_id = "com.apple.Safari", .path = s.path_},
      .apple = true,
      .pid = 321,
      .remote = std::nullopt,
      .host = s.host_,
      .port = s.port_,
      .direction = event::Direction::Outbound,
      .time = event::Timestamp{s.time}};
  if (s.remote_) n.remote = ip(*s.remote_);
  return n;
}

inline event::Event flow_new(const FlowSpec& s) { return event::FlowNew{new_flow(s)}; }

// Shared by stats and closed, whose events differ in type but carry the same counts. The optional
// flow travels inside the event; left out, the event names the flow by its id alone.
inline event::ByteCounts counts(std::uint8_t id, std::int64_t time, std::uint64_t in,
                                std::uint64_t out, std::optional<event::NewFlow> flow = {}) {
  return event::ByteCounts{uuid(id), event::Timestamp{time}, in, out, std::move(flow)};
}
inline event::Event stats(std::uint8_t id, std::int64_t time, std::uint64_t in, std::uint64_t out,
                          std::optional<event::NewFlow> flow = {}) {
  return event::Stats{counts(id, time, in, out, std::move(flow))};
}
inline event::Event closed(std::uint8_t id, std::int64_t time, std::uint64_t in, std::uint64_t out,
                           std::optional<event::NewFlow> flow = {}) {
  return event::Closed{counts(id, time, in, out, std::move(flow))};
}
inline event::Event dns(std::int64_t time, std::vector<event::DnsAnswer> answers) {
  return event::Dns{std::move(answers), event::Timestamp{time}};
}
// The ttl comes last here so that it can default to 60, while DnsAnswer takes it second.
inline event::DnsAnswer answer(std::string name, std::string_view addr, std::uint32_t ttl = 60) {
  return event::DnsAnswer{std::move(name), ttl, ip(addr)};
}
inline event::Event named(std::uint8_t id, std::int64_t time, std::string name) {
  return event::Named{uuid(id), std::move(name), event::Timestamp{time}};
}
inline event::Event nameless(std::uint8_t id, std::int64_t time) {
  return event::Nameless{uuid(id), event::Timestamp{time}};
}
// The rule is last so that it can be left out, but Verdict takes it before the action.
inline event::Event verdict(std::uint8_t id, std::int64_t time, rules::types::Action action,
                            std::optional<std::int64_t> rule = {}) {
  return event::Verdict{uuid(id), rule, action, event::Timestamp{time}};
}

class StoreTest : public ::testing::Test {
 protected:
  // When an ASSERT fails here gtest skips the test body, so tests never reach an empty store_.
  void SetUp() override {
    auto opened = store::db::Store::open(dir_ / "sorvanel.db");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }

 public:
  store::db::Store& store() { return *store_; }
  std::filesystem::path db_path() const { return dir_ / "sorvanel.db"; }

  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on. The
  // same goes for exec.
  void write(std::vector<event::Event> batch) {
    auto r = store_->write(batch);
    ASSERT_TRUE(r) << r.error().message;
  }

  void exec(const std::string& sql) {
    auto r = store_->conn.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Every row of a query, each column as text ("NULL" for NULL), joined by
  // "|"; rows in the query's order.
  std::vector<std::string> rows(const std::string& sql) {
    // Returns a value, so it cannot use ASSERT: a query that does not prepare is recorded as a
    // failure and gives no rows.
    auto stmt = store_->conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    if (!stmt) return {};
    return text_rows(*stmt);
  }

  // The name is pasted into the SQL as it stands, so pass only text written in the test. A result
  // without a value gives -1, which no real count can equal.
  std::int64_t count(const std::string& table) {
    return store_->conn.query_int64("SELECT COUNT(*) FROM " + table).value().value_or(-1);
  }

  // Declared before store_, so it is destroyed after it: the database closes before its folder is
  // removed.
  TempDir dir_;
  std::optional<store::db::Store> store_;
};

}  // namespace sorvanel_core::testing
