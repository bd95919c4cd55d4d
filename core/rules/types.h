// The firewall's vocabulary: which programs (AppMatch) talking to which
// destinations (DestMatch), on which ports and protocol, until when, get
// which Action; the normal forms every stored or compared value is brought
// into, and the check that refuses malformed rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/event.h"
#include "core/net/ip.h"

namespace sorvanel_core::rules::flow {
struct App;
struct Flow;
}  // namespace sorvanel_core::rules::flow

namespace sorvanel_core::rules::types {

using event::Timestamp;
using net::IpAddr;

enum class Action : std::uint8_t { Allow = 0, Deny = 1, Ask = 2 };

// "allow", "deny", "ask".
std::string_view to_word(Action a);
std::optional<Action> action_from_word(std::string_view word);

// The IP protocol of a flow or a rule. The number alone decides the variant:
// 6 is always TCP and 17 always UDP, any other number is that protocol.
struct Protocol {
  std::uint8_t number = 0;

  static constexpr Protocol tcp() { return Protocol{6}; }
  static constexpr Protocol udp() { return Protocol{17}; }
  bool is_tcp() const { return number == 6; }
  bool is_udp() const { return number == 17; }

  friend constexpr auto operator<=>(Protocol, Protocol) = default;
};

// Which rule: a built-in rule by its group name, or a stored rule by row id.
struct RuleId {
  enum class Kind : std::uint8_t { Builtin, Stored };
  Kind kind = Kind::Stored;
  std::string name;      // Builtin
  std::int64_t id = 0;   // Stored

  static RuleId builtin(std::string name) { return {Kind::Builtin, std::move(name), 0}; }
  static RuleId stored(std::int64_t id) { return {Kind::Stored, {}, id}; }
  bool is_builtin() const { return kind == Kind::Builtin; }

  // Builtin("name") or Stored(42).
  std::string debug() const;

  friend bool operator==(const RuleId&, const RuleId&) = default;
};

// Which programs a rule covers.
struct AppMatch {
  enum class Kind : std::uint8_t {
    Any, Team, Signing, Path, PathPrefix, System, Signed, Unsigned, Browser
  };
  Kind kind = Kind::Any;
  std::string team_id;     // Team, Signing (empty: the vendor's own programs)
  std::string signing_id;  // Signing
  std::string path;        // Path, PathPrefix (the folder)

  static AppMatch any() { return {}; }
  static AppMatch team(std::string team_id);
  static AppMatch signing(std::string team_id, std::string signing_id);
  static AppMatch exact_path(std::string path);
  static AppMatch path_prefix(std::string folder);
  static AppMatch of_class(Kind k);  // System, Signed, Unsigned or Browser

  // True for the classes System, Signed, Unsigned and Browser.
  bool is_class() const;
  // True when the match covers the program.
  bool matches(const flow::App& app) const;
  // For PathPrefix: true when the folder covers the path ("/" covers every
  // absolute path; another folder the path itself and everything below it).
  bool folder_covers(std::string_view p) const;

  // The most exact description of one program, or none.
  static std::optional<AppMatch> identity(const event::AppKey& key, bool apple);
  // The match for a rule about a whole program: its bundle folder where the
  // program lives in one (and is not better told by its signature), else its
  // identity.
  static std::optional<AppMatch> of(const event::AppKey& key, bool apple);

  friend bool operator==(const AppMatch&, const AppMatch&) = default;
};

// "any", "team", "signing", "path", "path_prefix", "system", "signed",
// "unsigned", "browser".
std::string_view to_word(AppMatch::Kind k);
std::optional<AppMatch::Kind> app_kind_from_word(std::string_view word);

// The scope numbering of rule destinations. (The reports number their
// scopes differently; see report::Scope.)
enum class DestScope : std::uint8_t { Local = 0, Internet = 1, Discovery = 2 };

// Why a rule cannot be used.
struct RuleError {
  enum class Code : std::uint8_t {
    EmptyValue = 0,
    PortsReversed = 1,
    NotARange = 2,
    ClassWithLimits = 3,
  };
  Code code;

  std::string_view message() const;
  friend bool operator==(RuleError, RuleError) = default;
};

// An address range; the address is always the network address.
struct Cidr {
  IpAddr addr;
  std::uint8_t prefix = 0;

  // "10.1.2.3/8" reads as 10.0.0.0/8; without "/" the prefix is the full
  // length. Fails with RuleError::NotARange.
  static std::expected<Cidr, RuleError> parse(std::string_view text);
  bool contains(const IpAddr& a) const;
  // The address, "/", the prefix length.
  std::string to_string() const;

  friend auto operator<=>(const Cidr&, const Cidr&) = default;
};

// Which destinations a rule covers.
struct DestMatch {
  enum class Kind : std::uint8_t { Any, Scope, Domain, Host, Ip, Cidr };
  Kind kind = Kind::Any;
  DestScope scope = DestScope::Local;  // Scope
  std::string name;                    // Domain, Host
  IpAddr addr;                         // Ip
  types::Cidr cidr;                    // Cidr

  static DestMatch any() { return {}; }
  static DestMatch in_scope(DestScope s);
  static DestMatch domain(std::string_view text);  // through normalize_domain
  static DestMatch host(std::string_view text);    // through normalize_host
  static DestMatch ip(const IpAddr& a);            // mapped IPv6 becomes IPv4
  static DestMatch range(const types::Cidr& c);

  friend bool operator==(const DestMatch&, const DestMatch&) = default;
};

// The stored words of destinations: "any", "local", "internet", "discovery",
// "domain", "host", "ip", "cidr".
std::string_view dest_word(const DestMatch& d);

struct PortRange {
  std::uint16_t from = 0;
  std::uint16_t to = 0;

  bool contains(std::uint16_t port) const { return from <= port && port <= to; }
  friend constexpr auto operator<=>(PortRange, PortRange) = default;
};

struct Rule {
  // In force while the decision time is before this.
  std::optional<Timestamp> expires_ms;
  std::optional<Protocol> protocol;
  AppMatch app;
  DestMatch dest;
  RuleId id;
  std::optional<PortRange> ports;
  Action action = Action::Allow;

  // The same rule with another program or destination side.
  Rule with_app(AppMatch m) const;
  Rule with_dest(DestMatch d) const;

  // The rule in normal form (hosts, domains, addresses, ranges and paths).
  Rule normalized() const;
  // The first reason the rule cannot be used, if any.
  std::optional<RuleError> check() const;
  // A program's blanket rule: a program, every destination, no ports, no protocol.
  bool is_base() const;
  // True when the rule is in force at `now` and covers the flow in every respect.
  bool matches(const flow::Flow& flow, Timestamp now) const;
  // True when the rule is in force at `now` (no expiry, or one after it).
  bool in_force(Timestamp now) const { return !expires_ms || *expires_ms > now; }

  friend bool operator==(const Rule&, const Rule&) = default;
};

// White space (Unicode) trimmed from both ends, trailing dots removed,
// ASCII letters lower-cased.
std::string normalize_host(std::string_view text);
// normalize_host, then one leading "*." (when longer than one character) or
// one leading "." removed.
std::string normalize_domain(std::string_view text);
// The Homebrew Cellar form: the version folder of a formula becomes "*".
std::string normalize_path(std::string_view path);

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace sorvanel_core::rules::types
