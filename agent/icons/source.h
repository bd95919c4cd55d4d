// Where the picture of a web key comes from: a web site by its registrable
// domain, or an owner account on GitHub whose avatar stands for the projects
// it publishes. Sources are made from addresses in package metadata and
// stored as text keys; from_key reads a key back into the same source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanel_agent::icons::source {

inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr std::string_view kGitHubApiHost = "api.github.com";

struct Site {
  std::string domain;
  friend bool operator==(const Site&, const Site&) = default;
};
struct GitHubOwner {
  std::string name;  // letters in the case they were found in
  friend bool operator==(const GitHubOwner&, const GitHubOwner&) = default;
};

struct Source {
  std::variant<Site, GitHubOwner> kind;

  // The source of an address as written in package metadata (repository
  // short forms included); none for addresses that name no project's own
  // site: package registries, code hosts, IP addresses, other schemes.
  static std::optional<Source> from_url(std::string_view address);
  // The source a stored key names.
  static std::optional<Source> from_key(std::string_view key);
  // The stored key: the domain, or "github.com/" and the owner.
  std::string key() const;

  friend bool operator==(const Source&, const Source&) = default;
};

// 1 to 39 ASCII letters, digits or "-", not one of GitHub's own page names.
bool valid_github_owner(std::string_view name);

}  // namespace sorvanel_agent::icons::source
