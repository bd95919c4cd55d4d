// What a destination is, and how destinations are named and classified the
// same way by the agent, the reader and the window app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/net/ip.h"
#include "core/networks/local_networks.h"
#include "core/report/scope.h"

namespace sorvanel_core::report {

// A destination: a registrable domain, a host or device name without one, an
// address, the discovery class, the DNS class, or nothing known. The tag
// order is fixed (it is also the order of the query filter's places).
struct Place {
  enum class Kind : std::uint8_t { Domain = 0, Host = 1, Address = 2, Discovery = 3, Dns = 4, Unknown = 5 };
  Kind kind = Kind::Unknown;
  std::string text;  // Domain, Host
  net::IpAddr addr;  // Address

  static Place domain(std::string text) { return {Kind::Domain, std::move(text), {}}; }
  static Place host(std::string text) { return {Kind::Host, std::move(text), {}}; }
  static Place address(const net::IpAddr& a) { return {Kind::Address, {}, a}; }
  static Place discovery() { return {Kind::Discovery, {}, {}}; }
  static Place dns() { return {Kind::Dns, {}, {}}; }
  static Place unknown() { return {Kind::Unknown, {}, {}}; }

  // A name's place: the Domain of its registrable domain, else the Host.
  static Place of_name(std::string_view name);

  // The (kind, value) key of the destinations table: ("name", text) for a
  // domain or host, ("ip", address text) for an address, ("unknown", "");
  // none for the discovery and DNS classes.
  std::optional<std::pair<std::string, std::string>> key() const;
  // The reverse of key(); none for another kind or an address that does not parse.
  static std::optional<Place> from_key(std::string_view kind, std::string_view value);

  // Names compare without regard to ASCII letter case (one host seen as
  // "DNS.GOOGLE" and as "dns.google" is one destination); the text keeps
  // the spelling it was made with.
  friend bool operator==(const Place& a, const Place& b);
};

// The registrable domain of a host name by the public suffix list (the
// public suffix and the one label in front of it; a trailing dot ignored),
// or none when the name is itself a public suffix or has no label in front.
std::optional<std::string> registrable_domain_of(std::string_view name);
// The registrable domain, or the name itself when it has none.
std::string registrable_domain(std::string_view name);

// True when the name is one of the public DNS-over-HTTPS resolver hosts or a
// sub-domain of one, in any ASCII letter case (no trailing-dot removal).
bool is_public_dns_name(std::string_view name);
// The SQL condition that matches the same names in `column` (through
// SQLite's LIKE, which ignores ASCII letter case).
std::string resolver_hosts_filter(std::string_view column);

// The remote end of a connection: a host name, an address, or nothing.
using Remote = std::variant<std::monostate, std::string_view, net::IpAddr>;

// The scope and place of a connection, from its name or address, the flow's
// address, and whether it is DNS or service-discovery (mDNS) traffic.
std::pair<Scope, Place> classify_destination(const Remote& value,
                                             const std::optional<net::IpAddr>& flow_addr,
                                             bool is_dns, bool is_mdns,
                                             const networks::LocalNetworks& local);

}  // namespace sorvanel_core::report

template <>
struct std::hash<sorvanel_core::report::Place> {
  std::size_t operator()(const sorvanel_core::report::Place& p) const noexcept;
};

namespace sorvanel_core::query {

// The scope the destinations table records for each place.
using PlaceScopes = std::unordered_map<report::Place, report::Scope>;

// The scope and place of a query row: for plain traffic (port class 0) what
// the destinations table records, else the classification of the row.
std::pair<report::Scope, report::Place> row_scope_and_place(
    const report::Remote& value, const std::optional<net::IpAddr>& addr, int port_class,
    const PlaceScopes& recorded, const networks::LocalNetworks& local);

// row_scope_and_place of many rows, each distinct name, address and port
// class worked out once: a query's rows repeat few of them.
class RowScopes {
 public:
  RowScopes(const PlaceScopes& recorded, const networks::LocalNetworks& local)
      : recorded_(recorded), local_(local) {}

  const std::pair<report::Scope, report::Place>& of(const std::optional<std::string_view>& name,
                                                    const std::optional<net::IpAddr>& addr,
                                                    int port_class);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  const PlaceScopes& recorded_;
  const networks::LocalNetworks& local_;
  std::unordered_map<std::string, std::pair<report::Scope, report::Place>> known_;
  // Of plain traffic to a name the destinations table records, the scope
  // and place whatever the address; none for a name it does not record.
  std::unordered_map<std::string, std::optional<std::pair<report::Scope, report::Place>>, TextHash,
                     std::equal_to<>>
      recorded_names_;
  std::string key_;
};

}  // namespace sorvanel_core::query
