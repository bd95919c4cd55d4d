/*
 * Checks how a destination becomes a scope (internet, local or discovery) and a place, such as a
 * domain, a host or an address. The tests go from the parts to the whole: the scope of a bare
 * address, the registrable domain of a name, the public resolver names, then classify_destination,
 * which takes name, address and port flags together. The last two turn places into keys and back,
 * and look up recorded scopes, which plain traffic uses before the classified one.
 */
#include "core/report/place.h"

#include <gtest/gtest.h>

namespace sorvanel_core::report {
namespace {

using net::IpAddr;

// The parse result is dereferenced without a check, so s must be a literal that parses.
IpAddr ip(const char* s) { return *IpAddr::parse(s); }

// Makes a set of one 64-bit prefix from the first eight bytes of v6: 2a01:cb00:1:2:: gives 2a 01
// cb 00 00 01 00 02, and the rest of the address is dropped.
networks::LocalNetworks local_with(const char* v6) {
  networks::LocalNetworks set;
  networks::Prefix p{};
  const IpAddr a = ip(v6);
  const auto b = a.bytes();
  std::copy(b.begin(), b.begin() + 8, p.begin());
  set.insert(p);
  return set;
}

TEST(Scope, OfAddresses) {
  const networks::LocalNetworks local = local_with("2a01:cb00:1:2::");
  struct Case {
    const char* addr;
    Scope want;
  };
  const Case cases[] = {
      {"10.1.2.255", Scope::Discovery},   {"172.16.0.255", Scope::Discovery},
      {"192.168.1.255", Scope::Discovery}, {"255.255.255.255", Scope::Discovery},
      {"224.0.0.251", Scope::Discovery},  {"239.255.255.250", Scope::Discovery},
      {"100.64.0.255", Scope::Local},     {"169.254.1.255", Scope::Local},
      {"127.0.0.1", Scope::Local},        {"172.31.9.9", Scope::Local},
      {"100.127.0.1", Scope::Local},      {"100.128.0.1", Scope::Internet},
      {"172.32.0.1", Scope::Internet},    {"0.0.0.0", Scope::Internet},
      {"8.8.8.8", Scope::Internet},       {"::ffff:192.168.1.10", Scope::Local},
      {"::ffff:192.168.1.255", Scope::Discovery}, {"fe80::1", Scope::Local},
      {"fd00::1", Scope::Local},          {"::1", Scope::Local},
      {"ff02::fb", Scope::Discovery},     {"2a01:cb00:1:2:aaaa::1", Scope::Local},
      {"2a01:cb00:1:3::1", Scope::Internet}, {"2001:4860:4860::8888", Scope::Internet},
  };
  for (const Case& c : cases) EXPECT_EQ(scope_of(ip(c.addr), local), c.want) << c.addr;
}

// Both enums name the same classes, but Internet is 0 in Scope and 1 in DestScope, and Local the
// reverse. A plain cast between them would swap the two, so a conversion has to go through
// rule_scope.
TEST(Scope, RuleNumberingDiffers) {
  using rules::types::DestScope;
  EXPECT_EQ(static_cast<int>(Scope::Internet), 0);
  EXPECT_EQ(static_cast<int>(Scope::Local), 1);
  EXPECT_EQ(static_cast<int>(Scope::Discovery), 2);
  EXPECT_EQ(rule_scope(Scope::Internet), DestScope::Internet);
  EXPECT_EQ(static_cast<int>(rule_scope(Scope::Internet)), 1);
  EXPECT_EQ(rule_scope(Scope::Local), DestScope::Local);
  EXPECT_EQ(static_cast<int>(rule_scope(Scope::Local)), 0);
  EXPECT_EQ(rule_scope(Scope::Discovery), DestScope::Discovery);
}

TEST(RegistrableDomain, BySuffixList) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // The result is the public suffix and one label before it: co.uk is a suffix, so
  // a.b.example.co.uk gives example.co.uk. A name that is itself a suffix has no such label and
  // gives nothing. A final dot is dropped, but the letter case is kept.
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {"www.example.com.", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"example.com", "example.com"},
      {"WWW.Example.COM", "Example.COM"},
      {"alice.github.io", "alice.github.io"},  // private suffix entries count
      {"co.uk", std::nullopt},
      {"com", std::nullopt},
      {"printer", std::nullopt},
      {"192.168.1.1", std::nullopt},  // an address is no domain
      {"2001:db8::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registrable_domain_of(c.name), c.want) << c.name;
  // Unlike registrable_domain_of, this one falls back to the name itself when there is no
  // registrable domain.
  EXPECT_EQ(registrable_domain("printer"), "printer");
  EXPECT_EQ(registrable_domain("x.example.org"), "example.org");
}

TEST(PublicResolvers, NamesAndSqlFilter) {
  EXPECT_TRUE(is_public_dns_name("dns.google"));
  EXPECT_TRUE(is_public_dns_name("mozilla.cloudflare-dns.com"));
  // Names are the same in any letter case.
  EXPECT_TRUE(is_public_dns_name("DNS.GOOGLE"));
  EXPECT_TRUE(is_public_dns_name("Mozilla.Cloudflare-DNS.com"));
  EXPECT_FALSE(is_public_dns_name("DNS.GOOGLEX"));
  EXPECT_FALSE(is_public_dns_name("dns.google."));
  // A match has to start at a label: a.dns.google would count, but here the listed name follows
  // other letters without a dot.
  EXPECT_FALSE(is_public_dns_name("notdns.google"));
  EXPECT_FALSE(is_public_dns_name("xcloudflare-dns.com"));
  // The filter says the same in SQL, with one exact and one '%.' pattern for a name. SQLite's LIKE
  // ignores ASCII letter case, as is_public_dns_name does.
  const std::string sql = resolver_hosts_filter("h.name");
  EXPECT_TRUE(
      sql.starts_with("(h.name LIKE 'dns.google' OR h.name LIKE '%.dns.google' OR h.name LIKE '"))
      << sql;
  EXPECT_TRUE(sql.ends_with("'%.doh.cleanbrowsing.org')")) << sql;
}

TEST(ClassifyDestination, InOrderOfTests) {
  const networks::LocalNetworks none;
  struct Case {
    Remote value;
    std::optional<IpAddr> addr;
    bool dns, mdns;
    Scope scope;
    Place place;
  };
  const Case cases[] = {
      {std::string_view("a.dns.google"), ip("8.8.8.8"), false, false, Scope::Discovery, Place::dns()},
      {std::string_view("dns.google"), std::nullopt, false, true, Scope::Discovery,
       Place::discovery()},
      {std::string_view("printer.local"), ip("192.168.1.9"), false, true, Scope::Discovery,
       Place::discovery()},
      {ip("192.168.1.1"), ip("192.168.1.1"), true, false, Scope::Discovery, Place::dns()},
      {ip("224.0.0.251"), ip("224.0.0.251"), false, false, Scope::Discovery, Place::discovery()},
      {std::string_view("www.example.com"), ip("93.184.216.34"), false, false, Scope::Internet,
       Place::domain("example.com")},
      {std::string_view("nas"), ip("192.168.1.20"), false, false, Scope::Local, Place::host("nas")},
      {std::string_view("www.example.com"), std::nullopt, false, false, Scope::Internet,
       Place::domain("example.com")},
      {ip("10.0.0.5"), ip("10.0.0.5"), false, false, Scope::Local, Place::address(ip("10.0.0.5"))},
      {std::monostate{}, std::nullopt, false, false, Scope::Internet, Place::unknown()},
      {std::monostate{}, ip("127.0.0.1"), false, false, Scope::Local, Place::unknown()},
  };
  for (const Case& c : cases) {
    const auto [scope, place] = classify_destination(c.value, c.addr, c.dns, c.mdns, none);
    EXPECT_EQ(scope, c.scope) << c.place.text;
    EXPECT_EQ(place, c.place) << c.place.text;
  }
}

TEST(Place, KeysRoundTrip) {
  const Place places[] = {Place::address(ip("10.0.0.1")), Place::address(ip("2001:db8::1")),
                          Place::domain("example.com"), Place::host("nas"), Place::unknown()};
  for (const Place& p : places) {
    const auto k = p.key();
    ASSERT_TRUE(k);
    EXPECT_EQ(Place::from_key(k->first, k->second), p) << k->first << " " << k->second;
  }
  // The key holds the address in its short lower-case form, so different spellings of one address
  // share one key.
  EXPECT_EQ(Place::address(ip("2001:DB8:0:0::1")).key()->second, "2001:db8::1");
  // The DNS and discovery classes have no key, so callers must check the optional before they use
  // it.
  EXPECT_FALSE(Place::dns().key());
  EXPECT_FALSE(Place::discovery().key());
  EXPECT_FALSE(Place::from_key("ip", "not an address"));
  EXPECT_FALSE(Place::from_key("host", "example.com"));
  EXPECT_EQ(Place::from_key("unknown", "anything"), Place::unknown());
  EXPECT_EQ(Place::from_key("name", "Example.com"), Place::domain("Example.com"));
}

TEST(RowScopeAndPlace, RecordedScopeForPlainTrafficOnly) {
  const networks::LocalNetworks none;
  // These scopes contradict the classification, which would give Internet or, for dns.google,
  // Discovery. The result thus shows which source was used.
  query::PlaceScopes recorded{{Place::domain("example.com"), Scope::Local},
                              {Place::address(ip("8.8.4.4")), Scope::Local},
                              {Place::domain("dns.google"), Scope::Local}};
  // The 0 marks a plain row and a 1 further down a DNS row. The name is reduced to example.com
  // before the lookup.
  auto got = query::row_scope_and_place(std::string_view("www.example.com"), std::nullopt, 0,
                                        recorded, none);
  EXPECT_EQ(got, std::pair(Scope::Local, Place::domain("example.com")));
  got = query::row_scope_and_place(ip("8.8.4.4"), ip("8.8.4.4"), 0, recorded, none);
  EXPECT_EQ(got, std::pair(Scope::Local, Place::address(ip("8.8.4.4"))));
  // DNS rows and public resolver names skip the table.
  got = query::row_scope_and_place(std::string_view("www.example.com"), std::nullopt, 1, recorded,
                                   none);
  EXPECT_EQ(got, std::pair(Scope::Discovery, Place::dns()));
  got = query::row_scope_and_place(std::string_view("dns.google"), std::nullopt, 0, recorded, none);
  EXPECT_EQ(got, std::pair(Scope::Discovery, Place::dns()));
  // A miss falls back to the classification.
  got = query::row_scope_and_place(std::string_view("other.org"), ip("1.1.1.1"), 0, recorded, none);
  EXPECT_EQ(got, std::pair(Scope::Internet, Place::domain("other.org")));
}

}  // namespace
}  // namespace sorvanel_core::report
