// The lasting summary of every regular destination any program talked to:
// one destinations row per (scope, kind, value), grouped the way the window
// app groups destinations, with the first and last time it was seen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/event.h"
#include "core/net/ip.h"
#include "core/networks/local_networks.h"
#include "core/report/scope.h"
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

// The row a flow counts for: ("internet" | "local" | "unknown", "name" |
// "ip" | "unknown", value).
struct Key {
  std::string scope;
  std::string kind;
  std::string value;

  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};

// The rows of names classified lately. A named flow's row depends only on
// its name, whether its port is DNS's or mDNS's, and the scope of its
// address (none without one), so flows to one name are classified once.
class NameRows {
 public:
  // How many it keeps before it starts afresh.
  static constexpr std::size_t kRememberedNames = 4096;

  // The row of `name` so placed, from `classify()` the first time.
  template <typename Classify>
  const std::optional<Key>& row(std::string_view name, std::optional<report::Scope> addr_scope, bool dns, bool mdns,
                                Classify&& classify) {
    if (const auto* known = find(name, addr_scope, dns, mdns)) return *known;
    return remember(classify());
  }

 private:
  // Sets probe_ to the look-up's key; the row found under it, if any.
  const std::optional<Key>* find(std::string_view name, std::optional<report::Scope> addr_scope, bool dns, bool mdns);
  // Keeps the row under probe_.
  const std::optional<Key>& remember(std::optional<Key> row);

  std::unordered_map<std::string, std::optional<Key>> rows_;
  // The look-up's key, kept for its room.
  std::string probe_;
};

// What a flows row says about the flow's remote end, as the writer that
// wrote the row knows it.
struct FlowFacts {
  // Its own name (the hosts row's); none when it has none or is ambiguous.
  std::optional<std::string> name;
  std::optional<net::IpAddr> addr;
  std::optional<std::int64_t> ip_id;
  std::int64_t port = 0;
  std::int64_t started_ms = 0;
  bool ambiguous = false;
};

// record_destination for the store writer's batches: the same rows, with
// fewer statements. Within a transaction it collects the widenings per row
// and writes each row once (flush, before the commit). It also remembers,
// across batches, which row a flow counts for while that depends only on
// the flow itself (its own host, or no address, or an ambiguous name);
// flows named after a local device are looked up every time, since the
// devices change under other connections.
//
// Lives on the store writer thread with the Store.
class Recorder {
 public:
  // Starts a batch with the prefixes loaded for it; when they changed since
  // the last batch, what was remembered is dropped.
  void begin(networks::LocalNetworks local);
  // As record_destination, into the batch.
  std::expected<void, sqlite::Error> record(sqlite::Connection& conn, std::int64_t flow_id,
                                            std::optional<event::Timestamp> seen);
  // The flows row was just inserted with these facts: its records need not
  // read it back (only a local device's name is looked up).
  void inserted(std::int64_t flow_id, FlowFacts facts);
  // The flow's row took the name `name`, unless it is ambiguous (as the
  // statements that name flows leave those).
  void named(std::int64_t flow_id, std::string_view name);
  // The flow's row lost its name for good.
  void made_ambiguous(std::int64_t flow_id);
  // Whether a record of the flow needs no read of its row.
  bool remembers(std::int64_t flow_id) const { return flows_.contains(flow_id) || facts_.contains(flow_id); }
  // How many rows may still be inserted before the facts remembered are
  // dropped (and read back from the rows again).
  std::size_t inserts_before_forgetting() const;
  // Writes the batch's rows; call inside its transaction.
  std::expected<void, sqlite::Error> flush(sqlite::Connection& conn);
  // The batch failed: its rows are dropped and nothing remembered is
  // trusted any more (row ids of a rolled-back transaction are reused).
  void abandon();

  const networks::LocalNetworks& local() const { return local_; }

 private:
  struct Seen {
    std::int64_t first_ms;
    std::int64_t last_ms;
  };
  // A flow's row, none when it gets none; and its start.
  struct FlowRow {
    std::optional<Key> key;
    std::int64_t started_ms;
  };

  networks::LocalNetworks local_;
  std::unordered_map<std::int64_t, FlowRow> flows_;
  // The facts of the rows this writer inserted lately; a flow not here is
  // read from its row.
  std::unordered_map<std::int64_t, FlowFacts> facts_;
  // The addresses local devices held, read once a batch when first needed:
  // no other connection can change them while the batch's transaction
  // holds the write lock.
  std::optional<std::unordered_set<std::int64_t>> device_ips_;
  std::unordered_map<Key, Seen, KeyHash> pending_;
  NameRows name_rows_;
};

}  // namespace sorvanel_core::destination
