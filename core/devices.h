// Who held an address on a local network, when, and under which name: the
// local_devices rows the agent's discovery writes from its mDNS sightings.
//
// A row stays open while the same device keeps the address and is seen at
// least every 30 minutes; a different name of the same quality starts a new
// row, so the history of an address survives a change of owner.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/device_kind.h"
#include "core/event.h"
#include "core/net/ip.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::devices {

// How good a display name is: lower is better.
enum class NameRank : std::uint8_t { Hostname = 0, Instance = 1, Model = 2, Raw = 3 };

// A device's name as shown, and where it came from.
struct DisplayName {
  std::string name;
  NameRank rank = NameRank::Raw;

  friend bool operator==(const DisplayName&, const DisplayName&) = default;
};

// One sighting of a device.
struct Observation {
  // The default gateway's hardware address: which network.
  std::vector<std::uint8_t> network;
  // The device's address.
  net::IpAddr addr;
  // How it was seen: "mdns".
  std::string source;
  // As announced, e.g. ending in ".local.".
  std::optional<std::string> hostname;
  std::optional<std::string> instance;
  std::optional<std::string> model;
  // Service types seen for the device, in order.
  std::vector<std::string> services;
  // All TXT records as one JSON text.
  std::optional<std::string> txt;
  std::optional<device_kind::Mac> mac;

  // The name to show: from the host name (without trailing dots and one
  // ".local"), the instance name or the model, the first that is not a bare
  // hardware identifier, with a trailing "-" and 12 or more hex digits cut
  // and dashes shown as spaces; else the first of them as it stands (rank
  // Raw); none when all three are missing or empty.
  std::optional<DisplayName> display_name() const;
  // The rank of display_name(); none is worse than every rank.
  std::optional<NameRank> name_rank() const;
};

// The database read-write (created when missing) for the discovery thread.
std::expected<sqlite::Connection, sqlite::Error> open(const std::filesystem::path& database);

// Records a sighting at `now`: extends the device's newest row for this
// network, address and source when it was seen in the last 30 minutes and
// has the same name or a name of another rank (keeping the better name),
// else starts a row. A sighting with neither a name nor a MAC writes
// nothing. Each statement commits by itself; the first failure is returned.
std::expected<void, sqlite::Error> record(sqlite::Connection& conn, const Observation& obs,
                                          event::Timestamp now);

}  // namespace sorvanel_core::devices
