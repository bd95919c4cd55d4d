// The lasting summary of every regular destination any program talked to:
// one destinations row per (scope, kind, value), grouped the way the window
// app groups destinations, with the first and last time it was seen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/event.h"
#include "core/networks/local_networks.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::destination {

// Names the flow's remote end (its own host, else a local device that held
// its address at the time, never a name for an ambiguous flow), classifies
// it and widens its destinations row: the first sighting moves to the
// flow's start when earlier, the last to `seen` (a byte report's time; the
// start when none) when later. DNS, discovery, broadcast and multicast
// flows get no row; an unknown flow id writes nothing.
//
// Runs inside the store writer's transaction; `local` holds the machine's
// own IPv6 /64 prefixes as loaded for the batch.
std::expected<void, sqlite::Error> record_destination(sqlite::Connection& conn,
                                                      const networks::LocalNetworks& local,
                                                      std::int64_t flow_id,
                                                      std::optional<event::Timestamp> seen);

}  // namespace sorvanel_core::destination
