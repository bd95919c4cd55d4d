/*
 * Opens read-only SQLite connections to the traffic database and turns a time window and a filter
 * into the SQL pieces and bound values that queries on it share. A windowed query starts with
 * window(), which picks the watermark and notes whether the file stores minute rows. spans()
 * relies on that note, so it has to come after. filter_sql() supplies the conditions and ids, and
 * bind_window() puts window, ids and spans into one fixed parameter numbering. Whole hours below
 * the watermark go through settled_hours(), which may open further connections to the same file.
 * Failures travel back as Error values, and app_group alone turns an allocation failure into an
 * SQLite error.
 */
#include "core/query/reader.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <span>

#include "core/aggregate/watermark.h"

namespace sorvanel_core::query {

namespace {

// The column order is the order in which app_groups() unpacks each row.
constexpr std::string_view kAppsSql = "SELECT id, team_id, signing_id, path FROM apps";
// Host names are compared without regard to letter case: one host may have
// been seen under several spellings.
constexpr std::string_view kHostIdsByDomainSql =
    "SELECT id FROM hosts WHERE domain = ?1 COLLATE NOCASE";
constexpr std::string_view kHostIdsByNameSql =
    "SELECT id FROM hosts WHERE name = ?1 COLLATE NOCASE";
// The address is compared as the bytes that filter_sql() binds, not as text.
constexpr std::string_view kIpIdSql = "SELECT id FROM ips WHERE addr = ?1";
constexpr std::string_view kDestinationsSql = "SELECT scope, kind, value FROM destinations";
// Rows of several flows that share one time fold into a single sum, so each time_ms comes back
// once.
constexpr std::string_view kTrafficReportsSql =
    "SELECT time_ms, SUM(bytes_in), SUM(bytes_out) FROM traffic\n"
    "WHERE time_ms >= ?1 GROUP BY time_ms ORDER BY time_ms";

// The always-true prefix names ?8 and ?9, so that every filtered statement
// has exactly nine parameters whatever the filter.
constexpr std::string_view kHostPrefix = "?8 IS NOT NULL AND (?9 IS NULL OR 1)";

// app_group(team_id, signing_id, path): AppGroup::of of three texts. Any
// other argument type fails the statement.
void app_group_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Arguments not supplied stay empty views; the loop bound keeps the array from overrunning
  // whatever argc is.
  std::string_view args[3];
  for (int i = 0; i < argc && i < 3; ++i) {
    // A NULL is refused here too, as its type is not SQLITE_TEXT, so callers have to pass real
    // texts.
    if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) {
      const std::string message = "app_group: argument " + std::to_string(i + 1) + " is not text";
      sqlite3_result_error(ctx, message.c_str(), -1);
      return;
    }
    // The text is fetched before its length: sqlite3_value_text may convert the value to UTF-8,
    // and sqlite3_value_bytes then counts the converted bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[i]));
    args[i] = std::string_view(text ? text : "", text ? size : 0);
  }
  // A C++ exception must not unwind through SQLite's C frames, so running out of memory is
  // reported as an SQLite error instead.
  try {
    const AppGroup group = AppGroup::of(args[0], args[1], args[2]);
    // SQLITE_TRANSIENT makes SQLite copy the text before the call returns; `group` is destroyed at
    // the end of this block.
    sqlite3_result_text64(ctx, group.text.data(), group.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// is_discovery_address(addr): 1 when the blob is an IPv4 or IPv6 address
// whose scope is discovery (broadcast or multicast), else 0.
void is_discovery_address_function(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  // Stays false for NULL, for values of another type and for blobs that do not parse as an
  // address, so the function answers 0 rather than failing the query.
  bool discovery = false;
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
    // An empty blob comes back as a null pointer, which is why the span below takes length 0 in
    // that case.
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    if (const auto addr = net::IpAddr::from_bytes(std::span(data, data ? size : 0))) {
      // The machine's own prefixes only make addresses local, never discovery.
      static const networks::LocalNetworks kNoPrefixes;
      discovery = report::scope_of(*addr, kNoPrefixes) == report::Scope::Discovery;
    }
  }
  sqlite3_result_int(ctx, discovery ? 1 : 0);
}

// Ids 3 and 7 give "[3,7]". No ids give "[]", which json_each expands to no rows, so an IN test
// over it matches nothing.
std::string json_id_list(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

// The host is one of the public DNS-over-HTTPS resolvers.
std::string resolver_host_sql(std::string_view host_column) {
  // For a NULL host the IN test can yield NULL rather than 0. A plain condition then drops the
  // row, but a negated use has to handle the NULL itself, as discovery_piece does.
  return std::string(host_column) + " IN (SELECT h.id FROM hosts h WHERE " +
         report::resolver_hosts_filter("h.name") + ")";
}

// The traffic that report::classify_destination puts into the DNS class:
// the DNS and DNS-over-TLS ports, and public DNS-over-HTTPS resolvers on any
// port but that of multicast DNS; and into the discovery class: the
// multicast DNS port, and broadcast and multicast addresses on other ports
// unless the host is a public resolver.
std::string dns_piece(std::string_view port, std::string_view host) {
  const std::string kind = port_class_sql(port);
  // AND binds tighter than OR, so the resolver test applies only to ports of class 0. The outer
  // parentheses keep the OR from reaching into conditions joined on later.
  return "(" + kind + " = 1 OR " + kind + " = 0 AND " + resolver_host_sql(host) + ")";
}

std::string discovery_piece(std::string_view port, std::string_view host, std::string_view ip) {
  const std::string kind = port_class_sql(port);
  // COALESCE turns the NULL that a row without a host may give into 0. Without it, "NULL = 0"
  // would drop multicast and broadcast traffic that has no host name.
  return "(" + kind + " = 2 OR " + kind + " = 0 AND " + std::string(ip) +
         " IN (SELECT id FROM ips WHERE is_discovery_address(addr)) AND COALESCE(" +
         resolver_host_sql(host) + ", 0) = 0)";
}

// Both prefix tests hold for every row as long as ?8 is bound to a list, even an empty one. A NULL
// in ?8 would make the whole condition reject everything.
std::string wrapped_host_piece(std::string_view piece) {
  std::string out = "(";
  out += kHostPrefix;
  out += " AND ";
  out += piece;
  out += ")";
  return out;
}

// Subtraction overflows upward only when `b` is negative and downward only when it is positive, so
// the sign of `b` picks the limit. The largest value minus -1 stays the largest value.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// Multiplying before dividing keeps the fraction. With a window from 0 to 100 and 4 buckets, time
// 50 gives 200 / 100 = 2, and time 100 gives 4, which clamp_bucket brings down to 3. The inner MAX
// avoids a division by zero when start and end are equal; the outer one puts times before the
// start into bucket 0.
std::string bucket_sql(std::string_view time_column) {
  std::string out = "MAX(((";
  out += time_column;
  out += " - ?1) * ?3) / MAX(?2 - ?1, 1), 0)";
  return out;
}

std::string raw_range_sql(std::string_view column, std::string_view from, std::string_view to,
                          std::string_view raw_start, std::string_view hour) {
  const std::string c(column);
  // Rounds the start up to an hour: 5,400,000 (half past one) plus 3,599,999, divided by
  // 3,600,000, is 2, and so 7,200,000.
  const std::string first_hour =
      "(" + std::string(from) + " + " + std::string(hour) + " - 1) / " + std::string(hour) +
      " * " + std::string(hour);
  // MIN keeps the two ranges from overlapping. With a start of 5,400,000 and a raw start of
  // 10,800,000 the rows are those in [5,400,000, 7,200,000) and from 10,800,000 on; the hourly
  // rows cover the gap. The OR is parenthesised so that further conditions can follow with AND.
  return "(" + c + " >= " + std::string(from) + " AND " + c + " < MIN(" + first_hour + ", " +
         std::string(raw_start) + ") OR " + c + " >= " + std::string(raw_start) + " AND " + c +
         " <= " + std::string(to) + ")";
}

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
// Edges of buckets beyond which a window's minutes are not checked one by
// one: its rows are read one by one instead.
constexpr std::int64_t kMaxBucketEdges = 200'000;

// 128 bits, because a time span multiplied by a bucket count, or a time near the 64-bit limits
// plus an hour, may not fit in 64.
__extension__ using Wide = __int128;

// Rounds down for negative times too, where C++ division truncates toward zero: -1 with a unit of
// 60,000 gives quotient 0 and remainder -1, so the result becomes -60,000.
Wide floor_to(Wide t, Wide unit) {
  Wide q = t / unit;
  if (t % unit < 0) --q;
  return q * unit;
}
// Mirrors floor_to through the sign: 61,000 becomes -61,000, is floored to -120,000 and comes back
// as 120,000.
Wide ceil_to(Wide t, Wide unit) { return -floor_to(-t, unit); }

// Spans of [first, last] pairs, a span that starts where the previous one
// ends joining it.
class SpanList {
 public:
  // Spans have to arrive in ascending order, as only the last one is looked at for joining. Empty
  // spans (first past last) are dropped, so callers can pass the pieces around a cut without
  // checking them.
  void add(Wide first, Wide last) {
    if (first > last) return;
    if (!spans_.empty() && spans_.back().second + 1 == first) {
      // Both ends are included, so [0, 59999] and [60000, 80000] join into [0, 80000]. Minute
      // spans hold minute starts, a whole minute apart, and stay separate.
      spans_.back().second = last;
      return;
    }
    spans_.emplace_back(first, last);
  }
  std::string json() const {
    std::string out = "[";
    for (const auto& [first, last] : spans_) {
      // More than the opening bracket means that a span has been written already.
      if (out.size() > 1) out += ',';
      out += '[';
      out += std::to_string(static_cast<std::int64_t>(first));
      out += ',';
      out += std::to_string(static_cast<std::int64_t>(last));
      out += ']';
    }
    out += ']';
    return out;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> list() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    out.reserve(spans_.size());
    for (const auto& [first, last] : spans_) {
      out.emplace_back(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
    }
    return out;
  }

 private:
  std::vector<std::pair<Wide, Wide>> spans_;
};

}  // namespace

// Cuts each stretch of the raw part into whole minutes and the leftovers around them, so that no
// time is in both lists and none is missed. The rounding has to agree with raw_range_sql and
// bucket_sql, or rows would be counted twice or land in the wrong bucket.
TrafficSpans traffic_spans(const Window& window, bool by_bucket, bool use_minutes) {
  const Wide from = window.from.ms;
  const Wide to = window.to.ms;
  const Wide raw_start = window.raw_start.ms;
  const Wide n = static_cast<Wide>(std::max<std::uint64_t>(window.buckets, 1));
  // As SQL computes them: the first whole hour (integer division truncating
  // toward zero) and the bucket expression's divisor.
  const Wide first_hour = (from + kHourMs - 1) / kHourMs * kHourMs;
  // At least 1, like the MAX in bucket_sql, so a window whose start equals its end can still be
  // divided.
  const Wide divisor = std::max<Wide>(to - from, 1);
  // The first time of bucket k: the least t with (t - from) * n / divisor >= k.
  auto bucket_start = [&](Wide k) { return from + (k * divisor + n - 1) / n; };
  // Per-bucket queries use minute rows only when a bucket lasts at least a minute. A day in 1,440
  // buckets gives exactly 60,000 ms and qualifies; 1,441 buckets give 59,958 and every row is
  // read. The limit on edges bounds the loop below.
  const bool minutes_fit = use_minutes && (!by_bucket || (divisor / n >= kMinuteMs &&
                                                          n - 1 <= kMaxBucketEdges));

  // Both lists are filled from left to right across the two split() calls, which is the order
  // SpanList needs.
  SpanList raw;
  SpanList minutes;
  auto split = [&](Wide first, Wide last) {
    if (first > last) return;
    // For the stretch 30,000 to 200,000, `a` is 60,000 and `b` is 180,000: raw [30000, 59999],
    // minute starts 60,000 to 120,000, then raw [180000, 200000].
    const Wide a = ceil_to(first, kMinuteMs);
    const Wide b = floor_to(last + 1, kMinuteMs);  // the first minute not wholly inside
    // With no whole minute inside, or no use for minute rows, the stretch is read row by row in
    // one piece.
    if (!minutes_fit || a >= b) {
      raw.add(first, last);
      return;
    }
    raw.add(first, a - 1);
    Wide next = a;  // the first minute not yet placed
    if (by_bucket) {
      // Bucket edges inside (a, b) that do not fall on a minute cut that
      // minute: its rows are read one by one.
      for (Wide k = std::max<Wide>((a - from) * n / divisor + 1, 1); k < n; ++k) {
        // Example: a window from 0 to 300,000 in 2 buckets has its edge at 150,000. The cut minute
        // starts at 120,000, so minutes 0 and 60,000 are taken whole, 120,000 to 179,999 is read
        // raw, and minutes resume at 180,000.
        const Wide edge = bucket_start(k);
        // Edges only grow with k, so none after this one can fall inside the whole minutes.
        if (edge >= b) break;
        if (edge <= a) continue;
        const Wide cut = floor_to(edge, kMinuteMs);
        // An edge on a minute's start cuts nothing, and a cut before `next` lies in a minute an
        // earlier edge already moved to the raw list; adding it again would count its rows twice.
        if (cut == edge || cut < next) continue;
        minutes.add(next, cut - kMinuteMs);
        raw.add(cut, cut + kMinuteMs - 1);
        next = cut + kMinuteMs;
      }
    }
    // What follows the last cut: the remaining whole minutes, then the tail shorter than a minute.
    // Either may be empty, and add() then ignores it.
    minutes.add(next, b - kMinuteMs);
    raw.add(b, last);
  };
  // The part ahead of the first whole hour, then from the raw start on.
  split(from, std::min(first_hour, raw_start) - 1);
  // When the raw start is the window's start, the call above had an empty stretch and this one
  // covers the whole window.
  split(raw_start, to);
  return TrafficSpans{.raw = raw.json(), .minutes = minutes.json(), .minute_spans = minutes.list()};
}

std::string raw_traffic_sql(std::string_view spans) {
  // CROSS JOIN makes SQLite keep the written order: the spans form the outer loop and each one
  // narrows the traffic rows by time. `->>` yields the bounds as SQL integers, so they compare as
  // numbers with the column.
  return "json_each(" + std::string(spans) +
         ") s CROSS JOIN traffic t ON t.time_ms >= s.value ->> 0 AND t.time_ms <= s.value ->> 1";
}

std::string minute_traffic_sql(std::string_view spans) {
  // Compares minute starts, so the second bound is the start of the last minute taken, not its
  // end.
  return "json_each(" + std::string(spans) +
         ") s CROSS JOIN traffic_minutely t ON t.minute_ms >= s.value ->> 0"
         " AND t.minute_ms <= s.value ->> 1";
}

std::string port_class_sql(std::string_view port_column) {
  // A NULL port counts as 0 and falls into class 0, so the result is never NULL and comparisons
  // with it hold or fail plainly.
  const std::string port = "COALESCE(" + std::string(port_column) + ", 0)";
  return "CASE WHEN " + port + " = 5353 THEN 2 WHEN " + port + " IN (53, 853) THEN 1 ELSE 0 END";
}

std::uint64_t clamp_bucket(std::int64_t index, std::uint64_t buckets) {
  // Negative indexes are caught before the cast to unsigned, which would turn -1 into a huge
  // number and so into the last bucket.
  if (index <= 0 || buckets == 0) return 0;
  return std::min(static_cast<std::uint64_t>(index), buckets - 1);
}

std::expected<void, Error> bind_window(sqlite::Statement& stmt, const Window& window,
                                       const FilterSql& filter, const TrafficSpans& spans) {
  // SQLite reports the highest parameter number here, not how many are used, so a statement that
  // names ?10 but skips some lower ones still has all ten bound.
  const int count = stmt.parameter_count();
  // A higher number has no value assigned to it; left unbound it would read as NULL and quietly
  // change the result, so it is an error.
  if (count > 11) {
    return std::unexpected(Error::of_kind(
        Error::Kind::ParameterCount, SQLITE_RANGE,
        "a windowed statement has at most 11 parameters, this one " + std::to_string(count)));
  }
  for (int i = 1; i <= count; ++i) {
    std::expected<void, Error> r;
    switch (i) {
      case 1: r = stmt.bind(i, window.from.ms); break;
      case 2: r = stmt.bind(i, window.to.ms); break;
      case 3: r = stmt.bind(i, window.buckets); break;
      case 4: r = stmt.bind(i, window.raw_start.ms); break;
      case 5: r = stmt.bind(i, window.watermark.ms); break;
      case 6: r = stmt.bind(i, kHourMs); break;
      case 7: r = stmt.bind(i, filter.app_ids); break;
      case 8: r = stmt.bind(i, filter.host_ids); break;
      case 9: r = stmt.bind(i, filter.ip_id); break;
      case 10: r = stmt.bind(i, spans.raw); break;
      // Only 11 reaches this case, as the count was checked above.
      default: r = stmt.bind(i, spans.minutes); break;
    }
    if (!r) return r;
  }
  return {};
}

std::string settled_hours_sql(std::string_view hour, std::string_view kind,
                              std::string_view where, std::string_view address,
                              std::string_view host) {
  // The columns are read by position, so their order and number are fixed. `where` is appended
  // bare after AND: a condition with an OR at its top level has to bring its own parentheses, or
  // it would escape the hour range.
  return "SELECT " + std::string(host) + ", " + std::string(address) + ", app_id, " +
         std::string(hour) + ", " + std::string(kind) +
         ", flows, last_started_ms, bytes_in, bytes_out, hour_ms\n"
         "FROM traffic_hourly WHERE hour_ms >= ?1 AND hour_ms < ?2 AND " + std::string(where);
}

namespace {

// The hours kHourlyRange and "hour_ms <= to" take: from the first hour
// boundary at or after the start, before the watermark, up to the end.
std::pair<std::int64_t, std::int64_t> settled_range(const Window& window) {
  // The sums are made in 128 bits and brought back to the nearest 64-bit value, so a window that
  // reaches to the limits does not wrap around.
  auto clamped = [](Wide v) {
    return static_cast<std::int64_t>(std::clamp<Wide>(v, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max()));
  };
  const std::int64_t first = clamped((Wide{window.from.ms} + kHourMs - 1) / kHourMs * kHourMs);
  // The end is excluded, hence the 1 added to `to`: an hour starting exactly at the window's end
  // still counts. From 5,400,000 to 20,000,000 with the watermark at 14,400,000 the range is
  // 7,200,000 to 14,400,000. With watermark 0 and a start of 0 or later it is empty.
  const std::int64_t end = std::min(window.watermark.ms, clamped(Wide{window.to.ms} + 1));
  return {first, end};
}

// Binds the filter's ids a settled-hours statement takes (?7 to ?9).
std::expected<void, Error> bind_filter_ids(sqlite::Statement& stmt, const FilterSql& filter) {
  const int count = stmt.parameter_count();
  // Starts at ?7 because ?1 and ?2 hold the range of hours, which is handed over apart from the
  // filter. Other numbers up to the count are skipped and read as NULL.
  for (int i = 7; i <= count; ++i) {
    std::expected<void, Error> r;
    switch (i) {
      case 7: r = stmt.bind(i, filter.app_ids); break;
      case 8: r = stmt.bind(i, filter.host_ids); break;
      case 9: r = stmt.bind(i, filter.ip_id); break;
      default: continue;
    }
    if (!r) return r;
  }
  return {};
}

// A read connection as Reader::open makes it.
std::expected<sqlite::Connection, Error> open_reading(const std::filesystem::path& database) {
  // Opened without SQLite's own mutex, so a connection may be used by only one thread at a time.
  auto conn = sqlite::Connection::open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kReaderCacheCapacity);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // SQL functions belong to one connection, so each connection opened here registers them anew; a
  // filter on discovery traffic would fail to prepare without is_discovery_address.
  const int rc =
      sqlite3_create_function_v2(conn->handle(), "app_group", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, app_group_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn->last_error(rc));
  const int discovery_rc = sqlite3_create_function_v2(
      conn->handle(), "is_discovery_address", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      is_discovery_address_function, nullptr, nullptr, nullptr);
  if (discovery_rc != SQLITE_OK) return std::unexpected(conn->last_error(discovery_rc));
  // The long windows read a hundred thousand rows and more in each query:
  // the file's pages are read through a mapping (no copy per page read) and
  // the pages of the last query stay in the connection's cache.
  if (auto r = conn->execute_batch("PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -32768");
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return conn;
}

}  // namespace

std::expected<std::shared_ptr<const SettledHours>, Error> Reader::settled_hours(
    const std::string& sql, const Window& window, const FilterSql& filter,
    SettledRows::Meanwhile meanwhile) {
  const auto [first, end] = settled_range(window);
  // `values` spells out what ?7 to ?9 hold, which the SQL text alone does not show: app ids
  // "[1,2]", no hosts and no address give "[1,2]", "[]" and "NULL" with a zero byte between them,
  // so neighbouring parts cannot run together. `bind` refers to `filter`, which has to outlive its
  // use.
  const HourlyStatement hourly{
      .sql = sql,
      .bind = [&filter](sqlite::Statement& stmt) { return bind_filter_ids(stmt, filter); },
      .values = filter.app_ids + '\0' + filter.host_ids + '\0' +
                (filter.ip_id ? std::to_string(*filter.ip_id) : std::string("NULL"))};
  // Copied into a path of its own, since SQLite owns the returned text; the lambda below carries a
  // copy for opening side connections to the same file.
  const std::filesystem::path path = sqlite3_db_filename(conn_.handle(), "main");
  return SettledRows::of(conn_, file_, hourly, first, end, [path] { return open_reading(path); },
                         std::move(meanwhile));
}

std::expected<Reader::NamesAndHours, Error> Reader::names_and_hours(const std::string& hours_sql,
                                                                    const Window& window,
                                                                    const FilterSql& filter,
                                                                    SettledRows::Meanwhile also) {
  NamesAndHours out;
  // Writes straight into `out` and stops at the first failure. It runs either directly or from
  // within settled_hours, and uses this reader's own connection in both cases.
  auto read_names = [&]() -> std::expected<void, Error> {
    auto groups = app_groups();
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto scopes = destination_scopes();
    if (!scopes) return std::unexpected(std::move(scopes.error()));
    out.groups = std::move(*groups);
    out.scopes = std::move(*scopes);
    if (also) return also();
    return {};
  };
  // When SQLite does the grouping, `hours` stays null, which tells the caller to read the hourly
  // rows in its own statement.
  if (!group_in_memory_) {
    if (auto r = read_names(); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  auto hours = settled_hours(hours_sql, window, filter, read_names);
  if (!hours) return std::unexpected(std::move(hours.error()));
  out.hours = std::move(*hours);
  return out;
}

std::expected<Reader, Error> Reader::open(const std::filesystem::path& database) {
  auto conn = open_reading(database);
  if (!conn) return std::unexpected(std::move(conn.error()));
  Reader reader(std::move(*conn));
  reader.file_ = FileId::of(reader.conn_);
  // Shared by all readers of the process. The count starts at 1, so 0 marks a reader that open()
  // has not numbered; relaxed order is enough because only distinct numbers matter.
  static std::atomic<std::uint64_t> readers{0};
  reader.serial_ = readers.fetch_add(1, std::memory_order_relaxed) + 1;
  return reader;
}

std::expected<std::int64_t, Error> Reader::data_version() {
  auto v = conn_.query_int64("PRAGMA data_version");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(0);
}

std::expected<Readiness, Error> Reader::readiness() {
  auto v = conn_.query_int64("PRAGMA user_version");
  if (!v) return std::unexpected(std::move(v.error()));
  // A file without a schema reports 0 and counts as Empty; 2 and above count as Newer.
  const std::int64_t version = v->value_or(0);
  if (version <= 0) return Readiness::Empty;
  if (version == 1) return Readiness::Ready;
  return Readiness::Newer;
}

std::expected<std::unordered_map<ids::AppId, AppGroup>, Error> Reader::app_groups() {
  auto stmt = conn_.cached(kAppsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_map<ids::AppId, AppGroup> groups;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::string_view, std::string_view, std::string_view>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [id, team, signing, path] = *row;
    // The row's texts point into SQLite's memory and hold only until the next step, so the group
    // is built before the callback returns.
    groups.insert_or_assign(ids::AppId{id}, AppGroup::of(team, signing, path));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return groups;
}

// Grouping is worked out in C++ over the whole apps table, then compared by the group's text. The
// ids follow the hash map's order, which does not matter to the IN tests that read the list.
std::expected<std::string, Error> Reader::app_ids_json(const AppGroup& group) {
  auto groups = app_groups();
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::vector<std::int64_t> ids;
  for (const auto& [id, g] : *groups) {
    if (g.text == group.text) ids.push_back(id.value);
  }
  return json_id_list(ids);
}

std::expected<std::string, Error> Reader::host_ids(HostColumn column, std::string_view text) {
  // NOCASE folds only the ASCII letters, so other letters have to match exactly. Several rows may
  // match, and all their ids are kept.
  auto stmt = conn_.cached(column == HostColumn::Domain ? kHostIdsByDomainSql : kHostIdsByNameSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(text); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::int64_t> ids;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto id = (*stmt)->get<std::int64_t>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return json_id_list(ids);
}

std::expected<FilterSql, Error> Reader::filter_sql(const Filter& filter) {
  FilterSql sql;
  // Holds for every row, as app_ids is "[]" at the least, and keeps ?7 in the statement when no
  // program is chosen.
  std::string flows_app = "?7 IS NOT NULL";
  std::string hourly_app = "?7 IS NOT NULL";
  if (filter.kind == Filter::Kind::App) {
    flows_app = "f.app_id IN (SELECT value FROM json_each(?7))";
    hourly_app = "app_id IN (SELECT value FROM json_each(?7))";
    auto ids = app_ids_json(filter.app);
    if (!ids) return std::unexpected(std::move(ids.error()));
    sql.app_ids = std::move(*ids);
  }

  // A constant true condition, left in place unless the filter names a destination.
  std::string flows_host = "1";
  std::string hourly_host = "1";
  if (filter.kind == Filter::Kind::Place) {
    const report::Place& place = filter.place;
    switch (place.kind) {
      case report::Place::Kind::Domain:
      case report::Place::Kind::Host: {
        // An unknown name gives "[]", so the filter matches no rows rather than all of them.
        auto ids = host_ids(
            place.kind == report::Place::Kind::Domain ? HostColumn::Domain : HostColumn::Name,
            place.text);
        if (!ids) return std::unexpected(std::move(ids.error()));
        sql.host_ids = std::move(*ids);
        flows_host = "f.host_id IN (SELECT value FROM json_each(?8))";
        hourly_host = "host_id IN (SELECT value FROM json_each(?8))";
        break;
      }
      case report::Place::Kind::Address: {
        auto stmt = conn_.prepare(kIpIdSql);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        if (auto r = stmt->bind_all(place.addr.bytes()); !r) {
          return std::unexpected(std::move(r.error()));
        }
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row.error()));
        // Kept when the address has no row in ips. An empty ip_id would mean that the filter names
        // no address at all.
        std::int64_t id = -1;
        if (*row) {
          auto found = stmt->get<std::int64_t>(0);
          if (!found) return std::unexpected(std::move(found.error()));
          id = *found;
        }
        sql.ip_id = id;
        // Flows with a host are shown under that host, so only those without one belong to the
        // bare address.
        flows_host = "f.host_id IS NULL AND f.ip_id = ?9";
        hourly_host = "host_id IS NULL AND ip_id = ?9";
        break;
      }
      case report::Place::Kind::Dns:
        // DNS and discovery are told by port, host and address alone, so the id lists stay empty
        // and the statement needs no lookup beforehand.
        flows_host = dns_piece("f.port", "f.host_id");
        hourly_host = dns_piece("port", "host_id");
        break;
      case report::Place::Kind::Discovery:
        flows_host = discovery_piece("f.port", "f.host_id", "f.ip_id");
        hourly_host = discovery_piece("port", "host_id", "ip_id");
        break;
      case report::Place::Kind::Unknown:
        flows_host = "f.host_id IS NULL AND f.ip_id IS NULL";
        hourly_host = "host_id IS NULL AND ip_id IS NULL";
        break;
    }
  }

  sql.flows_where = flows_app + " AND " + wrapped_host_piece(flows_host);
  sql.hourly_where = hourly_app + " AND " + wrapped_host_piece(hourly_host);
  sql.join = filter.kind == Filter::Kind::Place ? "JOIN" : "CROSS JOIN";
  return sql;
}

std::expected<void, Error> Reader::check_minute_rows() {
  auto stored = conn_.query_int64(
      "SELECT COUNT(*) FROM main.sqlite_schema WHERE type = 'table' AND name = "
      "'traffic_minutely'");
  if (!stored) return std::unexpected(std::move(stored.error()));
  minutes_stored_ = stored->value_or(0) > 0;
  if (minutes_stored_ && minutes_stand_in_) {
    if (auto r = conn_.execute_batch("DROP TABLE temp.traffic_minutely"); !r) return r;
    minutes_stand_in_ = false;
  } else if (!minutes_stored_ && !minutes_stand_in_) {
    // A temp table can be created even on a read-only connection, as it is kept outside the
    // database file. It lets statements naming traffic_minutely prepare, and gives them no rows.
    if (auto r = conn_.execute_batch(
            "CREATE TEMP TABLE traffic_minutely (flow_id INTEGER NOT NULL, minute_ms INTEGER NOT "
            "NULL, bytes_in INTEGER NOT NULL, bytes_out INTEGER NOT NULL)");
        !r) {
      return r;
    }
    // Set only once the table exists, so a failed attempt is made again by the next call.
    minutes_stand_in_ = true;
  }
  return {};
}

std::expected<Window, Error> Reader::window(event::Timestamp from, event::Timestamp to,
                                            std::uint64_t buckets) {
  // Repeated for each window, since another process may add the table while this reader is open.
  if (auto r = check_minute_rows(); !r) return std::unexpected(std::move(r.error()));
  Window w{.from = from,
           .to = to,
           .buckets = buckets <= 1 ? 1 : buckets,
           .raw_start = from,
           .watermark = event::Timestamp{0}};
  const std::int64_t span = saturating_sub(to.ms, from.ms);
  // Seven days in 168 buckets give 3,600,000 ms, an hour each, so roll-ups can be used; 169
  // buckets give 3,578,698 and read raw rows only. A count beyond the signed range gives 0, which
  // also means raw rows.
  const std::int64_t width =
      std::in_range<std::int64_t>(w.buckets) ? span / static_cast<std::int64_t>(w.buckets) : 0;
  if (width >= kHourMs) {
    auto until = aggregate::aggregated_until(conn_);
    if (!until) return std::unexpected(std::move(until.error()));
    // Before anything has been aggregated the watermark stays 0 and no hour is taken from the
    // roll-ups.
    w.watermark = until->value_or(event::Timestamp{0});
  }
  w.raw_start = std::max(from, w.watermark);
  return w;
}

std::expected<DestinationScopes, Error> Reader::destination_scopes() {
  DestinationScopes out;
  {
    // The block releases the cached statement before the prefixes are loaded over the same
    // connection.
    auto stmt = conn_.cached(kDestinationsSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
      auto row = (*stmt)->row<std::string_view, std::string_view, std::string_view>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [scope, kind, value] = *row;
      auto place = report::Place::from_key(kind, value);
      // Rows whose kind and value do not form a place are passed over, not treated as errors.
      if (!place) return {};
      // A place recorded as local is local, whatever other scopes it was
      // recorded under as well.
      const report::Scope recorded =
          scope == "local" ? report::Scope::Local : report::Scope::Internet;
      // One place may have several rows, in any order. Internet then local ends as local through
      // the line below; local then internet stays local, because a local entry is not overwritten.
      auto [it, fresh] = out.recorded.try_emplace(std::move(*place), recorded);
      if (!fresh && it->second != report::Scope::Local) it->second = recorded;
      return {};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  auto local = networks::LocalNetworks::load(conn_);
  if (!local) return std::unexpected(std::move(local.error()));
  out.local = std::move(*local);
  return out;
}

std::expected<std::vector<TrafficReport>, Error> Reader::traffic_reports(event::Timestamp start) {
  auto stmt = conn_.cached(kTrafficReportsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The start is included and there is no upper end, so the newest rows are always part of the
  // result.
  if (auto r = (*stmt)->bind_all(start.ms); !r) return std::unexpected(std::move(r.error()));
  std::vector<TrafficReport> reports;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::int64_t, std::uint64_t, std::uint64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [time, in, out] = *row;
    reports.push_back(TrafficReport{time, in, out});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return reports;
}

}  // namespace sorvanel_core::query
