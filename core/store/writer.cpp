// Store::write: one batch of writer events becomes rows in one transaction.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/destination.h"
#include "core/report/place.h"
#include "core/saturating.h"
#include "core/sqlite/files.h"
#include "core/store/db.h"
#include "core/store/rows.h"

namespace sorvanel_core::store::db {

namespace {

using event::Timestamp;
using sqlite::Error;

constexpr std::string_view kUpsertAppSql =
    "INSERT INTO apps (team_id, signing_id, path, apple) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT DO UPDATE SET team_id = excluded.team_id, apple = excluded.apple\n"
    "             RETURNING id";
constexpr std::string_view kUpsertHostSql =
    "INSERT INTO hosts (name, domain) VALUES (?1, ?2)\n"
    "             ON CONFLICT DO UPDATE SET domain = excluded.domain RETURNING id";
// A flow's row with what the batch changed of it: ?1 its id (none: SQLite
// picks the next), ?11 to ?15 its end, totals, verdict and rule.
constexpr std::string_view kInsertFlowSql =
    "INSERT INTO flows (id, app_id, ip_id, host_id, pid, port, protocol, direction, started_ms, "
    "host_source, ended_ms, bytes_in, bytes_out, verdict, rule_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// The largest flows row id, 0 for none: the next row SQLite would insert
// takes the one after it.
constexpr std::string_view kLastFlowIdSql = "SELECT COALESCE(MAX(id), 0) FROM flows";
constexpr std::string_view kAppSeenSql =
    "UPDATE apps SET first_seen_ms = MIN(COALESCE(first_seen_ms, ?1), ?1),\n"
    "                         last_seen_ms = MAX(COALESCE(last_seen_ms, ?1), ?1)\n"
    "         WHERE id = ?2";
constexpr std::string_view kInsertTrafficSql =
    "INSERT INTO traffic (flow_id, time_ms, bytes_in, bytes_out) VALUES (?1, ?2, ?3, ?4)";
// What a batch changed of a flow's row, in one statement: ?1 and ?2 the
// totals, ?3 the end, ?4 whether a verdict came, ?5 and ?6 its action and
// rule. What the batch did not change stays.
constexpr std::string_view kFlowChangesSql =
    "UPDATE flows SET bytes_in = COALESCE(?1, bytes_in), bytes_out = COALESCE(?2, bytes_out),\n"
    "         ended_ms = COALESCE(?3, ended_ms),\n"
    "         verdict = CASE WHEN ?4 THEN ?5 ELSE verdict END,\n"
    "         rule_id = CASE WHEN ?4 THEN ?6 ELSE rule_id END WHERE id = ?7";
constexpr std::string_view kAppActiveSql =
    "UPDATE apps SET last_seen_ms = MAX(COALESCE(last_seen_ms, ?1), ?1)\n"
    "         WHERE id = (SELECT app_id FROM flows WHERE id = ?2)";
constexpr std::string_view kUpsertResolutionSql =
    "INSERT INTO resolutions (ip_id, host_id, last_seen_ms) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT DO UPDATE SET last_seen_ms = excluded.last_seen_ms";
constexpr std::string_view kNameFromDnsSql =
    "UPDATE flows SET host_id = ?1, host_source = 'dns' WHERE host_source = 'unknown' AND ip_id "
    "= ?2 AND started_ms >= ?3 AND started_ms <= ?4 RETURNING id";
constexpr std::string_view kNameFlowFromDnsSql =
    "UPDATE flows SET host_id = ?1, host_source = 'dns' WHERE id = ?2 AND host_source = 'unknown' "
    "RETURNING id";
constexpr std::string_view kNameObservedSql =
    "UPDATE flows SET host_id = ?1, host_source = 'observed' WHERE id = ?2 AND host_source != "
    "'ambiguous'";
constexpr std::string_view kNamelessSql =
    "UPDATE flows SET host_id = NULL, host_source = 'ambiguous' WHERE id = ?1";

// Forgetting closed flows: at most once per this much event time, those
// closed at least this long before the newest event.
constexpr std::int64_t kPruneEveryMs = 10'000;
constexpr std::int64_t kKeepClosedMs = 60'000;
// Beyond this many known flows, those begun a day before the newest event go.
constexpr std::size_t kMaxOpenFlows = 50'000;
// At most this many flows are known: past it, the flows closed earliest go
// first (even within their minute), then the open ones begun earliest, down
// to kKeptFlows.
constexpr std::size_t kMaxKnownFlows = 100'000;
constexpr std::size_t kKeptFlows = 75'000;
constexpr std::int64_t kKeepStartedMs = 86'400'000;
// Row ids of programs, hosts and addresses remembered, each; past it they
// are forgotten and found again through their upsert.
constexpr std::size_t kMaxCachedIds = 20'000;
// A DNS answer names the unnamed flows of its address begun this long before it.
constexpr std::int64_t kBackfillMs = 3'600'000;

// The sum of two byte counts, held at the largest the table takes.
std::int64_t bytes_sum(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                          : a + b;
}

// Byte counts are bound as signed 64-bit integers, clamped.
std::int64_t clamped(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

// One attempt at a batch. Every change to the store's open flows and name
// memory is journalled first, so that a failed attempt can be undone.
class Batch {
 public:
  // `named_at` gives, for each event of the batch that starts a flow, where
  // its name comes that the flow's row may be written with (see
  // names_to_fold); kNoName for the others.
  Batch(Store& store, std::span<const event::Event> batch, const std::vector<std::size_t>& named_at)
      : s_(store), batch_(batch), named_at_(named_at) {}

  static constexpr std::size_t kNoName = static_cast<std::size_t>(-1);

  // Applies the batch's events one after another, in order.
  std::expected<void, Error> apply(const event::Event& e) {
    auto r = std::visit([&](const auto& v) { return handle(v); }, e);
    ++index_;
    return r;
  }

  // Puts the open flows and the name memory back as they were.
  void undo() {
    for (auto it = flow_journal_.rbegin(); it != flow_journal_.rend(); ++it) {
      if (it->second) {
        s_.open_flows.insert_or_assign(it->first, *it->second);
      } else {
        s_.open_flows.erase(it->first);
      }
    }
    for (auto it = name_journal_.rbegin(); it != name_journal_.rend(); ++it) {
      if (it->second) {
        s_.names.insert(it->first, *it->second);
      } else {
        s_.names.erase(it->first);
      }
    }
    flow_journal_.clear();
    name_journal_.clear();
  }

  // Looks up the destination rows of the flows seen in the batch. Writes the
  // apps rows' first and last sightings of this batch, each row widened
  // once; the same values as widening it with every flow start and byte
  // report one by one. Then each flow's changes and minute rows.
  std::expected<void, Error> flush_apps() {
    if (auto r = write_rows(); !r) return r;
    if (auto r = record_sightings(); !r) return r;
    for (const auto& [app, seen] : apps_) {
      if (seen.first_start) {
        if (auto r = run_cached(s_.conn, kAppSeenSql, seen.first_start->ms, app); !r) return r;
        if (*seen.last_start != *seen.first_start) {
          if (auto r = run_cached(s_.conn, kAppSeenSql, seen.last_start->ms, app); !r) return r;
        }
      }
      if (seen.last_report) {
        if (auto r = run_cached(s_.conn, kAppActiveSql, seen.last_report->ms, seen.report_flow);
            !r) {
          return r;
        }
      }
    }
    apps_.clear();
    // Each flow's row once per batch: its totals as its last report left
    // them, its last end and its last verdict.
    for (const auto& [flow_id, c] : changes_) {
      std::optional<std::int64_t> in, out;
      if (c.totals) {
        in = clamped(c.totals->first);
        out = clamped(c.totals->second);
      }
      if (auto r = run_cached(s_.conn, kFlowChangesSql, in, out, c.ended_ms, c.verdict ? 1 : 0,
                              c.verdict ? std::optional(sqlite::StaticText{c.verdict->first}) : std::nullopt,
                              c.verdict ? c.verdict->second : std::nullopt, flow_id);
          !r) {
        return r;
      }
    }
    changes_.clear();
    // One upsert per minute and flow, in the table's order.
    for (const auto& [key, bytes] : minutes_) {
      if (auto r = run_cached(s_.conn, kUpsertMinuteSql, key.second, key.first, bytes.first,
                              bytes.second);
          !r) {
        return r;
      }
    }
    minutes_.clear();
    return {};
  }

 private:
  // What the batch changed of a flows row.
  struct FlowChanges {
    // The largest totals reported so far in each direction.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> totals;
    std::optional<std::int64_t> ended_ms;
    // The last verdict's action (the literal of to_word) and rule.
    std::optional<std::pair<std::string_view, std::optional<std::int64_t>>> verdict;
  };

  // A flows row the batch inserts. Until it is written nothing can see it:
  // a statement that would read or change it by its address or program
  // runs after the rows are written (write_rows); what would change it by
  // its id (a name, a DNS answer for one of the flows held unnamed) changes
  // the row here instead; and the columns later events change (totals,
  // end, verdict) are read by none. So the row goes in with them once, at
  // the batch's end.
  struct RowToWrite {
    std::int64_t flow_id = 0;
    std::int64_t app_id = 0;
    std::optional<std::int64_t> ip_id;
    std::optional<std::int64_t> host_id;
    std::optional<std::int32_t> pid;
    std::optional<std::uint16_t> port;
    int protocol = 0;
    int direction = 0;
    std::int64_t started_ms = 0;
    // One of the literal sources: "unknown", "observed", "dns", "ambiguous".
    std::string_view host_source;
  };

  OpenFlow* known(const event::FlowUuid& id) {
    const auto it = s_.open_flows.find(id);
    return it == s_.open_flows.end() ? nullptr : &it->second;
  }

  // Journals the entry of `id` as it is now, before it changes.
  void remember(const event::FlowUuid& id) {
    const OpenFlow* o = known(id);
    flow_journal_.emplace_back(id, o ? std::optional(*o) : std::nullopt);
  }

  OpenFlow& put(const event::FlowUuid& id, OpenFlow flow) {
    remember(id);
    s_.open_flows_since = std::min(s_.open_flows_since, flow.started_ms);
    return s_.open_flows.insert_or_assign(id, flow).first->second;
  }

  // A flow's destination row is looked up once per batch, with the latest
  // time it was seen in the batch: the row widens as much as it would with
  // each sighting one by one. `seen` is the time of a byte report, or none
  // for the flow's start `started_ms`.
  void record(std::int64_t flow_id, std::optional<Timestamp> seen, std::int64_t started_ms = 0) {
    const std::int64_t last = seen ? seen->ms : started_ms;
    const auto [it, fresh] = sightings_.try_emplace(flow_id, last);
    if (!fresh) it->second = std::max(it->second, last);
  }

  // Records the sightings gathered of one flow, or of all, before anything
  // that could change the destination row they count for: the flow's name,
  // or a new host name a local device's could match.
  std::expected<void, Error> record_sightings(std::int64_t flow_id) {
    const auto it = sightings_.find(flow_id);
    if (it == sightings_.end()) return {};
    const std::int64_t last = it->second;
    sightings_.erase(it);
    if (auto r = before_recording(flow_id); !r) return r;
    return s_.destinations.record(s_.conn, flow_id, Timestamp{last});
  }
  std::expected<void, Error> record_sightings() {
    for (const auto& [flow_id, last] : sightings_) {
      if (auto r = before_recording(flow_id); !r) return r;
      if (auto r = s_.destinations.record(s_.conn, flow_id, Timestamp{last}); !r) return r;
    }
    sightings_.clear();
    return {};
  }

  // After the flow's row took the name `name` (none: it became ambiguous;
  // record_sightings(flow_id) comes before the change), it counts for the
  // row of its new name.
  std::expected<void, Error> record_renamed(std::int64_t flow_id, std::optional<std::string_view> name) {
    if (name) {
      s_.destinations.named(flow_id, *name);
    } else {
      s_.destinations.made_ambiguous(flow_id);
    }
    if (auto r = before_recording(flow_id); !r) return r;
    return s_.destinations.record(s_.conn, flow_id, std::nullopt);
  }

  std::expected<ids::HostId, Error> host_id(std::string_view name) {
    if (const auto* id = find_in(s_.host_ids, name)) return *id;
    if (auto r = record_sightings(); !r) return std::unexpected(std::move(r.error()));
    return s_.host_id(name);
  }

  // What the batch saw of a program.
  struct AppSeen {
    std::optional<Timestamp> first_start;
    std::optional<Timestamp> last_start;
    std::optional<Timestamp> last_report;
    // A flow of the program, for the statement that finds the program by it.
    std::int64_t report_flow = 0;
  };

  void app_started(std::int64_t app, Timestamp t) {
    AppSeen& seen = apps_[app];
    if (!seen.first_start || t < *seen.first_start) seen.first_start = t;
    if (!seen.last_start || t > *seen.last_start) seen.last_start = t;
  }

  void app_active(std::int64_t app, std::int64_t flow_id, Timestamp t) {
    AppSeen& seen = apps_[app];
    if (!seen.last_report || t > *seen.last_report) {
      seen.last_report = t;
      seen.report_flow = flow_id;
    }
  }

  struct NewRow {
    std::int64_t flow_id;
    std::int64_t app_id;
  };

  // Inserts the flow's row. With `final_name` (a name the batch gives the
  // flow later, whose host row is known) the row is written with that name
  // as observed at once, and the statement that would name it later is
  // left out; everything else (the host rows, the unnamed flows, the
  // destination rows) goes as it would without.
  std::expected<NewRow, Error> insert_flow(const event::NewFlow& n,
                                           std::optional<ids::HostId> final_host = std::nullopt) {
    auto app = s_.app_id(n.app, n.apple);
    if (!app) return std::unexpected(std::move(app.error()));
    std::optional<std::int64_t> ip;
    std::optional<std::int64_t> host;
    std::string_view source = "unknown";
    if (n.remote) {
      auto i = s_.ip_id(*n.remote);
      if (!i) return std::unexpected(std::move(i.error()));
      ip = i->value;
    }
    // A name the flow came with beats a remembered one.
    std::optional<std::string_view> name;
    if (n.host) {
      name = *n.host;
      source = "observed";
    } else if (n.remote) {
      name = s_.names.lookup(*n.remote, n.time);
      if (name) source = "dns";
    }
    if (name) {
      auto h = host_id(*name);
      if (!h) return std::unexpected(std::move(h.error()));
      host = h->value;
    }
    const std::optional<std::int64_t> row_host = final_host ? std::optional(final_host->value) : host;
    const std::string_view row_source = final_host ? std::string_view("observed") : source;
    RowToWrite row{.flow_id = 0,
                   .app_id = app->value,
                   .ip_id = ip,
                   .host_id = row_host,
                   .pid = n.pid,
                   .port = n.port,
                   .protocol = n.protocol.number,
                   .direction = static_cast<int>(n.direction),
                   .started_ms = n.time.ms,
                   .host_source = row_source};
    auto next = next_flow_id();
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next) {
      // Written at the batch's end, or when a statement would look for it.
      row.flow_id = **next;
      row_at_.emplace(row.flow_id, rows_.size());
      rows_.push_back(row);
    } else {
      if (auto r = write_row(row, nullptr); !r) return std::unexpected(std::move(r.error()));
      row.flow_id = sqlite3_last_insert_rowid(s_.conn.handle());
    }
    const std::int64_t flow_id = row.flow_id;
    if (ip && !host) s_.unnamed.add(*ip, flow_id, n.time.ms);
    app_started(app->value, n.time);
    // Nothing remembered of an earlier row of the same id holds.
    s_.destinations.inserted(flow_id, destination::FlowFacts{.name = name ? std::optional<std::string>(*name)
                                                                          : std::nullopt,
                                                             .addr = n.remote,
                                                             .ip_id = ip,
                                                             .port = n.port.value_or(0),
                                                             .started_ms = n.time.ms,
                                                             .ambiguous = false});
    record(flow_id, std::nullopt, n.time.ms);
    return NewRow{flow_id, app->value};
  }

  // The id the next flows row takes, as SQLite would give it: one past the
  // largest, which only this batch's rows can change while its transaction
  // holds the write lock. None when SQLite would pick one itself (the
  // largest id is taken): the row is then inserted at once.
  std::expected<std::optional<std::int64_t>, Error> next_flow_id() {
    if (!last_flow_id_) {
      auto last = returned_id(s_.conn, kLastFlowIdSql);
      if (!last) return std::unexpected(std::move(last.error()));
      last_flow_id_ = *last;
    }
    if (*last_flow_id_ == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return ++*last_flow_id_;
  }

  // Inserts a row, with the changes the batch made to it so far.
  std::expected<void, Error> write_row(const RowToWrite& row, const FlowChanges* c) {
    std::optional<std::int64_t> ended, in, out, rule;
    // The source and the verdict are literals: bound without a copy.
    std::optional<sqlite::StaticText> verdict;
    if (c != nullptr) {
      ended = c->ended_ms;
      if (c->totals) {
        in = clamped(c->totals->first);
        out = clamped(c->totals->second);
      }
      if (c->verdict) {
        verdict = sqlite::StaticText{c->verdict->first};
        rule = c->verdict->second;
      }
    }
    return run_cached(s_.conn, kInsertFlowSql, row.flow_id == 0 ? std::nullopt : std::optional(row.flow_id),
                      row.app_id, row.ip_id, row.host_id, row.pid, row.port, static_cast<int>(row.protocol),
                      row.direction, row.started_ms, sqlite::StaticText{row.host_source}, ended, in, out, verdict,
                      rule);
  }

  // Inserts the rows not written yet, in the order the batch began them,
  // each with what the batch changed of it so far (later changes update it).
  std::expected<void, Error> write_rows() {
    for (const RowToWrite& row : rows_) {
      const auto c = changes_.find(row.flow_id);
      if (auto r = write_row(row, c == changes_.end() ? nullptr : &c->second); !r) return r;
      if (c != changes_.end()) changes_.erase(c);
    }
    rows_.clear();
    row_at_.clear();
    return {};
  }

  // The row of `flow_id` when the batch has not written it yet.
  RowToWrite* unwritten(std::int64_t flow_id) {
    const auto it = row_at_.find(flow_id);
    return it == row_at_.end() ? nullptr : &rows_[it->second];
  }

  // Before the destination recorder looks at a flow: one it would read
  // back from its row (its facts forgotten) finds the row written.
  std::expected<void, Error> before_recording(std::int64_t flow_id) {
    if (rows_.empty() || s_.destinations.remembers(flow_id) || unwritten(flow_id) == nullptr) return {};
    return write_rows();
  }

  // Writes the growth a byte report shows over the totals already written;
  // a total that went back writes nothing and never lowers the baseline.
  std::expected<void, Error> record_bytes(OpenFlow& o, const event::ByteCounts& e) {
    if (e.bytes_in <= o.bytes_in && e.bytes_out <= o.bytes_out) return {};
    const std::uint64_t grown_in = e.bytes_in > o.bytes_in ? e.bytes_in - o.bytes_in : 0;
    const std::uint64_t grown_out = e.bytes_out > o.bytes_out ? e.bytes_out - o.bytes_out : 0;
    if (auto r = run_cached(s_.conn, kInsertTrafficSql, o.flow_id, e.time.ms, clamped(grown_in),
                            clamped(grown_out));
        !r) {
      return r;
    }
    // The minute rows of the batch are added up here and written once each.
    auto& minute = minutes_[{minute_start(e.time.ms), o.flow_id}];
    minute.first = bytes_sum(minute.first, clamped(grown_in));
    minute.second = bytes_sum(minute.second, clamped(grown_out));
    app_active(o.app_id, o.flow_id, e.time);
    record(o.flow_id, e.time);
    remember(e.id);
    o.bytes_in = std::max(o.bytes_in, e.bytes_in);
    o.bytes_out = std::max(o.bytes_out, e.bytes_out);
    // The flow's totals never go down: a counter that went back in one
    // direction keeps the larger total reported before.
    changes_[o.flow_id].totals = std::pair{o.bytes_in, o.bytes_out};
    return {};
  }

  // A byte report; a flow not known yet is recorded when the report
  // describes it, from the report's time and totals on.
  std::expected<OpenFlow*, Error> counts(const event::ByteCounts& e) {
    OpenFlow* o = known(e.id);
    if (!o && e.flow) {
      auto f = insert_flow(*e.flow);
      if (!f) return std::unexpected(std::move(f.error()));
      o = &put(e.id, OpenFlow{.flow_id = f->flow_id,
                              .app_id = f->app_id,
                              .started_ms = e.time,
                              .closed_ms = std::nullopt,
                              .bytes_in = e.bytes_in,
                              .bytes_out = e.bytes_out});
    }
    if (!o) return nullptr;
    if (auto r = record_bytes(*o, e); !r) return std::unexpected(std::move(r.error()));
    return o;
  }

  std::expected<void, Error> end(const event::FlowUuid& id, OpenFlow& o, Timestamp time) {
    remember(id);
    o.closed_ms = time;
    changes_[o.flow_id].ended_ms = time.ms;
    return {};
  }

  // The host row of the name the flow takes later in the batch, when its
  // row can be written with it now: the host row is known (no statement
  // runs for it, here or in between) and nothing between can read the
  // flow's remembered facts back from its row.
  std::optional<ids::HostId> folded_host() {
    const std::size_t at = index_ < named_at_.size() ? named_at_[index_] : kNoName;
    if (at == kNoName || at - index_ >= s_.destinations.inserts_before_forgetting()) return std::nullopt;
    const auto* id = find_in(s_.host_ids, *std::get<event::Named>(batch_[at]).name);
    if (id == nullptr) return std::nullopt;
    folded_.insert(at);
    return *id;
  }

  std::expected<void, Error> handle(const event::FlowNew& e) {
    auto f = insert_flow(e.flow, folded_host());
    if (!f) return std::unexpected(std::move(f.error()));
    // A repeated id replaces the entry; the earlier row stays in the table.
    put(e.flow.id, OpenFlow{.flow_id = f->flow_id,
                            .app_id = f->app_id,
                            .started_ms = e.flow.time,
                            .closed_ms = std::nullopt,
                            .bytes_in = 0,
                            .bytes_out = 0});
    return {};
  }

  std::expected<void, Error> handle(const event::Stats& e) {
    auto o = counts(e);
    if (!o) return std::unexpected(std::move(o.error()));
    return {};
  }

  std::expected<void, Error> handle(const event::Closed& e) {
    auto o = counts(e);
    if (!o) return std::unexpected(std::move(o.error()));
    if (!*o) return {};
    return end(e.id, **o, e.time);
  }

  std::expected<void, Error> handle(const event::Dns& e) {
    for (const event::DnsAnswer& a : e.answers) {
      auto h = host_id(a.name);
      if (!h) return std::unexpected(std::move(h.error()));
      auto i = s_.ip_id(a.addr);
      if (!i) return std::unexpected(std::move(i.error()));
      if (auto r = run_cached(s_.conn, kUpsertResolutionSql, i->value, h->value, e.time.ms); !r)
        return r;
      // Unnamed flows of the address begun in the hour up to the answer
      // take its name.
      const std::int64_t from_ms = saturating_sub(e.time.ms, kBackfillMs);
      // When every candidate is known, they are named one by one: the
      // statement over the address's hour visits all its flows, named or not.
      const auto held = s_.unnamed.held(i->value, from_ms, e.time.ms);
      if (held && held->empty()) {
        remember_answer(a, e.time);
        continue;
      }
      std::vector<std::int64_t> named;
      auto collect = [&](std::string_view sql, auto... params) -> std::expected<void, Error> {
        auto stmt = s_.conn.cached(sql);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        if (auto r = (*stmt)->bind_all(params...); !r) return r;
        return (*stmt)->each_row([&]() -> std::expected<void, Error> {
          auto id = (*stmt)->get<std::int64_t>(0);
          if (!id) return std::unexpected(std::move(id.error()));
          named.push_back(*id);
          return {};
        });
      };
      if (held) {
        for (const std::int64_t flow_id : *held) {
          if (auto r = record_sightings(flow_id); !r) return r;
          if (RowToWrite* row = unwritten(flow_id)) {
            // As the statement would name its row.
            if (row->host_source == "unknown") {
              row->host_id = h->value;
              row->host_source = "dns";
              named.push_back(flow_id);
            }
          } else if (auto r = collect(kNameFlowFromDnsSql, h->value, flow_id); !r) {
            return r;
          }
        }
      } else {
        // The statement looks for the address's unnamed rows.
        if (auto r = write_rows(); !r) return r;
        if (auto r = record_sightings(); !r) return r;
        if (auto r = collect(kNameFromDnsSql, h->value, i->value, from_ms, e.time.ms); !r) return r;
      }
      for (const std::int64_t flow_id : named) {
        s_.unnamed.named(flow_id);
        if (auto r = record_renamed(flow_id, a.name); !r) return r;
      }
      remember_answer(a, e.time);
    }
    return {};
  }

  void remember_answer(const event::DnsAnswer& a, Timestamp time) {
    const names::Resolved* before = s_.names.find(a.addr);
    name_journal_.emplace_back(a.addr, before ? std::optional(*before) : std::nullopt);
    s_.names.insert(a, time);
  }

  std::expected<void, Error> handle(const event::Named& e) {
    OpenFlow* o = known(e.id);
    if (!o || !e.name) return {};
    auto h = host_id(*e.name);
    if (!h) return std::unexpected(std::move(h.error()));
    if (auto r = record_sightings(o->flow_id); !r) return r;
    // An ambiguous flow keeps no name; the host row is upserted all the same.
    // A row written with this name already needs no statement.
    if (RowToWrite* row = unwritten(o->flow_id)) {
      if (row->host_source != "ambiguous") {
        row->host_id = h->value;
        row->host_source = "observed";
      }
    } else if (!folded_.contains(index_)) {
      if (auto r = run_cached(s_.conn, kNameObservedSql, h->value, o->flow_id); !r) return r;
    }
    s_.unnamed.named(o->flow_id);
    return record_renamed(o->flow_id, *e.name);
  }

  std::expected<void, Error> handle(const event::Nameless& e) {
    OpenFlow* o = known(e.id);
    if (!o) return {};
    if (auto r = record_sightings(o->flow_id); !r) return r;
    // Whatever name the flow had goes, and it is never named again.
    if (RowToWrite* row = unwritten(o->flow_id)) {
      row->host_id.reset();
      row->host_source = "ambiguous";
    } else if (auto r = run_cached(s_.conn, kNamelessSql, o->flow_id); !r) {
      return r;
    }
    s_.unnamed.named(o->flow_id);
    return record_renamed(o->flow_id, std::nullopt);
  }

  std::expected<void, Error> handle(const event::Verdict& e) {
    OpenFlow* o = known(e.id);
    if (!o) return {};
    changes_[o->flow_id].verdict = std::pair{rules::types::to_word(e.action), e.rule_id};
    // A denied flow counts as ended at its verdict.
    if (e.action == rules::types::Action::Deny) return end(e.id, *o, e.time);
    return {};
  }

  Store& s_;
  const std::span<const event::Event> batch_;
  const std::vector<std::size_t>& named_at_;
  // The event being applied, and the names whose rows were written with them.
  std::size_t index_ = 0;
  std::unordered_set<std::size_t> folded_;
  std::unordered_map<std::int64_t, AppSeen> apps_;
  // What the batch changed of a flows row, written once at its end.
  std::unordered_map<std::int64_t, FlowChanges> changes_;
  // The rows the batch inserted and has not written yet, in the order it
  // began them, and where each is among them by its id.
  std::vector<RowToWrite> rows_;
  std::unordered_map<std::int64_t, std::size_t> row_at_;
  // The largest flows row id so far, read at the batch's first new flow.
  std::optional<std::int64_t> last_flow_id_;
  // The latest sighting in the batch of each flow whose destination row is
  // not looked up yet, by flows row.
  std::unordered_map<std::int64_t, std::int64_t> sightings_;
  // The bytes each flow's traffic rows of this batch add to its minute row,
  // by minute start and flow.
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> minutes_;
  std::vector<std::pair<event::FlowUuid, std::optional<OpenFlow>>> flow_journal_;
  std::vector<std::pair<net::IpAddr, std::optional<names::Resolved>>> name_journal_;
};

// For each event of the batch that starts a flow, the first event after it
// that names the flow, when nothing between can see or change the name the
// flow's row holds: no DNS answer (it names unnamed rows by statement), no
// event that makes the flow ambiguous, no new start of the same id. The
// flow's row can then be written with that name at once, the same row as
// naming it after. Batch::kNoName for every other event.
std::vector<std::size_t> names_to_fold(std::span<const event::Event> batch) {
  std::vector<std::size_t> named_at(batch.size(), Batch::kNoName);
  // The starts still waiting for their name, by flow.
  std::unordered_map<event::FlowUuid, std::size_t> waiting;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const event::Event& e = batch[i];
    if (const auto* start = std::get_if<event::FlowNew>(&e)) {
      waiting.insert_or_assign(start->flow.id, i);
    } else if (const auto* named = std::get_if<event::Named>(&e)) {
      if (!named->name) continue;  // it changes nothing
      if (const auto it = waiting.find(named->id); it != waiting.end()) {
        named_at[it->second] = i;
        waiting.erase(it);
      }
    } else if (const auto* nameless = std::get_if<event::Nameless>(&e)) {
      waiting.erase(nameless->id);
    } else if (std::holds_alternative<event::Dns>(e)) {
      waiting.clear();
    }
  }
  return named_at;
}

// Forgets flows that events can no longer be expected for: those closed a
// minute before the newest event (checked every 10 s of event time) and,
// while too many are known, those begun a day before it; and keeps the
// count within kMaxKnownFlows.
void prune_open_flows(Store& s, Timestamp newest) {
  // Each pass also finds the earliest start among the flows it keeps.
  auto pass = [&](auto forget) {
    Timestamp since{std::numeric_limits<std::int64_t>::max()};
    std::erase_if(s.open_flows, [&](const auto& entry) {
      if (forget(entry.second)) return true;
      since = std::min(since, entry.second.started_ms);
      return false;
    });
    s.open_flows_since = since;
  };
  if (saturating_sub(newest.ms, s.last_prune_ms.ms) >= kPruneEveryMs) {
    const std::int64_t closed_before = saturating_sub(newest.ms, kKeepClosedMs);
    pass([&](const OpenFlow& o) { return o.closed_ms && o.closed_ms->ms <= closed_before; });
    s.last_prune_ms = newest;
    // Answers come in about the order of time; one more than a minute late
    // finds its unnamed flows by the statement alone.
    s.unnamed.forget_before(saturating_sub(newest.ms, kBackfillMs + kKeepClosedMs));
  }
  const std::int64_t started_before = saturating_sub(newest.ms, kKeepStartedMs);
  if (s.open_flows.size() > kMaxOpenFlows && s.open_flows_since.ms <= started_before) {
    pass([&](const OpenFlow& o) { return o.started_ms.ms <= started_before; });
  }
  if (s.open_flows.size() <= kMaxKnownFlows) return;
  // The time at or before which `excess` of the given times lie.
  auto cut = [](std::vector<std::int64_t>& times, std::size_t excess) {
    const auto at = times.begin() + static_cast<std::ptrdiff_t>(std::min(excess, times.size()) - 1);
    std::ranges::nth_element(times, at);
    return *at;
  };
  std::vector<std::int64_t> times;
  for (const auto& [id, o] : s.open_flows) {
    if (o.closed_ms) times.push_back(o.closed_ms->ms);
  }
  if (!times.empty()) {
    const std::int64_t closed_by = cut(times, s.open_flows.size() - kKeptFlows);
    pass([&](const OpenFlow& o) { return o.closed_ms && o.closed_ms->ms <= closed_by; });
  }
  if (s.open_flows.size() <= kMaxKnownFlows) return;
  times.clear();
  for (const auto& [id, o] : s.open_flows) times.push_back(o.started_ms.ms);
  const std::int64_t started_by = cut(times, s.open_flows.size() - kKeptFlows);
  pass([&](const OpenFlow& o) { return o.started_ms.ms <= started_by; });
}

// Whether the batch about to be committed goes to the files other processes
// read. Only a store with a log (one the checkpointer looks after) keeps
// its log and index under their names while open.
std::expected<void, Error> files_in_place(const Store& s) {
  if (!s.checkpointer) return {};
  if (auto lost = sqlite::lost_file(s.conn)) {
    return std::unexpected(Error::of_kind(Error::Kind::FileLost, SQLITE_READONLY_DBMOVED, *lost));
  }
  return {};
}

}  // namespace

std::expected<void, Error> Store::write(std::span<const event::Event> batch) {
  std::optional<Timestamp> newest;
  std::optional<Timestamp> oldest;
  for (const event::Event& e : batch) {
    const Timestamp t = event::time_of(e);
    if (!newest || t > *newest) newest = t;
    if (!oldest || t < *oldest) oldest = t;
  }
  if (newest) prune_open_flows(*this, *newest);

  const std::vector<std::size_t> named_at = names_to_fold(batch);
  std::optional<Batch> attempt;
  auto written =
      sqlite::run_in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, Error> {
        auto local = networks::LocalNetworks::load(conn);
        if (!local) return std::unexpected(std::move(local.error()));
        destinations.begin(std::move(*local));
        if (oldest && !unnamed.loaded()) {
          if (auto r = unnamed.load(conn, saturating_sub(oldest->ms, kBackfillMs)); !r) return r;
        }
        attempt.emplace(*this, batch, named_at);
        for (const event::Event& e : batch) {
          if (auto r = attempt->apply(e); !r) return r;
        }
        if (auto r = attempt->flush_apps(); !r) return r;
        if (auto r = destinations.flush(conn); !r) return r;
        return files_in_place(*this);
      });
  if (!written) {
    if (attempt) attempt->undo();
    destinations.abandon();
    // Ids of the rolled-back transaction may not exist.
    app_ids.clear();
    host_ids.clear();
    ip_ids.clear();
    unnamed.reset();
    return written;
  }
  if (newest) names.prune(*newest);
  return {};
}

std::expected<ids::AppId, Error> Store::app_id(const event::AppKey& key, bool apple) {
  if (const auto it = app_ids.find(key); it != app_ids.end()) return it->second;
  auto id = returned_id(conn, kUpsertAppSql, key.team_id.value_or(""), key.signing_id.value_or(""),
                        key.path.value_or(""), apple ? 1 : 0);
  if (!id) return std::unexpected(std::move(id.error()));
  if (app_ids.size() >= kMaxCachedIds) app_ids.clear();
  app_ids.emplace(key, ids::AppId{*id});
  return ids::AppId{*id};
}

std::expected<ids::HostId, Error> Store::host_id(std::string_view name) {
  if (const auto* id = find_in(host_ids, name)) return *id;
  auto id = returned_id(conn, kUpsertHostSql, name, report::registrable_domain_of(name));
  if (!id) return std::unexpected(std::move(id.error()));
  if (host_ids.size() >= kMaxCachedIds) host_ids.clear();
  host_ids.emplace(std::string(name), ids::HostId{*id});
  return ids::HostId{*id};
}

std::expected<ids::IpId, Error> Store::ip_id(const net::IpAddr& addr) {
  if (const auto it = ip_ids.find(addr); it != ip_ids.end()) return it->second;
  auto id = upsert_ip(conn, addr);
  if (!id) return std::unexpected(std::move(id.error()));
  if (ip_ids.size() >= kMaxCachedIds) ip_ids.clear();
  ip_ids.emplace(addr, ids::IpId{*id});
  return ids::IpId{*id};
}

}  // namespace sorvanel_core::store::db
