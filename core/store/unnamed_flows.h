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

  // Forgets the flows begun before `before_ms`; a question about earlier
  // starts is then answered "maybe".
  void forget_before(std::int64_t before_ms);

  // At most this many flows are held; past it the older half is forgotten.
  static constexpr std::size_t kMaxFlows = 50'000;
  std::size_t size() const { return ip_of_.size(); }

 private:
  void bound();

  struct Entry {
    std::int64_t started_ms;
    std::int64_t flow_id;
  };

  // Every unnamed flow begun at this time or later is held; none: unknown.
  std::optional<std::int64_t> complete_from_;
  std::unordered_map<std::int64_t, std::vector<Entry>> by_ip_;
  std::unordered_map<std::int64_t, std::int64_t> ip_of_;
};

}  // namespace sorvanel_core::store::db
