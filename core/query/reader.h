// The read-only view of the traffic database, and the conventions every
// query on it follows: the program grouping function app_group, the filter
// and its SQL pieces, the time-window scheme that reads hourly roll-ups
// before the aggregation watermark and raw rows after it, and the numbering
// of statement parameters.
//
// A Reader is one connection with its own statement cache; it belongs to one
// thread at a time (move it to the thread that uses it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/event.h"
#include "core/ids.h"
#include "core/networks/local_networks.h"
#include "core/query/app_group.h"
#include "core/query/destination_queries.h"
#include "core/query/report.h"
#include "core/query/settled_rows.h"
#include "core/query/timeline.h"
#include "core/query/identities.h"
#include "core/report/place.h"
#include "core/report/scope.h"
#include "core/settings.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::query {

using sqlite::Error;


inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::size_t kReaderCacheCapacity = 16;

// What schema a database holds, as far as this build can tell.
enum class Readiness : std::uint8_t {
  // No schema yet (user_version 0 or less).
  Empty = 0,
  // The schema this build knows (user_version 1).
  Ready = 1,
  // A schema written by a newer program.
  Newer = 2,
};

// What a filtered query is limited to: everything, one program group, or
// one destination.
struct Filter {
  enum class Kind : std::uint8_t { All = 0, App = 1, Place = 2 };
  Kind kind = Kind::All;
  AppGroup app;         // App
  report::Place place;  // Place

  static Filter all() { return Filter{}; }
  static Filter of_app(AppGroup group) { return Filter{Kind::App, std::move(group), {}}; }
  static Filter of_place(report::Place place) { return Filter{Kind::Place, {}, std::move(place)}; }

  friend bool operator==(const Filter&, const Filter&) = default;
};

// The SQL form of a Filter. The texts depend only on the filter's shape, so
// the statements built from them stay in the cache; ids travel in ?7 to ?9.
struct FilterSql {
  // A condition over a flows row named f.
  std::string flows_where;
  // The same over an unaliased traffic_hourly row.
  std::string hourly_where;
  // Between "traffic t" and "flows f": "JOIN" for a destination, else
  // "CROSS JOIN" (which keeps the written order, so the traffic time index
  // drives the loop).
  std::string join;
  // ?7: a JSON list of apps ids.
  std::string app_ids = "[]";
  // ?8: a JSON list of hosts ids.
  std::string host_ids = "[]";
  // ?9: an ips id, NULL when the filter names no address.
  std::optional<std::int64_t> ip_id;

  friend bool operator==(const FilterSql&, const FilterSql&) = default;
};

// The time window of a windowed query.
struct Window {
  event::Timestamp from;
  event::Timestamp to;
  // At least 1.
  std::uint64_t buckets = 1;
  // The raw rows start here: the later of `from` and the watermark.
  event::Timestamp raw_start;
  // Hours before it come from traffic_hourly; 0 reads raw rows only.
  event::Timestamp watermark;

  friend bool operator==(const Window&, const Window&) = default;
};

// The SQL pieces of the window scheme.
//
// Hourly rows of the window: from the first hour boundary at or after ?1,
// strictly before the watermark ?5.
inline constexpr std::string_view kHourlyRange =
    "hour_ms >= (?1 + ?6 - 1) / ?6 * ?6 AND hour_ms < ?5";
// Raw rows of the window by their time column, with the parameters that
// hold the window's start, its end, the raw start and one hour: from the
// raw start up to the end, and before it the part of the window ahead of
// the first whole hour, which no hourly row of the window holds (the raw
// rows are kept 72 hours). That part is empty when the raw start is the
// window's start. The short part comes first, so that the index scans of
// the two ranges cost little to keep apart.
std::string raw_range_sql(std::string_view column, std::string_view from, std::string_view to,
                          std::string_view raw_start, std::string_view hour);

// The traffic rows of a window's raw part, told apart by how they are read.
// traffic_minutely holds each flow's bytes per minute; a minute row stands
// for the traffic rows of its minute wherever the whole minute is inside the
// window's raw part and, for a query that counts per bucket, inside one
// bucket. The other rows (the part of the window before its first and after
// its last whole minute, and minutes that a bucket edge cuts) are read one by
// one. Either way every traffic row counts once, so the results are those of
// reading every row.
struct TrafficSpans {
  // A JSON list of [first, last] times (both included) whose traffic rows
  // are read one by one.
  std::string raw = "[]";
  // A JSON list of [first, last] minute starts (both included) whose minute
  // rows are read.
  std::string minutes = "[]";
  // The same minute spans as pairs, in the order of time.
  std::vector<std::pair<std::int64_t, std::int64_t>> minute_spans;

  friend bool operator==(const TrafficSpans&, const TrafficSpans&) = default;
};
// The spans of a window's raw part: from the window's start to its first
// whole hour and from the raw start to the window's end (both included), as
// raw_range_sql has them. `by_bucket`: the query counts per bucket, so a
// minute row is only taken for a minute inside one bucket. Without
// `use_minutes` every row is read one by one.
TrafficSpans traffic_spans(const Window& window, bool by_bucket, bool use_minutes);
// A FROM piece for the traffic rows, named t, of the spans in a parameter.
std::string raw_traffic_sql(std::string_view spans);
// A FROM piece for the minute rows, named t, of the spans in a parameter.
std::string minute_traffic_sql(std::string_view spans);

// A flow's host where the flow's name can be trusted.
inline constexpr std::string_view kAttributedHost =
    "CASE WHEN f.host_source = 'ambiguous' THEN NULL ELSE f.host_id END";
// The bucket of a row by its time column (unclamped: see clamp_bucket).
std::string bucket_sql(std::string_view time_column);
// 2 for multicast DNS (5353), 1 for DNS (53, 853), 0 for any other or no port.
std::string port_class_sql(std::string_view port_column);
// A bucket index read back from SQL, kept below the bucket count so that a
// row at the window's end lands in the last bucket.
std::uint64_t clamp_bucket(std::int64_t index, std::uint64_t buckets);

// Binds the numbered parameters of a windowed, filtered statement up to its
// highest one: ?1 from, ?2 to, ?3 the bucket count, ?4 the raw start, ?5 the
// watermark, ?6 one hour, ?7 app ids, ?8 host ids, ?9 the address id, ?10
// the raw spans and ?11 the minute spans of the traffic rows.
std::expected<void, Error> bind_window(sqlite::Statement& stmt, const Window& window,
                                       const FilterSql& filter, const TrafficSpans& spans = {});

// A statement over the hourly rows of a window's whole hours below the
// watermark, of the columns SettledRows groups: `host` (host_id, or NULL
// when the query keeps no hosts), `address` (ip_id, or NULL when the query
// keeps no addresses), app_id, `hour` (hour_ms, or 0
// when it keeps no buckets), `kind`, flows, last_started_ms, bytes_in,
// bytes_out, of the rows `where` holds (may use ?7 to ?9, the filter's
// ids). ?1 is bound to the window's first whole hour and ?2 to the end of
// its hours (Reader::settled_hours): values that stay the same from one
// refresh of a window ending now to the next, unlike its start and end.
std::string settled_hours_sql(std::string_view hour, std::string_view kind,
                              std::string_view where, std::string_view address = "ip_id",
                              std::string_view host = "host_id");

// One moment of recorded traffic: the sums of every traffic row of that time.
struct TrafficReport {
  std::int64_t time_ms = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const TrafficReport&, const TrafficReport&) = default;
};

// The scope the destinations table records for each place, and the
// machine's own IPv6 /64 prefixes.
struct DestinationScopes {
  PlaceScopes recorded;
  networks::LocalNetworks local;
};

class Reader {
 public:
  // Opens an existing database file read-only (it is never created) and
  // registers the deterministic SQL functions app_group(team_id, signing_id,
  // path) = AppGroup::of of its text arguments, and is_discovery_address(addr),
  // 1 for a broadcast or multicast address blob, else 0.
  static std::expected<Reader, Error> open(const std::filesystem::path& database);

  sqlite::Connection& connection() { return conn_; }

  // PRAGMA data_version: changes whenever another connection commits.
  std::expected<std::int64_t, Error> data_version();
  std::expected<Readiness, Error> readiness();

  // The group of every apps row, keyed by its id.
  std::expected<std::unordered_map<ids::AppId, AppGroup>, Error> app_groups();
  // The ids of the apps rows of one group as a JSON list ("[]" for none),
  // for json_each in SQL.
  std::expected<std::string, Error> app_ids_json(const AppGroup& group);

  enum class HostColumn : std::uint8_t { Domain, Name };
  // The ids of the hosts rows whose domain (or name) is the text, as a JSON list.
  std::expected<std::string, Error> host_ids(HostColumn column, std::string_view text);

  std::expected<FilterSql, Error> filter_sql(const Filter& filter);

  // The window of a windowed query. Buckets shorter than an hour read raw
  // rows only (watermark 0); otherwise the watermark is the aggregation's.
  std::expected<Window, Error> window(event::Timestamp from, event::Timestamp to,
                                      std::uint64_t buckets);
  // How the traffic rows of a window are read (traffic_spans).
  TrafficSpans spans(const Window& window, bool by_bucket) const {
    return traffic_spans(window, by_bucket, minute_rows_ && minutes_stored_);
  }
  // Whether windowed queries read minute rows where they can (the default),
  // or every traffic row one by one. Both give the same results.
  void read_minute_rows(bool on) { minute_rows_ = on; }
  // Whether the timeline, the program series, the map, the top domains, the
  // places and the destinations report add their rows up in memory as they
  // read them (the default, see grouped_rows.h), or let SQLite group them.
  // Both give the same results.
  void group_in_memory(bool on) { group_in_memory_ = on; }

  // What the destinations table records, with the local prefixes.
  std::expected<DestinationScopes, Error> destination_scopes();

  // Per distinct traffic time at or after `start`, ascending: the sums of
  // bytes in and out.
  std::expected<std::vector<TrafficReport>, Error> traffic_reports(event::Timestamp start);

  // The sites a program group reached, best first, at most `limit`: each
  // the host's registrable domain (else its name), or the address in text
  // form when the flows had no host; named sites before bare addresses,
  // then by flow count, then by text. Inbound flows and DNS, DNS-over-TLS
  // and multicast-DNS ports do not count.
  std::expected<std::vector<std::string>, Error> app_destinations(const AppGroup& group,
                                                                  std::uint64_t limit);
  // The user's settings, read through this reader's connection.
  std::expected<settings::Settings, Error> settings();

  // Traffic over time, destinations, ports, connections and the destinations
  // report. Windowed queries read hourly roll-ups before the watermark and
  // raw rows after it (see window()).

  // The stacked per-program series of a window: the `top` programs by the
  // metric each with its own series, the rest folded into one last series.
  std::expected<query::timeline::Timeline, Error> timeline(
      const query::timeline::TimelineQuery& request);
  // Every program's bytes in and out per bucket, most bytes first, then by
  // group text.
  std::expected<std::vector<AppTraffic>, Error> app_traffic(event::Timestamp from,
                                                            event::Timestamp to,
                                                            std::uint64_t buckets);
  // The raw bytes of `slots` slots of `slot_ms` from `start` on (the last
  // slot's end excluded).
  std::expected<std::vector<RateSlot>, Error> recent_rate(const Filter& filter,
                                                          event::Timestamp start,
                                                          std::int64_t slot_ms,
                                                          std::size_t slots);

  // The bytes per internet destination, address and program, most first.
  std::expected<std::vector<report::MapTraffic>, Error> map_traffic(event::Timestamp from,
                                                                    event::Timestamp to,
                                                                    std::uint64_t buckets);
  // Lets go of the hours map_traffic keeps for every reader of the process
  // (once the map is no longer shown): its next query reads them again.
  static void forget_map_traffic();
  // Each program's domains with the most bytes, at most six, best first.
  std::expected<std::unordered_map<AppGroup, std::vector<std::string>>, Error> top_domains(
      event::Timestamp from, event::Timestamp to, std::uint64_t buckets);
  // The remote ports of the filtered traffic, most bytes first, at most `limit`.
  std::expected<std::vector<PortUse>, Error> ports(const Filter& filter, event::Timestamp from,
                                                   event::Timestamp to, std::uint64_t buckets,
                                                   std::uint64_t limit);
  // How many distinct places each program reached.
  std::expected<std::unordered_map<AppGroup, std::uint64_t>, Error> places(
      event::Timestamp from, event::Timestamp to, std::uint64_t buckets);
  // The newest filtered connections started at or after `since`, newest
  // first, at most `limit`.
  std::expected<std::vector<RecentFlow>, Error> recent_flows(const Filter& filter,
                                                             event::Timestamp since,
                                                             std::uint64_t limit);

  // The window's traffic grouped per destination.
  std::expected<report::AppReport, Error> report(const Filter& filter, event::Timestamp from,
                                                 event::Timestamp to, std::uint64_t buckets);

  // Identities, first-seen times and icons.
  //
  // The identity of every program group.
  std::expected<std::unordered_map<AppGroup, AppIdentity>, Error> app_identities();
  // First and last connection of every group that has connected.
  std::expected<std::unordered_map<AppGroup, Seen>, Error> apps_seen();
  // First and last sighting of internet destinations: of every one, or of
  // `place` alone. The DNS and discovery classes, which the destinations
  // table does not record, are seen by their traffic, and only when asked
  // for alone.
  std::expected<std::unordered_map<report::Place, Seen>, Error> destination_seen(
      const std::optional<report::Place>& place);
  // The picture stored under an icon key (icons::icon_key): the bundle's
  // icon, else the web icon chosen for the tool at that path; none when
  // there is none or it is empty.
  std::expected<std::optional<std::vector<std::uint8_t>>, Error> icon(std::string_view key);
  // The web icon of a key; none when missing or empty.
  std::expected<std::optional<std::vector<std::uint8_t>>, Error> web_icon(std::string_view key);

 private:
  explicit Reader(sqlite::Connection conn) : conn_(std::move(conn)) {}

  // A file that no agent of this build has opened yet lacks the minute
  // rows: an empty table of that name on this connection alone stands in for
  // them, until the file has its own.
  std::expected<void, Error> check_minute_rows();

  // The groups of the window's settled hours that `sql` (settled_hours_sql)
  // reads of this file, kept between queries (SettledRows::of).
  std::expected<std::shared_ptr<const SettledHours>, Error> settled_hours(
      const std::string& sql, const Window& window, const FilterSql& filter,
      SettledRows::Meanwhile meanwhile = {});

  // The groups of the window's settled hours as the report of every
  // destination reads them: by host, address, program, hour and kind. The
  // queries of a page that add up coarser groups take these, so that the
  // page's queries read the hours once between them.
  std::expected<std::shared_ptr<const SettledHours>, Error> all_hours(
      const Window& window, SettledRows::Meanwhile meanwhile = {});

  // What a query names its rows by, and the settled hours of `hours_sql`
  // when it adds its rows up in memory (else none): the names are read
  // while the hours are, where side connections read them, and so is
  // `also` when set (more of the query's work on this connection).
  struct NamesAndHours {
    std::unordered_map<ids::AppId, AppGroup> groups;
    DestinationScopes scopes;
    std::shared_ptr<const SettledHours> hours;
  };
  std::expected<NamesAndHours, Error> names_and_hours(const std::string& hours_sql,
                                                      const Window& window,
                                                      const FilterSql& filter,
                                                      SettledRows::Meanwhile also = {});

  sqlite::Connection conn_;
  FileId file_;
  bool minute_rows_ = true;
  bool group_in_memory_ = true;
  bool minutes_stored_ = false;
  bool minutes_stand_in_ = false;
  // Which reader of the process this is: what its timelines keep between
  // queries is kept under it (TimelineMemos).
  std::uint64_t serial_ = 0;
};

}  // namespace sorvanel_core::query
