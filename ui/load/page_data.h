// What a page load assembles from the report queries.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/query/identities.h"
#include "core/query/report.h"
#include "core/report/place.h"

namespace Sorvanel::load {

// A destinations report with the first and last connection of its places
// and the largest single per-bucket value of its groups, the charts' scale.
struct ReportData {
  sorvanel_core::report::AppReport report;
  std::unordered_map<sorvanel_core::report::Place, sorvanel_core::query::Seen> seen;
  std::uint64_t peak = 0;
};

// The report and its seen map with the report's peak: the largest value of
// every group's bytes-in and bytes-out lists, 0 without groups or buckets.
ReportData series_peak(sorvanel_core::report::AppReport report,
                       std::unordered_map<sorvanel_core::report::Place, sorvanel_core::query::Seen> seen);

}  // namespace Sorvanel::load
