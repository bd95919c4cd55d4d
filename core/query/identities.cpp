// The reader's look-ups of program identities, first-seen times and the
// stored program and web-site pictures.
#include <utility>

#include "core/query/reader.h"

namespace sorvanel_core::query {

namespace {

constexpr std::string_view kIdentitiesSql =
    "SELECT app_group(team_id, signing_id, path), team_id, signing_id, path, COALESCE(apple, 0)"
    " FROM apps ORDER BY id";
constexpr std::string_view kAppsSeenSql =
    "SELECT app_group(team_id, signing_id, path), MIN(first_seen_ms), MAX(last_seen_ms)"
    " FROM apps WHERE first_seen_ms IS NOT NULL GROUP BY 1";
constexpr std::string_view kOneDestinationSql =
    "SELECT first_seen_ms, last_seen_ms FROM destinations"
    " WHERE scope = 'internet' AND kind = ?1 AND value = ?2";
constexpr std::string_view kDestinationsSql =
    "SELECT kind, value, first_seen_ms, last_seen_ms FROM destinations WHERE scope = 'internet'";
constexpr std::string_view kIconSql =
    "SELECT png FROM icons WHERE bundle = ?1"
    " UNION ALL SELECT w.png FROM app_icon_sources s JOIN web_icons w ON w.key = s.key WHERE s.path = ?1";
constexpr std::string_view kWebIconSql = "SELECT png FROM web_icons WHERE key = ?1";

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The picture of the first row; none without a row or for an empty one.
std::expected<std::optional<std::vector<std::uint8_t>>, Error> first_picture(sqlite::Statement& stmt) {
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
      it->second.apple = it->second.apple && apple;
      return {};
    }
    AppIdentity identity{key, unless_empty(std::move(team)), unless_empty(std::move(signing)),
                         unless_empty(std::move(path)), apple};
    out.emplace(std::move(key), std::move(identity));
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

std::expected<std::unordered_map<AppGroup, Seen>, Error> Reader::apps_seen() {
  auto stmt = conn_.cached(kAppsSeenSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_map<AppGroup, Seen> out;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [group, first, last] = *row;
    out.emplace(AppGroup{std::move(group)}, Seen{event::Timestamp{first}, event::Timestamp{last}});
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

std::expected<std::unordered_map<report::Place, Seen>, Error> Reader::destination_seen(
    const std::optional<report::Place>& place) {
  std::unordered_map<report::Place, Seen> out;
  if (place) {
    const auto key = place->key();
    if (!key) return out;
    auto stmt = conn_.prepare(kOneDestinationSql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = stmt->bind_all(key->first, key->second); !r) return std::unexpected(std::move(r.error()));
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto row = stmt->row<std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    out.emplace(*place, Seen{event::Timestamp{std::get<0>(*row)}, event::Timestamp{std::get<1>(*row)}});
    return out;
  }
  auto stmt = conn_.cached(kDestinationsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row = (*stmt)->row<std::string_view, std::string_view, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto& [kind, value, first, last] = *row;
    if (auto p = report::Place::from_key(kind, value)) {
      out.emplace(std::move(*p), Seen{event::Timestamp{first}, event::Timestamp{last}});
    }
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return out;
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> Reader::icon(std::string_view key) {
  auto stmt = conn_.cached(kIconSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key); !r) return std::unexpected(std::move(r.error()));
  return first_picture(**stmt);
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> Reader::web_icon(std::string_view key) {
  auto stmt = conn_.cached(kWebIconSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(key); !r) return std::unexpected(std::move(r.error()));
  return first_picture(**stmt);
}

}  // namespace sorvanel_core::query
