/*
 * Packs a JSON header and a payload into one length-prefixed frame, and takes such frames back out
 * of a byte stream that may arrive in pieces. Received bytes go into a buffer with a read offset;
 * both ways of reading share one check for a complete frame and then move the offset past it.
 * Sending a finished frame is separate and keeps no state.
 */
#include "platform/netext/wire.h"

#include <sys/socket.h>

#include <cerrno>

namespace sorvanel_platform::netext::wire {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  // Lowest byte first: 2C 01 00 00 gives 0x2C + 0x100 = 300.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::vector<std::uint8_t> encode(const nlohmann::json& header, std::span<const std::uint8_t> payload) {
  const std::string text = header.dump();
  std::vector<std::uint8_t> out;
  out.reserve(8 + text.size() + payload.size());
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void Reader::add(std::span<const std::uint8_t> bytes) {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    // A burst's buffer is let go once it has been read.
    if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
  } else if (start_ >= kKeptCapacity / 2 && start_ >= buffer_.size() - start_) {
    // Behind a reader that never quite catches up, what was read goes
    // rather than piling up before what is still to read.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<FrameBytes>, std::string> Reader::peek() const {
  const std::size_t available = buffer_.size() - start_;
  if (available < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + start_;
  const std::uint32_t header_size = get_u32(p);
  // Tested before waiting for more, so the four length bytes are enough to reject an oversized
  // header.
  if (header_size > max_part) return std::unexpected("oversized frame header");
  // The 8 counts both length fields, so past this test the payload's length can be read too. A
  // 20-byte header needs 28 bytes here; with a 5-byte payload the whole frame is 33.
  if (available < 8 + std::size_t{header_size}) return std::nullopt;
  const std::uint32_t payload_size = get_u32(p + 4 + header_size);
  if (payload_size > max_part) return std::unexpected("oversized frame payload");
  if (available < 8 + std::size_t{header_size} + payload_size) return std::nullopt;
  return FrameBytes{{p + 4, header_size}, {p + 8 + header_size, payload_size}};
}

std::expected<std::optional<FrameBytes>, std::string> Reader::next_bytes() {
  auto bytes = peek();
  // Only the offset moves; the bytes stay where they are, so the returned spans still point at
  // them.
  if (bytes && *bytes) start_ += 8 + (*bytes)->header.size() + (*bytes)->payload.size();
  return bytes;
}

std::expected<std::optional<Frame>, std::string> Reader::next() {
  const auto bytes = peek();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  const auto [header, payload] = **bytes;
  Frame frame;
  // With exceptions off, bad JSON gives a discarded value, which is no object either, so one test
  // covers both.
  frame.header = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
  if (!frame.header.is_object()) return std::unexpected("frame header is no JSON object");
  frame.payload.assign(payload.begin(), payload.end());
  start_ += 8 + header.size() + payload.size();
  return frame;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE. The call may take
    // only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace sorvanel_platform::netext::wire
