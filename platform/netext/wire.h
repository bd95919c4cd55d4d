// The messages between a flow source and the filter host on the host's local
// socket. A frame is a little-endian 32-bit length and that many bytes of
// JSON header, then a little-endian 32-bit length and that many payload bytes
// (the bytes a flow carries; empty for most frames).
//
// From the source: {"type": "flow", "flow": n, ...the flow}, {"type": "data",
// "flow": n, "direction": "out"|"in"} with the bytes, {"type": "end", "flow": n,
// "direction": ...} when a direction has no more bytes, {"type": "close",
// "flow": n}. Flow numbers are the source's own, one per flow it opens.
//
// From the host, what became of each flow: {"type": "flow", "flow": n,
// "id": uuid}, {"type": "state", "flow": n, "state": "allowed" | "filtered" |
// "dropped" | "paused" | "resumed", ...}, {"type": "passed", "flow": n,
// "direction": ..., "bytes": k}, {"type": "passing", "flow": n, "direction":
// ...} once a filtered direction passes all its bytes from then on,
// {"type": "closed", "flow": n, "bytes_in": .., "bytes_out": ..}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanel_platform::netext::wire {

struct Frame {
  nlohmann::json header;
  std::vector<std::uint8_t> payload;
};

// A whole frame as its bytes stand in the reader's buffer, good until the
// reader is next given bytes.
struct FrameBytes {
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> payload;
};

// Frames larger than this end the connection.
inline constexpr std::uint32_t max_part = 1u << 24;

std::vector<std::uint8_t> encode(const nlohmann::json& header, std::span<const std::uint8_t> payload = {});

// Collects bytes as they are read and gives whole frames.
class Reader {
 public:
  void add(std::span<const std::uint8_t> bytes);
  // The next whole frame, none while it is incomplete, or an error for bytes
  // that are no frame (the connection must end).
  std::expected<std::optional<Frame>, std::string> next();
  // The same, with the header left unparsed for the caller to read.
  std::expected<std::optional<FrameBytes>, std::string> next_bytes();

 private:
  static constexpr std::size_t kKeptCapacity = 1 << 20;
  // The whole frame at the front of the buffer, without taking it.
  std::expected<std::optional<FrameBytes>, std::string> peek() const;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

// Writes all of `bytes` to a blocking socket; false when the peer is gone.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace sorvanel_platform::netext::wire
