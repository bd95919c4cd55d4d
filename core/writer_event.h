// What the agent hands its store writer: one Event per thing it learned
// about a flow or about DNS names. Events are plain owned values, moved into
// the writer's channel and dropped once their batch is written or given up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/event.h"
#include "core/net/ip.h"
#include "core/rules/types.h"

namespace sorvanel_core::event {

// The full description of one flow as the agent knows it when it starts.
struct NewFlow {
  rules::types::Protocol protocol;
  FlowUuid id;
  AppKey app;
  // Signed by the operating system's vendor.
  bool apple = false;
  // From the audit token of the flow's process, when the extension sent one.
  std::optional<std::int32_t> pid;
  // Absent for flows whose remote end is only a name.
  std::optional<net::IpAddr> remote;
  std::optional<std::string> host;
  // Absent when the extension sent none or a number above 65535.
  std::optional<std::uint16_t> port;
  Direction direction = Direction::Any;
  // When the flow began.
  Timestamp time;

  friend bool operator==(const NewFlow&, const NewFlow&) = default;
};

// One address record of a DNS answer.
struct DnsAnswer {
  // The name that resolved.
  std::string name;
  // Time to live in seconds.
  std::uint32_t ttl = 0;
  // The address it resolved to.
  net::IpAddr addr;

  friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

// The agent decided a new flow.
struct FlowNew {
  NewFlow flow;

  friend bool operator==(const FlowNew&, const FlowNew&) = default;
};

// Byte counts of a flow: running totals since it began, 0 for a count the
// report lacked. `flow` is there when the report carried the flow's own
// fields (with `time` = the report's time), so that the writer can record a
// flow whose FlowNew it never saw or has forgotten.
struct ByteCounts {
  FlowUuid id;
  Timestamp time;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::optional<NewFlow> flow;

  friend bool operator==(const ByteCounts&, const ByteCounts&) = default;
};

// The extension reported the byte counts of an open flow.
struct Stats : ByteCounts {};
// The flow ended, with its final counts.
struct Closed : ByteCounts {};

// The agent read a DNS response (possibly without address records).
struct Dns {
  std::vector<DnsAnswer> answers;
  Timestamp time;

  friend bool operator==(const Dns&, const Dns&) = default;
};

// The agent read the server name of a flow (TLS ClientHello or QUIC
// Initial). The agent always sends a name; one without changes nothing.
struct Named {
  FlowUuid id;
  std::optional<std::string> name;
  Timestamp time;

  friend bool operator==(const Named&, const Named&) = default;
};

// The flow will carry no name (outbound TCP whose first bytes are not TLS).
struct Nameless {
  FlowUuid id;
  Timestamp time;

  friend bool operator==(const Nameless&, const Nameless&) = default;
};

// The agent decided a flow. `rule_id` is there only when a stored rule
// decided it with this same action.
struct Verdict {
  FlowUuid id;
  std::optional<std::int64_t> rule_id;
  rules::types::Action action = rules::types::Action::Allow;
  Timestamp time;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

using Event = std::variant<FlowNew, Stats, Closed, Dns, Named, Nameless, Verdict>;

// The time that counts for an event when the writer looks for the newest of
// a batch: the flow's start for FlowNew, the event's own time otherwise.
inline Timestamp time_of(const Event& e) {
  return std::visit(
      [](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, FlowNew>) {
          return v.flow.time;
        } else {
          return v.time;
        }
      },
      e);
}

}  // namespace sorvanel_core::event
