// Rolling completed hours of raw traffic into traffic_hourly, moving the
// watermark, and deleting raw rows that are both rolled up and older than
// 72 hours. Runs on a thread of its own with a connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "core/aggregate/watermark.h"
#include "core/event.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::aggregate {

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kSettleMs = 600'000;
inline constexpr std::int64_t kChunkMs = 86'400'000;
inline constexpr std::int64_t kRawRetentionMs = 259'200'000;
inline constexpr std::int64_t kDeleteBatch = 10'000;

using Sleep = std::function<void(std::chrono::milliseconds)>;

// One pass relative to `now`: rolls every settled hour after the watermark,
// one day per transaction with `pause` between transactions, then deletes
// old raw rows in batches. `sleep` waits out the pause (tests pass their own).
std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now, const Sleep& sleep);
std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now);

// Starts the detached aggregation thread: a pass at once, then every 300 s.
void spawn(const std::filesystem::path& database);

}  // namespace sorvanel_core::aggregate
