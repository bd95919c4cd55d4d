// The results of the per-port and per-connection queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/event.h"
#include "core/net/ip.h"
#include "core/query/app_group.h"
#include "core/rules/types.h"

namespace sorvanel_core::query {

// The traffic on one remote port.
struct PortUse {
  // None for traffic without a port.
  std::optional<std::uint16_t> port = std::nullopt;
  std::uint64_t flows = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const PortUse&, const PortUse&) = default;
};

// Who a connection went to: a host or device name, an address, or nothing.
using Peer = std::variant<std::monostate, std::string, net::IpAddr>;

// One connection, as the list of newest connections shows it.
struct RecentFlow {
  event::Timestamp started_ms;
  Peer peer;
  // The registrable domain of the peer's host.
  std::optional<std::string> domain = std::nullopt;
  std::optional<std::uint16_t> port = std::nullopt;
  rules::types::Protocol protocol;
  // (in, out); only once the connection has reported bytes both ways.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes = std::nullopt;
  AppGroup app;
  // The firewall's verdict on it was to drop it.
  bool blocked = false;

  friend bool operator==(const RecentFlow&, const RecentFlow&) = default;
};

}  // namespace sorvanel_core::query
