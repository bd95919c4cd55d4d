#include "core/report/place.h"

#include <libpsl.h>

#include <algorithm>
#include <array>

#include "core/hash.h"

namespace sorvanel_core::report {

namespace {

// Public DNS-over-HTTPS resolver endpoints. Flows to them are DNS traffic,
// whatever port they use.
constexpr std::array<std::string_view, 7> kResolverHosts = {
    "dns.google",         "cloudflare-dns.com",  "dns.quad9.net",        "doh.opendns.com",
    "dns.nextdns.io",     "dns.adguard-dns.com", "doh.cleanbrowsing.org",
};

// The public suffix list, loaded once from the system's copy (falling back
// to the library's built-in list). Private entries (domains under which
// anyone can register a name of their own, such as github.io) count as
// public suffixes: the sites under them belong to different owners, so each
// is a destination of its own and a domain rule made from one covers only
// that site. Every program names destinations through this one function.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const ctx = [] {
    const psl_ctx_t* loaded = psl_load_file(SORVANEL_PSL_FILE);
    return loaded ? loaded : psl_builtin();
  }();
  return ctx;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal texts when ASCII letters are taken in lower case.
bool same_text(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower_char(x) == lower_char(y); });
}

}  // namespace

bool operator==(const Place& a, const Place& b) {
  return a.kind == b.kind && same_text(a.text, b.text) && a.addr == b.addr;
}

std::optional<std::string> registrable_domain_of(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  // An address written as text has no domain (the suffix list would take
  // the last two numbers of a dotted IPv4 address for one).
  if (net::IpAddr::parse(name)) return std::nullopt;
  const psl_ctx_t* psl = suffix_list();
  if (!psl) return std::nullopt;
  const std::string lower = ascii_lower(name);
  const char* found = psl_registrable_domain(psl, lower.c_str());
  if (!found) return std::nullopt;
  // The registrable domain is a tail of the name; give it back as written.
  const auto offset = static_cast<std::size_t>(found - lower.c_str());
  return std::string(name.substr(offset));
}

std::string registrable_domain(std::string_view name) {
  return registrable_domain_of(name).value_or(std::string(name));
}

bool is_public_dns_name(std::string_view name) {
  for (std::string_view host : kResolverHosts) {
    if (name.size() < host.size() || !same_text(name.substr(name.size() - host.size()), host)) {
      continue;
    }
    if (name.size() == host.size() || name[name.size() - host.size() - 1] == '.') return true;
  }
  return false;
}

std::string resolver_hosts_filter(std::string_view column) {
  std::string sql = "(";
  bool first = true;
  for (std::string_view host : kResolverHosts) {
    if (!first) sql += " OR ";
    first = false;
    sql += column;
    sql += " LIKE '";
    sql += host;
    sql += "' OR ";
    sql += column;
    sql += " LIKE '%.";
    sql += host;
    sql += "'";
  }
  sql += ")";
  return sql;
}

std::optional<std::pair<std::string, std::string>> Place::key() const {
  switch (kind) {
    case Kind::Domain:
    case Kind::Host: return std::pair<std::string, std::string>{"name", text};
    case Kind::Address: return std::pair<std::string, std::string>{"ip", addr.to_string()};
    case Kind::Unknown: return std::pair<std::string, std::string>{"unknown", ""};
    case Kind::Discovery:
    case Kind::Dns: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Place> Place::from_key(std::string_view kind, std::string_view value) {
  if (kind == "ip") {
    if (const auto a = net::IpAddr::parse(value)) return address(*a);
    return std::nullopt;
  }
  if (kind == "unknown") return unknown();
  if (kind == "name") {
    if (registrable_domain_of(value)) return domain(std::string(value));
    return host(std::string(value));
  }
  return std::nullopt;
}

Place Place::of_name(std::string_view name) {
  if (auto d = registrable_domain_of(name)) return domain(std::move(*d));
  return host(std::string(name));
}

std::pair<Scope, Place> classify_destination(const Remote& value,
                                             const std::optional<net::IpAddr>& flow_addr,
                                             bool is_dns, bool is_mdns,
                                             const networks::LocalNetworks& local) {
  const auto* name = std::get_if<std::string_view>(&value);
  if (name && is_public_dns_name(*name)) {
    return {Scope::Discovery, is_mdns ? Place::discovery() : Place::dns()};
  }
  if (is_mdns) return {Scope::Discovery, Place::discovery()};
  if (is_dns) return {Scope::Discovery, Place::dns()};
  const std::optional<Scope> addr_scope =
      flow_addr ? std::optional(scope_of(*flow_addr, local)) : std::nullopt;
  if (addr_scope == Scope::Discovery) return {Scope::Discovery, Place::discovery()};
  const Scope scope = addr_scope.value_or(Scope::Internet);
  if (name) return {scope, Place::of_name(*name)};
  if (const auto* a = std::get_if<net::IpAddr>(&value)) return {scope, Place::address(*a)};
  return {scope, Place::unknown()};
}

}  // namespace sorvanel_core::report

std::size_t std::hash<sorvanel_core::report::Place>::operator()(
    const sorvanel_core::report::Place& p) const noexcept {
  std::size_t seed = static_cast<std::size_t>(p.kind);
  // As equality: the text in lower case (FNV-1a, without a copy).
  std::uint64_t text = 14695981039346656037ULL;
  for (const char c : p.text) {
    text ^= static_cast<unsigned char>(sorvanel_core::report::lower_char(c));
    text *= 1099511628211ULL;
  }
  sorvanel_core::hash_combine(seed, static_cast<std::size_t>(text));
  sorvanel_core::hash_field(seed, p.addr);
  return seed;
}

namespace sorvanel_core::query {

std::pair<report::Scope, report::Place> row_scope_and_place(
    const report::Remote& value, const std::optional<net::IpAddr>& addr, int port_class,
    const PlaceScopes& recorded, const networks::LocalNetworks& local) {
  using report::Place;
  if (port_class == 0) {
    std::optional<Place> lookup;
    if (const auto* a = std::get_if<net::IpAddr>(&value)) {
      lookup = Place::address(*a);
    } else if (const auto* name = std::get_if<std::string_view>(&value);
               name && !report::is_public_dns_name(*name)) {
      lookup = Place::of_name(*name);
    }
    if (lookup) {
      if (const auto it = recorded.find(*lookup); it != recorded.end()) {
        return {it->second, std::move(*lookup)};
      }
    }
  }
  return report::classify_destination(value, addr, port_class == 1, port_class == 2, local);
}

const std::pair<report::Scope, report::Place>& RowScopes::of(
    const std::optional<std::string_view>& name, const std::optional<net::IpAddr>& addr,
    int port_class) {
  // A name the destinations table records is its place for every address:
  // rows to a name with many addresses look it up once.
  if (port_class == 0 && name) {
    auto it = recorded_names_.find(*name);
    if (it == recorded_names_.end()) {
      std::optional<std::pair<report::Scope, report::Place>> found;
      if (!report::is_public_dns_name(*name)) {
        report::Place place = report::Place::of_name(*name);
        if (const auto r = recorded_.find(place); r != recorded_.end()) {
          found.emplace(r->second, std::move(place));
        }
      }
      it = recorded_names_.emplace(std::string(*name), std::move(found)).first;
    }
    if (it->second) return *it->second;
  }
  // The port class, whether a name follows, the name, then the address.
  key_.clear();
  key_ += static_cast<char>('0' + port_class);
  key_ += name ? 'n' : '-';
  if (name) {
    key_ += *name;
    key_ += '\0';
  }
  if (addr) {
    const auto bytes = addr->bytes();
    key_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (const auto it = known_.find(key_); it != known_.end()) return it->second;
  report::Remote value = std::monostate{};
  if (name) {
    value = *name;
  } else if (addr) {
    value = *addr;
  }
  return known_.emplace(key_, row_scope_and_place(value, addr, port_class, recorded_, local_))
      .first->second;
}

}  // namespace sorvanel_core::query
