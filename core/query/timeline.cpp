#include "core/query/timeline.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <utility>

#include "core/query/counts.h"
#include "core/query/grouped_rows.h"
#include "core/query/reader.h"
#include "core/query/timeline_memo.h"

namespace sorvanel_core::query {

namespace timeline {

std::string_view metric_sql(Metric metric) {
  switch (metric) {
    case Metric::Download: return "bytes_in";
    case Metric::Upload: return "bytes_out";
    case Metric::Connections: return "flows";
    case Metric::Total: break;
  }
  return "bytes_in + bytes_out";
}

std::uint64_t Series::value(Metric metric, std::size_t i) const {
  switch (metric) {
    case Metric::Download: return bytes_in.at(i);
    case Metric::Upload: return bytes_out.at(i);
    case Metric::Connections: return flows.at(i);
    case Metric::Total: break;
  }
  return bytes_in.at(i) + bytes_out.at(i);
}

}  // namespace timeline

namespace {

std::uint64_t wrapping_sum(const std::vector<std::uint64_t>& values) {
  return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
}

// ?1 from, ?2 to, ?3 buckets, ?4 raw start, ?5 watermark, ?6 one hour,
// ?7 app ids (only with an app), ?8 top, ?9 raw spans, ?10 minute spans.
// The rows of the timeline: app_id, bucket, flows, bytes_in, bytes_out.
std::string timeline_rows_sql(bool by_app) {
  const std::string flows_app = by_app ? " AND f.app_id IN (SELECT value FROM json_each(?7))" : "";
  const std::string hourly_app = by_app ? " AND app_id IN (SELECT value FROM json_each(?7))" : "";
  auto traffic = [&](const std::string& source, std::string_view time) {
    return "  SELECT f.app_id, " + bucket_sql(time) + ", 0, t.bytes_in, t.bytes_out\n"
           "  FROM " + source + " CROSS JOIN flows f ON f.id = t.flow_id\n"
           "  WHERE 1" + flows_app + "\n";
  };
  return "  SELECT f.app_id AS app_id, " + bucket_sql("f.started_ms") +
         " AS bucket, 1 AS flows, 0 AS bytes_in, 0 AS bytes_out\n"
         "  FROM flows f WHERE " + raw_range_sql("f.started_ms", "?1", "?2", "?4", "?6") +
         flows_app + "\n"
         "  UNION ALL\n" + traffic(raw_traffic_sql("?9"), "t.time_ms") +
         "  UNION ALL\n" + traffic(minute_traffic_sql("?10"), "t.minute_ms") +
         "  UNION ALL\n"
         "  SELECT app_id, " + bucket_sql("hour_ms") + ", flows, bytes_in, bytes_out\n"
         "  FROM traffic_hourly WHERE " + std::string(kHourlyRange) + " AND hour_ms <= ?2" +
         hourly_app + "\n";
}

// The same rows with the one-second traffic rows not joined to their
// flows: app_id NULL and the flow's id last (NULL on the other rows). With
// `starts_after`, only the flows started after ?11 (those before it are
// kept by the reader) and up to the end. A
// flow has dozens of those rows, so the reader looks each flow's program up
// once instead of the database once per row, and filters them by program
// itself; a flow has few minute rows, which stay joined.
std::string timeline_rows_by_flow_sql(bool by_app, bool with_hours, bool starts_after = false) {
  const std::string flows_app = by_app ? " AND f.app_id IN (SELECT value FROM json_each(?7))" : "";
  const std::string hourly_app = by_app ? " AND app_id IN (SELECT value FROM json_each(?7))" : "";
  auto traffic = [&](const std::string& source, std::string_view time) {
    return "  SELECT NULL, " + bucket_sql(time) + ", 0, t.bytes_in, t.bytes_out, t.flow_id\n"
           "  FROM " + source + "\n";
  };
  return "  SELECT f.app_id AS app_id, " + bucket_sql("f.started_ms") +
         " AS bucket, 1 AS flows, 0 AS bytes_in, 0 AS bytes_out, NULL AS flow_id\n"
         "  FROM flows f WHERE " +
         (starts_after ? std::string("f.started_ms > ?11 AND f.started_ms <= ?2")
                       : raw_range_sql("f.started_ms", "?1", "?2", "?4", "?6")) +
         flows_app + "\n"
         "  UNION ALL\n" + traffic(raw_traffic_sql("?9"), "t.time_ms") +
         "  UNION ALL\n"
         "  SELECT f.app_id, " + bucket_sql("t.minute_ms") + ", 0, t.bytes_in, t.bytes_out, NULL\n"
         "  FROM " + minute_traffic_sql("?10") + " CROSS JOIN flows f ON f.id = t.flow_id\n"
         "  WHERE 1" + flows_app + "\n" +
         (with_hours ? "  UNION ALL\n"
                       "  SELECT app_id, " + bucket_sql("hour_ms") + ", flows, bytes_in, bytes_out, NULL\n"
                       "  FROM traffic_hourly WHERE " + std::string(kHourlyRange) + " AND hour_ms <= ?2" +
                       hourly_app + "\n"
                     : std::string());
}

std::string timeline_sql(bool by_app, timeline::Metric metric) {
  return "WITH moved AS (\n" + timeline_rows_sql(by_app) +
         "), cells AS (\n"
         "  SELECT app_id, bucket, SUM(flows) AS flows, SUM(bytes_in) AS bytes_in,"
         " SUM(bytes_out) AS bytes_out FROM moved GROUP BY app_id, bucket\n"
         "), grouped AS (\n"
         "  SELECT app_group(a.team_id, a.signing_id, a.path) AS app, c.bucket AS bucket,"
         " SUM(c.flows) AS flows, SUM(c.bytes_in) AS bytes_in, SUM(c.bytes_out) AS bytes_out\n"
         "  FROM cells c JOIN apps a ON a.id = c.app_id GROUP BY 1, 2\n"
         "), ranked AS (\n"
         "  SELECT app, ROW_NUMBER() OVER (ORDER BY SUM(" +
         std::string(timeline::metric_sql(metric)) + ") DESC, app) AS rank\n"
         "  FROM grouped GROUP BY app\n"
         ")\n"
         "SELECT MAX(CASE WHEN r.rank <= ?8 THEN g.app END) AS app, g.bucket,"
         " SUM(g.flows), SUM(g.bytes_in), SUM(g.bytes_out)\n"
         "FROM grouped g JOIN ranked r ON r.app = g.app\n"
         "GROUP BY MIN(r.rank, ?8 + 1), g.bucket\n"
         "ORDER BY MIN(r.rank, ?8 + 1), g.bucket";
}

// ?1 from, ?2 to, ?3 buckets, ?4 raw start, ?5 watermark, ?6 one hour, ?7
// raw spans, ?8 minute spans. Hours that start after the window's end stay
// out, as raw rows after it do.
const std::string kAppTrafficRecentSql =
    "  SELECT f.app_id AS app_id, t.time_ms AS time_ms, t.bytes_in AS bytes_in,"
    " t.bytes_out AS bytes_out\n"
    "  FROM " + raw_traffic_sql("?7") + " JOIN flows f ON f.id = t.flow_id\n"
    "  UNION ALL\n"
    "  SELECT f.app_id, t.minute_ms, t.bytes_in, t.bytes_out\n"
    "  FROM " + minute_traffic_sql("?8") + " JOIN flows f ON f.id = t.flow_id\n";
const std::string kAppTrafficMovedSql =
    kAppTrafficRecentSql +
    "  UNION ALL\n"
    "  SELECT app_id, hour_ms, bytes_in, bytes_out FROM traffic_hourly\n"
    "  WHERE " + std::string(kHourlyRange) + " AND hour_ms <= ?2\n";
const std::string kAppTrafficSql =
    "WITH moved AS (\n" + kAppTrafficMovedSql + ")\n"
    "SELECT app_group(a.team_id, a.signing_id, a.path), " + bucket_sql("m.time_ms") +
    " AS bucket, SUM(m.bytes_in), SUM(m.bytes_out)\n"
    "FROM moved m JOIN apps a ON a.id = m.app_id GROUP BY m.app_id, bucket";
// The minute and raw rows of the program series: app_id, bucket, bytes_in,
// bytes_out.
const std::string kAppTrafficRowsSql = "SELECT m.app_id, " + bucket_sql("m.time_ms") +
                                       ", m.bytes_in, m.bytes_out FROM (\n" +
                                       kAppTrafficRecentSql + ") m";

std::string recent_rate_sql(std::string_view join, std::string_view flows_where) {
  return "SELECT (t.time_ms - ?1) / ?3, SUM(t.bytes_in), SUM(t.bytes_out)\n"
         "FROM traffic t " + std::string(join) + " flows f ON f.id = t.flow_id\n"
         "WHERE t.time_ms >= ?1 AND t.time_ms < ?2 AND " + std::string(flows_where) +
         "\nGROUP BY 1";
}

// The sums of one program's rows in one bucket.
struct Cell {
  std::int64_t flows = 0;
  std::int64_t bytes_in = 0;
  std::int64_t bytes_out = 0;

  void add(const Cell& c) {
    flows = saturating_add(flows, c.flows);
    bytes_in = saturating_add(bytes_in, c.bytes_in);
    bytes_out = saturating_add(bytes_out, c.bytes_out);
  }
  // The value of a metric's expression on the cell.
  std::int64_t metric(timeline::Metric m) const {
    switch (m) {
      case timeline::Metric::Download: return bytes_in;
      case timeline::Metric::Upload: return bytes_out;
      case timeline::Metric::Connections: return flows;
      case timeline::Metric::Total: break;
    }
    return saturating_add(bytes_in, bytes_out);
  }
};

using Cells = std::unordered_map<std::pair<std::int64_t, std::int64_t>, Cell, PairHash>;

// The rows of timeline_rows_by_flow_sql added up per program and bucket:
// a traffic row counts under its flow's program, and not at all when its
// flow has no row or (with `apps`) a program outside the list.
std::expected<Cells, Error> cells_by_flow(sqlite::Connection& conn, sqlite::Statement& stmt,
                                          const std::optional<std::vector<std::int64_t>>& apps) {
  Cells cells;
  // Each flow's program, none for a flow without its row or outside `apps`.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> app_of_flow;
  app_of_flow.reserve(8192);
  auto lookup = conn.cached("SELECT app_id FROM flows WHERE id = ?1");
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  auto rows = stmt.each_row([&]() -> std::expected<void, Error> {
    auto row = stmt.row<std::optional<std::int64_t>, std::int64_t, std::int64_t, std::int64_t,
                        std::int64_t, std::optional<std::int64_t>>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [app, bucket, flows, in, out, flow] = *row;
    std::int64_t app_id = app.value_or(0);
    if (flow) {
      auto [it, fresh] = app_of_flow.try_emplace(*flow);
      if (fresh) {
        (*lookup)->reset();
        if (auto r = (*lookup)->bind_all(*flow); !r) return std::unexpected(std::move(r.error()));
        auto found = (*lookup)->step();
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
          auto id = (*lookup)->get<std::int64_t>(0);
          if (!id) return std::unexpected(std::move(id.error()));
          if (!apps || std::ranges::find(*apps, *id) != apps->end()) it->second = *id;
        }
      }
      if (!it->second) return {};
      app_id = *it->second;
    } else if (!app) {
      return {};
    }
    cells[{app_id, bucket}].add(Cell{flows, in, out});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return cells;
}

// Whether a window's traffic rows may come from the rows a reader keeps:
// buckets under a minute (no minute row fits one, so every traffic row of
// the window is read one by one, and no hourly row), a window from 1970 on
// no longer than what is kept, and bucket numbers that SQL computes in
// integers (no product overflows).
bool keeps_rows(const Window& w) {
  __extension__ using Wide = __int128;
  const Wide span = static_cast<Wide>(w.to.ms) - w.from.ms;
  const Wide n = static_cast<Wide>(std::max<std::uint64_t>(w.buckets, 1));
  return w.watermark.ms == 0 && w.from.ms >= 0 && span >= 0 &&
         span <= KeptRows::kMaxSpanMs && std::max<Wide>(span, 1) / n < 60'000 &&
         span * n <= std::numeric_limits<std::int64_t>::max();
}

// Whether a window's hourly rows may come from the hours a reader keeps: it
// reads hourly rows, from 1970 on, and SQL computes its first whole hour and
// its bucket numbers in integers.
bool keeps_hours(const Window& w) {
  __extension__ using Wide = __int128;
  const Wide span = static_cast<Wide>(w.to.ms) - w.from.ms;
  const Wide n = static_cast<Wide>(std::max<std::uint64_t>(w.buckets, 1));
  return w.watermark.ms > 0 && w.from.ms >= 0 && span >= 0 &&
         w.from.ms <= std::numeric_limits<std::int64_t>::max() - kHourMs &&
         span * n <= std::numeric_limits<std::int64_t>::max();
}

// The first whole hour of a window, as SQL computes it.
std::int64_t first_hour(const Window& w) { return (w.from.ms + kHourMs - 1) / kHourMs * kHourMs; }

// Adds the kept hours of a window (before its watermark, not after its end)
// to the cells as their hourly rows would: those of `apps` only, when given.
void add_kept_hours(Cells& cells, std::span<const KeptHours::Hour> hours,
                    const std::optional<std::vector<std::int64_t>>& apps, const Window& w) {
  const std::int64_t divisor = std::max<std::int64_t>(w.to.ms - w.from.ms, 1);
  const auto n = static_cast<std::int64_t>(w.buckets);
  for (const KeptHours::Hour& h : hours) {
    if (apps && std::ranges::find(*apps, h.app_id) == apps->end()) continue;
    cells[{h.app_id, (h.hour_ms - w.from.ms) * n / divisor}].add(
        Cell{h.flows, h.bytes_in, h.bytes_out});
  }
}

// Per kept program, whether it is counted: every one, or those in `apps`.
std::vector<char> counted_apps(const std::vector<std::int64_t>& app_ids,
                               const std::optional<std::vector<std::int64_t>>& apps) {
  std::vector<char> counted(app_ids.size(), 1);
  if (apps) {
    for (std::size_t i = 0; i < app_ids.size(); ++i) {
      counted[i] = std::ranges::find(*apps, app_ids[i]) != apps->end() ? 1 : 0;
    }
  }
  return counted;
}

// Adds kept rows (of times inside the window) to the cells as their traffic
// or minute rows would: under the flow's program, unless it has none or is
// outside `apps`, in the bucket SQL gives their time. The rows come in the
// order of time, so one bucket's rows are added up per program before its
// cells are.
template <typename Kept, typename AppOf>
void add_kept_rows(Cells& cells, std::span<const typename Kept::Row> rows,
                   std::int64_t Kept::Row::*time, AppOf app_of,
                   const std::vector<std::int64_t>& app_ids,
                   const std::optional<std::vector<std::int64_t>>& apps, const Window& w) {
  const std::int64_t from = w.from.ms;
  const std::int64_t divisor = std::max<std::int64_t>(w.to.ms - from, 1);
  const auto n = static_cast<std::int64_t>(w.buckets);
  const std::vector<char> counted = counted_apps(app_ids, apps);
  std::vector<Cell> sums(app_ids.size());
  std::vector<char> seen(app_ids.size(), 0);
  std::vector<std::uint32_t> touched;
  std::int64_t bucket = 0;
  auto flush = [&] {
    for (const std::uint32_t app : touched) {
      cells[{app_ids[app], bucket}].add(sums[app]);
      sums[app] = Cell{};
      seen[app] = 0;
    }
    touched.clear();
  };
  for (const typename Kept::Row& row : rows) {
    const std::uint32_t app = app_of(row);
    if (app == Kept::kNoApp || !counted[app]) continue;
    const std::int64_t b = (row.*time - from) * n / divisor;
    if (b != bucket) {
      flush();
      bucket = b;
    }
    if (!seen[app]) {
      seen[app] = 1;
      touched.push_back(app);
    }
    sums[app].add(Cell{0, row.bytes_in, row.bytes_out});
  }
  flush();
}

// Adds kept flow starts (of times inside the window) to the cells as their
// flows rows would: one flow each under its program, unless outside `apps`.
void add_kept_starts(Cells& cells, std::span<const KeptStarts::Start> starts,
                     const std::vector<std::int64_t>& app_ids,
                     const std::optional<std::vector<std::int64_t>>& apps, const Window& w) {
  const std::int64_t from = w.from.ms;
  const std::int64_t divisor = std::max<std::int64_t>(w.to.ms - from, 1);
  const auto n = static_cast<std::int64_t>(w.buckets);
  const std::vector<char> counted = counted_apps(app_ids, apps);
  std::vector<std::int64_t> counts(app_ids.size(), 0);
  std::vector<std::uint32_t> touched;
  std::int64_t bucket = 0;
  auto flush = [&] {
    for (const std::uint32_t app : touched) {
      cells[{app_ids[app], bucket}].add(Cell{counts[app], 0, 0});
      counts[app] = 0;
    }
    touched.clear();
  };
  for (const KeptStarts::Start& s : starts) {
    if (!counted[s.app]) continue;
    const std::int64_t b = (s.started_ms - from) * n / divisor;
    if (b != bucket) {
      flush();
      bucket = b;
    }
    if (counts[s.app]++ == 0) touched.push_back(s.app);
  }
  flush();
}

// Whether a window's minute rows may come from the minutes a reader keeps:
// buckets under an hour (no hourly rows), minutes from 1970 on no further
// apart than what is kept, and bucket numbers that SQL computes in integers.
bool keeps_minutes(const Window& w, const TrafficSpans& spans) {
  __extension__ using Wide = __int128;
  if (spans.minute_spans.empty()) return false;
  const Wide span = static_cast<Wide>(w.to.ms) - w.from.ms;
  const Wide n = static_cast<Wide>(std::max<std::uint64_t>(w.buckets, 1));
  const Wide first = spans.minute_spans.front().first;
  const Wide last = spans.minute_spans.back().second;
  return w.watermark.ms == 0 && w.from.ms >= 0 && span >= 0 && first >= 0 &&
         last - first <= KeptMinutes::kMaxSpanMs &&
         span * n <= std::numeric_limits<std::int64_t>::max();
}

// The side connections a timeline reads its long stretches on, copying
// and mapping: mapping ones for a window whose traffic or minute rows are
// read in parts, and a copying one for the rest.
std::pair<std::size_t, std::size_t> side_counts(const timeline::TimelineQuery& q) {
  __extension__ using Wide = __int128;
  const Wide span = static_cast<Wide>(q.to) - q.from;
  const Wide bucket = span / static_cast<Wide>(std::max<std::uint64_t>(q.buckets, 1));
  if (bucket < 60'000 && span >= KeptRows::kInPartsMs) return {0, SideReads::kMapped};
  if (bucket < kHourMs && span >= KeptMinutes::kInPartsMs) return {1, SideReads::kMapped};
  return {1, 0};
}

// Spans as JSON, the form the statements take them in.
std::string spans_json(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
  std::string out = "[";
  for (const auto& [first, last] : spans) {
    if (out.size() > 1) out += ',';
    out += '[' + std::to_string(first) + ',' + std::to_string(last) + ']';
  }
  return out + ']';
}

std::int64_t saturating_end(std::int64_t start, std::int64_t slot_ms, std::size_t slots) {
  std::int64_t span = 0;
  std::int64_t end = 0;
  if (!std::in_range<std::int64_t>(slots) ||
      __builtin_mul_overflow(slot_ms, static_cast<std::int64_t>(slots), &span) ||
      __builtin_add_overflow(start, span, &end)) {
    return slot_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  return end;
}

}  // namespace

std::uint64_t AppTraffic::bytes_in() const { return wrapping_sum(bytes_in_by_bucket); }
std::uint64_t AppTraffic::bytes_out() const { return wrapping_sum(bytes_out_by_bucket); }

std::expected<timeline::Timeline, Error> Reader::timeline(
    const query::timeline::TimelineQuery& request) {
  // Long stretches that nothing kept stands for yet are read beside this
  // connection, on side connections that must see its snapshot: noted
  // before it begins.
  const auto [copying, mapped] = side_counts(request);
  std::optional<SideReads> sides =
      group_in_memory_ ? SideReads::before(conn_, file_, copying, mapped) : std::nullopt;
  SideReads* beside = sides ? &*sides : nullptr;
  const ReadSnapshot snapshot(conn_);
  auto w = window(event::Timestamp{request.from}, event::Timestamp{request.to}, request.buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  std::string app_ids;
  if (request.app) {
    auto ids = app_ids_json(*request.app);
    if (!ids) return std::unexpected(std::move(ids.error()));
    app_ids = std::move(*ids);
  }
  TrafficSpans traffic = spans(*w, true);
  // What this reader kept for its timelines, its own until the query ends,
  // when it is kept again within the bound of every reader's.
  struct Lent {
    FileId file;
    std::uint64_t owner = 0;
    std::unique_ptr<TimelineMemo> memo;
    ~Lent() { TimelineMemos::give(file, owner, std::move(memo)); }
  };
  const Lent lent{file_, serial_, group_in_memory_ ? TimelineMemos::take(file_, serial_) : nullptr};
  TimelineMemo* const memo = lent.memo.get();
  // Rows kept from the last queries stand for the traffic rows up to
  // `kept_until`; only the later ones are read.
  std::optional<std::int64_t> kept_until;
  if (group_in_memory_ && keeps_rows(*w)) {
    auto kept = memo->rows.cover(conn_, w->from.ms, w->to.ms, beside);
    if (!kept) return std::unexpected(std::move(kept.error()));
    kept_until = *kept;
    if (kept_until) {
      traffic.raw = *kept_until >= w->to.ms ? "[]"
                                            : "[[" + std::to_string(*kept_until + 1) + "," +
                                                  std::to_string(w->to.ms) + "]]";
    }
  }
  // Minute rows kept from the last queries stand for those of the minutes
  // up to `minutes_until`; only the later ones are read.
  std::optional<std::int64_t> minutes_until;
  // Flows kept from the last queries stand for those started up to
  // `starts_until`.
  std::optional<std::int64_t> starts_until;
  std::vector<std::pair<std::int64_t, std::int64_t>> kept_minute_spans;
  if (group_in_memory_ && keeps_minutes(*w, traffic)) {
    auto kept = memo->minutes.cover(conn_, traffic.minute_spans.front().first,
                                              traffic.minute_spans.back().second, beside);
    if (!kept) return std::unexpected(std::move(kept.error()));
    minutes_until = *kept;
    if (minutes_until) {
      std::vector<std::pair<std::int64_t, std::int64_t>> read;
      for (const auto& [first, last] : traffic.minute_spans) {
        if (first <= *minutes_until) kept_minute_spans.emplace_back(first, std::min(last, *minutes_until));
        if (last > *minutes_until) {
          read.emplace_back(std::max(first, *minutes_until + KeptMinutes::kMinuteMs), last);
        }
      }
      traffic.minutes = spans_json(read);
    }
    auto starts = memo->starts.cover(conn_, w->from.ms, w->to.ms, beside);
    if (!starts) return std::unexpected(std::move(starts.error()));
    starts_until = *starts;
  }
  // Hours kept from the last queries stand for the hourly rows.
  bool kept_hours = false;
  if (group_in_memory_ && keeps_hours(*w)) {
    auto kept = memo->hours.cover(conn_, first_hour(*w), w->watermark.ms, beside);
    if (!kept) return std::unexpected(std::move(kept.error()));
    kept_hours = *kept;
  }
  const std::size_t n = w->buckets;
  query::timeline::Timeline out{.series = {}, .query = request};
  auto stmt = conn_.cached(group_in_memory_
                               ? timeline_rows_by_flow_sql(request.app.has_value(), !kept_hours,
                                                           starts_until.has_value())
                               : timeline_sql(request.app.has_value(), request.metric));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = starts_until
                   ? (*stmt)->bind_all(w->from.ms, w->to.ms, w->buckets, w->raw_start.ms,
                                       w->watermark.ms, kHourMs, app_ids, request.top, traffic.raw,
                                       traffic.minutes, *starts_until)
                   : (*stmt)->bind_all(w->from.ms, w->to.ms, w->buckets, w->raw_start.ms,
                                       w->watermark.ms, kHourMs, app_ids, request.top, traffic.raw,
                                       traffic.minutes);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto add_to = [n](query::timeline::Series& s, std::int64_t bucket, const Cell& c) {
    const std::size_t i = clamp_bucket(bucket, n);
    add_capped(s.flows[i], non_negative(c.flows));
    add_capped(s.bytes_in[i], non_negative(c.bytes_in));
    add_capped(s.bytes_out[i], non_negative(c.bytes_out));
  };
  auto series_of = [n](std::optional<AppGroup> group) {
    return query::timeline::Series{.app = std::move(group),
                                   .bytes_in = std::vector<std::uint64_t>(n),
                                   .bytes_out = std::vector<std::uint64_t>(n),
                                   .flows = std::vector<std::uint64_t>(n)};
  };

  if (group_in_memory_) {
    auto groups = app_groups();
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::optional<std::vector<std::int64_t>> apps;
    if (request.app) {
      apps.emplace();
      for (const auto& [id, g] : *groups) {
        if (g.text == request.app->text) apps->push_back(id.value);
      }
    }
    auto cells = cells_by_flow(conn_, **stmt, apps);
    if (!cells) return std::unexpected(std::move(cells.error()));
    if (kept_until) {
      add_kept_rows<KeptRows>(*cells, memo->rows.rows(w->from.ms, *kept_until),
                              &KeptRows::Row::time_ms, [](const KeptRows::Row& r) { return r.app; },
                              memo->rows.apps(), apps, *w);
    }
    for (const auto& [first, last] : kept_minute_spans) {
      const KeptMinutes& minutes = memo->minutes;
      add_kept_rows<KeptMinutes>(*cells, minutes.rows(first, last), &KeptMinutes::Row::minute_ms,
                                 [&](const KeptMinutes::Row& r) { return minutes.app(r); },
                                 minutes.apps(), apps, *w);
    }
    if (starts_until) {
      add_kept_starts(*cells, memo->starts.starts(w->from.ms, *starts_until),
                      memo->starts.apps(), apps, *w);
    }
    if (kept_hours) {
      add_kept_hours(*cells,
                     memo->hours.hours(first_hour(*w),
                                                 std::min(w->watermark.ms - 1, w->to.ms)),
                     apps, *w);
    }
    // Per group, its cells by bucket and the sum it is ranked by.
    struct Ranked {
      const AppGroup* group = nullptr;
      std::int64_t metric = 0;
      std::vector<std::pair<std::int64_t, Cell>> cells;
    };
    std::unordered_map<std::string_view, Ranked> by_group;
    for (const auto& [key, cell] : *cells) {
      const auto found = groups->find(ids::AppId{key.first});
      if (found == groups->end()) continue;
      Ranked& r = by_group[found->second.text];
      r.group = &found->second;
      r.metric = saturating_add(r.metric, cell.metric(request.metric));
      r.cells.emplace_back(key.second, cell);
    }
    std::vector<Ranked*> ranked;
    ranked.reserve(by_group.size());
    for (auto& [text, r] : by_group) ranked.push_back(&r);
    std::ranges::sort(ranked, [](const Ranked* a, const Ranked* b) {
      return a->metric != b->metric ? a->metric > b->metric : a->group->text < b->group->text;
    });
    std::optional<query::timeline::Series> rest;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const bool own = request.top > 0 && i < static_cast<std::uint64_t>(request.top);
      query::timeline::Series* s = nullptr;
      if (own) {
        s = &out.series.emplace_back(series_of(*ranked[i]->group));
      } else {
        if (!rest) rest = series_of(std::nullopt);
        s = &*rest;
      }
      for (const auto& [bucket, cell] : ranked[i]->cells) add_to(*s, bucket, cell);
    }
    if (rest) out.series.push_back(std::move(*rest));
    return out;
  }

  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [app, bucket, flows, in, out_bytes] = *row;
    std::optional<AppGroup> group;
    if (app) group = AppGroup{std::move(*app)};
    if (out.series.empty() || out.series.back().app != group) {
      out.series.push_back(series_of(std::move(group)));
    }
    add_to(out.series.back(), bucket, Cell{flows, in, out_bytes});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

std::expected<std::vector<AppTraffic>, Error> Reader::app_traffic(event::Timestamp from,
                                                                  event::Timestamp to,
                                                                  std::uint64_t buckets) {
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  auto stmt = conn_.cached(group_in_memory_ ? kAppTrafficRowsSql : kAppTrafficSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const TrafficSpans rows_of = spans(*w, true);
  if (auto r = (*stmt)->bind_all(w->from.ms, w->to.ms, w->buckets, w->raw_start.ms,
                                 w->watermark.ms, kHourMs, rows_of.raw, rows_of.minutes);
      !r) {
    return std::unexpected(std::move(r.error()));
  }

  const std::size_t n = w->buckets;
  std::unordered_map<AppGroup, AppTraffic> by_group;
  auto take = [&](const AppGroup& group, std::int64_t bucket, std::int64_t in, std::int64_t out) {
    auto [it, fresh] = by_group.try_emplace(group);
    if (fresh) {
      it->second = AppTraffic{.group = group,
                              .bytes_in_by_bucket = std::vector<std::uint64_t>(n),
                              .bytes_out_by_bucket = std::vector<std::uint64_t>(n)};
    }
    const std::size_t i = clamp_bucket(bucket, n);
    add_capped(it->second.bytes_in_by_bucket[i], non_negative(in));
    add_capped(it->second.bytes_out_by_bucket[i], non_negative(out));
  };
  if (group_in_memory_) {
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, Cell, PairHash> cells;
    // The hours the report or the places beside it on its pages read too.
    auto hours = all_hours(*w);
    if (!hours) return std::unexpected(std::move(hours.error()));
    const HourBucket bucket_of{w->from.ms, w->to.ms, w->buckets};
    // An hour's groups all lie in its bucket: they are added up by program
    // first, and each program's sum goes into the cells once per hour.
    PerId<std::optional<Cell>> hour_cells;
    std::vector<std::int64_t> hour_apps;
    for (const auto& hour : (*hours)->hours) {
      for (const auto& [key, sums] : *hour) {
        std::optional<Cell>& cell = *hour_cells.at(key.app).first;
        if (!cell) {
          cell = Cell{};
          hour_apps.push_back(key.app);
        }
        cell->add(Cell{0, sums.bytes_in, sums.bytes_out});
      }
      if (hour->empty()) continue;
      const std::int64_t bucket = bucket_of.of(hour->front().first.bucket);
      for (const std::int64_t app : hour_apps) {
        auto& cell = *hour_cells.at(app).first;
        cells[{app, bucket}].add(*cell);
        cell.reset();
      }
      hour_apps.clear();
    }
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [app_id, bucket, in, out] = *row;
      cells[{app_id, bucket}].add(Cell{0, in, out});
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto groups = app_groups();
    if (!groups) return std::unexpected(std::move(groups.error()));
    for (const auto& [key, cell] : cells) {
      const auto found = groups->find(ids::AppId{key.first});
      if (found != groups->end()) take(found->second, key.second, cell.bytes_in, cell.bytes_out);
    }
  } else {
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::string, std::int64_t, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      auto& [text, bucket, in, out] = *row;
      take(AppGroup{std::move(text)}, bucket, in, out);
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }

  std::vector<std::pair<std::uint64_t, AppTraffic>> ranked;
  ranked.reserve(by_group.size());
  for (auto& [group, traffic] : by_group) {
    const std::uint64_t total = traffic.bytes_in() + traffic.bytes_out();
    ranked.emplace_back(total, std::move(traffic));
  }
  std::ranges::sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.group.text < b.second.group.text;
  });
  std::vector<AppTraffic> out;
  out.reserve(ranked.size());
  for (auto& [total, traffic] : ranked) out.push_back(std::move(traffic));
  return out;
}

std::expected<std::vector<RateSlot>, Error> Reader::recent_rate(const Filter& filter,
                                                                event::Timestamp start,
                                                                std::int64_t slot_ms,
                                                                std::size_t slots) {
  auto sql = filter_sql(filter);
  if (!sql) return std::unexpected(std::move(sql.error()));
  auto stmt = conn_.cached(recent_rate_sql(sql->join, sql->flows_where));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const std::int64_t to = saturating_end(start.ms, slot_ms, slots);
  if (auto r = (*stmt)->bind_all(start.ms, to, slot_ms, 0, 0, 0, sql->app_ids, sql->host_ids,
                                 sql->ip_id);
      !r) {
    return std::unexpected(std::move(r.error()));
  }

  std::vector<RateSlot> out(slots);
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::optional<std::int64_t>, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [slot, in, out_bytes] = *row;
    if (!slot || *slot < 0 || !std::in_range<std::size_t>(*slot) ||
        static_cast<std::size_t>(*slot) >= slots) {
      return {};
    }
    out[static_cast<std::size_t>(*slot)] = RateSlot{non_negative(in), non_negative(out_bytes)};
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

}  // namespace sorvanel_core::query
