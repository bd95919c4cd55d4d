// The traffic rows of a recent stretch of time, kept in memory by one
// reader between its timeline queries. A timeline whose buckets are shorter
// than a minute cannot take minute rows, so each of its queries would read
// every traffic row of its window (a few hundred thousand for the last three
// hours of a busy machine); with the rows kept, a query reads only those that
// came after them.
//
// The kept rows are those of [first, last] as the database held them, each
// under its flow's program, in the order of time. They stand for the
// database's rows exactly while no traffic row of that stretch was added or
// removed and no flow they name was added or removed. Each use checks that
// first, from facts the database gives cheaply: rowids only grow (a new row's
// rowid is above the highest there was, while that row stays), so the rows
// added since are those above the highest rowid seen; the number of rows of
// the stretch tells whether any was removed; the number of flows rows among
// the ids looked up tells whether a flow came or went (and when it changed,
// each flow looked up is checked). Traffic rows and the flows' programs are
// never changed in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/query/settled_rows.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::query {

// A read connection beside a query's own, for the long stretches of rows
// a reader that keeps nothing yet reads, and for the checks that scan what
// it keeps. One kind reads the file by copying its pages into its cache
// rather than through a mapping: on a fresh mapping (a new reader's) every
// page first read at random is a fault of its own, which on a busy virtual
// machine costs several times the copy. The other kind maps the file, for
// the parts of a long stretch read side by side (traffic rows, minute rows,
// flows): each part's pages lie in the file in the order it reads them, so
// that a fault maps many of them at once, where a copying connection would
// first have to fault in as much fresh memory for its cache. The
// connections are kept for the next queries of the process, per file, with
// their caches and mappings.
//
// A side connection stands for the query's own only where it sees the
// database as the query's snapshot holds it. Before the query's transaction
// begins, the number PRAGMA data_version gives on the side connection is
// noted; it changes with every commit of another connection that the
// connection sees. When it has begun a read transaction of its own, it is
// asked again: unchanged, nothing was committed between the query's
// snapshot and its own, so they read the same; changed, the query's own
// connection reads instead.
class SideReads {
 public:
  // How many copying side connections are kept open for the next queries:
  // one each for the chart and the overview read side by side, and spares.
  static constexpr std::size_t kIdle = 4;
  // How many mapping ones: those of the chart and the overview.
  static constexpr std::size_t kIdleMapped = 6;
  // How many mapping ones a query reads the parts of a long stretch on
  // beside another connection.
  static constexpr std::size_t kMapped = 3;

  // To be made before `conn` begins the query's read transaction, with up
  // to `copying` and `mapped` side connections of each kind; none when it
  // is already in one (its snapshot may be older than anything noted now)
  // or no other connection can be opened to its file.
  static std::optional<SideReads> before(sqlite::Connection& conn, const FileId& file,
                                         std::size_t copying = 1, std::size_t mapped = 0);

  SideReads(SideReads&& other) noexcept = default;
  SideReads& operator=(SideReads&& other) noexcept = delete;
  SideReads(const SideReads&) = delete;
  SideReads& operator=(const SideReads&) = delete;
  ~SideReads();

  // The connection to read a long stretch on, inside the query: a copying
  // side connection that sees the snapshot of `own`, else `own`.
  sqlite::Connection& reading(sqlite::Connection& own);
  // Every mapping side connection that sees the snapshot of the query, to
  // read the parts of a long stretch on side by side.
  std::vector<sqlite::Connection*> mapped_reading();

  // Closes every idle side connection.
  static void forget();
  // Called, when set, between the query's snapshot and each side
  // connection's: a write there is one it must not read.
  static std::function<void()>& before_side();

 private:
  struct Side {
    sqlite::Connection conn;
    // What data_version gave on `conn` before the query's snapshot.
    std::int64_t version = 0;
    // `conn` is in a read transaction that sees the query's snapshot.
    bool reading = false;
    // `conn` saw another snapshot: it is not read on.
    bool unsure = false;
    bool mapped = false;
  };

  SideReads(FileId file, std::vector<Side> sides) : file_(file), sides_(std::move(sides)) {}
  // Whether `side` sees the query's snapshot, beginning its read
  // transaction the first time.
  static bool sees_snapshot(Side& side);

  FileId file_;
  std::vector<Side> sides_;
};

// `sides`'s connection to read a long stretch on when there is one, else
// `own`.
inline sqlite::Connection& reading_connection(sqlite::Connection& own, SideReads* sides) {
  return sides != nullptr ? sides->reading(own) : own;
}

class KeptRows {
 public:
  // A program's place in apps(); kNoApp for a row whose flow has no row.
  static constexpr std::uint32_t kNoApp = UINT32_MAX;
  // The longest stretch kept: about 26 MB of rows on a busy machine.
  static constexpr std::int64_t kMaxSpanMs = 6 * 3'600'000;
  // Rows this close to the newest one may still be joined by late ones:
  // they are read from the database by every query, not kept.
  static constexpr std::int64_t kSettleMs = 120'000;
  // Stretches at least this long are read in parts side by side, on the
  // query's own connection and mapping side connections.
  static constexpr std::int64_t kInPartsMs = 20 * 60'000;

  struct Row {
    std::int64_t time_ms = 0;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    std::uint32_t app = kNoApp;
  };

  // Brings the kept rows up to date for the times [from, to], inside the
  // caller's read transaction: checks them, and reads what is missing from
  // the database. Returns the last time whose rows are kept (at least
  // `from`; the rows after it up to `to` are the caller's to read), or none
  // when no rows serve the window (nothing of it settled yet, or it is
  // longer than kMaxSpanMs).
  // A long stretch is read in parts side by side, on `conn` and on
  // `sides` when given.
  std::expected<std::optional<std::int64_t>, sqlite::Error> cover(sqlite::Connection& conn,
                                                                 std::int64_t from,
                                                                 std::int64_t to,
                                                                 SideReads* sides = nullptr);

  // The kept rows of [from, to], in the order of time.
  std::span<const Row> rows(std::int64_t from, std::int64_t to) const;
  // The programs' ids, by their place.
  const std::vector<std::int64_t>& apps() const { return apps_; }

  void clear();
  // The memory it holds on to, in bytes.
  std::size_t bytes() const;

 private:
  // The kept rows are still those of the database.
  std::expected<bool, sqlite::Error> still_valid(sqlite::Connection& conn);
  using Rows = std::vector<Row, memory::LargeAllocator<Row>>;
  // Reads the rows of [from, to] in the order of time.
  std::expected<Rows, sqlite::Error> read(sqlite::Connection& conn, std::int64_t from,
                                          std::int64_t to, SideReads* sides);
  // The rows of one part of a stretch, and the flows it looked up.
  struct Part;
  // Reads the rows of [from, to] on `conn`, in the order of time, without
  // changing what is kept (the parts of a stretch are read side by side).
  std::expected<Part, sqlite::Error> read_part(sqlite::Connection& conn, std::int64_t from,
                                               std::int64_t to) const;
  // Takes a part's programs and flows into those kept; gives its rows.
  Rows take(Part& part);
  // Notes what still_valid compares against.
  std::expected<void, sqlite::Error> mark(sqlite::Connection& conn);

  Rows rows_;
  // The stretch the rows are of; meaningless while `kept_` is false.
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  bool kept_ = false;

  // The highest traffic rowid when last brought up to date, and its time.
  std::int64_t top_rowid_ = 0;
  std::int64_t top_time_ = 0;

  // Each flow looked up: its program's place, kNoApp when it has no row.
  std::unordered_map<std::int64_t, std::uint32_t> flows_;
  std::vector<std::int64_t> apps_;
  std::unordered_map<std::int64_t, std::uint32_t> app_places_;
  // The lowest and highest flow id looked up, how many flows rows lie
  // between them (both included), and the highest flows id of the table.
  std::int64_t flow_low_ = 0;
  std::int64_t flow_high_ = 0;
  std::int64_t flows_between_ = 0;
  std::optional<std::int64_t> top_flow_;
};

// The minute rows of a long stretch of time, kept by one reader between its
// timeline queries: a window of two days in buckets under an hour reads some
// 200,000 of them, each joined to its flow, in every query.
//
// The kept rows are those of the minutes [first, last] as the database held
// them, each under its flow's program, in the order of their minutes. Minute
// rows change with the traffic rows of their minute: a traffic row added
// adds to its flow's minute row, one removed takes from it (and removes it
// with the minute's last row). Each use checks the kept rows first: the
// traffic rows added since (rowids only grow, as with KeptRows) are found,
// and only the minutes they fall into are read again; a removal is seen in
// the number of minute rows of the stretch and in sums of their bytes, taken
// modulo primes so that they never overflow (traffic bytes are never
// negative, so a removal lowers a sum or the number of rows). The flows are
// kept for the whole range of ids the rows name, read in one scan; a change
// in the number of flows rows of the range has it read again, and the rows
// stand while each flow they name is as it was.
class KeptMinutes {
 public:
  static constexpr std::uint32_t kNoApp = UINT32_MAX;
  // The longest stretch kept: as long as traffic rows are, about 10 MB of
  // rows on a busy machine.
  static constexpr std::int64_t kMaxSpanMs = 72 * 3'600'000;
  static constexpr std::int64_t kMinuteMs = 60'000;
  // Stretches at least this long are read in parts side by side, on a
  // copying side connection and mapping ones.
  static constexpr std::int64_t kInPartsMs = 12 * 3'600'000;
  // Ranges of flows ids at least this wide are read in parts likewise.
  static constexpr std::int64_t kFlowsInParts = 16'384;
  // The widest range of flows ids kept (16 MB of them).
  static constexpr std::int64_t kMaxFlowRange = 1 << 22;

  struct Row {
    std::int64_t minute_ms = 0;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    std::int64_t flow = 0;
  };
  using Rows = std::vector<Row, memory::LargeAllocator<Row>>;

  // Brings the kept rows up to date for the minutes [first, last] (minute
  // starts), inside the caller's read transaction. Returns the last minute
  // whose rows are kept (at least `first`; the rows of later minutes up to
  // `last` are the caller's to read), or none when no rows serve the
  // minutes (none of them settled yet, or a stretch longer than kMaxSpanMs).
  // Long stretches, and the checks of what is kept, are read on `sides`
  // when given (as with KeptStarts and KeptHours).
  std::expected<std::optional<std::int64_t>, sqlite::Error> cover(sqlite::Connection& conn,
                                                                 std::int64_t first,
                                                                 std::int64_t last,
                                                                 SideReads* sides = nullptr);

  // The kept rows of the minutes [first, last], in the order of minutes.
  std::span<const Row> rows(std::int64_t first, std::int64_t last) const;
  // The place in apps() of a kept row's flow's program; kNoApp for a flow
  // without its row.
  std::uint32_t app(const Row& row) const {
    return flow_places_[static_cast<std::size_t>(row.flow - flow_base_)];
  }
  // The programs' ids, by their place.
  const std::vector<std::int64_t>& apps() const { return apps_; }

  void clear();
  std::size_t bytes() const;

 private:
  // What the database's minute rows of the stretch add up to.
  struct Sums {
    std::int64_t rows = 0;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;

    friend bool operator==(const Sums&, const Sums&) = default;
  };
  // The kept rows are still those of the database, once the minutes of
  // rows added since are read again.
  std::expected<bool, sqlite::Error> still_valid(sqlite::Connection& conn);
  std::expected<bool, sqlite::Error> flows_unchanged(sqlite::Connection& conn);
  // Reads the rows of the minutes [first, last] in the order of minutes;
  // none when their flows' ids lie too far apart to keep.
  std::expected<std::optional<Rows>, sqlite::Error> read(sqlite::Connection& conn,
                                                         std::int64_t first, std::int64_t last,
                                                         SideReads* sides);
  // Replaces the kept rows of one minute with the database's; false as read().
  std::expected<bool, sqlite::Error> read_again(sqlite::Connection& conn, std::int64_t minute);
  // The places of the programs of the flows [low, high], kNoApp for an id
  // without a row.
  std::expected<std::vector<std::uint32_t>, sqlite::Error> read_flows(sqlite::Connection& conn,
                                                                      std::int64_t low,
                                                                      std::int64_t high,
                                                                      SideReads* sides);
  // Grows the flows known to take in [low, high]; false when the range would
  // grow past kMaxFlowRange.
  std::expected<bool, sqlite::Error> cover_flows(sqlite::Connection& conn, std::int64_t low,
                                                 std::int64_t high, SideReads* sides);
  std::expected<void, sqlite::Error> mark(sqlite::Connection& conn);
  Sums kept_sums() const;

  Rows rows_;
  // The minutes the rows are of; meaningless while `kept_` is false.
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  bool kept_ = false;

  // The highest traffic rowid when last brought up to date, and its time.
  std::int64_t top_rowid_ = 0;
  std::int64_t top_time_ = 0;

  // The flows of the ids [flow_base_, flow_base_ + flow_places_.size()):
  // each one's program's place, kNoApp for an id without a flows row, and
  // whether a row read names it. The number of flows rows in the range and
  // the highest flows id when last brought up to date.
  std::int64_t flow_base_ = 0;
  // Flows were read since the range's count was taken.
  bool flows_read_ = false;
  std::vector<std::uint32_t> flow_places_;
  std::vector<char> flow_named_;
  std::vector<std::int64_t> apps_;
  std::unordered_map<std::int64_t, std::uint32_t> app_places_;
  std::int64_t flows_between_ = 0;
  std::optional<std::int64_t> top_flow_;
};

// The flows started in a long stretch of time, each under its program,
// kept by one reader between its timeline queries: a window of two days
// counts some 100,000 flows by their start, each looked up in the table for
// its program. Flows rows are never changed in their start or program, so
// the kept starts stand while no flow of the stretch was added or removed:
// flows ids only grow (as traffic rowids do), so the flows added since are
// those above the highest id seen; the number of flows of the stretch,
// counted in the index of starts, tells whether any was removed.
class KeptStarts {
 public:
  static constexpr std::int64_t kMaxSpanMs = KeptMinutes::kMaxSpanMs;

  struct Start {
    std::int64_t started_ms = 0;
    std::uint32_t app = 0;
  };
  using Starts = std::vector<Start, memory::LargeAllocator<Start>>;

  // Brings the kept starts up to date for [from, to], inside the caller's
  // read transaction. Returns the last time whose flows are kept (at least
  // `from`; the later ones up to `to` are the caller's to read), or none.
  std::expected<std::optional<std::int64_t>, sqlite::Error> cover(sqlite::Connection& conn,
                                                                 std::int64_t from,
                                                                 std::int64_t to,
                                                                 SideReads* sides = nullptr);
  // The kept starts of [from, to], in the order of time.
  std::span<const Start> starts(std::int64_t from, std::int64_t to) const;
  const std::vector<std::int64_t>& apps() const { return apps_; }

  void clear();
  std::size_t bytes() const;

 private:
  std::expected<bool, sqlite::Error> still_valid(sqlite::Connection& conn);
  std::expected<Starts, sqlite::Error> read(sqlite::Connection& conn, std::int64_t from,
                                            std::int64_t to, SideReads* sides);
  std::expected<void, sqlite::Error> mark(sqlite::Connection& conn);

  Starts starts_;
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  bool kept_ = false;
  // The highest flows id when last brought up to date, and its start.
  std::optional<std::int64_t> top_id_;
  std::int64_t top_started_ = 0;
  std::vector<std::int64_t> apps_;
  std::unordered_map<std::int64_t, std::uint32_t> app_places_;
};

// The hourly rows before the aggregation's watermark, added up per hour and
// program, kept by one reader between its timeline queries: the long windows
// read a hundred thousand hourly rows and more in each query. Hourly rows are
// only ever added, and only for hours at or after the watermark, which only
// grows: an hour once before the watermark keeps its rows. Each use still
// checks that no row was added to the hours kept (rowids only grow) and that
// no row was removed (the table's row count).
class KeptHours {
 public:
  struct Hour {
    std::int64_t hour_ms = 0;
    std::int64_t app_id = 0;
    std::int64_t flows = 0;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
  };
  using Hours = std::vector<Hour, memory::LargeAllocator<Hour>>;

  // Brings the kept hours up to date for the hours from `first` (an hour
  // start) up to the watermark, inside the caller's read transaction.
  // Returns false when they cannot be kept (a watermark at or below `first`
  // leaves nothing to keep).
  std::expected<bool, sqlite::Error> cover(sqlite::Connection& conn, std::int64_t first,
                                           std::int64_t watermark, SideReads* sides = nullptr);
  // The kept hours of [first, last], by hour.
  std::span<const Hour> hours(std::int64_t first, std::int64_t last) const;

  void clear();
  std::size_t bytes() const;

 private:
  std::expected<bool, sqlite::Error> still_valid(sqlite::Connection& conn, std::int64_t watermark);
  // Adds up the rows of the hours [first, until).
  std::expected<Hours, sqlite::Error> read(sqlite::Connection& conn, std::int64_t first,
                                           std::int64_t until, SideReads* sides);
  std::expected<void, sqlite::Error> mark(sqlite::Connection& conn, SideReads* sides);

  // By hour, then program.
  Hours hours_;
  // The hours [first_, until_) are kept; meaningless while `kept_` is false.
  std::int64_t first_ = 0;
  std::int64_t until_ = 0;
  bool kept_ = false;
  // The highest rowid and the number of rows when last brought up to date.
  std::int64_t top_rowid_ = 0;
  std::int64_t count_ = 0;
};

// What one reader keeps for its timelines.
struct TimelineMemo {
  KeptRows rows;
  KeptMinutes minutes;
  KeptStarts starts;
  KeptHours hours;

  std::size_t bytes() const { return rows.bytes() + minutes.bytes() + starts.bytes() + hours.bytes(); }
};

// The timeline memos of every reader of the process, kept between their
// queries in one RecentCache, as the settled hours' groups are: within a
// bound in bytes, each memo measured by what it holds on to as its query
// gives it back, the least recently used going first. A reader takes its
// own memo for the length of a query; when none is kept for it (it was let
// go, or the reader is new) it starts with an empty one.
class TimelineMemos {
 public:
  // The most memory the kept memos take together: room for the longest
  // stretches one reader keeps on a busy machine (rows of up to 26 MB,
  // minute rows of 10 MB and their flows of up to 16 MB), twice over.
  static constexpr std::size_t kKeptBytes = std::size_t{128} << 20;

  // The memo `owner` (a reader's serial number) keeps of `file`, now the
  // caller's alone; an empty one when none is kept.
  static std::unique_ptr<TimelineMemo> take(const FileId& file, std::uint64_t owner);
  // Keeps `memo` for `owner`'s next query of `file`. Memos of other files
  // are let go.
  static void give(const FileId& file, std::uint64_t owner, std::unique_ptr<TimelineMemo> memo);

  // The bytes of the kept memos, as the bound counts them.
  static std::size_t kept_bytes();
  // Lets go of every kept memo.
  static void forget();
};

}  // namespace sorvanel_core::query
