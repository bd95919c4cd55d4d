// Reads the fields of one DNS message (RFC 1035) in wire order: big-endian
// numbers, byte runs and compressed names. Every read checks its bounds and
// gives none when they are crossed, so a short or hostile message fails the
// read instead of running past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorvanel_platform::mdns {

class DnsReader {
 public:
  explicit DnsReader(std::span<const std::uint8_t> msg) : msg_(msg) {}

  std::size_t pos() const { return pos_; }
  // Moves to `at` (for reading names inside record data); false past the end.
  bool seek(std::size_t at) {
    if (at > msg_.size()) return false;
    pos_ = at;
    return true;
  }

  std::optional<std::uint16_t> u16() {
    if (pos_ + 2 > msg_.size()) return std::nullopt;
    const auto v = static_cast<std::uint16_t>(msg_[pos_] << 8 | msg_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() {
    const auto hi = u16();
    const auto lo = u16();
    if (!hi || !lo) return std::nullopt;
    return static_cast<std::uint32_t>(*hi) << 16 | *lo;
  }
  bool skip(std::size_t n) {
    if (pos_ + n > msg_.size()) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t n) {
    if (pos_ + n > msg_.size()) return std::nullopt;
    auto out = msg_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // A domain name at the current position, following compression pointers
  // (each must point backwards, so a loop cannot form); labels joined by ".",
  // without a trailing dot.
  std::optional<std::string> name() {
    std::string out;
    std::size_t at = pos_;
    bool jumped = false;
    std::size_t total = 0;
    while (true) {
      if (at >= msg_.size()) return std::nullopt;
      const std::uint8_t len = msg_[at];
      if ((len & 0xc0) == 0xc0) {
        if (at + 1 >= msg_.size()) return std::nullopt;
        const std::size_t target = static_cast<std::size_t>((len & 0x3f) << 8 | msg_[at + 1]);
        if (target >= at) return std::nullopt;
        if (!jumped) pos_ = at + 2;
        jumped = true;
        at = target;
        continue;
      }
      if ((len & 0xc0) != 0) return std::nullopt;
      if (len == 0) {
        if (!jumped) pos_ = at + 1;
        return out;
      }
      if (at + 1 + len > msg_.size()) return std::nullopt;
      total += len + 1u;
      if (total > 255) return std::nullopt;
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(msg_.data() + at + 1), len);
      at += 1u + len;
    }
  }

 private:
  std::span<const std::uint8_t> msg_;
  std::size_t pos_ = 0;
};

}  // namespace sorvanel_platform::mdns
