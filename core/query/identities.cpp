// The reader's look-ups of program identities, first-seen times and the
// stored program and web-site pictures.
#include <algorithm>
#include <utility>

#include "core/apple.h"
#include "core/query/reader.h"

namespace sorvanel_core::query {

// Answers look-ups about programs and destinations straight from the database: who signed a
// program, when a program or destination was first and last seen, and which picture belongs to a
// key. Statements of fixed text come from the connection's cache, while the look-up of a single
// destination prepares its own. Program rows are keyed by the same app_group() expression in both
// program queries, so their two maps can be joined by key. Any failed step ends the look-up with
// its error, and no partly filled map is returned.
bool AppIdentity::is_apple_system() const { return apple::is_system_service(path.value_or(""), apple); }

namespace {

// The order by id matters: app_identities keeps the texts of the first row it meets in each group.
// A NULL apple counts as 0, so one such row makes its whole group not apple.
constexpr std::string_view kIdentitiesSql =
    "SELECT app_group(team_id, signing_id, path), team_id, signing_id, path, COALESCE(apple, 0)"
    " FROM apps ORDER BY id";
// The WHERE clause keeps MIN from being NULL, but MAX is NULL when no remaining row of the group
// has a last_seen_ms, which is why apps_seen reads it as optional.
constexpr std::string_view kAppsSeenSql =
    "SELECT app_group(team_id, signing_id, path), MIN(first_seen_ms), MAX(last_seen_ms)"
    " FROM apps WHERE first_seen_ms IS NOT NULL GROUP BY 1";
// A name may have been recorded under several spellings of letter case.
// An internet destination reached by a name alone, with no address, is
// recorded in the scope "unknown".
constexpr std::string_view kOneDestinationSql =
    "SELECT MIN(first_seen_ms), MAX(last_seen_ms) FROM destinations"
    " WHERE scope IN ('internet', 'unknown') AND kind = ?1 AND value = ?2 COLLATE NOCASE";
// Rows come ungrouped, one for each stored spelling; destination_seen merges them.
constexpr std::string_view kDestinationsSql =
    "SELECT kind, value, first_seen_ms, last_seen_ms FROM destinations WHERE scope IN ('internet', 'unknown')";
// The one key is tried both as a bundle in icons and as a path in app_icon_sources, which leads on
// to a web_icons row.
constexpr std::string_view kIconSql =
    "SELECT png FROM icons WHERE bundle = ?1"
    " UNION ALL SELECT w.png FROM app_icon_sources s JOIN web_icons w ON w.key = s.key WHERE s.path = ?1";
constexpr std::string_view kWebIconSql = "SELECT png FROM web_icons WHERE key = ?1";

// The DNS and discovery classes have no destinations rows: their first and
// last sightings come from the recorded traffic, the first start among the
// raw flows when the hourly rows hold no earlier hour, the latest start or
// byte report. ?7 to ?9 the filter's ids.
std::string class_seen_sql(const FilterSql& filter) {
  // Both parts are aggregates without GROUP BY, so each gives exactly one row and so does their
  // join, even when nothing matches. SQLite's MAX with two arguments is NULL if either is, hence
  // each side falls back to the other. The raw start wins only below the end of the first hour:
  // with h.first_ms 1000 and ?6 100, a raw start of 1040 gives 1040, but 1100 gives 1000. A NULL
  // raw start fails the comparison and leaves the hourly one.
  return "WITH raw AS (\n"
         "  SELECT MIN(f.started_ms) AS first_ms, MAX(MAX(f.started_ms, COALESCE((SELECT"
         " MAX(t.time_ms) FROM traffic t WHERE t.flow_id = f.id), f.started_ms))) AS last_ms\n"
         "  FROM flows f WHERE " + filter.flows_where + "\n"
         "), hourly AS (\n"
         "  SELECT MIN(CASE WHEN flows > 0 THEN hour_ms END) AS first_ms,"
         " MAX(COALESCE(last_started_ms, hour_ms)) AS last_ms\n"
         "  FROM traffic_hourly WHERE " + filter.hourly_where + "\n"
         ")\n"
         "SELECT CASE WHEN h.first_ms IS NULL OR r.first_ms < h.first_ms + ?6 THEN"
         " COALESCE(r.first_ms, h.first_ms) ELSE h.first_ms END,"
         " MAX(COALESCE(r.last_ms, h.last_ms), COALESCE(h.last_ms, r.last_ms))\n"
         "FROM raw r, hourly h";
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The picture of the first row; none without a row or for an empty one.
std::expected<std::optional<std::vector<std::uint8_t>>, Error> first_picture(sqlite::Statement& stmt) {
  // The statement must already be bound. It is stepped once, so a second match of kIconSql is not
  // read, even when the first row's picture is empty.
  auto more = stmt.step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  auto png = stmt.get<std::vector<std::uint8_t>>(0);
  if (!png) return std::unexpected(std::move(png.error()));
  if (png->empty()) return std::nullopt;
  return std::move(*png);
}

}  // namespace

std::expected<std::unordered_map<AppGroup, AppIdentity>, Error> Reader::app_identities() {
  auto stmt = conn_.cached(kIdentitiesSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_map<AppGroup, AppIdentity> out;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string, std::string, std::string, std::string, bool>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [group, team, signing, path, apple] = *row;
    AppGroup key{std::move(group)};
    if (auto it = out.find(key); it != out.end()) {
      // Later rows of a group add nothing but this flag, and one row that is not apple clears it
      // for good: 1, 0, 1 gives false.
      it->second.apple = it->second.apple && apple;
      return {};
    }
    // The key is copied into the identity here because the next statement moves it into the map.
    AppIdentity identity{key, unless_empty(std::move(team)), unless_empty(std::move(signing)),
                         unless_empty(std::move(path)), apple};
    out.emplace(std::move(key), std::move(identity));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// Groups without any recorded first sighting are absent from the result, though app_identities may
// list them.
std::expected<std::unordered_map<AppGroup, Seen>, Error> Reader::apps_seen() {
  auto stmt = conn_.cached(kAppsSeenSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_map<AppGroup, Seen> out;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string, std::int64_t, std::optional<std::int64_t>>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [group, first, last] = *row;
    // A group whose last sighting was never written was last seen at its
    // first.
    out.emplace(AppGroup{std::move(group)},
                Seen{event::Timestamp{first}, event::Timestamp{last.value_or(first)}});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// With a place, the map holds that place alone, or nothing when it was never seen. Without one, it
// holds every destination whose stored key can be read as a place.
std::expected<std::unordered_map<report::Place, Seen>, Error> Reader::destination_seen(
    const std::optional<report::Place>& place) {
  std::unordered_map<report::Place, Seen> out;
  if (place) {
    const auto key = place->key();
    std::optional<sqlite::Statement> stmt;
    // A place with a key has its own destinations rows; one without is worked out from traffic.
    // Both statements give the same two columns, so the reading below serves either.
    if (key) {
      auto prepared = conn_.prepare(kOneDestinationSql);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      if (auto r = prepared->bind_all(key->first, key->second); !r) {
        return std::unexpected(std::move(r.error()));
      }
      stmt.emplace(std::move(*prepared));
    } else {
      auto filter = filter_sql(Filter::of_place(*place));
      if (!filter) return std::unexpected(std::move(filter.error()));
      auto prepared = conn_.prepare(class_seen_sql(*filter));
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      // The filter picks the rows, as class_seen_sql adds no time range of its own; a window is
      // passed because bind_window takes one.
      const Window any{.from = event::Timestamp{0},
                       .to = event::Timestamp{0},
                       .buckets = 1,
                       .raw_start = event::Timestamp{0},
                       .watermark = event::Timestamp{0}};
      if (auto r = bind_window(*prepared, any, *filter); !r) {
        return std::unexpected(std::move(r.error()));
      }
      stmt.emplace(std::move(*prepared));
    }
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    // No row was found when the aggregates are NULL.
    auto row = stmt->row<std::optional<std::int64_t>, std::optional<std::int64_t>>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [first, last] = *row;
    if (!first || !last) return out;
    out.emplace(*place, Seen{event::Timestamp{*first}, event::Timestamp{*last}});
    return out;
  }
  auto stmt = conn_.cached(kDestinationsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string_view, std::string_view, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [kind, value, first, last] = *row;
    auto p = report::Place::from_key(kind, value);
    // A row whose kind and value make no place is skipped, so that it does not fail the whole
    // listing.
    if (!p) return {};
    // Spellings of one name in other letter cases are one destination.
    const Seen seen{event::Timestamp{first}, event::Timestamp{last}};
    auto [it, fresh] = out.try_emplace(std::move(*p), seen);
    // The span widens to cover both rows: 100 to 200 and 50 to 150 become 50 to 200, as MIN and
    // MAX give for a single place.
    if (!fresh) {
      it->second.first_seen = std::min(it->second.first_seen, seen.first_seen);
      it->second.last_seen = std::max(it->second.last_seen, seen.last_seen);
    }
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

// No picture is an empty optional, kept apart from a failed read, which is an error.
std::expected<std::optional<std::vector<std::uint8_t>>, Error> Reader::icon(std::string_view key) {
  auto stmt = conn_.cached(kIconSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key); !r) return std::unexpected(std::move(r.error()));
  return first_picture(**stmt);
}

// Unlike icon, this looks the key up in web_icons directly, without going through a program's
// path.
std::expected<std::optional<std::vector<std::uint8_t>>, Error> Reader::web_icon(std::string_view key) {
  auto stmt = conn_.cached(kWebIconSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key); !r) return std::unexpected(std::move(r.error()));
  return first_picture(**stmt);
}

}  // namespace sorvanel_core::query
