/*
 * Maps addresses from package metadata, and stored keys, to the site or GitHub account whose
 * picture stands for a project. An address is trimmed, rewritten from its repository short form
 * and parsed; GitHub hosts then yield the first path part as owner, and other hosts yield their
 * registrable domain unless they belong to a listed service. Reading a key skips the rewriting and
 * accepts only the exact form that key() writes, apart from the letter case of an owner. Both
 * directions build the GitHub prefix in one helper and check owners by the same rule.
 */
#include "agent/icons/source.h"

#include <array>

#include "agent/icons/text.h"
#include "agent/icons/url.h"
#include "core/icons/store.h"

namespace sorvanel_agent::icons::source {
namespace {

// Services whose pages show the service's own picture rather than the
// project's.
constexpr std::array<std::string_view, 15> kServices = {
    "npmjs.com",     "pypi.org",       "crates.io",      "rubygems.org",
    "pkg.go.dev",    "docs.rs",        "packagist.org",  "readthedocs.io",
    "gitlab.com",    "bitbucket.org",  "codeberg.org",   "sr.ht",
    "sourceforge.net", "raw.githubusercontent.com", "gist.github.com",
};

// First path parts that have the form of an owner name but lead to GitHub's own pages.
constexpr std::array<std::string_view, 8> kGitHubPages = {"orgs",     "login",    "about",       "topics",
                                                          "sponsors", "features", "settings", "marketplace"};

bool is_service(std::string_view host) {
  for (const auto service : kServices) {
    if (host == service) return true;
    // A subdomain counts only at a dot: "tool.readthedocs.io" matches "readthedocs.io", but
    // "mypypi.org" does not match "pypi.org". The size test keeps the index of that dot in range.
    if (host.size() > service.size() && host.ends_with(service) &&
        host[host.size() - service.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string github_key_prefix() { return std::string(kGitHubHost) + "/"; }

// The short forms of repository addresses, rewritten as web addresses.
std::string expand_short_form(std::string_view s) {
  if (s.starts_with("github:")) return "https://" + std::string(kGitHubHost) + "/" + std::string(s.substr(7));
  if (s.starts_with("ssh://git@")) return "https://" + std::string(s.substr(10));
  if (s.starts_with("ssh://")) return "https://" + std::string(s.substr(6));
  if (s.starts_with("git://")) return "https://" + std::string(s.substr(6));
  if (s.starts_with("git@")) {
    const std::string_view rest = s.substr(4);
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      return "https://" + std::string(rest.substr(0, colon)) + "/" + std::string(rest.substr(colon + 1));
    }
  }
  return std::string(s);
}

}  // namespace

bool valid_github_owner(std::string_view name) {
  if (name.empty() || name.size() > 39) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  for (const auto page : kGitHubPages) {
    // Compared without regard to case, so "Topics" is refused like "topics".
    if (text::equal_ascii_nocase(name, page)) return false;
  }
  return true;
}

std::optional<Source> Source::from_url(std::string_view address) {
  std::string_view s = text::trim(address);
  if (s.starts_with("git+")) s.remove_prefix(4);
  const auto parsed = url::parse(expand_short_form(s));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  if (parsed->host.empty() || url::is_ip_address(parsed->host)) return std::nullopt;
  const std::string host = text::lower_ascii(parsed->host);
  // Decided before the domain step, which would reduce the address to the host's domain and lose
  // the owner. A subdomain such as "gist.github.com" does not match here and is refused as a
  // service below.
  if (host == kGitHubHost || host == "www." + std::string(kGitHubHost)) {
    std::string_view path = parsed->path;
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string_view owner = path.substr(0, path.find('/'));
    // An address without a path has an empty owner and ends here.
    if (!valid_github_owner(owner)) return std::nullopt;
    return Source{GitHubOwner{std::string(owner)}};
  }
  const auto domain = sorvanel_core::icons::registrable_domain(host);
  // The service test takes the full host, because some entries are themselves subdomains.
  if (!domain || is_service(host)) return std::nullopt;
  return Source{Site{std::string(*domain)}};
}

std::optional<Source> Source::from_key(std::string_view key) {
  const std::string prefix = github_key_prefix();
  if (key.starts_with(prefix)) {
    const std::string_view owner = key.substr(prefix.size());
    if (!valid_github_owner(owner)) return std::nullopt;
    return Source{GitHubOwner{std::string(owner)}};
  }
  const auto domain = sorvanel_core::icons::registrable_domain(key);
  if (!domain || *domain != key) return std::nullopt;
  return Source{Site{std::string(key)}};
}

std::string Source::key() const {
  if (const auto* site = std::get_if<Site>(&kind)) return site->domain;
  // With two alternatives, a kind that is not a Site holds the GitHub owner.
  return github_key_prefix() + std::get<GitHubOwner>(kind).name;
}

}  // namespace sorvanel_agent::icons::source
