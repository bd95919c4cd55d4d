// The aggregation watermark: every hour that starts before it has been
// rolled into traffic_hourly, and raw rows before it may be gone.
#pragma once

#include <expected>
#include <optional>

#include "core/event.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::aggregate {

// The meta value "aggregated_until"; none before the first roll-up.
std::expected<std::optional<event::Timestamp>, sqlite::Error> aggregated_until(
    sqlite::Connection& conn);

}  // namespace sorvanel_core::aggregate
