#include "core/query/report.h"

#include <algorithm>
#include <unordered_map>

#include "core/query/counts.h"
#include "core/query/grouped_rows.h"
#include "core/query/measure.h"
#include "core/query/reader.h"
#include "core/query/settled_rows.h"

namespace sorvanel_core::report {

namespace {

using query::add_capped;

template <typename T>
std::uint64_t sum_of(const std::vector<T>& values) {
  std::uint64_t total = 0;
  for (const T v : values) add_capped(total, v);
  return total;
}
}  // namespace

DestinationGroup DestinationGroup::make(Place place, Scope scope, std::uint64_t buckets) {
  const auto n = static_cast<std::size_t>(buckets);
  return DestinationGroup{.place = std::move(place),
                          .scope = scope,
                          .last_started = std::nullopt,
                          .flows_by_bucket = std::vector<std::uint32_t>(n),
                          .bytes_in_by_bucket = std::vector<std::uint64_t>(n),
                          .bytes_out_by_bucket = std::vector<std::uint64_t>(n),
                          .apps = {},
                          .hosts = {},
                          .device_kind = std::nullopt};
}

std::uint64_t DestinationGroup::flows() const { return sum_of(flows_by_bucket); }
std::uint64_t DestinationGroup::bytes_in() const { return sum_of(bytes_in_by_bucket); }
std::uint64_t DestinationGroup::bytes_out() const { return sum_of(bytes_out_by_bucket); }
std::uint64_t DestinationGroup::bytes() const {
  std::uint64_t total = bytes_in();
  add_capped(total, bytes_out());
  return total;
}

std::uint64_t AppReport::flows(Scope scope) const {
  std::uint64_t total = 0;
  for (const DestinationGroup& g : groups) {
    if (g.scope == scope) add_capped(total, g.flows());
  }
  return total;
}

}  // namespace sorvanel_core::report

namespace sorvanel_core::query {

using namespace std::string_literals;
using report::DestinationGroup;
using report::Place;
using report::Scope;

std::string named_rows_sql(std::string_view name_sql, bool keep_address,
                           std::span<const Aggregate> aggregates, std::string_view raw_sql) {
  // "F(<before>c) AS c" for each aggregate, or "<before>c" without the function.
  auto columns = [&](std::string_view before, bool with_function) {
    std::string out;
    for (const Aggregate& a : aggregates) {
      if (!out.empty()) out += ", ";
      if (with_function) {
        out += a.function;
        out += "(";
      }
      out += before;
      out += a.column;
      if (with_function) {
        out += ") AS ";
        out += a.column;
      }
    }
    return out;
  };
  std::string sql =
      "WITH devices AS MATERIALIZED (\n"
      "  SELECT d.ip_id AS ip_id, dh.name AS name, MAX(d.last_seen_ms) AS last_seen_ms\n"
      "  FROM local_devices d JOIN hosts dh ON dh.name = d.display_name GROUP BY d.ip_id\n"
      "), raw AS (\n";
  sql += raw_sql;
  sql += "\n), grouped AS (\n  SELECT host_id, ip_id, app_id, bucket, kind, ";
  sql += columns("", true);
  sql += "\n  FROM raw GROUP BY host_id, ip_id, app_id, bucket, kind\n), named AS (\n  SELECT ";
  sql += name_sql;
  sql += " AS name, ";
  sql += keep_address ? "m.ip_id" : "CASE WHEN h.id IS NULL THEN m.ip_id END";
  sql += " AS ip_id, m.app_id AS app_id, m.bucket AS bucket, m.kind AS kind, ";
  sql += columns("m.", true);
  sql +=
      "\n  FROM grouped m LEFT JOIN hosts h ON h.id = m.host_id"
      "\n  LEFT JOIN devices dev ON dev.ip_id = m.ip_id AND m.host_id IS NULL"
      "\n  GROUP BY 1, 2, 3, 4, 5\n)\n"
      "SELECT g.name, i.addr, g.app_id, g.bucket, g.kind, ";
  sql += columns("g.", false);
  sql += "\nFROM named g LEFT JOIN ips i ON i.id = g.ip_id";
  return sql;
}

std::optional<net::IpAddr> address_of(const std::optional<std::span<const std::uint8_t>>& blob) {
  if (!blob) return std::nullopt;
  return net::IpAddr::from_bytes(*blob);
}

report::Remote row_value(const std::optional<std::string_view>& name,
                         const std::optional<net::IpAddr>& addr) {
  if (name) return *name;
  if (addr) return *addr;
  return std::monostate{};
}

namespace {

constexpr Aggregate kReportAggregates[] = {
    {"SUM", "flows"}, {"MAX", "last_ms"}, {"SUM", "bytes_in"}, {"SUM", "bytes_out"}};

// ?1 from, ?2 to, ?3 buckets, ?4 raw start, ?5 watermark, ?6 one hour, ?7 to
// ?9 the filter's ids, ?10 raw spans, ?11 minute spans. Hours that start
// after the window's end stay out, as raw rows after it do.
std::string report_rows_sql(const FilterSql& filter, bool with_hours) {
  const std::string host(kAttributedHost);
  auto traffic = [&](const std::string& source, std::string_view time) {
    return "  SELECT " + host + ", f.ip_id, f.app_id, " + bucket_sql(time) + ", " +
           port_class_sql("f.port") + ", 0, NULL, t.bytes_in, t.bytes_out\n"
           "  FROM " + source + " " + filter.join + " flows f ON f.id = t.flow_id\n"
           "  WHERE " + filter.flows_where;
  };
  std::string raw =
      "  SELECT " + host + " AS host_id, f.ip_id AS ip_id, f.app_id AS app_id, " +
      bucket_sql("f.started_ms") + " AS bucket, " + port_class_sql("f.port") +
      " AS kind, 1 AS flows, f.started_ms AS last_ms, 0 AS bytes_in, 0 AS bytes_out\n"
      "  FROM flows f WHERE " + raw_range_sql("f.started_ms", "?1", "?2", "?4", "?6") + " AND " +
      filter.flows_where +
      "\n  UNION ALL\n" + traffic(raw_traffic_sql("?10"), "t.time_ms") +
      "\n  UNION ALL\n" + traffic(minute_traffic_sql("?11"), "t.minute_ms");
  if (!with_hours) return raw;
  return raw +
      "\n  UNION ALL\n"
      "  SELECT host_id, ip_id, app_id, " + bucket_sql("hour_ms") + ", " + port_class_sql("port") +
      ", flows, last_started_ms, bytes_in, bytes_out\n"
      "  FROM traffic_hourly WHERE " + std::string(kHourlyRange) + " AND hour_ms <= ?2 AND " +
      filter.hourly_where;
}

// The hourly rows report_rows_sql takes.
std::string report_hours_sql(const FilterSql& filter) {
  return settled_hours_sql("hour_ms", port_class_sql("port"), filter.hourly_where);
}

std::string report_sql(const FilterSql& filter, bool by_place) {
  const std::string raw = report_rows_sql(filter, true);
  // A filtered place keeps its hosts apart, so that their shares can be told.
  // Host names are compared in lower case (one host, whatever the letter
  // case it was seen in); a device keeps the name it announced.
  const std::string_view name = by_place ? "COALESCE(lower(h.name), dev.name)"
                                         : "COALESCE(lower(COALESCE(h.domain, h.name)), dev.name)";
  return named_rows_sql(name, false, kReportAggregates, raw);
}

constexpr std::string_view kDeviceByNameSql =
    "SELECT hostname, instance, model, services, txt, mac, network FROM local_devices d\n"
    "WHERE d.ip_id IN (SELECT ip_id FROM local_devices WHERE display_name = ?1)\n"
    "ORDER BY last_seen_ms DESC";
constexpr std::string_view kDeviceByAddressSql =
    "SELECT hostname, instance, model, services, txt, mac, network FROM local_devices d\n"
    "WHERE d.ip_id IN (SELECT id FROM ips WHERE addr = ?1)\n"
    "ORDER BY last_seen_ms DESC";

std::optional<device_kind::Mac> mac_of(const std::optional<std::span<const std::uint8_t>>& blob) {
  if (!blob || blob->size() != 6) return std::nullopt;
  device_kind::Mac mac{};
  std::ranges::copy(*blob, mac.begin());
  return mac;
}

using Bytes = std::pair<std::uint64_t, std::uint64_t>;

void add_bytes(Bytes& to, std::uint64_t in, std::uint64_t out) {
  add_capped(to.first, in);
  add_capped(to.second, out);
}

std::uint64_t total_of(std::uint64_t in, std::uint64_t out) {
  add_capped(in, out);
  return in;
}

// Most bytes first, then by text.
template <typename T, typename Text>
void sort_shares(std::vector<T>& list, Text text) {
  std::ranges::sort(list, [&text](const T& a, const T& b) {
    const std::uint64_t ta = total_of(a.bytes_in, a.bytes_out);
    const std::uint64_t tb = total_of(b.bytes_in, b.bytes_out);
    if (ta != tb) return ta > tb;
    return text(a) < text(b);
  });
}

// The report's working maps while its rows are read. Copyable: what the
// settled hours of a window make is kept as one of these, and a query that
// finds it goes on from a copy.
struct Assembly {
  std::uint64_t buckets = 1;
  // The query's own, set again by each query that goes on from a copy.
  const std::unordered_map<ids::AppId, AppGroup>* app_groups = nullptr;
  std::vector<DestinationGroup> groups;
  std::array<std::unordered_map<Place, std::size_t>, report::kScopeCount> index;
  // A named row's sums, for the group at `at`.
  struct Entry {
    std::size_t at = 0;
    std::size_t bucket = 0;
    std::uint32_t slot = 0;
    bool has_last = false;
    std::int64_t last_ms = 0;
    std::uint64_t flows = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
  };
  // The rows not added into their groups yet, added up group by group (in
  // settle): a group's arrays then stay at hand while its rows are added,
  // where rows in the order they come each reach for another group's.
  std::vector<Entry> entries;
  // A group's bytes of one program slot.
  struct SlotBytes {
    std::uint32_t slot = 0;
    Bytes bytes;
  };
  // Per group, the bytes of each of its programs, in the order first met.
  std::vector<std::vector<SlotBytes>> shares;
  // The program groups by slot, each distinct group once (several apps
  // rows can share one); the slot of each app id seen.
  std::vector<AppGroup> slot_groups;
  std::unordered_map<std::string, std::uint32_t> slot_of_text;
  PerId<std::uint32_t> slot_of_id;
  AppGroup no_group;
  // A filtered place's host names.
  std::unordered_map<std::string, Bytes> hosts;

  std::size_t group_of(Scope scope, const Place& place) {
    auto& slots = index[static_cast<std::size_t>(scope)];
    if (const auto it = slots.find(place); it != slots.end()) return it->second;
    const std::size_t at = groups.size();
    slots.emplace(place, at);
    groups.push_back(DestinationGroup::make(place, scope, buckets));
    return at;
  }

  // An app id missing from the apps rows counts under the empty group.
  std::uint32_t app_slot(std::int64_t app_id) {
    auto [known, fresh] = slot_of_id.at(app_id);
    if (fresh) {
      const auto found = app_groups->find(ids::AppId{app_id});
      const AppGroup& group = found == app_groups->end() ? no_group : found->second;
      auto [slot, new_slot] =
          slot_of_text.try_emplace(group.text, static_cast<std::uint32_t>(slot_groups.size()));
      if (new_slot) slot_groups.push_back(group);
      *known = slot->second;
    }
    return *known;
  }

  // One named row's sums, for the group at `at`.
  void add(std::size_t at, std::int64_t app_id, std::int64_t bucket, std::int64_t flows,
           std::optional<std::int64_t> last_ms, std::uint64_t in, std::uint64_t out) {
    entries.push_back(Entry{.at = at,
                            .bucket = clamp_bucket(bucket, buckets),
                            .slot = app_slot(app_id),
                            .has_last = last_ms.has_value(),
                            .last_ms = last_ms.value_or(0),
                            .flows = non_negative(flows),
                            .in = in,
                            .out = out});
  }

  // Adds the entries up into their groups: the sums per bucket, the latest
  // start, and the bytes per program.
  void settle() {
    shares.resize(groups.size());
    if (entries.empty()) return;
    // The entries' indexes group by group, each group's in their order.
    std::vector<std::size_t> start(groups.size() + 1, 0);
    for (const Entry& e : entries) ++start[e.at + 1];
    for (std::size_t i = 0; i < groups.size(); ++i) start[i + 1] += start[i];
    std::vector<std::size_t> order(entries.size());
    {
      std::vector<std::size_t> next(start.begin(), start.end() - 1);
      for (std::size_t r = 0; r < entries.size(); ++r) order[next[entries[r].at]++] = r;
    }
    // A group's bytes per program slot, added up in place; `touched` the
    // slots the group has, in the order first met.
    std::vector<Bytes> by_slot(slot_groups.size(), Bytes{0, 0});
    std::vector<std::uint8_t> in_group(slot_groups.size(), 0);
    std::vector<std::uint32_t> touched;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (start[i] == start[i + 1]) continue;
      DestinationGroup& g = groups[i];
      touched.clear();
      for (const SlotBytes& s : shares[i]) {
        in_group[s.slot] = 1;
        by_slot[s.slot] = s.bytes;
        touched.push_back(s.slot);
      }
      for (std::size_t k = start[i]; k < start[i + 1]; ++k) {
        // The entries of a group lie apart: the next ones are fetched while
        // this one is added.
        constexpr std::size_t kAhead = 8;
        if (k + kAhead < order.size()) __builtin_prefetch(&entries[order[k + kAhead]]);
        const Entry& e = entries[order[k]];
        add_capped(g.flows_by_bucket[e.bucket], e.flows);
        add_capped(g.bytes_in_by_bucket[e.bucket], e.in);
        add_capped(g.bytes_out_by_bucket[e.bucket], e.out);
        if (e.has_last && (!g.last_started || e.last_ms >= g.last_started->ms)) {
          g.last_started = event::Timestamp{e.last_ms};
        }
        if (!in_group[e.slot]) {
          in_group[e.slot] = 1;
          by_slot[e.slot] = Bytes{0, 0};
          touched.push_back(e.slot);
        }
        add_bytes(by_slot[e.slot], e.in, e.out);
      }
      auto& list = shares[i];
      list.clear();
      for (const std::uint32_t slot : touched) {
        in_group[slot] = 0;
        list.push_back(SlotBytes{slot, by_slot[slot]});
      }
    }
    entries = {};
  }

  report::AppReport finish(const Filter& filter, event::Timestamp from, event::Timestamp to) && {
    settle();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // Every slot is a distinct program text, so sort_shares leaves no two
      // shares tied: the order the slots were met in does not show.
      auto& list = groups[i].apps;
      list.reserve(shares[i].size());
      for (const SlotBytes& s : shares[i]) {
        list.push_back(report::AppShare{slot_groups[s.slot], s.bytes.first, s.bytes.second});
      }
      sort_shares(list, [](const report::AppShare& a) -> const std::string& { return a.app.text; });
    }
    if (filter.kind == Filter::Kind::Place) {
      const auto& internet = index[static_cast<std::size_t>(Scope::Internet)];
      if (const auto it = internet.find(filter.place); it != internet.end()) {
        auto& list = groups[it->second].hosts;
        for (auto& [name, bytes] : hosts) {
          list.push_back(report::HostShare{name, bytes.first, bytes.second});
        }
        sort_shares(list, [](const report::HostShare& h) -> const std::string& { return h.name; });
      }
    }
    report::AppReport out;
    out.from = from;
    out.to = to;
    for (std::size_t s = 0; s < report::kScopeCount; ++s) {
      out.scope_bytes_in[s].assign(static_cast<std::size_t>(buckets), 0);
      out.scope_bytes_out[s].assign(static_cast<std::size_t>(buckets), 0);
    }
    for (const DestinationGroup& g : groups) {
      const auto s = static_cast<std::size_t>(g.scope);
      for (std::size_t b = 0; b < g.bytes_in_by_bucket.size(); ++b) {
        add_capped(out.scope_bytes_in[s][b], g.bytes_in_by_bucket[b]);
        add_capped(out.scope_bytes_out[s][b], g.bytes_out_by_bucket[b]);
      }
    }
    // Each group's total once, then one stable sort of their numbers, and
    // each group moved once.
    struct Rank {
      Scope scope;
      std::uint64_t total;
      std::uint32_t at;
    };
    std::vector<Rank> ranked;
    ranked.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      ranked.push_back(Rank{groups[i].scope, groups[i].bytes(), static_cast<std::uint32_t>(i)});
    }
    std::ranges::stable_sort(ranked, [](const Rank& a, const Rank& b) {
      if (a.scope != b.scope) return a.scope < b.scope;
      return a.total > b.total;
    });
    out.groups.reserve(ranked.size());
    for (const Rank& r : ranked) out.groups.push_back(std::move(groups[r.at]));
    return out;
  }

  // What it holds on to, settled (no entries).
  std::size_t bytes() const {
    std::size_t out = bytes_of(groups) + bytes_of(shares) + bytes_of(slot_groups) +
                      bytes_of_map(slot_of_text) + slot_of_id.bytes() + bytes_of_map(hosts);
    for (const DestinationGroup& g : groups) {
      out += heap_bytes(g.place.text) + bytes_of(g.flows_by_bucket) +
             bytes_of(g.bytes_in_by_bucket) + bytes_of(g.bytes_out_by_bucket);
    }
    for (const auto& list : shares) out += bytes_of(list);
    for (const auto& slots : index) {
      out += bytes_of_map(slots);
      for (const auto& [place, at] : slots) out += heap_bytes(place.text);
    }
    for (const AppGroup& g : slot_groups) out += heap_bytes(g.text);
    for (const auto& [text, slot] : slot_of_text) out += heap_bytes(text);
    for (const auto& [name, bytes] : hosts) out += heap_bytes(name);
    return out;
  }
};

// The part of a report that a window's settled hours make, kept between
// queries: a report of the same window, filter and hours statement goes on
// from it with the hours settled since and the raw rows. It holds while the
// hours it placed are, in their order, the first of the query's (the same
// groups, which SettledRows keeps while the table has not changed in their
// hours; the groups are not held here, and once let go of, this is of no
// more use) and what it named and placed them by is the same.
struct SettledPart {
  // A distinct name, address and kind of the rows placed, and its group.
  struct Placing {
    std::optional<std::string> name;
    std::optional<net::IpAddr> addr;
    std::int64_t kind = 0;
    Scope scope = Scope::Internet;
    Place place;
  };

  std::vector<std::weak_ptr<const HourGroups>> hours;
  std::unordered_map<ids::AppId, AppGroup> app_groups;
  RowNames::Tables names;
  std::vector<Placing> placings;
  Assembly assembly;

  std::size_t bytes() const {
    std::size_t out = sizeof(SettledPart) + bytes_of(hours) + bytes_of_map(app_groups) +
                      names.bytes() + bytes_of(placings) + assembly.bytes();
    for (const auto& [id, g] : app_groups) out += heap_bytes(g.text);
    for (const Placing& p : placings) {
      out += (p.name ? heap_bytes(*p.name) : 0) + heap_bytes(p.place.text);
    }
    return out;
  }

  // Whether the programs it placed rows of are the same groups now: of
  // programs added since, it placed no rows (an id missing from the apps
  // rows counts under the empty group).
  bool same_programs(const std::unordered_map<ids::AppId, AppGroup>& now) const {
    for (const auto& [id, group] : app_groups) {
      const auto it = now.find(id);
      if (it == now.end() || !(it->second == group)) return false;
    }
    if (now.size() == app_groups.size()) return true;
    for (const auto& [id, group] : now) {
      if (!app_groups.contains(id) && assembly.slot_of_id.contains(id.value)) return false;
    }
    return true;
  }

  // Whether each name, address and kind it placed has the same scope and
  // place by the destinations table and the local prefixes now, spelling
  // and all (a place compares names without regard to letter case, and a
  // group keeps the spelling it was made with).
  bool same_places(RowScopes& now) const {
    for (const Placing& p : placings) {
      const auto& [scope, place] =
          now.of(p.name ? std::optional<std::string_view>(*p.name) : std::nullopt, p.addr,
                 static_cast<int>(p.kind));
      if (scope != p.scope || place.kind != p.place.kind || place.text != p.place.text ||
          !(place.addr == p.place.addr)) {
        return false;
      }
    }
    return true;
  }
};

// How many of `hours`, from the first, `part` placed: all of its own, when
// they are the first of `hours` in order; else none.
std::size_t placed_hours(const SettledPart& part, const SettledHours& hours) {
  if (part.hours.size() > hours.hours.size()) return 0;
  for (std::size_t i = 0; i < part.hours.size(); ++i) {
    const auto held = part.hours[i].lock();
    if (!held || held != hours.hours[i]) return 0;
  }
  return part.hours.size();
}

// What tells one kept part from another of the file: the hours statement
// with its values, the filter's place (a filtered place counts its host
// names apart) and the window's buckets.
std::string part_key(const std::string& hours_sql, const FilterSql& sql, const Filter& filter,
                     const Window& w) {
  std::string key = "report\0"s + hours_sql + '\0' + sql.app_ids + '\0' + sql.host_ids + '\0' +
                    (sql.ip_id ? std::to_string(*sql.ip_id) : "NULL") + '\0' +
                    std::to_string(static_cast<int>(filter.kind));
  if (filter.kind == Filter::Kind::Place) {
    key += '\0' + std::to_string(static_cast<int>(filter.place.kind)) + '\0' + filter.place.text +
           '\0' + filter.place.addr.to_string();
  }
  key += '\0' + std::to_string(w.from.ms) + '\0' + std::to_string(w.to.ms) + '\0' +
         std::to_string(w.buckets);
  return key;
}

}  // namespace

std::expected<std::shared_ptr<const SettledHours>, Error> Reader::all_hours(
    const Window& window, SettledRows::Meanwhile meanwhile) {
  auto sql = filter_sql(Filter::all());
  if (!sql) return std::unexpected(std::move(sql.error()));
  return settled_hours(report_hours_sql(*sql), window, *sql, std::move(meanwhile));
}

std::expected<report::AppReport, Error> Reader::report(const Filter& filter, event::Timestamp from,
                                                       event::Timestamp to,
                                                       std::uint64_t buckets) {
  const ReadSnapshot snapshot(conn_);
  auto w = window(from, to, buckets);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sql = filter_sql(filter);
  if (!sql) return std::unexpected(std::move(sql.error()));
  // Grouping in memory, the raw rows and what the hours are named by are
  // read while side connections read the hours; the rows are added after
  // the hours.
  RowNames lookups(conn_);
  const bool keepable = file_.known();
  std::vector<RowNamer::RawRow> raw_rows;
  auto read_beside_hours = [&]() -> std::expected<void, Error> {
    auto stmt = conn_.cached(report_rows_sql(*sql, false));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = bind_window(**stmt, *w, *sql, spans(*w, true)); !r) return r;
    auto rows = RowNamer::read_rows(**stmt, true);
    if (!rows) return std::unexpected(std::move(rows.error()));
    raw_rows = std::move(*rows);
    // What the hours are named by, whole, as a part kept of them has it.
    if (keepable) return lookups.read_names_whole();
    return {};
  };
  auto names = names_and_hours(report_hours_sql(*sql), *w, *sql,
                               group_in_memory_ ? SettledRows::Meanwhile(read_beside_hours) : nullptr);
  if (!names) return std::unexpected(std::move(names.error()));
  const auto& [groups, scopes, hours] = *names;

  const bool by_place = filter.kind == Filter::Kind::Place;
  Assembly a;
  a.buckets = w->buckets;
  a.app_groups = &groups;
  RowScopes row_scopes(scopes.recorded, scopes.local);
  // The group of a row's name, address and kind, and whether the row's name
  // is one of a filtered place's hosts.
  // The scope and place found last.
  const std::pair<Scope, Place>* found_place = nullptr;
  auto place_of = [&](const std::optional<std::string_view>& name,
                      const std::optional<std::span<const std::uint8_t>>& blob,
                      std::int64_t kind) -> std::pair<std::size_t, bool> {
    found_place = &row_scopes.of(name, address_of(blob), static_cast<int>(kind));
    const auto& [scope, place] = *found_place;
    const bool named_here = by_place && scope == Scope::Internet && name && place == filter.place;
    return {a.group_of(scope, place), named_here};
  };

  if (group_in_memory_) {
    const SettledHours none;
    const SettledHours& settled = hours ? *hours : none;
    // The settled hours' part kept by an earlier query, when it still holds:
    // this query goes on from it.
    const std::string kept_key = keepable ? part_key(report_hours_sql(*sql), *sql, filter, *w) : "";
    std::size_t placed_before = 0;
    std::vector<SettledPart::Placing> placings;
    bool missed_host_before = false;
    std::shared_ptr<const SettledPart> part;
    if (keepable) {
      part = std::static_pointer_cast<const SettledPart>(SettledRows::kept_result(file_, kept_key));
    }
    if (part) {
      auto same_names = lookups.still_name(part->names);
      if (!same_names) return std::unexpected(std::move(same_names.error()));
      if (*same_names && part->same_programs(groups) && part->same_places(row_scopes)) {
        placed_before = placed_hours(*part, settled);
      }
      if (placed_before > 0) {
        a = part->assembly;
        placings = part->placings;
        missed_host_before = part->names.missed_beyond;
      }
    }
    // Whether the rows placed now are the settled hours' (else the raw rows).
    bool placing_hours = true;
    a.buckets = w->buckets;
    a.app_groups = &groups;
    // Each distinct name, address and kind placed once.
    struct Placed {
      bool known = false;
      bool named_here = false;
      std::size_t at = 0;
    };
    KeyedRows<Placed> placed;
    // A filtered place's host names by name number.
    std::vector<Bytes> host_bytes;
    std::vector<bool> host_seen;
    std::optional<Error> failed;
    // Rows of a host, without their address, are placed by name number and
    // kind from an array: most rows are such, and their places too many for
    // the table to stay at hand.
    constexpr std::int64_t kKinds = 4;
    std::vector<Placed> by_name_kind;
    // The rows are not grouped by name before they are placed: the sums
    // of a name's rows in its place are those of its rows (the counts and
    // bytes being never below zero).
    RowNamer namer(lookups, by_place ? HostName::NameOrDevice : HostName::DomainOrDevice, false,
                   [&](const Key& key, const RowSums& sums) {
                     if (failed) return;
                     Placed* here = nullptr;
                     if (key.present == 1 && key.first >= 0 && key.kind >= 0 && key.kind < kKinds) {
                       const auto i = static_cast<std::size_t>(key.first * kKinds + key.kind);
                       if (i >= by_name_kind.size()) {
                         by_name_kind.resize(std::max(i + 1, by_name_kind.size() * 2));
                       }
                       here = &by_name_kind[i];
                     } else {
                       Key place_key = key;
                       place_key.app = 0;
                       place_key.bucket = 0;
                       here = &placed.at(place_key);
                     }
                     Placed& at = *here;
                     if (!at.known) {
                       std::optional<std::string_view> name;
                       if (key.present & 1) name = namer.names()[static_cast<std::size_t>(key.first)];
                       std::optional<std::span<const std::uint8_t>> blob;
                       if (const auto ip_id = second_of(key)) {
                         auto found = lookups.address(*ip_id);
                         if (!found) {
                           failed = std::move(found.error());
                           return;
                         }
                         if (*found) blob = std::span<const std::uint8_t>(**found);
                       }
                       const auto [group, named_here] = place_of(name, blob, key.kind);
                       at = Placed{.known = true, .named_here = named_here, .at = group};
                       if (placing_hours && keepable) {
                         placings.push_back(SettledPart::Placing{
                             .name = name ? std::optional<std::string>(*name) : std::nullopt,
                             .addr = address_of(blob),
                             .kind = key.kind,
                             .scope = found_place->first,
                             .place = found_place->second});
                       }
                     }
                     const std::uint64_t in = non_negative(sums.bytes_in);
                     const std::uint64_t out = non_negative(sums.bytes_out);
                     a.add(at.at, key.app, key.bucket, sums.flows, sums.last_ms, in, out);
                     if (at.named_here) {
                       const auto n = static_cast<std::size_t>(key.first);
                       if (n >= host_bytes.size()) {
                         host_bytes.resize(n + 1, Bytes{0, 0});
                         host_seen.resize(n + 1, false);
                       }
                       add_bytes(host_bytes[n], in, out);
                       host_seen[n] = true;
                     }
                   });
    // The host names' bytes so far, added into the assembly's.
    auto add_host_bytes = [&] {
      for (std::size_t n = 0; n < host_bytes.size(); ++n) {
        if (host_seen[n]) {
          add_bytes(a.hosts[namer.names()[n]], host_bytes[n].first, host_bytes[n].second);
        }
      }
      host_bytes.clear();
      host_seen.clear();
    };

    const bool new_hours = placed_before < settled.hours.size();
    if (new_hours) {
      const auto rest = std::span(settled.hours).subspan(placed_before);
      a.entries.reserve(SettledHours::rows_of(rest));
      if (auto r = namer.add_hours(rest, HourBucket{w->from.ms, w->to.ms, w->buckets}); !r) {
        return std::unexpected(std::move(r.error()));
      }
      if (failed) return std::unexpected(std::move(*failed));
      add_host_bytes();
      a.settle();
      if (keepable) {
        auto names_now = lookups.tables();
        if (!names_now) return std::unexpected(std::move(names_now.error()));
        names_now->missed_beyond = names_now->missed_beyond || missed_host_before;
        auto made = std::make_shared<SettledPart>(SettledPart{
            .hours = {settled.hours.begin(), settled.hours.end()},
            .app_groups = groups,
            .names = std::move(*names_now),
            .placings = std::move(placings),
            .assembly = a,
        });
        made->assembly.app_groups = nullptr;
        const std::size_t bytes = made->bytes();
        SettledRows::keep_result(file_, kept_key, std::move(made), bytes);
      }
    }
    placing_hours = false;
    if (auto r = namer.add_read(raw_rows); !r) return std::unexpected(std::move(r.error()));
    if (failed) return std::unexpected(std::move(*failed));
    add_host_bytes();
  } else {
    auto stmt = conn_.cached(report_sql(*sql, by_place));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = bind_window(**stmt, *w, *sql, spans(*w, true)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::optional<std::string_view>,
                              std::optional<std::span<const std::uint8_t>>, std::int64_t,
                              std::int64_t, std::int64_t, std::int64_t,
                              std::optional<std::int64_t>, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [name, blob, app_id, bucket, kind, flows, last_ms, in_raw, out_raw] = *row;
      const std::uint64_t in = non_negative(in_raw), out = non_negative(out_raw);
      const auto [at, named_here] = place_of(name, blob, kind);
      a.add(at, app_id, bucket, flows, last_ms, in, out);
      if (named_here) add_bytes(a.hosts[std::string(*name)], in, out);
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }

  report::AppReport out = std::move(a).finish(filter, from, to);

  for (DestinationGroup& g : out.groups) {
    if (g.scope != Scope::Local) continue;
    std::optional<sqlite::CachedStatement> devices;
    if (g.place.kind == Place::Kind::Host) {
      auto s = conn_.cached(kDeviceByNameSql);
      if (!s) return std::unexpected(std::move(s.error()));
      if (auto r = (*s)->bind_all(std::string_view(g.place.text)); !r) {
        return std::unexpected(std::move(r.error()));
      }
      devices.emplace(std::move(*s));
    } else if (g.place.kind == Place::Kind::Address) {
      auto s = conn_.cached(kDeviceByAddressSql);
      if (!s) return std::unexpected(std::move(s.error()));
      if (auto r = (*s)->bind_all(g.place.addr.bytes()); !r) {
        return std::unexpected(std::move(r.error()));
      }
      devices.emplace(std::move(*s));
    } else {
      continue;
    }
    device_kind::DeviceMeta meta;
    auto& d = *devices;
    auto merged = d->each_row([&]() -> std::expected<void, Error> {
      auto row = d->row<std::optional<std::string>, std::optional<std::string>,
                        std::optional<std::string>, std::optional<std::string>,
                        std::optional<std::string>, std::optional<std::span<const std::uint8_t>>,
                        std::optional<std::span<const std::uint8_t>>>();
      if (!row) return std::unexpected(std::move(row.error()));
      auto& [hostname, instance, model, services, txt, mac, network] = *row;
      meta.fill_from(device_kind::DeviceMeta{.hostname = std::move(hostname),
                                             .instance = std::move(instance),
                                             .model = std::move(model),
                                             .services = std::move(services),
                                             .txt = std::move(txt),
                                             .mac = mac_of(mac),
                                             .network = mac_of(network)});
      return {};
    });
    if (!merged) return std::unexpected(std::move(merged.error()));
    g.device_kind = device_kind::detect(meta);
  }
  return out;
}

}  // namespace sorvanel_core::query
