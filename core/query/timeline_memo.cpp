#include "core/query/timeline_memo.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

namespace sorvanel_core::query {

namespace {

constexpr std::string_view kNewestSql = "SELECT MAX(time_ms) FROM traffic";
constexpr std::string_view kRowsSql =
    "SELECT flow_id, time_ms, bytes_in, bytes_out FROM traffic\n"
    "WHERE time_ms >= ?1 AND time_ms <= ?2 ORDER BY time_ms";
// The same text as the timeline's own look-up, so both share one statement.
constexpr std::string_view kAppOfFlowSql = "SELECT app_id FROM flows WHERE id = ?1";
constexpr std::string_view kTopRowSql =
    "SELECT rowid, time_ms FROM traffic ORDER BY rowid DESC LIMIT 1";
constexpr std::string_view kFlowsMarkSql =
    "SELECT (SELECT MAX(id) FROM flows), (SELECT COUNT(*) FROM flows WHERE id >= ?1 AND id <= ?2)";
// Whether the highest row seen is still there with its time, how many rows
// added after it lie in the stretch (the unary plus keeps the scan on the
// rowids, which are few), and how many rows the stretch holds.
constexpr std::string_view kTrafficCheckSql =
    "SELECT (SELECT time_ms FROM traffic WHERE rowid = ?1),\n"
    " (SELECT COUNT(*) FROM traffic WHERE rowid > ?1 AND +time_ms >= ?2 AND +time_ms <= ?3),\n"
    " (SELECT COUNT(*) FROM traffic WHERE time_ms >= ?2 AND time_ms <= ?3)";
constexpr std::string_view kFlowsCheckSql =
    "SELECT (SELECT COUNT(*) FROM flows WHERE id = ?1),"
    " (SELECT COUNT(*) FROM flows WHERE id >= ?2 AND id <= ?3)";

using Error = sqlite::Error;

// The first row of a statement bound to `args`, as `T...`; none without rows.
template <typename... T, typename... Args>
std::expected<std::optional<std::tuple<T...>>, Error> first_row(sqlite::Connection& conn,
                                                                std::string_view sql,
                                                                const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if constexpr (sizeof...(Args) > 0) {
    if (auto r = (*stmt)->bind_all(args...); !r) return std::unexpected(std::move(r.error()));
  }
  auto more = (*stmt)->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::tuple<T...>>{};
  auto row = (*stmt)->template row<T...>();
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<std::tuple<T...>>{std::move(*row)};
}

}  // namespace

void TimelineMemo::clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  kept_ = false;
  flows_.clear();
  apps_.clear();
  app_places_.clear();
  flow_low_ = 0;
  flow_high_ = 0;
  flows_between_ = 0;
  top_flow_.reset();
}

std::span<const TimelineMemo::Row> TimelineMemo::rows(std::int64_t from, std::int64_t to) const {
  const auto before = [](const Row& r, std::int64_t t) { return r.time_ms < t; };
  const auto after = [](std::int64_t t, const Row& r) { return t < r.time_ms; };
  const auto begin = std::lower_bound(rows_.begin(), rows_.end(), from, before);
  const auto end = std::upper_bound(begin, rows_.end(), to, after);
  return {begin, end};
}

std::expected<std::uint32_t, Error> TimelineMemo::app_of_flow(sqlite::Connection& conn,
                                                              std::int64_t flow) {
  if (const auto found = flows_.find(flow); found != flows_.end()) return found->second;
  auto row = first_row<std::int64_t>(conn, kAppOfFlowSql, flow);
  if (!row) return std::unexpected(std::move(row.error()));
  std::uint32_t place = kNoApp;
  if (*row) {
    const std::int64_t app = std::get<0>(**row);
    auto [it, fresh] = app_places_.try_emplace(app, static_cast<std::uint32_t>(apps_.size()));
    if (fresh) apps_.push_back(app);
    place = it->second;
  }
  if (flows_.empty()) {
    flow_low_ = flow;
    flow_high_ = flow;
  } else {
    flow_low_ = std::min(flow_low_, flow);
    flow_high_ = std::max(flow_high_, flow);
  }
  flows_.emplace(flow, place);
  return place;
}

std::expected<std::vector<TimelineMemo::Row>, Error> TimelineMemo::read(sqlite::Connection& conn,
                                                                        std::int64_t from,
                                                                        std::int64_t to) {
  std::vector<Row> out;
  auto stmt = conn.cached(kRowsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(from, to); !r) return std::unexpected(std::move(r.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [flow, time, in, out_bytes] = *row;
    auto app = app_of_flow(conn, flow);
    if (!app) return std::unexpected(std::move(app.error()));
    out.push_back(Row{.time_ms = time, .bytes_in = in, .bytes_out = out_bytes, .app = *app});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

std::expected<void, Error> TimelineMemo::mark(sqlite::Connection& conn) {
  auto top = first_row<std::int64_t, std::int64_t>(conn, kTopRowSql);
  if (!top) return std::unexpected(std::move(top.error()));
  // cover() keeps nothing of an empty table, so there is a highest row.
  if (*top) std::tie(top_rowid_, top_time_) = **top;
  auto flows = first_row<std::optional<std::int64_t>, std::int64_t>(
      conn, kFlowsMarkSql, flows_.empty() ? 1 : flow_low_, flows_.empty() ? 0 : flow_high_);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (*flows) std::tie(top_flow_, flows_between_) = **flows;
  return {};
}

std::expected<bool, Error> TimelineMemo::still_valid(sqlite::Connection& conn) {
  auto traffic = first_row<std::optional<std::int64_t>, std::int64_t, std::int64_t>(
      conn, kTrafficCheckSql, top_rowid_, first_, last_);
  if (!traffic) return std::unexpected(std::move(traffic.error()));
  if (!*traffic) return false;
  const auto& [top_time, added, held] = **traffic;
  if (top_time != top_time_ || added != 0 || std::cmp_not_equal(held, rows_.size())) return false;
  auto flows = first_row<std::int64_t, std::int64_t>(
      conn, kFlowsCheckSql, top_flow_, flows_.empty() ? 1 : flow_low_, flows_.empty() ? 0 : flow_high_);
  if (!flows) return std::unexpected(std::move(flows.error()));
  if (!*flows) return false;
  const auto& [top_flow_there, between] = **flows;
  return top_flow_there == (top_flow_ ? 1 : 0) && between == flows_between_;
}

std::expected<std::optional<std::int64_t>, Error> TimelineMemo::cover(sqlite::Connection& conn,
                                                                      std::int64_t from,
                                                                      std::int64_t to) {
  __extension__ using Wide = __int128;
  if (to < from || static_cast<Wide>(to) - from > kMaxSpanMs) return std::optional<std::int64_t>{};
  if (kept_) {
    auto valid = still_valid(conn);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) clear();
  }
  auto newest = first_row<std::optional<std::int64_t>>(conn, kNewestSql);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (!*newest || !std::get<0>(**newest)) {
    clear();
    return std::optional<std::int64_t>{};
  }
  const Wide settled_wide = std::min<Wide>(to, static_cast<Wide>(*std::get<0>(**newest)) - kSettleMs);
  if (settled_wide < from) return std::optional<std::int64_t>{};
  const auto settled = static_cast<std::int64_t>(settled_wide);

  // A stretch that neither meets nor overlaps the window is read anew; one
  // that does is cut to the window's start and grown to what is settled.
  if (!kept_ || to < first_ || static_cast<Wide>(from) > static_cast<Wide>(last_) + 1) {
    clear();
    auto rows = read(conn, from, settled);
    if (!rows) return std::unexpected(std::move(rows.error()));
    rows_ = std::move(*rows);
    first_ = from;
    last_ = settled;
    kept_ = true;
  } else {
    if (from < first_) {
      auto earlier = read(conn, from, first_ - 1);
      if (!earlier) return std::unexpected(std::move(earlier.error()));
      rows_.insert(rows_.begin(), earlier->begin(), earlier->end());
    } else if (from > first_) {
      const auto keep = rows(from, last_);
      rows_.erase(rows_.begin(), rows_.begin() + (keep.data() - rows_.data()));
    }
    first_ = from;
    if (static_cast<Wide>(last_) - first_ > kMaxSpanMs) {
      last_ = first_ + kMaxSpanMs;
      rows_.resize(rows(first_, last_).size());
    }
    if (last_ < settled) {
      auto later = read(conn, last_ + 1, settled);
      if (!later) return std::unexpected(std::move(later.error()));
      rows_.insert(rows_.end(), later->begin(), later->end());
      last_ = settled;
    }
  }
  // The flows looked up for rows no longer kept are still checked; start
  // afresh once they far outnumber the rows.
  if (flows_.size() > rows_.size() + 100'000) {
    clear();
    return cover(conn, from, to);
  }
  if (auto r = mark(conn); !r) return std::unexpected(std::move(r.error()));
  return std::optional<std::int64_t>{std::min(last_, to)};
}

}  // namespace sorvanel_core::query
