// Statements that more than one writer of the database runs.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/net/ip.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::store {

// The ips row of an address (4 or 16 bytes in network order), inserted when
// missing; its id is returned either way.
inline constexpr std::string_view kUpsertIpSql =
    "INSERT INTO ips (addr) VALUES (?1)\n"
    "             ON CONFLICT DO UPDATE SET addr = excluded.addr RETURNING id";

// Adds one traffic row's bytes to its flow's row of traffic_minutely: ?1 the
// flow, ?2 the start of the row's minute (minute_start), ?3 and ?4 the bytes.
// Sums saturate instead of overflowing into a value the table refuses.
inline constexpr std::string_view kUpsertMinuteSql =
    "INSERT INTO traffic_minutely (flow_id, minute_ms, bytes_in, bytes_out)\n"
    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO UPDATE SET\n"
    "bytes_in = CASE WHEN bytes_in > 9223372036854775807 - excluded.bytes_in\n"
    "  THEN 9223372036854775807 ELSE bytes_in + excluded.bytes_in END,\n"
    "bytes_out = CASE WHEN bytes_out > 9223372036854775807 - excluded.bytes_out\n"
    "  THEN 9223372036854775807 ELSE bytes_out + excluded.bytes_out END";

// The start of the minute that holds a time, a multiple of 60,000 ms.
constexpr std::int64_t minute_start(std::int64_t time_ms) {
  const std::int64_t rest = time_ms % 60'000;
  return time_ms - (rest < 0 ? rest + 60'000 : rest);
}

using sqlite::run_cached;

// Runs a cached statement that returns one row id (an upsert with
// RETURNING id) and gives that id.
template <typename... Args>
std::expected<std::int64_t, sqlite::Error> returned_id(sqlite::Connection& conn,
                                                       std::string_view sql, const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(args...); !r) return std::unexpected(std::move(r.error()));
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) {
    return std::unexpected(sqlite::Error::from_code(SQLITE_INTERNAL, "the upsert returned no id"));
  }
  return (*stmt)->get<std::int64_t>(0);
}

inline std::expected<std::int64_t, sqlite::Error> upsert_ip(sqlite::Connection& conn,
                                                            const net::IpAddr& addr) {
  return returned_id(conn, kUpsertIpSql, addr.bytes());
}

}  // namespace sorvanel_core::store
