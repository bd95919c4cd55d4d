// Which flows of each address still wait for a name from DNS, as far as the
// store writer knows. A DNS answer names the unnamed flows of its address
// begun in the hour up to it; when the writer can tell that there are none,
// it skips that statement, which otherwise walks every flow of the address
// in the hour.
//
// Lives on the store writer thread with the Store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/sqlite/connection.h"

namespace sorvanel_core::store::db {

class UnnamedFlows {
 public:
  // Whether the flows are known; not before the first load and not after a
  // reset.
  bool loaded() const { return complete_from_.has_value(); }

  // Reads the unnamed flows with an address begun at `from_ms` or later;
  // from then on those begun earlier are not known.
  std::expected<void, sqlite::Error> load(sqlite::Connection& conn, std::int64_t from_ms);

  // Forgets everything: the flows are read again before they are trusted.
  void reset();

  // A flow row written with the source "unknown" and an address.
  void add(std::int64_t ip_id, std::int64_t flow_id, std::int64_t started_ms);

  // The flow has a source other than "unknown" now.
  void named(std::int64_t flow_id);

  // False only when no flow of the address begun between `from_ms` and
  // `to_ms` (both included) can still be unnamed.
  bool may_have(std::int64_t ip_id, std::int64_t from_ms, std::int64_t to_ms) const;

  // The flows of the address begun between `from_ms` and `to_ms` (both
  // included) that can still be unnamed, when every such flow is held; none
  // when some may not be.
  std::optional<std::vector<std::int64_t>> held(std::int64_t ip_id, std::int64_t from_ms,
                                                std::int64_t to_ms) const;

  // Forgets the flows begun before `before_ms`; a question about earlier
  // starts is then answered "maybe".
  void forget_before(std::int64_t before_ms);

  // At most this many flows are held. Past it, an address that holds a
  // large share of them (a program that never names its flows) is forgotten
  // up to its newest flow, so that the other addresses stay known; then, if
  // still more than half remain, the older half of all is forgotten.
  static constexpr std::size_t kMaxFlows = 50'000;
  static constexpr std::size_t kHeavyAddress = kMaxFlows / 8;
  std::size_t size() const { return ip_of_.size(); }

 private:
  void bound();
  // Forgets the addresses that hold at least kHeavyAddress flows.
  void forget_heavy();
  // Whether every unnamed flow of the address begun at `from_ms` or later is held.
  bool complete_for(std::int64_t ip_id, std::int64_t from_ms) const;

  struct Entry {
    std::int64_t started_ms;
    std::int64_t flow_id;
  };

  // Every unnamed flow begun at this time or later is held; none: unknown.
  std::optional<std::int64_t> complete_from_;
  std::unordered_map<std::int64_t, std::vector<Entry>> by_ip_;
  std::unordered_map<std::int64_t, std::int64_t> ip_of_;
  // Addresses whose flows begun at or before the value were forgotten by
  // forget_heavy, though complete_from_ is earlier.
  std::unordered_map<std::int64_t, std::int64_t> forgotten_through_;
};

}  // namespace sorvanel_core::store::db
