#include "agent/dns.h"

#include <optional>
#include <string>

#include "platform/mdns/dns_reader.h"

namespace sorvanel_agent::xpc {

namespace {

using sorvanel_core::event::DnsAnswer;
using sorvanel_core::net::IpAddr;

using Reader = sorvanel_platform::mdns::DnsReader;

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
