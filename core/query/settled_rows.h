// Hourly rows a windowed query has grouped, kept between queries.
//
// The aggregation only ever adds rows to traffic_hourly, and only for hours
// at or after the watermark, which it then moves past them: the rows of
// hours below the watermark stay as they are. A page refreshing every few
// seconds asks for the same hours again and again, and a window ending now
// moves on by an hour at a time, so the groups are kept twice over, for
// every reader of the process: hour by hour, so that a window that has moved
// on reads only the hours it has not seen, and for each window as a whole,
// so that asking again reads nothing. The hours are read again only where
// the table has had rows added to them or taken since (seen by its row
// count and last rowid, and the hours of the rows after that rowid).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query/grouped_rows.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::query {

// Which file a connection reads: its device and inode, with the inode's
// generation and the time the file was made where the file system keeps
// them. A file removed and made again can take the inode the old one had;
// only those tell the two apart. Taken from the connection alone: the file
// is never opened beside SQLite.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint32_t generation = 0;
  std::int64_t born_s = 0;
  std::uint32_t born_ns = 0;

  // The file the main database of `conn` is; unknown once that file was
  // deleted or replaced under its name.
  static FileId of(const sqlite::Connection& conn);
  bool known() const { return device != 0 || inode != 0; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Readies a read connection for waiting idle until its next query: it lets
// go of its mapping of the file (sqlite::Connection::release_mapping), so
// that the pages it mapped do not count to the process again for each
// connection that waits. False when the connection cannot be used again.
// The benchmarks turn the release off to measure the same queries beside
// it (set_idle_mappings_kept).
bool idle(sqlite::Connection& conn);
void set_idle_mappings_kept(bool kept);

// A statement over hourly rows below the watermark, of the rows with
// ?1 <= hour_ms < ?2: it gives host_id, ip_id, app_id, hour, kind, flows,
// last_ms, bytes_in, bytes_out (the groups' columns) and then hour_ms.
struct HourlyStatement {
  std::string sql;
  // Binds its values other than ?1 and ?2, the same for every hour.
  std::function<std::expected<void, sqlite::Error>(sqlite::Statement&)> bind;
  // Those values as text: with `sql`, what tells one statement's groups of
  // an hour from another's.
  std::string values;
};

// Opens another read connection to the same file, to read hours on beside
// the query's own; none when there is none to open.
using OpenConnection = std::function<std::expected<sqlite::Connection, sqlite::Error>()>;

class SettledRows {
 public:
  // The groups of the rows `hourly` gives with first <= hour_ms < end, hour
  // by hour, each hour's in the order the statement groups them: kept from
  // earlier queries where they ran the same statement with the same values
  // on the same file and the table has not changed in those hours since,
  // else read now and kept. Many hours to
  // read are shared out among connections `open_side` opens, each of which
  // must see the table as `conn` does (else `conn` reads them itself). Run
  // inside the read transaction of the query.
  //
  // A query that asks for a window's hours while another reads the same
  // hours of the same table waits for that read and takes its groups.
  //
  // `meanwhile`, when set, is other work of the query on `conn`: it runs
  // once, while side connections read the hours or while the query waits
  // for another's read, else after.
  using Meanwhile = std::function<std::expected<void, sqlite::Error>()>;
  static std::expected<std::shared_ptr<const SettledHours>, sqlite::Error> of(
      sqlite::Connection& conn, const FileId& file, const HourlyStatement& hourly,
      std::int64_t first, std::int64_t end, const OpenConnection& open_side = {},
      Meanwhile meanwhile = {});

  // A result worked out from kept hours (a report's part of the settled
  // hours, say), kept beside the whole windows' groups under their bound
  // and let go of with them: `key` tells one result from another of the
  // file, and `bytes` is what the result holds on to. The result is its
  // owner's to check: that it still holds for the hours a query reads. None
  // for a file that cannot be told apart from others (FileId::known).
  static std::shared_ptr<const void> kept_result(const FileId& file, const std::string& key);
  static void keep_result(const FileId& file, std::string key, std::shared_ptr<const void> result,
                          std::size_t bytes);

  // Drops every kept group, so that the next queries read their rows (the
  // side connections stay open).
  static void forget();
  // Drops the groups of whole windows alone, and the results kept with
  // them, as rows added to the table after their hours do: the next queries
  // read no hours they have seen.
  static void forget_windows();
  // Drops the groups kept for the statements of `sql` (with any values):
  // whole windows and single hours. Other statements' stay.
  static void forget(std::string_view sql);
  // The bytes of what is kept, as the bounds count them: the groups of
  // whole windows, the results kept with them and the groups of single
  // hours (a window holds on to the hours' groups, so an hour kept both ways
  // counts twice).
  static std::size_t kept_bytes();

  // The most memory the groups of whole windows and the results kept with
  // them take together, and the groups of single hours; the least recently
  // used go first.
  static constexpr std::size_t kKeptBytes = std::size_t{96} << 20;
  static constexpr std::size_t kKeptHourBytes = std::size_t{128} << 20;
  // How many connections beside the query's own read one query's hours at
  // once, and how many are kept open for the next: enough for the queries
  // of a page read side by side.
  static constexpr std::size_t kSideReaders = 3;
  static constexpr std::size_t kIdleSideReaders = 3 * (kSideReaders + 1);

 private:
  // of() but for `meanwhile`, which it clears when it has run it.
  static std::expected<std::shared_ptr<const SettledHours>, sqlite::Error> read(
      sqlite::Connection& conn, const FileId& file, const HourlyStatement& hourly,
      std::int64_t first, std::int64_t end, const OpenConnection& open_side,
      Meanwhile& meanwhile);
};

}  // namespace sorvanel_core::query
