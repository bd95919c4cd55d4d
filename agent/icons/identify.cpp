/*
 * Works out which web domain or GitHub owner a command-line tool belongs to. identify_tool() tries
 * the sources in a fixed order, package, then the tool's own signing identifier, then its team,
 * and stops at the first that gives a key. The signing lookup is passed in and serves both the
 * tool and the bundles of its team. Identifiers become domains through identifier_domain(), which
 * accepts only names that source::Source::from_url leaves unchanged.
 */
#include "agent/icons/identify.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "agent/icons/package.h"
#include "agent/icons/source.h"
#include "core/icons/paths.h"
#include "platform/bundle/bundle.h"
#include "platform/codesign/signing.h"

namespace sorvanel_agent::icons {
namespace {

namespace fs = std::filesystem;

// Bounds how many bundle signatures one team lookup reads.
constexpr std::size_t kTeamBundles = 10;

// Keeps empty parts: "a..b" gives three parts, and an empty text gives one empty part. The views
// point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The file whose signature stands for a bundle: its main executable.
std::string signed_file(const std::string& path) {
  // The error code keeps is_directory from throwing; a path that cannot be examined is returned as
  // it is.
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return path;
  const fs::path bundle(path);
  std::string name = sorvanel_platform::bundle::info_text(bundle, "CFBundleExecutable");
  // Without a named executable, "Foo.app" is taken to hold "Foo".
  if (name.empty()) name = bundle.stem().string();
  return (bundle / "Contents" / "MacOS" / name).string();
}

// Takes a vote: each stored identifier and each bundle identifier that names a domain counts once
// for it.
std::optional<std::string> team_domain(sorvanel_core::icons::IconStore& store, const std::string& team,
                                       const SigningLookup& signing) {
  auto apps = store.apps_of_team(team);
  std::vector<std::string> identifiers;
  // The set drops bundles that several programs share and fixes their order, so the same ones are
  // read each time.
  std::set<std::string> bundles;
  if (apps) {
    for (const auto& [identifier, path] : *apps) {
      identifiers.push_back(identifier);
      if (const auto bundle = sorvanel_core::icons::bundle_path(path)) bundles.emplace(*bundle);
    }
  }
  std::size_t read = 0;
  for (const auto& bundle : bundles) {
    // The eleventh bundle ends the loop. A bundle without a signature still uses up one of the ten
    // reads.
    if (read++ == kTeamBundles) break;
    if (const auto info = signing(bundle)) identifiers.push_back(info->identifier);
  }
  std::map<std::string, std::size_t> counts;
  for (const auto& identifier : identifiers) {
    if (const auto domain = identifier_domain(identifier)) ++counts[*domain];
  }
  // The most frequent; the map's order makes the first by bytes win a tie.
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // No identifier named a domain.
  if (best == counts.end()) return std::nullopt;
  return best->first;
}

}  // namespace

// A signature without an identifier counts as none, while a missing team is passed on as empty.
std::optional<SigningInfo> signing_info(const std::string& path) {
  const sorvanel_platform::codesign::CodeSigning signing(sorvanel_platform::codesign::Settings::from_environment());
  const auto code = signing.static_code_for_path(signed_file(path));
  if (!code || !code->info.identifier) return std::nullopt;
  return SigningInfo{*code->info.identifier, code->info.team_identifier};
}

// The first two labels are tried before three. "com.example.tool" gives "example.com" at once;
// "uk.co.example.tool" first tries "co.uk", which is no site of its own, and then gives
// "example.co.uk". Fewer than three labels give none.
std::optional<std::string> identifier_domain(std::string_view identifier) {
  const auto parts = split(identifier, '.');
  if (parts.size() < 3) return std::nullopt;
  const std::string two = std::string(parts[1]) + "." + std::string(parts[0]);
  const std::string three = std::string(parts[2]) + "." + two;
  for (const auto& candidate : {two, three}) {
    const auto found = source::Source::from_url("https://" + candidate);
    if (!found) continue;
    const auto* site = std::get_if<source::Site>(&found->kind);
    // Rejects a GitHub owner, and a site whose domain differs from the candidate.
    if (site && site->domain == candidate) return candidate;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> identify_tool(sorvanel_core::icons::IconStore& store,
                                                                 std::string_view path,
                                                                 const SigningLookup& signing) {
  const std::string stored(path);
  if (const auto package = package::detect(stored)) {
    for (const auto& address : package->urls) {
      // The first address that forms a source wins. If none does, the search goes on to the
      // signature.
      if (const auto found = source::Source::from_url(address)) return std::pair{package->source, found->key()};
    }
  }
  const auto info = signing(stored);
  if (!info) return std::nullopt;
  if (const auto domain = identifier_domain(info->identifier)) {
    return std::pair{"signature " + info->identifier, *domain};
  }
  // Reached when the tool's own identifier names no domain; without a team there is nothing left
  // to ask.
  if (!info->team) return std::nullopt;
  if (const auto domain = team_domain(store, *info->team, signing)) return std::pair{"team " + *info->team, *domain};
  return std::nullopt;
}

}  // namespace sorvanel_agent::icons
