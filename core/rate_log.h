// The last 64 seconds of network rates in network-rate.bin beside the
// database: a ring of 64 slots of 16 bytes (time in ms as a signed 64-bit
// integer, bytes in and out per second as 32-bit floats, all little-endian),
// the slot of a record being its second modulo 64. The agent writes it once
// a second; the window app reads it, filling holes from the traffic table.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/event.h"

namespace sorvanel_core::rate_log {

inline constexpr std::size_t kSlots = 64;
inline constexpr std::size_t kRecordSize = 16;

struct Rate {
  event::Timestamp time;
  float bytes_in = 0;
  float bytes_out = 0;

  friend bool operator==(const Rate&, const Rate&) = default;
};

// The ring file of the database at `database`.
std::filesystem::path file_for(const std::filesystem::path& database);

class RateLog {
 public:
  // Opens (creating, never truncating) the ring file beside the database,
  // readable by its owner only.
  static std::expected<RateLog, std::string> open(const std::filesystem::path& database);
  RateLog(RateLog&& other) noexcept;
  RateLog& operator=(RateLog&&) = delete;
  ~RateLog();

  // Writes the record into its slot with one positional write.
  std::expected<void, std::string> record(const Rate& rate);

 private:
  explicit RateLog(int fd) : fd_(fd) {}
  int fd_;
};

// The records of the last `seconds` before `now`, each moved to the middle
// of its second, sorted by time; an unreadable file gives none.
std::vector<Rate> recent(const std::filesystem::path& database, event::Timestamp now,
                         std::int64_t seconds);

// recent() with the seconds it lacks filled from the traffic table, one
// point per second; database errors give fewer points.
std::vector<Rate> history(const std::filesystem::path& database, event::Timestamp now,
                          std::int64_t seconds);

}  // namespace sorvanel_core::rate_log
