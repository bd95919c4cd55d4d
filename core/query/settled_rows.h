// Hourly rows a windowed query has grouped, kept between queries.
//
// The aggregation only ever adds rows to traffic_hourly, and only for hours
// at or after the watermark, which it then moves past them: the rows of
// whole hours below the watermark stay as they are. A page refreshing every
// few seconds asks for the same hours again and again, so their groups are
// kept, for every reader of the process, and read again only when the
// statement or its values differ or the table has had rows added or taken
// since (its row count or its last rowid moved).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "core/query/grouped_rows.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::query {

// Which file a connection reads: its device and inode when it was opened.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;

  static FileId of(const char* path);
  bool known() const { return device != 0 || inode != 0; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

class SettledRows {
 public:
  // The groups of the rows of `hourly`, a bound statement over hourly rows
  // below the watermark only that gives host_id, ip_id, app_id, hour_ms,
  // kind, flows, last_ms, bytes_in and bytes_out: kept from an earlier
  // query when one ran the same statement with the same values on the same
  // file and the same hourly rows, else read now and kept. Run inside the
  // read transaction of the query.
  static std::expected<std::shared_ptr<const HourGroups>, sqlite::Error> of(
      sqlite::Connection& conn, const FileId& file, sqlite::Statement& hourly);

  // Drops every kept group, so that the next queries read their rows.
  static void forget();

  // The most memory the kept groups take together; the least recently used
  // go first.
  static constexpr std::size_t kKeptBytes = std::size_t{96} << 20;
};

}  // namespace sorvanel_core::query
