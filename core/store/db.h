// The agent's read-write handle on the database, owned by its writer thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/event.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/net/ip.h"
#include "core/sqlite/connection.h"

namespace sorvanel_core::store::db {

struct Store {
  sqlite::Connection conn;
  // Row ids already known, so that repeated programs, names and addresses
  // cost no query.
  std::unordered_map<event::AppKey, ids::AppId> app_ids;
  std::unordered_map<std::string, ids::HostId> host_ids;
  std::unordered_map<net::IpAddr, ids::IpId> ip_ids;
  // Names of addresses from recent DNS answers.
  names::Names names;
  // When the writer last pruned its bookkeeping.
  event::Timestamp last_prune_ms;

  // Opens (creating when missing) the database file read-write for one
  // thread, sets incremental auto-vacuum, write-ahead logging, normal
  // synchronisation and an 8 MiB journal limit, migrates the schema and
  // loads the name memory of the last hour. The first failing step's error
  // is returned and the connection closed.
  static std::expected<Store, sqlite::Error> open(const std::filesystem::path& path);
};

}  // namespace sorvanel_core::store::db
