// The orders of the detail pages' lists: the programs of the Overview and
// the destination groups of each scope, largest key first, data order
// breaking full ties. Keys are computed once per entry; the sorters move
// positions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "core/query/timeline.h"
#include "core/query/report.h"
#include "core/report/scope.h"

namespace Sorvanel::destination_sort {

// 0 Download, 1 Upload, 2 Recent, 3 Frequent, 4 Destinations (programs only;
// a group order of 4 sorts like Frequent).
using DetailOrder = std::uint8_t;
inline constexpr DetailOrder kDownload = 0;
inline constexpr DetailOrder kUpload = 1;
inline constexpr DetailOrder kRecent = 2;
inline constexpr DetailOrder kFrequent = 3;
inline constexpr DetailOrder kDestinations = 4;

// A group's key, compared component by component, larger first. Recent:
// (has a time, time, bytes); Frequent: (active buckets, flows, bytes);
// Download / Upload: (bytes that way, bytes, 0).
using GroupKey = std::tuple<std::uint64_t, std::int64_t, std::uint64_t>;

GroupKey download_key(const sorvanel_core::report::DestinationGroup& group);
GroupKey upload_key(const sorvanel_core::report::DestinationGroup& group);
GroupKey recent_key(const sorvanel_core::report::DestinationGroup& group);
GroupKey frequent_key(const sorvanel_core::report::DestinationGroup& group);

// Those positions in the order's ranking.
std::vector<std::size_t> sort_groups(DetailOrder order, std::span<const sorvanel_core::report::DestinationGroup> groups,
                                     sorvanel_core::report::Scope scope);

}  // namespace Sorvanel::destination_sort

namespace Sorvanel::app_sort {

using destination_sort::DetailOrder;

// A program of the Overview's data: its traffic and its number of
// destinations.
struct AppEntry {
  const sorvanel_core::query::AppTraffic* traffic = nullptr;
  std::uint64_t destinations = 0;
};

// (key, total bytes), larger first.
using AppKeyPair = std::pair<std::uint64_t, std::uint64_t>;

AppKeyPair download_key(const AppEntry& entry);
AppKeyPair upload_key(const AppEntry& entry);
// 1 + the last bucket whose in plus out is not 0; 0 without traffic. The
// buckets are those of the longer list, a missing entry counting 0.
AppKeyPair recent_key(const AppEntry& entry);
AppKeyPair frequent_key(const AppEntry& entry);
AppKeyPair destinations_key(const AppEntry& entry);

// A permutation of the entries' positions in display order.
std::vector<std::size_t> sort_apps(DetailOrder order, std::span<const AppEntry> entries);

}  // namespace Sorvanel::app_sort
