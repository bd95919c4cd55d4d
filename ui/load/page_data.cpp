/*
 * Scans the report for its peak before moving it into the result; in and out stay apart, so 30 in
 * and 40 out give 40, not 70.
 */
#include "ui/load/page_data.h"

#include <algorithm>

namespace Sorvanel::load {

ReportData series_peak(sorvanel_core::report::AppReport report,
                       std::unordered_map<sorvanel_core::report::Place, sorvanel_core::query::Seen> seen) {
  std::uint64_t peak = 0;
  for (const auto& group : report.groups) {
    for (const std::uint64_t v : group.bytes_in_by_bucket) peak = std::max(peak, v);
    for (const std::uint64_t v : group.bytes_out_by_bucket) peak = std::max(peak, v);
  }
  return {std::move(report), std::move(seen), peak};
}

}  // namespace Sorvanel::load
