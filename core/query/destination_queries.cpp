// Where traffic went: per map destination, each program's top domains, the
// ports, the number of places each program reached, and the newest
// connections.
#include "core/query/destination_queries.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_set>

#include "core/query/counts.h"
#include "core/query/grouped_rows.h"
#include "core/query/reader.h"

namespace sorvanel_core::query {

namespace {

using report::Place;
using report::Scope;

// A limit above the signed range becomes the largest signed value; a plain cast would make it
// negative, which SQLite takes as no limit.
std::int64_t as_limit(std::uint64_t limit) {
  return std::in_range<std::int64_t>(limit) ? static_cast<std::int64_t>(limit)
                                            : std::numeric_limits<std::int64_t>::max();
}

// The column names are those of the last two columns of map_rows_sql, and map_traffic reads the
// two sums in this order.
constexpr Aggregate kMapAggregates[] = {{"SUM", "bytes_in"}, {"SUM", "bytes_out"}};

// ?1 from, ?2 to, ?3 raw start, ?4 watermark, ?5 one hour, ?6 raw spans, ?7
// minute spans. DNS and mDNS traffic and traffic without an address stay off
// the map. Hours that start after the window's end stay out, as raw rows
// after it do.
std::string map_rows_sql(bool with_hours) {
  // One select serves both recent sources: the source gives the bytes, the flow gives host,
  // address, program and port. In SQLite, CROSS JOIN also fixes the loop order, so the source is
  // read first and each of its rows finds its flow by id. Bucket and kind are constants, since the
  // map is not split by time and lets just port class 0 through.
  auto traffic = [](const std::string& source) {
    return "  SELECT " + std::string(kAttributedHost) +
           " AS host_id, f.ip_id AS ip_id, f.app_id AS app_id, 0 AS bucket, 0 AS kind,"
           " t.bytes_in AS bytes_in, t.bytes_out AS bytes_out\n"
           "  FROM " + source + " CROSS JOIN flows f ON f.id = t.flow_id\n"
           "  WHERE f.ip_id IS NOT NULL AND " + port_class_sql("f.port") + " = 0\n";
  };
  // UNION ALL, because two rows with equal values are separate traffic; UNION would drop one of
  // them from the sums.
  std::string raw =
      traffic(raw_traffic_sql("?6")) + "  UNION ALL\n" + traffic(minute_traffic_sql("?7"));
  // map_traffic takes the hours from names_and_hours when it groups in memory, so having them here
  // as well would count them twice.
  if (!with_hours) return raw;
  // The division rounds the window's start up to a whole hour: from 5000000 with an hour of
  // 3600000 gives 8599999 / 3600000 = 2, so the first hour taken starts at 7200000. An hour that
  // began before the window is thereby left out instead of counted whole.
  return raw +
      "  UNION ALL\n"
      "  SELECT host_id, ip_id, app_id, 0, 0, bytes_in, bytes_out FROM traffic_hourly\n"
      "  WHERE ip_id IS NOT NULL AND hour_ms >= (?1 + ?5 - 1) / ?5 * ?5 AND hour_ms < ?4"
      " AND hour_ms <= ?2 AND " +
      port_class_sql("port") + " = 0";
}

// Groups the rows by name in SQL, for the path that does not group in memory. The name is the
// host's domain, or the host name where it has none.
std::string map_sql() {
  return named_rows_sql("lower(COALESCE(h.domain, h.name))", true, kMapAggregates,
                        map_rows_sql(true));
}

// The hourly rows map_rows_sql takes.
std::string map_hours_sql() {
  // This condition has to match the hourly branch of map_rows_sql: one serves grouping in memory
  // and the other grouping in SQL, and a difference would make the map depend on the path taken.
  return settled_hours_sql("0", "0", "ip_id IS NOT NULL AND " + port_class_sql("port") + " = 0");
}

// ?1 from, ?2 one hour, ?3 watermark, ?4 raw start, ?5 the list length, ?6
// to, ?7 raw spans, ?8 minute spans. A domain is compared in lower case.
// The rows of each program and host: app_id, host_id, bytes.
std::string top_domains_rows_sql(bool with_hours) {
  // The columns are matched by position with those of the hourly select: program, host, bytes. A
  // flow without a host has no domain to rank and is left out.
  auto traffic = [](const std::string& source) {
    return "  SELECT f.app_id, f.host_id, t.bytes_in + t.bytes_out\n"
           "  FROM " + source + " CROSS JOIN flows f ON f.id = t.flow_id\n"
           "  WHERE f.host_id IS NOT NULL AND " + port_class_sql("f.port") + " = 0\n";
  };
  std::string recent = traffic(raw_traffic_sql("?7")) + "  UNION ALL\n" +
                       traffic(minute_traffic_sql("?8"));
  // When grouping in memory, top_domains gets the hours from all_hours instead.
  if (!with_hours) return recent;
  // The hourly select has to stand first: a compound select takes its column names from its first
  // part, and top_domains_sql refers to m.bytes, a name that the recent part does not give.
  return "  SELECT app_id, host_id, bytes_in + bytes_out AS bytes FROM traffic_hourly\n"
         "  WHERE hour_ms >= (?1 + ?2 - 1) / ?2 * ?2 AND hour_ms < ?3 AND hour_ms <= ?6"
         " AND host_id IS NOT NULL AND " + port_class_sql("port") + " = 0\n"
         "  UNION ALL\n" + recent;
}

std::string top_domains_sql() {
  return "WITH moved AS (\n" + top_domains_rows_sql(true) +
         "), per_domain AS (\n"
         "  SELECT app_group(a.team_id, a.signing_id, a.path) AS grp,"
         " lower(COALESCE(h.domain, h.name)) AS domain, SUM(m.bytes) AS bytes\n"
         "  FROM moved m JOIN apps a ON a.id = m.app_id JOIN hosts h ON h.id = m.host_id\n"
         "  WHERE NOT " + report::resolver_hosts_filter("h.name") + "\n"
         "  GROUP BY 1, 2\n"
         "), ranked AS (\n"
         "  SELECT grp, domain,\n"
         "  -- Ties go to the alphabetically first domain, so the choice is stable.\n"
         "  ROW_NUMBER() OVER (PARTITION BY grp ORDER BY bytes DESC, domain) AS rank\n"
         "  FROM per_domain\n"
         ")\n"
         "SELECT grp, domain FROM ranked WHERE rank <= ?5 ORDER BY grp, rank";
}

// Bound as ?5 in the ranked query and used as the cap of the loop that fills the lists in memory,
// so both paths give lists of one length.
constexpr std::int64_t kTopDomains = 6;

// ?1 from, ?2 to, ?3 unused, ?4 raw start, ?5 watermark, ?6 one hour, ?7 to
// ?9 the filter's ids. Hours that start after the window's end stay out, as
// raw rows after it do.
std::string port_flows_sql(const FilterSql& filter) {
  // A raw flow counts once, placed by its start time, while an hourly row brings a count of its
  // own. Hourly rows without flows would add nothing but groups with a sum of zero.
  return "SELECT port, SUM(n) FROM (\n"
         "  SELECT f.port AS port, 1 AS n\n"
         "  FROM flows f\n"
         "  WHERE " + raw_range_sql("f.started_ms", "?1", "?2", "?4", "?6") + " AND " +
         filter.flows_where + "\n"
         "  UNION ALL\n"
         "  SELECT port, flows\n"
         "  FROM traffic_hourly\n"
         "  WHERE flows > 0 AND " + std::string(kHourlyRange) + " AND hour_ms <= ?2\n"
         "  AND " + filter.hourly_where + "\n"
         ") GROUP BY port";
}

// The same parameters, then ?10 raw spans and ?11 minute spans.
std::string port_bytes_sql(const FilterSql& filter) {
  // Gives port, bytes in and bytes out in the order in which ports() reads them by position. The
  // rows come in no set order, since ports() ranks them after joining them with the flow counts.
  auto traffic = [&](const std::string& source) {
    return "  SELECT f.port AS port, t.bytes_in, t.bytes_out\n"
           "  FROM " + source + " " + filter.join + " flows f ON f.id = t.flow_id\n"
           "  WHERE " + filter.flows_where + "\n";
  };
  return "SELECT port, SUM(bytes_in), SUM(bytes_out) FROM (\n" +
         traffic(raw_traffic_sql("?10")) + "  UNION ALL\n" +
         traffic(minute_traffic_sql("?11")) +
         "  UNION ALL\n"
         "  SELECT port, bytes_in, bytes_out\n"
         "  FROM traffic_hourly\n"
         "  WHERE " + std::string(kHourlyRange) + " AND hour_ms <= ?2\n"
         "  AND " + filter.hourly_where + "\n"
         ") GROUP BY port";
}

// ?1 from, ?2 one hour, ?3 watermark, ?4 raw start, ?5 to. Names are
// compared in lower case.
// What each app connected to: app_id, host_id, ip_id, port class; the same
// may come more than once (UNION ALL) or once (UNION).
std::string places_flows_sql() {
  // Stands alone when places() groups in memory, where repeats are removed at the end, and is the
  // second half of places_rows_sql otherwise.
  return "  SELECT f.app_id, " + std::string(kAttributedHost) + ", f.ip_id, " +
         port_class_sql("f.port") + "\n"
         "  FROM flows f WHERE " + raw_range_sql("f.started_ms", "?1", "?5", "?4", "?2") + "\n";
}

// `union_of` is the SQL word between the halves. UNION also removes repeats within each half, not
// just those between the two.
std::string places_rows_sql(std::string_view union_of) {
  return "  SELECT app_id, host_id, ip_id, " + port_class_sql("port") + " AS kind\n"
         "  FROM traffic_hourly WHERE flows > 0 AND hour_ms >= (?1 + ?2 - 1) / ?2 * ?2"
         " AND hour_ms < ?3 AND hour_ms <= ?5\n"
         "  " + std::string(union_of) + "\n" + places_flows_sql();
}

// Turns each row reached into a text and counts the different texts of each program group. The
// order of the cases matters: the port class comes before any name, and a resolver's host counts
// as DNS before its name is used. The prefixes 'host ' and 'ip ' keep a name from matching an
// address id. A program that reached two hosts of one domain and three DNS servers on port class 1
// has two places.
std::string places_sql() {
  const std::string resolver = report::resolver_hosts_filter("h.name");
  // last_seen_ms is not read further down, but the MAX is needed: with a single MAX, SQLite takes
  // the other plain columns from the row that holds the maximum, so `place` belongs to the device
  // seen last on the address. Without it the choice among several devices would be arbitrary.
  return "WITH devices AS MATERIALIZED (\n"
         "  SELECT d.ip_id AS ip_id, COALESCE(dh.domain, dh.name) AS place,"
         " MAX(d.last_seen_ms) AS last_seen_ms\n"
         "  FROM local_devices d JOIN hosts dh ON dh.name = d.display_name GROUP BY d.ip_id\n"
         "),\n"
         "-- What each app connected to, once each.\n"
         "reached AS (\n" + places_rows_sql("UNION") +
         ")\n"
         "SELECT app_group(a.team_id, a.signing_id, a.path) AS grp, COUNT(DISTINCT CASE"
         " WHEN r.kind = 2 THEN 'mdns'"
         " WHEN r.kind = 1 OR " + resolver + " THEN 'dns'"
         " WHEN h.name IS NOT NULL THEN 'host ' || lower(COALESCE(h.domain, h.name))"
         " WHEN dev.place IS NOT NULL THEN 'host ' || lower(dev.place)"
         " WHEN r.ip_id IS NOT NULL THEN 'ip ' || r.ip_id"
         " ELSE 'unknown' END)\n"
         "FROM reached r JOIN apps a ON a.id = r.app_id\n"
         "LEFT JOIN hosts h ON h.id = r.host_id\n"
         "LEFT JOIN devices dev ON dev.ip_id = r.ip_id AND r.host_id IS NULL\n"
         "GROUP BY grp";
}

// ?3 limit, ?4 since, ?7 to ?9 the filter's ids; ?1, ?2, ?5 and ?6 unused.
// A flow without a host is named after the device seen on its address from
// one day before its first sighting to one hour after its last, preferring
// devices already seen when the flow started, then the nearest sighting.
// The ordering keys are columns of an inner select: SQLite does not resolve
// the outer flow's columns in the ORDER BY of a correlated subquery.
std::string recent_flows_sql(const FilterSql& filter) {
  // The inner select applies the limit first, so the search for a device runs for at most ?3
  // flows. For a flow at 10:00, a device first seen at 9:30 wins over one first seen at 10:05,
  // although the second is nearer, because `late` sorts before `gap`. An ambiguous host gives no
  // name and no device search either. The outer ORDER BY is needed because a join does not promise
  // to keep the inner order.
  return "SELECT f.started_ms, h.name, i.addr, f.port, f.protocol, f.bytes_in, f.bytes_out,"
         " f.app_id, h.domain, COALESCE(f.verdict = 'deny', 0)\n"
         "FROM (SELECT * FROM flows f WHERE f.started_ms >= ?4 AND " + filter.flows_where +
         " ORDER BY f.started_ms DESC LIMIT ?3) f\n"
         "LEFT JOIN hosts h ON h.id = CASE\n"
         "  WHEN f.host_source = 'ambiguous' THEN NULL\n"
         "  WHEN f.host_id IS NOT NULL THEN f.host_id\n"
         "  ELSE (SELECT c.id FROM (\n"
         "    SELECT dh.id AS id, d.first_seen_ms > f.started_ms AS late,"
         " ABS(f.started_ms - d.first_seen_ms) AS gap\n"
         "    FROM local_devices d JOIN hosts dh ON dh.name = d.display_name\n"
         "    WHERE d.ip_id = f.ip_id AND f.started_ms >= d.first_seen_ms - 86400000"
         " AND f.started_ms <= d.last_seen_ms + 3600000\n"
         "    ) c ORDER BY c.late, c.gap LIMIT 1)\n"
         "  END\n"
         "LEFT JOIN ips i ON i.id = f.ip_id\n"
         "ORDER BY f.started_ms DESC";
}

// Makes a value that can outlive the row it was read from: a name is copied out of its view into a
// string. With neither name nor address the peer is empty.
Peer owned(const report::Remote& value) {
  if (const auto* name = std::get_if<std::string_view>(&value)) return std::string(*name);
  if (const auto* addr = std::get_if<net::IpAddr>(&value)) return *addr;
  return std::monostate{};
}

}  // namespace

// The SQL text says which rows to forget, so it has to be the very text map_traffic passes to
// names_and_hours; both take it from map_hours_sql.
void Reader::forget_map_traffic() { SettledRows::forget(map_hours_sql()); }

// Gives one entry per program, name and address with internet scope, largest total first. In
// memory, the hours come through names_and_hours and the raw rows are added to them; otherwise
// map_sql does the grouping and its rows are just filtered and sorted here. Rows without a usable
// address are dropped on both paths.
std::expected<std::vector<report::MapTraffic>, Error> Reader::map_traffic(event::Timestamp from,
                                                                          event::Timestamp to,
                                                                          std::uint64_t buckets) {
  // Comes before the window is worked out, so that the watermark and the rows read on this
  // connection afterwards belong to one state of the database.
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  const TrafficSpans traffic = spans(*w, false);
  // Both statements take the same seven values. The shorter text still accepts them all, because
  // SQLite counts parameters up to the highest number used, here ?7.
  auto prepared = [&]() -> std::expected<sqlite::CachedStatement, Error> {
    auto stmt = conn_.cached(group_in_memory_ ? map_rows_sql(false) : map_sql());
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = (*stmt)->bind_all(w->from.ms, w->to.ms, w->raw_start.ms, w->watermark.ms, kHourMs,
                                   traffic.raw, traffic.minutes);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
    return stmt;
  };
  // Grouping in memory, the raw rows are read while side connections read
  // the hours, and added after them.
  std::vector<RowNamer::RawRow> raw_rows;
  // Puts the rows aside in raw_rows, since the namer that adds them up is made later and takes the
  // hours first.
  auto read_raw = [&]() -> std::expected<void, Error> {
    auto stmt = prepared();
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto rows = RowNamer::read_rows(**stmt, false);
    if (!rows) return std::unexpected(std::move(rows.error()));
    raw_rows = std::move(*rows);
    return {};
  };
  // Without grouping in memory nothing is read alongside and `hours` stays unused, as map_sql
  // reads the hourly table itself.
  auto names = names_and_hours(map_hours_sql(), *w, FilterSql{},
                               group_in_memory_ ? SettledRows::Meanwhile(read_raw) : nullptr);
  if (!names) return std::unexpected(std::move(names.error()));
  const auto& [groups, scopes, hours] = *names;
  RowScopes row_scopes(scopes.recorded, scopes.local);
  const AppGroup no_group;
  // A program without a known group keeps its traffic on the map under the empty group;
  // top_domains and places drop such programs.
  auto group_of = [&](std::int64_t app_id) -> const AppGroup& {
    const auto found = groups.find(ids::AppId{app_id});
    return found == groups.end() ? no_group : found->second;
  };
  std::vector<report::MapTraffic> out;
  if (group_in_memory_) {
    RowNames lookups(conn_);
    RowNamer namer(lookups, HostName::Domain, true);
    if (auto r = namer.add_hours(*hours, HourBucket{}); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = namer.add_read(raw_rows); !r) return std::unexpected(std::move(r.error()));
    auto named = std::move(namer).finish();
    // The rows of internet places, by number: the place and address of each
    // distinct name and address worked out once, the strings made once per
    // result row at the end.
    struct Destination {
      // Points at the result of row_scopes.of, so row_scopes has to outlive this list and must not
      // move earlier results when it gains new ones.
      const Place* place = nullptr;
      net::IpAddr address;
    };
    std::vector<Destination> destinations;
    // Per name and address, the index in `destinations`; -1 for none.
    struct Known {
      // -2 means not worked out yet. It differs from -1 so that a pair found to be off the map is
      // not looked up again for the next program. `add` is empty because this table remembers an
      // answer per key and sums nothing.
      std::int64_t index = -2;
      void add(const Known&) {}
    };
    KeyedRows<Known> known(named.rows.size());
    struct Found {
      std::uint32_t destination = 0;
      std::int64_t app_id = 0;
      std::uint64_t bytes_in = 0;
      std::uint64_t bytes_out = 0;
      // Kept beside its two parts so that sorting need not add them up at each comparison.
      std::uint64_t total = 0;
    };
    std::vector<Found> found;
    found.reserve(named.rows.size());
    for (const auto& [key, sums] : named.rows) {
      const std::optional<std::int64_t> ip_id = second_of(key);
      if (!ip_id) continue;
      // The lowest bit of `present` says whether the key holds a name number; -1 marks a row
      // without a name and cannot clash with a number, as those index named.names.
      const std::int64_t name_number = key.present & 1 ? key.first : -1;
      // Program, bucket and kind are set to 0 in this key, so all programs that reached one name
      // and address share an entry: three programs on the same address cost one look-up.
      Known& destination = known.at(key_of(name_number, ip_id, 0, 0, 0));
      if (destination.index == -2) {
        destination.index = -1;
        auto blob = lookups.address(*ip_id);
        // A failed look-up ends the call, while an address without a row just leaves the
        // destination off the map.
        if (!blob) return std::unexpected(std::move(blob.error()));
        const auto addr =
            *blob ? address_of(std::span<const std::uint8_t>(**blob)) : std::nullopt;
        if (addr) {
          std::optional<std::string_view> name;
          if (name_number >= 0) name = named.names[static_cast<std::size_t>(name_number)];
          const auto& [scope, place] = row_scopes.of(name, addr, 0);
          if (scope == Scope::Internet) {
            destination.index = static_cast<std::int64_t>(destinations.size());
            destinations.push_back(Destination{&place, *addr});
          }
        }
      }
      if (destination.index < 0) continue;
      Found f{.destination = static_cast<std::uint32_t>(destination.index),
              .app_id = key.app,
              .bytes_in = non_negative(sums.bytes_in),
              .bytes_out = non_negative(sums.bytes_out),
              .total = 0};
      // Starts from one part and adds the other with a cap, so a huge total stops at the top of
      // the range instead of wrapping and sorting last.
      f.total = f.bytes_in;
      add_capped(f.total, f.bytes_out);
      found.push_back(f);
    }
    // A stable sort, so that equal totals stay in the order in which the rows were named.
    std::ranges::stable_sort(found, [](const Found& a, const Found& b) { return a.total > b.total; });
    out.reserve(found.size());
    for (const Found& f : found) {
      const Destination& d = destinations[f.destination];
      out.push_back(report::MapTraffic{.app = group_of(f.app_id),
                                       .place = *d.place,
                                       .bytes_in = f.bytes_in,
                                       .bytes_out = f.bytes_out,
                                       .address = d.address});
    }
    return out;
  }
  auto stmt = prepared();
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::optional<std::string_view>,
                            std::optional<std::span<const std::uint8_t>>, std::int64_t,
                            std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [name, blob, app_id, bucket, kind, in, bytes_out] = *row;
    const auto addr = address_of(blob);
    // Returning an empty result skips this row and reading goes on; an error would end it.
    if (!addr) return {};
    const auto& [scope, place] = row_scopes.of(name, addr, 0);
    if (scope != Scope::Internet) return {};
    out.push_back(report::MapTraffic{
        .app = group_of(app_id),
        .place = place,
        .bytes_in = non_negative(in),
        .bytes_out = non_negative(bytes_out),
        .address = *addr,
    });
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Most bytes first; equal totals keep the order read.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  // Sorts pairs of total and index instead of the entries themselves, so each entry is moved once.
  order.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t total = out[i].bytes_in;
    add_capped(total, out[i].bytes_out);
    order.emplace_back(total, i);
  }
  std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<report::MapTraffic> sorted;
  sorted.reserve(out.size());
  // Each index occurs once in `order`, so no entry is moved from twice.
  for (const auto& [total, i] : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::expected<std::unordered_map<AppGroup, std::vector<std::string>>, Error> Reader::top_domains(
    event::Timestamp from, event::Timestamp to, std::uint64_t buckets) {
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  auto stmt = conn_.cached(group_in_memory_ ? top_domains_rows_sql(false) : top_domains_sql());
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const TrafficSpans traffic = spans(*w, false);
  if (auto r = (*stmt)->bind_all(w->from.ms, kHourMs, w->watermark.ms, w->raw_start.ms,
                                 kTopDomains, w->to.ms, traffic.raw, traffic.minutes);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::unordered_map<AppGroup, std::vector<std::string>> out;
  if (group_in_memory_) {
    // Bytes by program and host.
    struct Bytes {
      std::int64_t sum = 0;
      // Stops at the end of the signed range, where a plain sum would overflow with undefined
      // behaviour.
      void add(const Bytes& b) { sum = saturating_add(sum, b.sum); }
    };
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, Bytes>> by_host;
    // The hours the places and the program traffic beside it on its page
    // read too: their groups of a host and the plain port class are the
    // rows this query takes, split further by address, hour and kind.
    auto hours = all_hours(*w);
    if (!hours) return std::unexpected(std::move(hours.error()));
    by_host.reserve((*hours)->rows());
    (*hours)->each([&](const Key& key, const RowSums& sums) {
      // The lowest bit of `present` tells whether the key has a host in `first`. One host met on
      // two addresses in three hours can give six entries here, which add_up_equal joins later.
      if ((key.present & 1) == 0 || key.kind != 0) return;
      by_host.emplace_back(std::pair{key.app, key.first},
                           Bytes{saturating_add(sums.bytes_in, sums.bytes_out)});
    });
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::int64_t, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [app_id, host_id, bytes] = *row;
      by_host.emplace_back(std::pair{app_id, host_id}, Bytes{bytes});
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Has to wait until both the hours and the recent rows are in the list, as a program and host
    // may occur in both.
    add_up_equal(by_host);
    auto groups = app_groups();
    if (!groups) return std::unexpected(std::move(groups.error()));
    RowNames names(conn_);
    // Programs and hosts without their rows take no part; nor do resolvers.
    // Each program group and each domain by number, worked out once per id.
    std::vector<const AppGroup*> group_texts;
    // The keys are views of the texts in `groups`, and group_texts points at its entries, so
    // `groups` must stay alive and unchanged until the lists are built.
    std::unordered_map<std::string_view, std::int64_t> group_numbers;
    std::unordered_map<std::int64_t, std::int64_t> group_of_app;  // -1: no apps row
    std::vector<std::string> domains;
    std::unordered_map<std::string, std::int64_t> domain_numbers;
    std::unordered_map<std::int64_t, std::int64_t> domain_of_host;  // -1: none or a resolver
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, Bytes>> per_domain;
    per_domain.reserve(by_host.size());
    for (const auto& [ids, bytes] : by_host) {
      // The -1 put in first stays when nothing is found, so an id without a row is searched for
      // once and not again for each of its hosts.
      auto [g, fresh_app] = group_of_app.try_emplace(ids.first, -1);
      if (fresh_app) {
        const auto group = groups->find(ids::AppId{ids.first});
        if (group != groups->end()) {
          // The next free number is the current length of group_texts; a text met before keeps its
          // number, which is how several program ids come to share a group.
          auto [n, fresh] = group_numbers.try_emplace(
              group->second.text, static_cast<std::int64_t>(group_texts.size()));
          if (fresh) group_texts.push_back(&group->second);
          g->second = n->second;
        }
      }
      if (g->second < 0) continue;
      auto [d, fresh_host] = domain_of_host.try_emplace(ids.second, -1);
      if (fresh_host) {
        auto host = names.host(ids.second);
        if (!host) return std::unexpected(std::move(host.error()));
        // Tests the host name and not its domain, as the SQL filter on h.name does.
        if (*host && !report::is_public_dns_name((*host)->name)) {
          // sql_lower takes the place of lower() in the SQL text, so that both paths join the same
          // spellings.
          auto [n, fresh] = domain_numbers.try_emplace(
              sql_lower((*host)->domain.value_or((*host)->name)),
              static_cast<std::int64_t>(domains.size()));
          if (fresh) domains.push_back(n->first);
          d->second = n->second;
        }
      }
      if (d->second < 0) continue;
      per_domain.emplace_back(std::pair{g->second, d->second}, bytes);
    }
    add_up_equal(per_domain);
    // per_domain is sorted by group number, then domain number.
    std::vector<std::pair<std::int64_t, const std::string*>> ranked;
    // The outer loop has no step of its own, because the inner one moves `i` past the whole group.
    // With the group numbers 0, 0, 1 it starts at 0 and then at 2. The inner loop takes at least
    // one entry each time, so the outer one cannot stall.
    for (std::size_t i = 0; i < per_domain.size();) {
      const std::int64_t group = per_domain[i].first.first;
      ranked.clear();
      for (; i < per_domain.size() && per_domain[i].first.first == group; ++i) {
        // Pointers into `domains` are taken just now because the vector no longer grows; earlier
        // ones could be left dangling by a reallocation.
        ranked.emplace_back(per_domain[i].second.sum,
                            &domains[static_cast<std::size_t>(per_domain[i].first.second)]);
      }
      // Ties go to the alphabetically first domain, so the choice is stable.
      std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : *a.second < *b.second;
      });
      auto& list = out[*group_texts[static_cast<std::size_t>(group)]];
      for (std::size_t r = 0; r < ranked.size() && r < static_cast<std::size_t>(kTopDomains); ++r) {
        list.push_back(*ranked[r].second);
      }
    }
    return out;
  }
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string, std::string>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [group, domain] = *row;
    // The rows come ordered by group and rank, so appending keeps the largest domain first.
    out[AppGroup{std::move(group)}].push_back(std::move(domain));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// Fills one entry per port from two queries, the flow counts and then the bytes, and ranks them by
// bytes, then flows, then port. A port found by just one of the queries keeps zero in the other's
// fields. The limit is applied after ranking, since neither query alone knows the final order.
std::expected<std::vector<PortUse>, Error> Reader::ports(const Filter& filter,
                                                         event::Timestamp from,
                                                         event::Timestamp to,
                                                         std::uint64_t buckets,
                                                         std::uint64_t limit) {
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sql = filter_sql(filter);
  if (!sql) return std::unexpected(std::move(sql.error()));

  // By port, no port first.
  std::map<std::optional<std::uint16_t>, PortUse> by_port;
  const TrafficSpans traffic = spans(*w, false);
  // `bytes` tells which of the two texts was passed and so how its columns are read: port and
  // count, or port and two sums.
  auto read = [&](const std::string& text, bool bytes) -> std::expected<void, Error> {
    auto stmt = conn_.cached(text);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // ?3 is not referenced.
    const Window unbucketed{w->from, w->to, 0, w->raw_start, w->watermark};
    if (auto r = bind_window(**stmt, unbucketed, *sql, traffic); !r) return r;
    return (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto port = (*stmt)->get<std::optional<std::int64_t>>(0);
      if (!port) return std::unexpected(std::move(port.error()));
      // Stays empty for a missing port and for a value outside 0 to 65535: 443 gives the key 443,
      // while 70000 joins the rows without a port.
      std::optional<std::uint16_t> key;
      if (*port && std::in_range<std::uint16_t>(**port)) key = static_cast<std::uint16_t>(**port);
      // Rows that fall on one key (no port and a port out of range) add up.
      PortUse& use = by_port[key];
      // Indexing the map makes a blank entry on first use, so the port is filled in here; on later
      // rows it is the same value again.
      use.port = key;
      if (!bytes) {
        auto n = (*stmt)->get<std::int64_t>(1);
        if (!n) return std::unexpected(std::move(n.error()));
        // Adds instead of assigning, because several rows can fall on the empty key.
        add_capped(use.flows, non_negative(*n));
        return {};
      }
      auto sums = (*stmt)->row<std::optional<std::int64_t>, std::int64_t, std::int64_t>();
      if (!sums) return std::unexpected(std::move(sums.error()));
      add_capped(use.bytes_in, non_negative(std::get<1>(*sums)));
      add_capped(use.bytes_out, non_negative(std::get<2>(*sums)));
      return {};
    });
  };
  // The two reads write different fields of PortUse, so neither overwrites what the other found.
  if (auto r = read(port_flows_sql(*sql), false); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read(port_bytes_sql(*sql), true); !r) return std::unexpected(std::move(r.error()));

  std::vector<std::pair<std::uint64_t, PortUse>> ranked;
  ranked.reserve(by_port.size());
  for (auto& [port, use] : by_port) {
    std::uint64_t total = use.bytes_in;
    add_capped(total, use.bytes_out);
    ranked.emplace_back(total, use);
  }
  // The map's order (no port, then ascending) breaks the remaining ties.
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.flows > b.second.flows;
  });
  std::vector<PortUse> out;
  // With 3 ports, a limit of 10 keeps 3 and a limit of 0 keeps none. A limit too large for size_t
  // keeps them all.
  const std::size_t keep =
      std::in_range<std::size_t>(limit) ? std::min(ranked.size(), static_cast<std::size_t>(limit))
                                        : ranked.size();
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(ranked[i].second);
  return out;
}

// Counts the different places each program group reached. In memory, each row becomes a pair of
// program with kind and place number, and the count is what is left after removing repeats; the
// cases must match those of places_sql. A group that reached nothing has no entry, not a zero.
std::expected<std::unordered_map<AppGroup, std::uint64_t>, Error> Reader::places(
    event::Timestamp from, event::Timestamp to, std::uint64_t buckets) {
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  auto stmt = conn_.cached(group_in_memory_ ? places_flows_sql() : places_sql());
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(w->from.ms, kHourMs, w->watermark.ms, w->raw_start.ms, w->to.ms);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::unordered_map<AppGroup, std::uint64_t> out;
  if (group_in_memory_) {
    // The programs and the raw part's flows are read while the hours are.
    std::unordered_map<ids::AppId, AppGroup> groups;
    std::vector<Key> flows;
    // all_hours is handed this to run while it reads the hours; `flows` and `groups` have to be
    // filled before the first call of reach below.
    auto read_meanwhile = [&]() -> std::expected<void, Error> {
      auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
        auto row = (*stmt)->row<std::int64_t, std::optional<std::int64_t>,
                                std::optional<std::int64_t>, std::int64_t>();
        if (!row) return std::unexpected(std::move(row.error()));
        const auto& [app_id, host_id, ip_id, kind] = *row;
        // Gives a raw flow the same form of key as an hourly row, with bucket 0 as reach does not
        // look at time, so one function handles both.
        flows.push_back(key_of(host_id, ip_id, app_id, 0, kind));
        return {};
      });
      if (!rows) return std::unexpected(std::move(rows.error()));
      auto read = app_groups();
      if (!read) return std::unexpected(std::move(read.error()));
      groups = std::move(*read);
      return {};
    };
    auto hours = all_hours(*w, read_meanwhile);
    if (!hours) return std::unexpected(std::move(hours.error()));
    RowNames names(conn_);
    // Each place as a kind and a number: a named place by the number of its
    // text in `numbers`, an address's own place by the address id.
    enum PlaceKind : std::uint8_t { kNamed, kAddress, kDns, kMdns, kUnknown };
    std::unordered_map<std::string, std::int64_t> numbers;
    // The number offered is the size before the insertion: the first text gets 0, the next new one
    // 1, and a known text keeps its own. Hosts and devices share these numbers, so a device and a
    // host of the same name are one place.
    auto number_of = [&](std::string text) {
      return numbers.try_emplace(std::move(text), static_cast<std::int64_t>(numbers.size()))
          .first->second;
    };
    // -1 for a host without its row, -2 for a resolver.
    PerId<std::int64_t> host_places;
    // Empty for an address on which no device is known; that answer is kept too, so the address is
    // not searched again.
    PerId<std::optional<std::int64_t>> device_places;
    // Each program's place, as many times as it was reached: the program's
    // index in `order` and the place's kind, then the place's number.
    std::vector<std::pair<std::uint64_t, std::int64_t>> places_of;
    places_of.reserve((*hours)->rows() + flows.size());
    // The keys are views into `groups` and `order` points at its entries, so `groups` must not
    // change from here on.
    std::unordered_map<std::string_view, std::size_t> group_index;
    std::vector<const AppGroup*> order;
    // The index in `order` of each app id's group; none without an apps row.
    PerId<std::optional<std::size_t>> index_of_app;
    // The program, host, address and port class of a row that counts flows.
    auto reach = [&](const Key& k) -> std::expected<void, Error> {
      auto [app, fresh_app] = index_of_app.at(k.app);
      if (fresh_app) {
        const auto group = groups.find(ids::AppId{k.app});
        if (group != groups.end()) {
          auto [at, fresh] = group_index.try_emplace(group->second.text, order.size());
          if (fresh) order.push_back(&group->second);
          *app = at->second;
        }
      }
      // A program without its row is left out, as the inner join with apps does in places_sql.
      if (!*app) return {};
      const std::optional<std::int64_t> host_id = first_of(k);
      const std::optional<std::int64_t> ip_id = second_of(k);
      std::int64_t host_place = -1;
      if (host_id) {
        auto [known, fresh] = host_places.at(*host_id);
        if (fresh) {
          *known = -1;
          auto h = names.host(*host_id);
          if (!h) return std::unexpected(std::move(h.error()));
          if (*h) {
            *known = report::is_public_dns_name((*h)->name)
                         ? -2
                         : number_of(sql_lower((*h)->domain.value_or((*h)->name)));
          }
        }
        host_place = *known;
      }
      std::pair<PlaceKind, std::int64_t> place{kUnknown, 0};
      // Follows the order of the CASE in places_sql: the port class decides before the host, and a
      // resolver before a name. A host without its row has -1 here and falls through to the last
      // branch.
      if (k.kind == 2) {
        place = {kMdns, 0};
      } else if (k.kind == 1 || host_place == -2) {
        place = {kDns, 0};
      } else if (host_place >= 0) {
        place = {kNamed, host_place};
      } else {
        std::optional<std::int64_t> device;
        // A device stands in just when the row has no host id at all. If there is an id whose row
        // is gone, the address itself is the place, as in the join with devices.
        if (!host_id && ip_id) {
          auto [known, fresh] = device_places.at(*ip_id);
          if (fresh) {
            auto d = names.device(*ip_id);
            if (!d) return std::unexpected(std::move(d.error()));
            if (*d) *known = number_of(sql_lower((*d)->domain.value_or((*d)->name)));
          }
          device = *known;
        }
        if (device) {
          place = {kNamed, *device};
        } else if (ip_id) {
          place = {kAddress, *ip_id};
        }
      }
      // The kinds run from 0 to 4 and fit in the three low bits. Program index 5 with an address
      // gives 5 * 8 + 1 = 41, and 41 >> 3 gives back 5.
      places_of.emplace_back(static_cast<std::uint64_t>(**app) << 3 | place.first, place.second);
      return {};
    };
    // The hourly rows that count flows: a group counts flows when one of
    // its rows does, flows being counts.
    for (const auto& hour : (*hours)->hours) {
      for (const auto& [key, sums] : *hour) {
        // Leaves out rows that have traffic but count no flow, as `flows > 0` does in
        // places_rows_sql.
        if (sums.flows <= 0) continue;
        if (auto r = reach(key); !r) return std::unexpected(std::move(r.error()));
      }
    }
    for (const Key& k : flows) {
      if (auto r = reach(k); !r) return std::unexpected(std::move(r.error()));
    }
    // unique removes equal neighbours, so the list must be sorted first. The pairs (41, 9), (41,
    // 9) and (43, 0) leave two, and program index 5 gets two places.
    std::ranges::sort(places_of);
    places_of.erase(std::unique(places_of.begin(), places_of.end()), places_of.end());
    for (const auto& [at_kind, number] : places_of) ++out[*order[at_kind >> 3]];
    return out;
  }
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [group, count] = *row;
    // Assigns instead of adding, as GROUP BY gives one row per group.
    out[AppGroup{std::move(group)}] = non_negative(count);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// Returns the newest flows that pass the filter, newest first, straight from the flows table, so
// it needs no window, watermark or hourly rows. The program groups are read beforehand and matched
// to each flow by id.
std::expected<std::vector<RecentFlow>, Error> Reader::recent_flows(const Filter& filter,
                                                                   event::Timestamp since,
                                                                   std::uint64_t limit) {
  auto groups = app_groups();
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto sql = filter_sql(filter);
  if (!sql) return std::unexpected(std::move(sql.error()));
  auto stmt = conn_.cached(recent_flows_sql(*sql));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The zeros fill the numbers this query does not use, so that the filter's ids land on ?7 to ?9,
  // where the text made by filter_sql expects them.
  if (auto r = (*stmt)->bind_all(0, 0, as_limit(limit), since.ms, 0, 0, sql->app_ids,
                                 sql->host_ids, sql->ip_id);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::vector<RecentFlow> out;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::optional<std::string_view>,
                            std::optional<std::span<const std::uint8_t>>,
                            std::optional<std::uint16_t>, std::uint8_t,
                            std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                            std::optional<std::string>, bool>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [started, name, blob, port, protocol, in, bytes_out, app_id, domain, blocked] = *row;
    // A flow whose program has no known group stays in the list with an empty group.
    const auto found = groups->find(ids::AppId{app_id});
    RecentFlow flow{
        .started_ms = event::Timestamp{started},
        .peer = owned(row_value(name, address_of(blob))),
        .domain = std::move(domain),
        .port = port,
        .protocol = rules::types::Protocol{protocol},
        .bytes = std::nullopt,
        .app = found == groups->end() ? AppGroup{} : found->second,
        .blocked = blocked,
    };
    // Set when both counts are present; with one of them missing the flow has no byte figures at
    // all, rather than a half that looks like a full pair.
    if (in && bytes_out) flow.bytes = std::pair{non_negative(*in), non_negative(*bytes_out)};
    out.push_back(std::move(flow));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

}  // namespace sorvanel_core::query
