#include "agent/dns.h"

#include <optional>
#include <set>
#include <string>

#include "platform/mdns/dns_reader.h"

namespace sorvanel_agent::xpc {

namespace {

using sorvanel_core::event::DnsAnswer;
using sorvanel_core::net::IpAddr;

using Reader = sorvanel_platform::mdns::DnsReader;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeAaaa = 28;

constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kMaskResponseCode = 0x000f;

// Names compare without case and without trailing dots.
std::string folded(std::string name) {
  while (name.ends_with('.')) name.pop_back();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

struct Answer {
  std::string owner;  // folded
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::span<const std::uint8_t> data;
  std::string alias;  // a CNAME's target, folded
};

}  // namespace

std::vector<DnsAnswer> dns_answers(std::span<const std::uint8_t> payload) {
  if (payload.size() > 1 &&
      static_cast<std::size_t>(payload[0] << 8 | payload[1]) == payload.size() - 2) {
    payload = payload.subspan(2);
  }
  Reader r(payload);
  if (!r.skip(2)) return {};  // id
  const auto flags = r.u16();
  const auto qdcount = r.u16();
  const auto ancount = r.u16();
  if (!flags || !qdcount || !ancount || !r.skip(4)) return {};  // authority and additional counts
  // Only a successful answer to one question names addresses: a query names
  // nothing, and with several questions the answers cannot be told apart.
  if ((*flags & kFlagResponse) == 0 || (*flags & kMaskResponseCode) != 0 || *qdcount != 1) return {};
  const auto asked = r.name();
  if (!asked || !r.skip(4)) return {};
  const std::string question = folded(*asked);
  if (question.empty()) return {};

  std::vector<Answer> answers;
  for (std::uint16_t i = 0; i < *ancount; ++i) {
    const auto owner = r.name();
    const auto type = r.u16();
    const auto klass = r.u16();
    const auto ttl = r.u32();
    const auto length = r.u16();
    if (!owner || !type || !klass || !ttl || !length) return {};
    const std::size_t start = r.pos();
    const auto data = r.bytes(*length);
    if (!data) return {};
    Answer a{folded(*owner), *type, *ttl, *data, {}};
    if (*type == kTypeCname) {
      // The target lies inside the record's data (its labels may point
      // back into the message).
      const std::size_t end = r.pos();
      r.seek(start);
      const auto target = r.name();
      if (!target || r.pos() > end) return {};
      r.seek(end);
      a.alias = folded(*target);
    }
    answers.push_back(std::move(a));
  }

  // The question's chain: its name and every name it is an alias of, in
  // whatever order the aliases come.
  std::set<std::string> chain = {question};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Answer& a : answers) {
      if (a.type == kTypeCname && chain.contains(a.owner) && chain.insert(a.alias).second) grew = true;
    }
  }

  std::vector<DnsAnswer> out;
  for (const Answer& a : answers) {
    if (!chain.contains(a.owner)) continue;
    if ((a.type == kTypeA && a.data.size() == 4) || (a.type == kTypeAaaa && a.data.size() == 16)) {
      out.push_back(DnsAnswer{question, a.ttl, *IpAddr::from_bytes(a.data)});
    }
  }
  return out;
}

}  // namespace sorvanel_agent::xpc
