// A traffic database filled row by row through a writer connection, and a
// reader on it, for the reader's query tests. Times are hours after an
// hour-aligned base.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/ip.h"
#include "core/query/reader.h"
#include "core/store/rows.h"
#include "core/tests/writer_db.h"

namespace sorvanel_core::testing {

inline constexpr std::int64_t kHour = 3'600'000;
// 480'000 hours is 20'000 whole days, so the base starts a day as well as an hour, and at(24)
// starts the next day.
inline constexpr std::int64_t kBase = 480'000 * kHour;

// The time h hours (and ms milliseconds) after the base.
inline std::int64_t at(double h, std::int64_t ms = 0) {
  // The product is cut to whole milliseconds: at(1.5) is kBase + 5'400'000. Use `ms` for offsets
  // that must be exact, since h goes through floating point.
  return kBase + static_cast<std::int64_t>(h * static_cast<double>(kHour)) + ms;
}

inline event::Timestamp ts(std::int64_t ms) { return event::Timestamp{ms}; }

// An address written as text.
inline net::IpAddr addr(std::string_view text) { return *net::IpAddr::parse(text); }

class TrafficDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside create() returns only from create(), so the wrapper is what stops
    // SetUp before a reader is opened on a missing database.
    ASSERT_NO_FATAL_FAILURE(db_.create());
    auto reader = query::Reader::open(db_.path());
    ASSERT_TRUE(reader) << reader.error().message;
    reader_.emplace(std::move(*reader));
  }

  query::Reader& reader() { return *reader_; }

  // An apps row for an executable path (no team or signing identifier).
  std::int64_t app(std::string_view path) {
    // Unlike ip(), the insert has no clause for a path already present, so call this once per path
    // and reuse the id.
    db_.exec("INSERT INTO apps (team_id, signing_id, path) VALUES ('', '', ?1)", path);
    return db_.id_of("SELECT id FROM apps WHERE path = ?1", path);
  }
  std::int64_t host(std::string_view name, std::optional<std::string_view> domain = {}) {
    return db_.host(name, domain);
  }
  std::int64_t ip(std::string_view text) {
    // The parse result is dereferenced unchecked, so `text` must be a valid address. A repeated
    // address inserts nothing, and the lookup below then returns the id of the row already there.
    const auto addr = *net::IpAddr::parse(text);
    const std::vector<std::uint8_t> bytes(addr.bytes().begin(), addr.bytes().end());
    db_.exec("INSERT INTO ips (addr) VALUES (?1) ON CONFLICT (addr) DO NOTHING", bytes);
    return db_.id_of("SELECT id FROM ips WHERE addr = ?1", bytes);
  }

  // Tests fill this with designated initializers, which must follow declaration order, so moving a
  // field breaks their compilation. `app`, `ip` and `host` are row ids from the helpers above.
  struct Flow {
    std::int64_t app = 0;
    std::optional<std::int64_t> ip = std::nullopt;
    std::optional<std::int64_t> host = std::nullopt;
    std::optional<std::int64_t> port = 443;
    std::int64_t started = kBase;
    std::string_view source = "observed";
    // Totals on the flows row itself. flow_with_bytes() leaves them empty and puts its bytes into
    // the traffic table instead.
    std::optional<std::int64_t> bytes_in = std::nullopt;
    std::optional<std::int64_t> bytes_out = std::nullopt;
    std::int64_t protocol = 6;
  };
  // A flows row; returns its id.
  std::int64_t flow(const Flow& f) {
    db_.exec(
        "INSERT INTO flows (app_id, ip_id, host_id, port, protocol, direction, started_ms,"
        " bytes_in, bytes_out, host_source) VALUES (?1, ?2, ?3, ?4, ?5, 2, ?6, ?7, ?8, ?9)",
        f.app, f.ip, f.host, f.port, f.protocol, f.started, f.bytes_in, f.bytes_out, f.source);
    // The newest row has the highest id as long as ids grow with each insert. MAX over an empty
    // table is NULL, which becomes -1.
    return db_.conn().query_int64("SELECT MAX(id) FROM flows").value().value_or(-1);
  }
  // Touches neither the hourly roll-up nor the watermark; a test that needs those sets them with
  // hourly() and watermark().
  void traffic(std::int64_t flow_id, std::int64_t time, std::int64_t in, std::int64_t out) {
    db_.exec("INSERT INTO traffic (flow_id, time_ms, bytes_in, bytes_out) VALUES (?1, ?2, ?3, ?4)",
             flow_id, time, in, out);
    // As the writer does: its minute's row of the roll-up grows with it.
    db_.exec(store::kUpsertMinuteSql, flow_id, store::minute_start(time), in, out);
  }
  // A flow with one byte report at its start.
  std::int64_t flow_with_bytes(Flow f, std::int64_t in, std::int64_t out) {
    const std::int64_t id = flow(f);
    traffic(id, f.started, in, out);
    return id;
  }

  // One row of the hourly roll-up, independent of flow() and traffic(). A test can therefore make
  // the two sources disagree and see from the totals which one a query read.
  struct Hourly {
    std::int64_t hour = kBase;
    std::int64_t app = 0;
    std::optional<std::int64_t> ip = std::nullopt;
    std::optional<std::int64_t> host = std::nullopt;
    std::optional<std::int64_t> port = 443;
    std::int64_t flows = 1;
    std::int64_t in = 0;
    std::int64_t out = 0;
  };
  // ?1 is bound twice, so the last connection of the hour counts as started at the hour's very
  // beginning. `hour` is stored as given; pass a whole hour such as at(1).
  void hourly(const Hourly& h) {
    db_.exec(
        "INSERT INTO traffic_hourly (hour_ms, app_id, ip_id, host_id, port, flows,"
        " last_started_ms, bytes_in, bytes_out) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?1, ?7, ?8)",
        h.hour, h.app, h.ip, h.host, h.port, h.flows, h.in, h.out);
  }
  // Splits the sources by time: with at(2), hours 0 and 1 come from hourly rows and raw rows count
  // from at(2) on. A second call replaces the first value.
  void watermark(std::int64_t ms) {
    db_.exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('aggregated_until', ?1)", ms);
  }

  struct Device {
    std::int64_t ip = 0;
    std::string_view name = {};
    std::int64_t first = kBase;
    std::int64_t last = kBase;
    std::optional<std::string_view> services = std::nullopt;
  };
  // All devices share one network and one source. The arguments follow the column order, with
  // `services` before the times, not the order of the struct's fields.
  void device(const Device& d) {
    db_.exec(
        "INSERT INTO local_devices (network, ip_id, source, display_name, services,"
        " first_seen_ms, last_seen_ms) VALUES (x'00', ?1, 'mdns', ?2, ?3, ?4, ?5)",
        d.ip, d.name, d.services, d.first, d.last);
  }
  void local_destination(std::string_view kind, std::string_view value) {
    // No column list, so the values must match the table's columns in number and order.
    db_.exec("INSERT INTO destinations VALUES ('local', ?1, ?2, 1, 2)", kind, value);
  }
  void sql(std::string_view text) { ASSERT_TRUE(db_.conn().execute_batch(text)) << text; }

  // Declared before reader_, so it is destroyed after it: the reader goes away while its database
  // still exists.
  WriterDb db_;
  std::optional<query::Reader> reader_;
};

}  // namespace sorvanel_core::testing
