// The memory of which host name an address last resolved to, from the DNS
// answers the agent has seen, so that flows that arrive with only an
// address can be named.
//
// No lock of its own: one thread at a time (the store writer's copy lives on
// the writer thread, the flow decider's under the decider's mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/event.h"
#include "core/net/ip.h"
#include "core/sqlite/connection.h"
#include "core/writer_event.h"

namespace sorvanel_core::names {

// How long past its last DNS answer (plus its TTL) a pairing is trusted.
inline constexpr std::int64_t kValidityMs = 3'600'000;
// Below this many entries a prune never scans.
inline constexpr std::size_t kPruneMinimum = 100'000;

// One remembered pairing, valid up to and including `until`.
struct Resolved {
  std::string name;
  event::Timestamp until;

  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// Hashes addresses with a key drawn once per process, so that whoever
// controls DNS answers cannot choose addresses that all collide.
struct SeededAddrHash {
  std::size_t operator()(const net::IpAddr& addr) const noexcept;
};

class Names {
 public:
  // The pairings of the `resolutions` table seen in the hour before `now`,
  // each valid for an hour after it was last seen; the most recently seen
  // name of an address wins. Rows whose address is neither 4 nor 16 bytes
  // are skipped.
  static std::expected<Names, sqlite::Error> load(sqlite::Connection& conn, event::Timestamp now);
  // `load` on a read-only connection of its own to the database file.
  static std::expected<Names, sqlite::Error> read(const std::filesystem::path& database,
                                                  event::Timestamp now);

  // Remembers one answer seen at `time`: valid until time + 1 h + TTL. It
  // replaces whatever the address had before.
  void insert(const event::DnsAnswer& answer, event::Timestamp time);
  void insert(const net::IpAddr& addr, Resolved resolved);

  // The remembered name of an address while `now` is not after its validity;
  // an expired entry stays until a prune removes it.
  std::optional<std::string_view> lookup(const net::IpAddr& addr, event::Timestamp now) const;

  // The entry of an address as it stands, expired or not; for callers that
  // put an entry back as it was.
  const Resolved* find(const net::IpAddr& addr) const;
  void erase(const net::IpAddr& addr) { map_.erase(addr); }

  // Once the memory holds more than max(prune floor, 100,000) entries,
  // drops every entry whose validity ends at or before `now` and sets the
  // floor to twice the entries left; so the scan runs only after the memory
  // has doubled again.
  void prune(event::Timestamp now);

  std::size_t size() const { return map_.size(); }
  std::uint64_t prune_floor() const { return prune_floor_; }

 private:
  std::unordered_map<net::IpAddr, Resolved, SeededAddrHash> map_;
  std::uint64_t prune_floor_ = 0;
};

}  // namespace sorvanel_core::names
