/*
 * Checks the value types that rules are made of, with no database involved: the normal forms of
 * hosts, domains and paths, address ranges, rule validity, the identity of programs and the words
 * for each kind. Several tests walk a table of inputs and expected results and print the input of
 * a failing row. The normal forms matter to the rest, because two spellings of one thing must end
 * up equal for rules to be compared by value.
 */
#include "core/rules/types.h"

#include <gtest/gtest.h>

namespace sorvanel_core::rules::types {
namespace {

TEST(NormalForms, HostsDomainsAndPaths) {
  struct Case {
    // The three functions share one signature, so a single table can name the function to call in
    // each row.
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {normalize_host, "  Example.COM.. ", "example.com"},
      {normalize_host, "\xc2\xa0\xe3\x80\x80Host\xe2\x80\x83", "host"},  // NBSP, ideographic, em space
      {normalize_host, "...", ""},
      {normalize_host, "\xc3\x89xample.com", "\xc3\x89xample.com"},  // only ASCII is lower-cased
      {normalize_domain, "*.Example.com.", "example.com"},
      {normalize_domain, ".example.com", "example.com"},
      {normalize_domain, "..example.com", ".example.com"},
      {normalize_domain, "*", "*"},
      {normalize_domain, "*.", "*"},
      {normalize_path, "/opt/homebrew/Cellar/jq", "/opt/homebrew/Cellar/jq"},
      {normalize_path, "/opt/homebrew/Cellar/jq/1.7", "/opt/homebrew/Cellar/jq/*"},
      {normalize_path, "/usr/local/Cellar/wget/1.24/bin/wget", "/usr/local/Cellar/wget/*/bin/wget"},
      {normalize_path, "/opt/homebrew/Cellar/node/22.1.0/bin/node",
       "/opt/homebrew/Cellar/node/*/bin/node"},
      {normalize_path, "/opt/homebrew/bin/node", "/opt/homebrew/bin/node"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(Cidr, ReadsMasksAndRefuses) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  // Bits beyond the prefix are cleared, and an address alone gets the full length, /32 or /128. An
  // IPv4-mapped range becomes IPv4 when its prefix covers the 96 mapping bits: /104 gives 104 - 96
  // = 8. At /95 it must stay IPv6, and clearing the last of those bits turns ffff into fffe. One
  // plus sign before the length is accepted, two are not.
  const Case cases[] = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {" 10.1.2.3 / 16 ", "10.1.0.0/16"},
      {"10.1.2.3", "10.1.2.3/32"},
      {"10.1.2.3/+24", "10.1.2.0/24"},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8"},
      {"::ffff:10.0.0.0/95", "::fffe:0:0/95"},
      {"::ffff:0:0/96", "0.0.0.0/0"},
      {"2001:db8::1/32", "2001:db8::/32"},
      {"fe80::1", "fe80::1/128"},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/+", nullptr},
      {"10.0.0.0/-", nullptr},
      {"10.0.0.0/-8", nullptr},
      {"10.0.0.0/8a", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/++8", nullptr},
      {"::/129", nullptr},
      {"10.0.0.0/99999999999999999999", nullptr},
      {"example.com/8", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = Cidr::parse(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->to_string(), c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "not an address range");
    }
  }
  const Cidr net = *Cidr::parse("192.168.0.0/16");
  EXPECT_TRUE(net.contains(*IpAddr::parse("192.168.200.1")));
  EXPECT_FALSE(net.contains(*IpAddr::parse("192.169.0.1")));
  // contains does not unwrap a mapped address, even though its IPv4 part lies inside the range.
  // The address has to be brought into normal form before the test.
  EXPECT_FALSE(net.contains(*IpAddr::parse("::ffff:192.168.0.1")));
}

// Leaves id, action, ports, protocol and expiry at their defaults, so a test sets just the parts
// it examines.
Rule rule(AppMatch app, DestMatch dest = DestMatch::any()) {
  Rule r;
  r.app = std::move(app);
  r.dest = std::move(dest);
  return r;
}

TEST(Rule, NormalizedBringsEveryValueIntoShape) {
  // The destination is filled in field by field, not through DestMatch::host, so the raw spelling
  // is sure to reach normalized.
  EXPECT_EQ(rule(AppMatch::any(), DestMatch{DestMatch::Kind::Host, {}, " A.Example. ", {}, {}})
                .normalized().dest.name, "a.example");
  EXPECT_EQ(rule(AppMatch::any(), DestMatch{DestMatch::Kind::Domain, {}, "*.Example.com", {}, {}})
                .normalized().dest.name, "example.com");
  const Rule single = rule(AppMatch::any(), DestMatch::range(*Cidr::parse("10.1.2.3")));
  EXPECT_EQ(single.normalized().dest, DestMatch::ip(*IpAddr::parse("10.1.2.3")));
  const Rule wide = rule(AppMatch::any(), DestMatch::range(*Cidr::parse("10.1.2.3/8")));
  EXPECT_EQ(wide.normalized().dest, wide.dest);
  DestMatch mapped;
  mapped.kind = DestMatch::Kind::Ip;
  mapped.addr = *IpAddr::parse("::ffff:1.2.3.4");
  EXPECT_EQ(rule(AppMatch::any(), mapped).normalized().dest.addr, *IpAddr::parse("1.2.3.4"));
  // Trailing slashes are dropped, but the root must keep one, or the path would become empty and
  // count as a missing value.
  EXPECT_EQ(rule(AppMatch::path_prefix("///")).normalized().app.path, "/");
  EXPECT_EQ(rule(AppMatch::path_prefix("/Applications/A.app//")).normalized().app.path,
            "/Applications/A.app");
  // The slash has to go before the version is replaced. The result then equals that of the same
  // path written without a slash.
  EXPECT_EQ(rule(AppMatch::path_prefix("/opt/homebrew/Cellar/jq/1.7/")).normalized().app.path,
            "/opt/homebrew/Cellar/jq/*");
  EXPECT_EQ(rule(AppMatch::exact_path("/usr/local/Cellar/wget/1.24/bin/wget")).normalized().app.path,
            "/usr/local/Cellar/wget/*/bin/wget");
}

TEST(Rule, CheckReportsTheFirstFault) {
  using C = RuleError::Code;
  struct Case {
    Rule r;
    // nullopt means the rule is valid.
    std::optional<C> want;
  };
  // Takes the rule by value and returns the changed copy, so it can be wrapped around rule()
  // inside the table.
  auto ports = [](Rule r, std::uint16_t from, std::uint16_t to) {
    r.ports = PortRange{from, to};
    return r;
  };
  auto proto = [](Rule r) {
    r.protocol = Protocol::tcp();
    return r;
  };
  // A signature needs its identifier but may lack a team. Kinds such as System or Browser, and
  // also a path prefix, cover many programs and may not be narrowed by destination, port or
  // protocol; a team may. Equal ends make a valid range of one port.
  const Case cases[] = {
      {rule(AppMatch::team("")), C::EmptyValue},
      {rule(AppMatch::exact_path("")), C::EmptyValue},
      {rule(AppMatch::path_prefix("")), C::EmptyValue},
      {rule(AppMatch::signing("ABC", "")), C::EmptyValue},
      {rule(AppMatch::signing("", "com.apple.curl")), std::nullopt},
      {rule(AppMatch::any(), DestMatch::host("...")), C::EmptyValue},
      {rule(AppMatch::any(), DestMatch::domain("")), C::EmptyValue},
      {ports(rule(AppMatch::team("T")), 443, 80), C::PortsReversed},
      {ports(rule(AppMatch::team("T")), 80, 80), std::nullopt},
      {ports(rule(AppMatch::of_class(AppMatch::Kind::System)), 80, 90), C::ClassWithLimits},
      {ports(rule(AppMatch::team("T")), 80, 90), std::nullopt},
      {proto(rule(AppMatch::of_class(AppMatch::Kind::Browser))), C::ClassWithLimits},
      {rule(AppMatch::path_prefix("/A.app"), DestMatch::host("x.com")), C::ClassWithLimits},
      {rule(AppMatch::of_class(AppMatch::Kind::Unsigned)), std::nullopt},
      // The empty value is reported before the reversed ports.
      {ports(rule(AppMatch::team("")), 9, 1), C::EmptyValue},
  };
  for (const Case& c : cases) {
    const auto got = c.r.check();
    EXPECT_EQ(got ? std::optional(got->code) : std::nullopt, c.want) << to_word(c.r.app.kind);
  }
  EXPECT_EQ((RuleError{C::EmptyValue}.message()), "an app or destination value is empty");
  EXPECT_EQ((RuleError{C::PortsReversed}.message()), "the first port is above the last");
  EXPECT_EQ((RuleError{C::ClassWithLimits}.message()),
            "a class of apps covers every destination, with no port or protocol");
}

TEST(Rule, IsBaseAndIds) {
  // A base rule names some program or class and nothing narrower. Matching any program, a
  // destination or a port range each rules it out.
  EXPECT_TRUE(rule(AppMatch::team("T")).is_base());
  EXPECT_FALSE(rule(AppMatch::any()).is_base());
  EXPECT_FALSE(rule(AppMatch::team("T"), DestMatch::host("a.com")).is_base());
  Rule with_port = rule(AppMatch::team("T"));
  with_port.ports = PortRange{1, 2};
  EXPECT_FALSE(with_port.is_base());
  EXPECT_EQ(RuleId::builtin("dns").debug(), "Builtin(\"dns\")");
  EXPECT_EQ(RuleId::stored(42).debug(), "Stored(42)");
  // The two kinds of id live in separate spaces, so a built-in name made of digits must not equal
  // a stored number.
  EXPECT_NE(RuleId::stored(1), RuleId::builtin("1"));
}

// The arguments follow the field order of AppKey: team, signing identifier, path. All three have
// the same type, so a swapped pair would still compile.
event::AppKey key(std::optional<std::string> team, std::optional<std::string> signing,
                  std::optional<std::string> path) {
  return {std::move(team), std::move(signing), std::move(path)};
}

// identity gives the narrowest dependable match for one program, while of may widen it to the
// whole bundle folder. They differ for Mail.app: the signature from identity,
// "/Applications/Mail.app" from of. Empty strings count as missing, and a key with nothing usable
// gives no match at all.
TEST(AppMatch, IdentityAndWholeProgram) {
  struct Case {
    event::AppKey key;
    // Marks a program signed by the platform vendor. It lets a signing identifier count without a
    // team, and the match then has an empty team.
    bool apple;
    std::optional<AppMatch> identity;
    std::optional<AppMatch> of;
  };
  const std::string mail = "/Applications/Mail.app/Contents/MacOS/Mail";
  const std::string tool_app = "/Users/a/Tools/Tool.app/Contents/MacOS/Tool";
  const Case cases[] = {
      // A signed program in an applications folder: the bundle folder.
      {key("T1", "com.x.mail", mail), false, AppMatch::signing("T1", "com.x.mail"),
       AppMatch::path_prefix("/Applications/Mail.app")},
      // Signed, in a bundle outside an applications folder: keeps its signature.
      {key("T1", "com.x.tool", tool_app), false, AppMatch::signing("T1", "com.x.tool"),
       AppMatch::signing("T1", "com.x.tool")},
      // The vendor's program without a team.
      {key(std::nullopt, "com.apple.curl", "/usr/bin/curl"), true,
       AppMatch::signing("", "com.apple.curl"), AppMatch::signing("", "com.apple.curl")},
      // A signing identifier without team or vendor flag does not count.
      {key(std::nullopt, "adhoc", tool_app), false, AppMatch::exact_path(tool_app),
       AppMatch::path_prefix("/Users/a/Tools/Tool.app")},
      {key(std::nullopt, std::nullopt, "/opt/homebrew/Cellar/jq/1.7/bin/jq"), false,
       AppMatch::exact_path("/opt/homebrew/Cellar/jq/*/bin/jq"),
       AppMatch::exact_path("/opt/homebrew/Cellar/jq/*/bin/jq")},
      {key("T2", std::nullopt, std::nullopt), false, AppMatch::team("T2"), AppMatch::team("T2")},
      {key("T2", "", ""), false, AppMatch::team("T2"), AppMatch::team("T2")},
      {key(std::nullopt, std::nullopt, std::nullopt), false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppMatch::identity(c.key, c.apple), c.identity) << c.key.path.value_or("-");
    EXPECT_EQ(AppMatch::of(c.key, c.apple), c.of) << c.key.path.value_or("-");
  }
}

TEST(Words, RoundTrip) {
  // These words are what the rules table stores. Changing one would make existing rows unreadable,
  // and load would skip them.
  for (Action a : {Action::Allow, Action::Deny, Action::Ask}) {
    EXPECT_EQ(action_from_word(to_word(a)), a);
  }
  EXPECT_FALSE(action_from_word("Allow"));
  using K = AppMatch::Kind;
  for (K k : {K::Any, K::Team, K::Signing, K::Path, K::PathPrefix, K::System, K::Signed,
              K::Unsigned, K::Browser}) {
    EXPECT_EQ(app_kind_from_word(to_word(k)), k);
  }
  // The round trip would pass with any consistent spelling, so a few words are pinned to their
  // exact text.
  EXPECT_EQ(to_word(K::PathPrefix), "path_prefix");
  // The word comes from the whole match and not just its kind, because a scope destination is
  // named after its scope.
  EXPECT_EQ(dest_word(DestMatch::in_scope(DestScope::Discovery)), "discovery");
  EXPECT_EQ(dest_word(DestMatch::range(*Cidr::parse("10.0.0.0/8"))), "cidr");
}

}  // namespace
}  // namespace sorvanel_core::rules::types
