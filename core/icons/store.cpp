/*
 * Works out which icons are due for fetching and stores what was fetched, through SQL statements
 * on the store's one connection. A caller asks for a due list, obtains the pictures or keys itself
 * and saves each result with its time, which keeps that entry off the list until its cut-off
 * passes. Bundles and tools are compared with their stored times in C++, since the bundle must
 * first be cut out of the path; web keys are filtered in SQL. Failures come back as Error values,
 * and a list that fails half-way is dropped as a whole.
 */
#include "core/icons/store.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/icons/paths.h"
#include "core/net/ip.h"
#include "core/report/place.h"
#include "core/rules/builtin.h"
#include "core/strings.h"

namespace sorvanel_core::icons {

namespace {

// NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use it at the
// same time. URI lets a name starting with "file:" carry options.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr std::string_view kIconTimesSql = "SELECT bundle, fetched_ms FROM icons";
constexpr std::string_view kAppPathsSql = "SELECT DISTINCT path FROM apps";
constexpr std::string_view kSaveSql =
    "INSERT INTO icons (bundle, png, fetched_ms) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (bundle) DO UPDATE SET png = excluded.png, fetched_ms = excluded.fetched_ms";
constexpr std::string_view kForgetSql = "DELETE FROM icons WHERE png = ?1";

constexpr std::string_view kToolTimesSql =
    "SELECT path, key IS NOT NULL, resolved_ms FROM app_icon_sources";
// A NULL in `apple` or `path` fails these comparisons, so a program whose vendor is not yet known
// is left out, not taken for a tool.
constexpr std::string_view kToolCandidatesSql =
    "SELECT DISTINCT path FROM apps\n"
    "WHERE apple = 0 AND path != '' AND path NOT LIKE '%.app/%'";
constexpr std::string_view kSaveToolSql =
    "INSERT INTO app_icon_sources (path, key, source, resolved_ms) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT (path) DO UPDATE SET\n"
    "key = excluded.key, source = excluded.source, resolved_ms = excluded.resolved_ms";
constexpr std::string_view kForgetUnidentifiedSql =
    "DELETE FROM app_icon_sources WHERE key IS NULL";
constexpr std::string_view kAppsOfTeamSql =
    "SELECT DISTINCT signing_id, path FROM apps WHERE team_id = ?1";

// In the update, plain `png` is the stored picture and `excluded.png` the new one. Saving an empty
// picture over a stored one keeps the old bytes but moves the time, so the key then waits for the
// 30-day refresh; a key that never had a picture is retried after 7 days.
constexpr std::string_view kSaveWebIconSql =
    "INSERT INTO web_icons (key, png, fetched_ms) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (key) DO UPDATE SET\n"
    "png = IIF(length(excluded.png) > 0, excluded.png, png),\n"
    "fetched_ms = excluded.fetched_ms";

// Both web-key queries take ?1 the start of the activity window, ?2 the
// maker's team, ?3 the refresh and ?4 the missing-icon cut-off, ?5 the
// limit; the domain query also ?6, the own web domain.
constexpr std::string_view kToolWebKeysSql =
    "SELECT DISTINCT s.key\n"
    "FROM app_icon_sources s\n"
    "JOIN apps a ON a.path = s.path\n"
    "LEFT JOIN web_icons w ON w.key = s.key\n"
    "WHERE s.key IS NOT NULL AND a.team_id <> ?2\n"
    "AND EXISTS (SELECT 1 FROM flows f\n"
    "WHERE f.app_id = a.id AND f.started_ms > ?1\n"
    "AND (f.verdict IS NULL OR f.verdict = 'allow'))\n"
    "AND (w.key IS NULL OR w.fetched_ms < IIF(length(w.png) > 0, ?3, ?4))\n"
    "LIMIT ?5";
// The first step counts, for each host, the recent allowed connections by other teams, as `team_id
// <> ?2` is 1 or 0. The second adds hosts up by domain: 3 for one host and 2 for another of the
// same domain rank it with 5. A domain reached only by the maker's programs sums to 0 and is
// dropped unless it equals ?6. SUM skips a NULL team_id, so such connections add nothing.
constexpr std::string_view kDomainWebKeysSql =
    "WITH active AS MATERIALIZED (\n"
    "SELECT f.host_id, SUM(a.team_id <> ?2) AS connections\n"
    "FROM flows f JOIN apps a ON a.id = f.app_id\n"
    "WHERE f.started_ms > ?1 AND f.host_id IS NOT NULL\n"
    "AND (f.verdict IS NULL OR f.verdict = 'allow')\n"
    "GROUP BY f.host_id\n"
    ")\n"
    "SELECT h.domain\n"
    "FROM active\n"
    "JOIN hosts h ON h.id = active.host_id\n"
    "LEFT JOIN web_icons w ON w.key = h.domain\n"
    "WHERE h.domain IS NOT NULL\n"
    "AND (w.key IS NULL OR w.fetched_ms < IIF(length(w.png) > 0, ?3, ?4))\n"
    "GROUP BY h.domain\n"
    "HAVING SUM(active.connections) > 0 OR h.domain = ?6\n"
    "ORDER BY SUM(active.connections) DESC, h.domain\n"
    "LIMIT ?5";

// now - span, held at the smallest value rather than wrapping, so that a
// time before the earliest representable one is before every stored time.
std::int64_t before(event::Timestamp now, std::int64_t span) {
  std::int64_t out = 0;
  // The builtin reports overflow instead of computing it, which for signed integers would be
  // undefined behaviour.
  if (__builtin_sub_overflow(now.ms, span, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

// Binds ?1, ?2, ... to args; a statement without parameters takes none.
template <typename... Args>
std::expected<void, Error> bind(sqlite::Statement& stmt, const Args&... args) {
  // With no arguments the other branch is not instantiated, so bind_all is not called with an
  // empty list.
  if constexpr (sizeof...(Args) == 0) {
    return {};
  } else {
    return stmt.bind_all(args...);
  }
}

// Steps through every row of a prepared, bound statement, handing each
// row's columns (read as T...) to on_row.
template <typename... T, typename F>
std::expected<void, Error> each(sqlite::Statement& stmt, F&& on_row) {
  return stmt.each_row([&]() -> std::expected<void, Error> {
    auto row = stmt.row<T...>();
    // A row that cannot be read as T... is handed to each_row as this callback's error.
    if (!row) return std::unexpected(std::move(row.error()));
    // The columns are moved out of the row, so on_row can take strings by value without a copy.
    // on_row itself is not forwarded, because it is called again for the next row.
    std::apply(on_row, std::move(*row));
    return {};
  });
}

// The first text column of every row of a cached statement bound to args.
template <typename... Args>
std::expected<std::vector<std::string>, Error> texts(sqlite::Connection& conn, std::string_view sql,
                                                     const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = bind(**stmt, args...); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::string> out;
  auto rows = each<std::string>(**stmt, [&](std::string text) { out.push_back(std::move(text)); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}


}  // namespace

std::expected<IconStore, Error> IconStore::open(const std::filesystem::path& database) {
  auto conn = sqlite::Connection::open(database, kOpenFlags);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return IconStore(std::move(*conn));
}

std::expected<settings::Settings, Error> IconStore::settings() {
  return settings::Settings::read(conn_);
}

std::expected<std::vector<std::string>, Error> IconStore::bundles_to_fetch(event::Timestamp now) {
  // Bundle to time of its last fetch, read up front so that the loop below needs no query per
  // path.
  TextMap<std::int64_t> fetched;
  {
    auto stmt = conn_.cached(kIconTimesSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto rows = each<std::string, std::int64_t>(**stmt, [&](std::string bundle, std::int64_t ms) {
      fetched.insert_or_assign(std::move(bundle), ms);
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  auto paths = texts(conn_, kAppPathsSql);
  if (!paths) return std::unexpected(std::move(paths.error()));

  const std::int64_t stale_before = before(now, kIconRefreshMs);
  // Holds views into the strings of `paths`, which must stay unchanged while this set is in use.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> due;
  for (const std::string& path : *paths) {
    const auto bundle = bundle_path(path);
    // Several executables can share a bundle; insert reports false for the repeats, so the bundle
    // is listed once.
    if (!bundle || !seen.insert(*bundle).second) continue;
    const std::int64_t* at = find_in(fetched, *bundle);
    // The comparison is strict: with `now` at 3,000,000,000 the cut-off is 408,000,000, and an
    // icon fetched at exactly that time is still fresh, one fetched a millisecond earlier is due.
    if (!at || *at < stale_before) due.emplace_back(*bundle);
  }
  return due;
}

std::expected<void, Error> IconStore::save(std::string_view bundle,
                                           std::span<const std::uint8_t> png,
                                           event::Timestamp fetched) {
  return sqlite::run_cached(conn_, kSaveSql, bundle, png, fetched.ms);
}

// Matches on the whole picture, not on a bundle, so one call can delete the rows of many bundles.
std::expected<void, Error> IconStore::forget(std::span<const std::uint8_t> png) {
  return sqlite::run_cached(conn_, kForgetSql, png);
}

std::expected<std::vector<std::string>, Error> IconStore::tools_to_identify(event::Timestamp now) {
  struct Resolved {
    bool found;
    std::int64_t at;
  };
  TextMap<Resolved> resolved;
  {
    auto stmt = conn_.cached(kToolTimesSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto rows = each<std::string, bool, std::int64_t>(
        **stmt, [&](std::string path, bool found, std::int64_t at) {
          resolved.insert_or_assign(std::move(path), Resolved{found, at});
        });
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  auto candidates = texts(conn_, kToolCandidatesSql);
  if (!candidates) return std::unexpected(std::move(candidates.error()));

  const std::int64_t found_before = before(now, kIconRefreshMs);
  const std::int64_t missing_before = before(now, kToolRetryMs);
  // Removes the tools whose last result is still fresh and keeps the rest in query order; a tool
  // without a row stays. Two days after the last attempt, a tool with a key is removed (30-day
  // limit), while one without is kept (1-day limit).
  std::erase_if(*candidates, [&](const std::string& path) {
    const Resolved* r = find_in(resolved, path);
    return r && r->at >= (r->found ? found_before : missing_before);
  });
  return std::move(*candidates);
}

std::expected<void, Error> IconStore::save_tool(std::string_view path,
                                                const std::optional<ToolSource>& found,
                                                event::Timestamp resolved) {
  if (!found) {
    return sqlite::run_cached(conn_, kSaveToolSql, path, std::nullopt, std::string_view(), resolved.ms);
  }
  // A result may have a source but no key. It is then stored with a NULL key, so it follows the
  // short retry time and forget_unidentified_tools deletes it too.
  return sqlite::run_cached(conn_, kSaveToolSql, path, found->key, found->source, resolved.ms);
}

std::expected<void, Error> IconStore::forget_unidentified_tools() {
  return sqlite::run_cached(conn_, kForgetUnidentifiedSql);
}

std::expected<std::vector<std::pair<std::string, std::string>>, Error> IconStore::apps_of_team(
    std::string_view team) {
  auto stmt = conn_.cached(kAppsOfTeamSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(team); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::pair<std::string, std::string>> apps;
  auto rows = each<std::string, std::string>(**stmt, [&](std::string signing, std::string path) {
    apps.emplace_back(std::move(signing), std::move(path));
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return apps;
}

std::expected<std::vector<std::string>, Error> IconStore::web_keys_to_fetch(event::Timestamp now,
                                                                            std::uint64_t limit) {
  const std::int64_t active_after = before(now, kActivityWindowMs);
  const std::int64_t refresh_before = before(now, kIconRefreshMs);
  const std::int64_t missing_before = before(now, kMissingWebIconRetryMs);
  // SQLite takes a negative LIMIT as no limit, so a value too large for a signed integer is held
  // at the maximum instead of being cast to a negative one.
  const std::int64_t most = std::in_range<std::int64_t>(limit)
                                ? static_cast<std::int64_t>(limit)
                                : std::numeric_limits<std::int64_t>::max();
  const std::string_view team = rules::builtin::kMakerTeam;

  auto keys =
      texts(conn_, kToolWebKeysSql, active_after, team, refresh_before, missing_before, most);
  if (!keys) return std::unexpected(std::move(keys.error()));
  // Domains are asked for up to the full limit, not just the places left, because some may repeat
  // tool keys. With limit 3, tool keys a, b and domains a, c, d, the result is a, b, c; asking for
  // one domain would have returned only the repeated a.
  auto domains = texts(conn_, kDomainWebKeysSql, active_after, team, refresh_before, missing_before,
                       most, kOwnWebDomain);
  if (!domains) return std::unexpected(std::move(domains.error()));

  // The tool query is DISTINCT, so only a domain can repeat a key.
  const std::unordered_set<std::string> tool_keys(keys->begin(), keys->end());
  for (std::string& domain : *domains) {
    if (keys->size() >= limit) break;
    // The set holds copies of the keys, since push_back may reallocate `keys` and would leave
    // views into it dangling.
    if (!tool_keys.contains(domain)) keys->push_back(std::move(domain));
  }
  return std::move(*keys);
}

std::expected<void, Error> IconStore::save_web_icon(std::string_view key,
                                                    std::span<const std::uint8_t> png,
                                                    event::Timestamp fetched) {
  return sqlite::run_cached(conn_, kSaveWebIconSql, key, png, fetched.ms);
}

std::optional<std::string_view> registrable_domain(std::string_view host) {
  std::string_view name = host;
  // Takes off the trailing dot here as well, so that the length of the domain can be counted back
  // from the end of `name`.
  if (name.ends_with('.')) name.remove_suffix(1);
  const auto domain = report::registrable_domain_of(host);
  if (!domain) return std::nullopt;
  // The registrable domain is a tail of the name as written, without the
  // trailing dot.
  assert(name.ends_with(*domain));
  return name.substr(name.size() - domain->size());
}

}  // namespace sorvanel_core::icons
