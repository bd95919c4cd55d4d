#include "agent/dns.h"

#include <optional>
#include <string>

namespace sorvanel_agent::xpc {

namespace {

using sorvanel_core::event::DnsAnswer;
using sorvanel_core::net::IpAddr;

// Reads big-endian fields and names from one message; every read checks
// its bounds and fails the whole parse when they are crossed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> msg) : msg_(msg) {}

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
  // (each must point backwards, so a loop cannot form); labels joined by ".".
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

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;

}  // namespace

std::vector<DnsAnswer> dns_answers(std::span<const std::uint8_t> payload) {
  if (payload.size() > 1 &&
      static_cast<std::size_t>(payload[0] << 8 | payload[1]) == payload.size() - 2) {
    payload = payload.subspan(2);
  }
  Reader r(payload);
  std::vector<DnsAnswer> out;
  if (!r.skip(4)) return {};  // id, flags
  const auto qdcount = r.u16();
  const auto ancount = r.u16();
  if (!qdcount || !ancount || !r.skip(4)) return {};  // authority and additional counts
  if (*qdcount == 0) return {};
  std::optional<std::string> asked;
  for (std::uint16_t i = 0; i < *qdcount; ++i) {
    auto name = r.name();
    if (!name || !r.skip(4)) return {};
    if (!asked) asked = std::move(name);
  }
  std::string question = *asked;
  while (question.ends_with('.')) question.pop_back();
  for (char& c : question) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (question.empty()) return {};
  for (std::uint16_t i = 0; i < *ancount; ++i) {
    const auto owner = r.name();
    const auto type = r.u16();
    const auto klass = r.u16();
    const auto ttl = r.u32();
    const auto length = r.u16();
    if (!owner || !type || !klass || !ttl || !length) return {};
    const auto data = r.bytes(*length);
    if (!data) return {};
    if (*type == kTypeA && data->size() == 4) {
      out.push_back(DnsAnswer{question, *ttl, *IpAddr::from_bytes(*data)});
    } else if (*type == kTypeAaaa && data->size() == 16) {
      out.push_back(DnsAnswer{question, *ttl, *IpAddr::from_bytes(*data)});
    }
  }
  return out;
}

}  // namespace sorvanel_agent::xpc
