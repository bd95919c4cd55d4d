// The agent's read-write handle on the database, owned by its writer thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/destination.h"
#include "core/event.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/net/ip.h"
#include "core/networks/local_networks.h"
#include "core/sqlite/connection.h"
#include "core/store/checkpointer.h"
#include "core/store/unnamed_flows.h"
#include "core/strings.h"
#include "core/writer_event.h"

namespace sorvanel_core::store::db {

// The writer's own statements and the queries run on its connection fit in
// its statement cache together.
inline constexpr std::size_t kStoreCacheCapacity = 32;

// What the writer remembers of a flow it has recorded.
struct OpenFlow {
  // The flows row.
  std::int64_t flow_id = 0;
  // Its program's apps row.
  std::int64_t app_id = 0;
  event::Timestamp started_ms;
  // When it was closed or denied; none while open.
  std::optional<event::Timestamp> closed_ms;
  // The largest totals already written as traffic.
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const OpenFlow&, const OpenFlow&) = default;
};

struct Store {
  // Checks the log of `conn` into the file off the writer's thread; none for
  // a database without a log. Declared before the connection so that the
  // connection, whose commits hand it checkpoints, is closed first.
  std::unique_ptr<Checkpointer> checkpointer;
  sqlite::Connection conn;
  // Row ids already known, so that repeated programs, names and addresses
  // cost no query.
  std::unordered_map<event::AppKey, ids::AppId> app_ids;
  TextMap<ids::HostId> host_ids;
  std::unordered_map<net::IpAddr, ids::IpId> ip_ids;
  // The flows events can still reach, by the extension's identifier.
  std::unordered_map<event::FlowUuid, OpenFlow> open_flows;
  // No known flow began before this, so that the pruning of day-old flows
  // need not walk the map while none can be that old.
  event::Timestamp open_flows_since{std::numeric_limits<std::int64_t>::max()};
  // Names of addresses from recent DNS answers.
  names::Names names;
  // When the writer last pruned its bookkeeping.
  event::Timestamp last_prune_ms;
  // The destinations rows of the batch being written, and which row known
  // flows count for.
  destination::Recorder destinations;
  // The flows a DNS answer could still name, so that an answer for an
  // address with none costs no statement.
  UnnamedFlows unnamed;

  // Opens (creating when missing) the database file read-write for one
  // thread, sets incremental auto-vacuum, write-ahead logging, normal
  // synchronisation and an 8 MiB journal limit, migrates the schema, loads
  // the name memory of the last hour and ends the flows an earlier agent
  // left open at their last traffic (no event can reach them any more);
  // then starts the checkpointer on the log. The first failing step's
  // error is returned and the connections closed.
  static std::expected<Store, sqlite::Error> open(const std::filesystem::path& path);

  // Writes one batch of events, in order, in one "BEGIN IMMEDIATE"
  // transaction (defined in writer.cpp). On failure nothing of the batch is
  // committed and the in-memory state (open flows, name memory) is as it
  // was before the call, apart from the pruning of forgotten flows; the id
  // caches are emptied. The same batch can then be written again.
  //
  // Before it commits, the batch checks that the database file, its log and
  // its index are still the files under their names (another program may
  // have deleted or replaced them): if not, nothing is committed and the
  // error is of kind FileLost.
  std::expected<void, sqlite::Error> write(std::span<const event::Event> batch);

  // Before a store whose files were lost is closed: neither its connection
  // nor its checkpointer checks the lost log into the file.
  void let_go_of_lost_files();

  // The row id of a program, host name or address, from the cache or
  // upserted on a miss.
  std::expected<ids::AppId, sqlite::Error> app_id(const event::AppKey& key, bool apple);
  std::expected<ids::HostId, sqlite::Error> host_id(std::string_view name);
  std::expected<ids::IpId, sqlite::Error> ip_id(const net::IpAddr& addr);
};

}  // namespace sorvanel_core::store::db
