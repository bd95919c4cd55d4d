/*
 * Turns rule fields into words and back, and brings programs, destinations and whole rules into
 * one normal form, so that two spellings of the same thing compare equal. Text passes through the
 * normal-form functions at the end; the DestMatch factories for names and addresses apply them at
 * once, while Rule::normalized() applies them to a finished rule. Rule::check() judges the fields
 * as they stand, so a rule built by hand is normalized first and checked afterwards. No state is
 * kept between calls.
 */
#include "core/rules/types.h"

#include <charconv>

#include "core/icons/paths.h"

namespace sorvanel_core::rules::types {

std::string_view to_word(Action a) {
  switch (a) {
    case Action::Allow: return "allow";
    case Action::Deny: return "deny";
    case Action::Ask: return "ask";
  }
  // Reached only when the value is outside the enum, for example after a cast from a number; such
  // a value reads as "allow".
  return "allow";
}

std::optional<Action> action_from_word(std::string_view word) {
  if (word == "allow") return Action::Allow;
  if (word == "deny") return Action::Deny;
  if (word == "ask") return Action::Ask;
  return std::nullopt;
}

std::string RuleId::debug() const {
  if (is_builtin()) return "Builtin(\"" + name + "\")";
  return "Stored(" + std::to_string(id) + ")";
}

// --- AppMatch ---------------------------------------------------------------

AppMatch AppMatch::team(std::string team_id) {
  AppMatch m;
  m.kind = Kind::Team;
  m.team_id = std::move(team_id);
  return m;
}

AppMatch AppMatch::signing(std::string team_id, std::string signing_id) {
  AppMatch m;
  m.kind = Kind::Signing;
  m.team_id = std::move(team_id);
  m.signing_id = std::move(signing_id);
  return m;
}

AppMatch AppMatch::exact_path(std::string path) {
  AppMatch m;
  m.kind = Kind::Path;
  m.path = std::move(path);
  return m;
}

AppMatch AppMatch::path_prefix(std::string folder) {
  AppMatch m;
  m.kind = Kind::PathPrefix;
  m.path = std::move(folder);
  return m;
}

AppMatch AppMatch::of_class(Kind k) {
  AppMatch m;
  m.kind = k;
  return m;
}

bool AppMatch::is_class() const {
  return kind == Kind::System || kind == Kind::Signed || kind == Kind::Unsigned ||
         kind == Kind::Browser;
}

namespace {

// A string that is present but empty counts as absent, so identity() does not build a match on an
// empty value.
bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

// Tries the signature, then the path, then the team alone. A signing id counts only together with
// a team or when apple is set; otherwise the path decides. None is returned when nothing usable is
// left.
std::optional<AppMatch> AppMatch::identity(const event::AppKey& key, bool apple) {
  if (has_text(key.signing_id) && (has_text(key.team_id) || apple)) {
    // With apple set the team may be missing; it is then stored as "", which check() accepts for
    // Signing although it refuses an empty signing id.
    return signing(key.team_id.value_or(""), *key.signing_id);
  }
  std::string path = normalize_path(key.path.value_or(""));
  if (!path.empty()) return exact_path(std::move(path));
  if (has_text(key.team_id)) return team(*key.team_id);
  return std::nullopt;
}

std::optional<AppMatch> AppMatch::of(const event::AppKey& key, bool apple) {
  // Kept as a named local because the bundle found below may be a view into it; each use copies
  // the bundle into a string of its own.
  const std::string path = normalize_path(key.path.value_or(""));
  const std::optional<std::string_view> bundle = icons::bundle_path(path);
  const std::optional<AppMatch> id = identity(key, apple);
  if (!id) {
    if (bundle) return path_prefix(std::string(*bundle));
    return std::nullopt;
  }
  if (bundle) {
    if (id->kind == Kind::Team || id->kind == Kind::Path) return path_prefix(std::string(*bundle));
    // A signed program gives way to its bundle folder only if "/Applications/" occurs somewhere in
    // its path, so "/Users/x/Applications/" counts too. Elsewhere it keeps its signing identity,
    // which does not depend on where the program lies.
    if (id->kind == Kind::Signing && path.find("/Applications/") != std::string::npos) {
      return path_prefix(std::string(*bundle));
    }
  }
  return id;
}

std::string_view to_word(AppMatch::Kind k) {
  using K = AppMatch::Kind;
  switch (k) {
    case K::Any: return "any";
    case K::Team: return "team";
    case K::Signing: return "signing";
    case K::Path: return "path";
    case K::PathPrefix: return "path_prefix";
    case K::System: return "system";
    case K::Signed: return "signed";
    case K::Unsigned: return "unsigned";
    case K::Browser: return "browser";
  }
  return "any";
}

// Searches by calling to_word() on each listed kind, so the two directions cannot disagree. A new
// kind has to be added to this list as well, or its word reads as none.
std::optional<AppMatch::Kind> app_kind_from_word(std::string_view word) {
  using K = AppMatch::Kind;
  for (K k : {K::Any, K::Team, K::Signing, K::Path, K::PathPrefix, K::System, K::Signed,
              K::Unsigned, K::Browser}) {
    if (to_word(k) == word) return k;
  }
  return std::nullopt;
}

// --- RuleError --------------------------------------------------------------

std::string_view RuleError::message() const {
  switch (code) {
    case Code::EmptyValue: return "an app or destination value is empty";
    case Code::PortsReversed: return "the first port is above the last";
    case Code::NotARange: return "not an address range";
    case Code::ClassWithLimits: return "a class of apps covers every destination, with no port or protocol";
  }
  return "";
}

// --- Cidr -------------------------------------------------------------------

std::expected<Cidr, RuleError> Cidr::parse(std::string_view text) {
  const RuleError fail{RuleError::Code::NotARange};
  const std::size_t slash = text.find('/');
  // Without a slash, find() gives npos and substr() takes the whole text, so a plain address goes
  // the same way as a range.
  const auto addr = IpAddr::parse(trim_unicode_space(text.substr(0, slash)));
  if (!addr) return std::unexpected(fail);
  unsigned prefix = addr->bit_length();
  if (slash != std::string_view::npos) {
    std::string_view digits = trim_unicode_space(text.substr(slash + 1));
    // One plus sign is dropped here because from_chars does not accept it: "/+8" reads as 8, while
    // "/++8" fails at the digit check.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(fail);
    for (char c : digits) {
      if (c < '0' || c > '9') return std::unexpected(fail);
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // A number too large for unsigned sets ec, so it is refused rather than wrapped into a valid
    // prefix.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::unexpected(fail);
    if (prefix > addr->bit_length()) return std::unexpected(fail);
  }
  IpAddr a = *addr;
  if (const auto v4 = a.mapped_v4(); v4 && prefix >= 96) {
    a = *v4;
    prefix -= 96;
  }
  const auto p = static_cast<std::uint8_t>(prefix);
  // Masking here keeps the rule that addr is the network address, which contains() relies on.
  return Cidr{a.masked(p), p};
}

bool Cidr::contains(const IpAddr& a) const {
  return a.family() == addr.family() && a.masked(prefix) == addr;
}

std::string Cidr::to_string() const { return addr.to_string() + "/" + std::to_string(prefix); }

// --- DestMatch --------------------------------------------------------------

DestMatch DestMatch::in_scope(DestScope s) {
  DestMatch d;
  d.kind = Kind::Scope;
  d.scope = s;
  return d;
}

DestMatch DestMatch::domain(std::string_view text) {
  DestMatch d;
  d.kind = Kind::Domain;
  d.name = normalize_domain(text);
  return d;
}

DestMatch DestMatch::host(std::string_view text) {
  DestMatch d;
  d.kind = Kind::Host;
  d.name = normalize_host(text);
  return d;
}

DestMatch DestMatch::ip(const IpAddr& a) {
  DestMatch d;
  d.kind = Kind::Ip;
  d.addr = a.canonical();
  return d;
}

// Takes the range as given; a range of a single address becomes an Ip match only in
// Rule::normalized().
DestMatch DestMatch::range(const types::Cidr& c) {
  DestMatch d;
  d.kind = Kind::Cidr;
  d.cidr = c;
  return d;
}

// A scope has no word of its own kind; it is told by which scope it is, so "local" stands for both
// kind and scope.
std::string_view dest_word(const DestMatch& d) {
  switch (d.kind) {
    case DestMatch::Kind::Any: return "any";
    case DestMatch::Kind::Scope:
      switch (d.scope) {
        case DestScope::Local: return "local";
        case DestScope::Internet: return "internet";
        case DestScope::Discovery: return "discovery";
      }
      return "local";
    case DestMatch::Kind::Domain: return "domain";
    case DestMatch::Kind::Host: return "host";
    case DestMatch::Kind::Ip: return "ip";
    case DestMatch::Kind::Cidr: return "cidr";
  }
  return "any";
}

// --- Rule -------------------------------------------------------------------

Rule Rule::with_app(AppMatch m) const {
  Rule r = *this;
  r.app = std::move(m);
  return r;
}

Rule Rule::with_dest(DestMatch d) const {
  Rule r = *this;
  r.dest = std::move(d);
  return r;
}

Rule Rule::normalized() const {
  Rule r = *this;
  switch (r.dest.kind) {
    case DestMatch::Kind::Domain: r.dest.name = normalize_domain(r.dest.name); break;
    case DestMatch::Kind::Host: r.dest.name = normalize_host(r.dest.name); break;
    case DestMatch::Kind::Ip: r.dest.addr = r.dest.addr.canonical(); break;
    case DestMatch::Kind::Cidr:
      if (r.dest.cidr.prefix == r.dest.cidr.addr.bit_length()) r.dest = DestMatch::ip(r.dest.cidr.addr);
      break;
    case DestMatch::Kind::Any:
    case DestMatch::Kind::Scope: break;
  }
  switch (r.app.kind) {
    case AppMatch::Kind::Path: r.app.path = normalize_path(r.app.path); break;
    case AppMatch::Kind::PathPrefix: {
      std::string_view folder = r.app.path;
      const bool had_text = !folder.empty();
      while (folder.ends_with('/')) folder.remove_suffix(1);
      // Copied before the assignment below, since folder is a view into the very string that is
      // replaced.
      std::string trimmed(folder);
      // The root folder loses its only slash in the trimming and gets it back here. A path that
      // was empty from the start stays empty, so that check() can refuse it instead of seeing a
      // rule for "/".
      if (trimmed.empty() && had_text) trimmed = "/";
      r.app.path = normalize_path(trimmed);
      break;
    }
    default: break;
  }
  return r;
}

// Returns the first failure in a fixed order: empty values, reversed ports, then limits on a
// class. Equal ports pass, as a range of one port.
std::optional<RuleError> Rule::check() const {
  using K = AppMatch::Kind;
  const bool app_empty = ((app.kind == K::Team && app.team_id.empty()) ||
                          ((app.kind == K::Path || app.kind == K::PathPrefix) && app.path.empty()) ||
                          (app.kind == K::Signing && app.signing_id.empty()));
  if (app_empty) return RuleError{RuleError::Code::EmptyValue};
  if ((dest.kind == DestMatch::Kind::Domain || dest.kind == DestMatch::Kind::Host) &&
      dest.name.empty()) {
    return RuleError{RuleError::Code::EmptyValue};
  }
  if (ports && ports->from > ports->to) return RuleError{RuleError::Code::PortsReversed};
  // A folder is held to the same limit as the classes: it may only carry a blanket rule. Hence
  // every folder or class rule that passes here also satisfies is_base().
  if ((app.kind == K::PathPrefix || app.is_class()) &&
      (protocol || ports || dest.kind != DestMatch::Kind::Any)) {
    return RuleError{RuleError::Code::ClassWithLimits};
  }
  return std::nullopt;
}

bool Rule::is_base() const {
  return app.kind != AppMatch::Kind::Any && dest.kind == DestMatch::Kind::Any && !ports &&
         !protocol;
}

// --- normal forms -----------------------------------------------------------

namespace {

// Decodes the UTF-8 sequence at `s[i]`; returns its code point and length,
// or a length of 0 when the bytes are not a well-formed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xe0) == 0xc0) { len = 2; cp = b0 & 0x1f; }
  else if ((b0 & 0xf0) == 0xe0) { len = 3; cp = b0 & 0x0f; }
  else if ((b0 & 0xf8) == 0xf0) { len = 4; cp = b0 & 0x07; }
  else return {0, 0};
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, len};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// The length of the white-space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const std::size_t at = s.size() - len;
    const auto [cp, n] = decode_at(s, at);
    if (n == len) return is_unicode_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's text, which has to outlive it. A byte that does not
// decode ends the trimming at the front.
std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, n] = decode_at(text, 0);
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(n);
  }
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string normalize_host(std::string_view text) {
  // Spaces go before dots, since a space after the last dot would hide it: "Example.COM. " becomes
  // "example.com".
  std::string_view t = trim_unicode_space(text);
  while (t.ends_with('.')) t.remove_suffix(1);
  std::string out(t);
  for (char& c : out) {
    // Compares ranges instead of calling tolower(), so the result does not depend on the locale
    // and the bytes of non-ASCII letters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalize_domain(std::string_view text) {
  std::string out = normalize_host(text);
  // Both "*.example.com" and ".example.com" become "example.com". A bare "*." has already lost its
  // dot in normalize_host() and stays "*".
  if (out.size() > 1 && out.starts_with("*.")) {
    out.erase(0, 2);
  } else if (out.starts_with('.')) {
    out.erase(0, 1);
  }
  return out;
}

std::string normalize_path(std::string_view path) {
  for (std::string_view prefix : {std::string_view("/opt/homebrew/Cellar/"),
                                  std::string_view("/usr/local/Cellar/")}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    const std::size_t name_end = rest.find('/');
    // Only the formula's name follows the prefix, so there is no version to replace.
    if (name_end == std::string_view::npos) return std::string(path);
    const std::size_t version_end = rest.find('/', name_end + 1);
    std::string out(prefix);
    out += rest.substr(0, name_end);
    out += "/*";
    if (version_end != std::string_view::npos) out += rest.substr(version_end);
    return out;
  }
  return std::string(path);
}

}  // namespace sorvanel_core::rules::types
