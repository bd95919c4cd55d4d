// The destinations report: a window's traffic grouped per destination (a
// scope and a place), with per-bucket counts, the programs involved, the
// host names behind a filtered place and the kind of a local device; and the
// destination naming query it shares with the map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/device_kind.h"
#include "core/event.h"
#include "core/net/ip.h"
#include "core/query/app_group.h"
#include "core/report/place.h"
#include "core/report/scope.h"

namespace sorvanel_core::report {

inline constexpr std::size_t kScopeCount = 3;

// The bytes of one program at a destination.
struct AppShare {
  query::AppGroup app;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const AppShare&, const AppShare&) = default;
};

// One host name behind a filtered place, with its bytes.
struct HostShare {
  std::string name;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const HostShare&, const HostShare&) = default;
};

// One destination of the report.
struct DestinationGroup {
  Place place;
  Scope scope = Scope::Internet;
  // The latest connection start seen in the window.
  std::optional<event::Timestamp> last_started = std::nullopt;
  std::vector<std::uint32_t> flows_by_bucket;
  std::vector<std::uint64_t> bytes_in_by_bucket;
  std::vector<std::uint64_t> bytes_out_by_bucket;
  // Most bytes first, then by program text.
  std::vector<AppShare> apps;
  // Only in the group of a filtered place: the names behind it.
  std::vector<HostShare> hosts;
  // Local devices only.
  std::optional<device_kind::DeviceKind> device_kind = std::nullopt;

  // Zero-filled lists of `buckets` entries.
  static DestinationGroup make(Place place, Scope scope, std::uint64_t buckets);

  // Sums of the per-bucket lists.
  std::uint64_t flows() const;
  std::uint64_t bytes_in() const;
  std::uint64_t bytes_out() const;
  std::uint64_t bytes() const;
};

struct AppReport {
  // By scope (internet, local, discovery), then most bytes first.
  std::vector<DestinationGroup> groups;
  // Per scope (indexed by its number), per bucket.
  std::array<std::vector<std::uint64_t>, kScopeCount> scope_bytes_in;
  std::array<std::vector<std::uint64_t>, kScopeCount> scope_bytes_out;
  event::Timestamp from;
  event::Timestamp to;

  // The connections of every group of the scope.
  std::uint64_t flows(Scope scope) const;
};

// Traffic to one internet destination on one address by one program, for the
// world map.
struct MapTraffic {
  query::AppGroup app;
  // A Domain, a Host or an Address.
  Place place;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  net::IpAddr address;

  friend bool operator==(const MapTraffic&, const MapTraffic&) = default;
};

}  // namespace sorvanel_core::report

namespace sorvanel_core::query {

// One aggregated column of named_rows_sql: the SQL aggregate function and
// the column it folds.
struct Aggregate {
  std::string_view function;
  std::string_view column;
};

// Names the raw rows `raw_sql` gives (host_id, ip_id, app_id, bucket, kind
// and the aggregated columns): groups them, names each by `name_sql` over its
// host (h) or, for rows without a host, the device (dev) last seen on its
// address, groups again by name, and returns name, address bytes, app_id,
// bucket, kind and the aggregated columns in order. The address id stays on
// every row with `keep_address`, else only on rows without a host.
std::string named_rows_sql(std::string_view name_sql, bool keep_address,
                           std::span<const Aggregate> aggregates, std::string_view raw_sql);

// An address blob of 4 or 16 bytes as an address; none for any other.
std::optional<net::IpAddr> address_of(const std::optional<std::span<const std::uint8_t>>& blob);

// What a row names: its name, else its address, else nothing.
report::Remote row_value(const std::optional<std::string_view>& name,
                         const std::optional<net::IpAddr>& addr);

}  // namespace sorvanel_core::query
