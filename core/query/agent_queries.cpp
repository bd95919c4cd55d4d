// The reader queries only the agent runs: a program's top sites for its
// questions, and the settings through the reader's own connection.
#include "core/query/reader.h"

#include <limits>
#include <utility>

#include "core/net/ip.h"

namespace sorvanel_core::query {

namespace {

// ?1 a JSON list of apps ids, ?2 the limit. Names are compared in lower case.
constexpr std::string_view kAppDestinationsSql =
    "WITH reached AS ( SELECT host_id, ip_id, COUNT(*) AS flows FROM flows"
    " WHERE app_id IN (SELECT value FROM json_each(?1)) AND direction != 1"
    " AND (host_id IS NOT NULL OR ip_id IS NOT NULL) AND COALESCE(port, 0) NOT IN (53, 853)"
    " AND COALESCE(port, 0) != 5353 GROUP BY host_id, ip_id )"
    " SELECT lower(COALESCE(h.domain, h.name)), CASE WHEN h.id IS NULL THEN i.addr END"
    " FROM reached r LEFT JOIN hosts h ON h.id = r.host_id LEFT JOIN ips i ON i.id = r.ip_id"
    " GROUP BY 1, 2 ORDER BY h.id IS NULL, SUM(r.flows) DESC, 1, 2 LIMIT ?2";

}  // namespace

std::expected<std::vector<std::string>, Error> Reader::app_destinations(const AppGroup& group,
                                                                        std::uint64_t limit) {
  auto ids = app_ids_json(group);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::int64_t most = std::in_range<std::int64_t>(limit)
                                ? static_cast<std::int64_t>(limit)
                                : std::numeric_limits<std::int64_t>::max();
  auto stmt = conn_.cached(kAppDestinationsSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = (*stmt)->bind_all(*ids, most); !r) return std::unexpected(std::move(r.error()));

  std::vector<std::string> sites;
  auto rows = (*stmt)->each_row([&]() -> std::expected<void, Error> {
    auto row =
        (*stmt)->row<std::optional<std::string>, std::optional<std::span<const std::uint8_t>>>();
    if (!row) return std::unexpected(std::move(row.error()));
    auto& [name, addr] = *row;
    if (name) {
      sites.push_back(std::move(*name));
    } else if (addr) {
      // A blob of another length than an address's is left out.
      if (const auto ip = net::IpAddr::from_bytes(*addr)) sites.push_back(ip->to_string());
    }
    return {};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return sites;
}

std::expected<settings::Settings, Error> Reader::settings() {
  return settings::Settings::read(conn_);
}

}  // namespace sorvanel_core::query
