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

// How the hourly rows reach traffic_hourly. They are worked out first
// without holding up other writers, then copied `rows` at a time, each
// slice in a write transaction of its own (the last one moves the
// watermark), `gap` apart so that a waiting writer gets in between. With
// `rows` 0 a chunk is worked out and copied in one write transaction.
struct Slicing {
  std::int64_t rows = 2'000;
  std::chrono::milliseconds gap{150};
};

// One pass relative to `now`: rolls every settled hour after the watermark,
// one day at a time with `pause` between days, then deletes old raw rows in
// batches. `sleep` waits out the pause and the gaps between slices (tests
// pass their own). A pass that stops part of the way through a day leaves
// the watermark where it was; the next one goes on from there without
// counting a row twice.
std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now, const Sleep& sleep);
std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now, const Sleep& sleep,
                                          const Slicing& slicing);
std::expected<void, sqlite::Error> run_at(sqlite::Connection& conn, std::chrono::milliseconds pause,
                                          event::Timestamp now);

// Starts the detached aggregation thread: a pass at once, then every 300 s.
void spawn(const std::filesystem::path& database);

}  // namespace sorvanel_core::aggregate
