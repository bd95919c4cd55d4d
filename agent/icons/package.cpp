/*
 * Finds which package manager installed an executable and collects web addresses for the package,
 * home pages ahead of repositories. Detection resolves the path and hands it to one reader after
 * another until one returns a package. A reader first judges by the shape of the path, then most
 * read the manager's own metadata from disk through a size-limited, UTF-8-checked text reader.
 * Missing files, malformed data and paths of another shape all end in none, so the next reader
 * gets its turn. No state is kept between calls; the environment and the disk are read afresh.
 */
#include "agent/icons/package.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <toml++/toml.h>

#include "agent/icons/json.h"
#include "agent/icons/source.h"
#include "agent/icons/text.h"

namespace sorvanel_agent::icons::package {
namespace {

// An unset variable gives none, while one set to nothing gives an empty path, so callers fall back
// to their default only when it is unset.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return fs::path(value);
}

// The components that carry meaning: no "." and no empty trailing one.
std::vector<std::string> components(const fs::path& path) {
  // Dropping these parts makes "/a/./b/" and "/a/b" give the same list. A ".." is kept, so paths
  // are compared as written, not as the file system would resolve them.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

std::string github_web() { return "https://" + std::string(source::kGitHubHost); }

// The entries of a folder in listing order; empty when it cannot be listed.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // When a step fails, the entries gathered so far are still returned. The order is whatever the
  // file system gives, so callers that take the first match must not count on sorting.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

bool is_folder(const fs::path& p) {
  // With an error code passed in, a path that is missing or cannot be examined counts as no folder
  // instead of throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Lines split at line feeds, a carriage return before each removed.
std::vector<std::string_view> lines(std::string_view s) {
  // The views point into the caller's text, which must outlive them. "a\r\nb" gives "a" and "b", a
  // final line feed gives one more empty line, and empty text gives a single empty line.
  std::vector<std::string_view> out;
  while (true) {
    const auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<Package> npm_manifest(const fs::path& folder) {
  const auto text = read_small_text(folder / "package.json");
  if (!text) return std::nullopt;
  const auto json = parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  std::vector<std::string> urls;
  if (auto home = string_member(*json, "homepage")) urls.push_back(std::move(*home));
  std::optional<std::string> repository = string_member(*json, "repository");
  // The field may be a plain string or an object that holds the address in its "url" member.
  if (!repository && json->contains("repository")) repository = string_member(json->at("repository"), "url");
  if (repository) {
    // Text such as "owner/repo", with one slash and none of the characters of a full address, is
    // completed to a GitHub address. "github:owner/repo" has a colon and is passed on as it
    // stands.
    const bool shorthand = repository->find_first_of(".:@") == std::string::npos &&
                           std::count(repository->begin(), repository->end(), '/') == 1;
    urls.push_back(shorthand ? github_web() + "/" + *repository : *repository);
  }
  const auto name = string_member(*json, "name");
  if (!name || urls.empty()) return std::nullopt;
  return Package{"npm " + *name, std::move(urls)};
}

std::optional<std::string> utf8_name(const fs::path& p) {
  std::string name = p.filename().string();
  if (!text::valid_utf8(name)) return std::nullopt;
  return name;
}

// The distribution in `site` whose project is `wanted` (normalised).
std::optional<Package> distribution(const fs::path& site, std::string_view wanted) {
  // Both sides go through the same normalisation, so "My-Tool" matches a folder written "my_tool".
  // The first matching entry decides, even when its metadata yields no address.
  const std::string want = normalized_name(wanted);
  for (const auto& entry : entries(site)) {
    const auto dist = dist_info_name(entry);
    if (!dist || normalized_name(dist->first) != want) continue;
    return metadata_urls(dist->first, dist->second);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_small_text(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  // One byte more than the limit is asked for, so an oversized file shows itself by filling the
  // extra byte. A file of exactly the limit leaves it unused and is accepted.
  out.resize(kSmallTextLimit + 1);
  std::size_t held = 0;
  bool failed = false;
  // A read may return fewer bytes than asked, so reading goes on until the end of the file or a
  // full buffer.
  while (held < out.size()) {
    const ssize_t n = ::read(fd, out.data() + held, out.size() - held);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || held > kSmallTextLimit) return std::nullopt;
  out.resize(held);
  if (!text::valid_utf8(out)) return std::nullopt;
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Compares whole components, so "/a/bc" is not below "/a/b", and a folder is not below itself. The
// size test comes first because it also keeps the comparison from running past the end of the
// shorter path.
bool below(const fs::path& path, const fs::path& folder) {
  const auto p = components(path);
  const auto f = components(folder);
  return p.size() > f.size() && std::equal(f.begin(), f.end(), p.begin());
}

// The root counts as a component: for "/usr/local/Cellar/x" and 4 the result is
// "/usr/local/Cellar". A path with fewer components comes back whole.
fs::path path_prefix(const fs::path& path, std::size_t n) {
  fs::path out;
  std::size_t i = 0;
  for (const auto& part : path) {
    if (i++ == n) break;
    out /= part;
  }
  return out;
}

std::optional<fs::path> home_folder() {
  if (auto home = env_path("HOME")) return home;
  // The passwd record sits in storage that a later call may overwrite, so the folder is copied
  // into a path at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Splits a key such as "tool 1.2.0 (git+repo?branch=main#1a2b)" into name "tool", version "1.2.0"
// and repository "repo". Without the first space, the " (" or the closing bracket there is no
// result. A source with none of the known prefixes still parses, with the kind left at its
// default.
std::optional<InstallKey> parse_install_key(std::string_view key) {
  const auto space = key.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  InstallKey out;
  out.name = key.substr(0, space);
  const std::string_view rest = key.substr(space + 1);
  const auto open = rest.find(" (");
  if (open == std::string_view::npos) return std::nullopt;
  out.version = rest.substr(0, open);
  const std::string_view tail = rest.substr(open + 2);
  if (tail.empty() || !tail.ends_with(')')) return std::nullopt;
  const std::string_view id = tail.substr(0, tail.size() - 1);
  if (id.starts_with("registry+") || id.starts_with("sparse+")) {
    out.kind = InstallKey::Kind::Registry;
  } else if (id.starts_with("git+")) {
    out.kind = InstallKey::Kind::Git;
    const std::string_view repo = id.substr(4);
    out.repository = repo.substr(0, repo.find_first_of("?#"));
  }
  return out;
}

std::optional<Package> cargo(const fs::path& executable) {
  std::optional<fs::path> home = env_path("CARGO_HOME");
  if (!home) {
    const auto user = home_folder();
    if (!user) return std::nullopt;
    home = *user / ".cargo";
  }
  // Only files directly in the bin folder qualify; this check spares reading the install record
  // for any other path.
  if (!same_path(executable.parent_path(), *home / "bin")) return std::nullopt;
  const auto file_name = utf8_name(executable);
  if (!file_name) return std::nullopt;
  const auto text = read_small_text(*home / ".crates2.json");
  if (!text) return std::nullopt;
  const auto json = parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  if (!json->contains("installs") || !json->at("installs").is_object()) return std::nullopt;
  for (const auto& [key, install] : json->at("installs").items()) {
    if (!install.is_object() || !install.contains("bins") || !install.at("bins").is_array()) continue;
    const auto& bins = install.at("bins");
    const bool lists = std::any_of(bins.begin(), bins.end(), [&](const auto& b) {
      return b.is_string() && b.template get<std::string>() == *file_name;
    });
    if (!lists) continue;
    // The first install that lists this file name decides: if its key cannot be parsed or its
    // source is of another kind, the search ends here with none.
    const auto parsed = parse_install_key(key);
    if (!parsed || parsed->kind == InstallKey::Kind::Other) return std::nullopt;
    std::vector<std::string> urls = parsed->kind == InstallKey::Kind::Registry
                                        ? registry_urls(*home, parsed->name, parsed->version)
                                        : std::vector<std::string>{parsed->repository};
    // The git branch always builds a list of one, so an empty repository shows up as a single
    // empty string and not as an empty list.
    if (urls.empty() || (urls.size() == 1 && urls[0].empty())) return std::nullopt;
    return Package{"cargo " + parsed->name, std::move(urls)};
  }
  return std::nullopt;
}

std::vector<std::string> registry_urls(const fs::path& cargo_home, std::string_view name,
                                       std::string_view version) {
  // Unpacked sources are looked up by name and version, as in "tool-1.2.0", under each registry
  // folder. A registry whose manifest is missing, malformed or without addresses is passed over
  // for the next one.
  const std::string folder = std::string(name) + "-" + std::string(version);
  for (const auto& registry : entries(cargo_home / "registry" / "src")) {
    const auto text = read_small_text(registry / folder / "Cargo.toml");
    if (!text) continue;
    toml::table doc;
    try {
      doc = toml::parse(*text);
    } catch (const toml::parse_error&) {
      continue;
    }
    const toml::table* package = doc["package"].as_table();
    if (!package) continue;
    std::vector<std::string> urls;
    for (const char* field : {"homepage", "repository"}) {
      if (const auto* value = package->get_as<std::string>(field)) urls.push_back(value->get());
    }
    if (!urls.empty()) return urls;
  }
  return {};
}

std::optional<Package> rustup(const fs::path& executable) {
  std::optional<fs::path> home = env_path("RUSTUP_HOME");
  if (!home) {
    const auto user = home_folder();
    if (!user) return std::nullopt;
    home = *user / ".rustup";
  }
  if (!below(executable, *home / "toolchains")) return std::nullopt;
  return Package{"rustup", {std::string(kRustHomePage)}};
}

// For the line homepage "abc" the quotes are at 9 and 13, so the 3 characters from 10 are
// returned. The result is a view into the line and is valid only as long as its text.
std::optional<std::string_view> quoted(std::string_view line) {
  const auto open = line.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

std::optional<Package> brew(const fs::path& executable) {
  std::size_t n = 0;
  std::size_t position = 0;
  std::vector<std::string> parts;
  for (const auto& part : executable) {
    ++position;
    parts.push_back(part.string());
    // The position counts from one, so zero can mean "not found", and n is also the zero-based
    // index of the component after "Cellar". In "/opt/homebrew/Cellar/wget/1.2/bin/wget" n is 4,
    // parts[4] is the formula and parts[5] the version.
    if (!n && part == "Cellar") n = position;
  }
  if (!n || parts.size() < n + 2) return std::nullopt;
  const std::string& formula = parts[n];
  const std::string& version = parts[n + 1];
  if (!text::valid_utf8(formula)) return std::nullopt;
  const auto text = read_small_text(path_prefix(executable, n) / formula / version / ".brew" / (formula + ".rb"));
  if (!text) return std::nullopt;
  std::vector<std::string> urls;
  std::optional<std::string> github;
  const std::string github_prefix = github_web() + "/";
  for (const auto raw : lines(*text)) {
    const std::string_view line = text::trim(raw);
    if (line.starts_with("homepage ")) {
      if (const auto q = quoted(line)) urls.emplace_back(*q);
    } else if (line.starts_with("url ") && !github) {
      if (const auto q = quoted(line); q && q->starts_with(github_prefix)) github = std::string(*q);
    }
  }
  if (github) urls.push_back(*github);
  if (urls.empty()) return std::nullopt;
  return Package{"brew " + formula, std::move(urls)};
}

// Climbs from the executable's folder until a folder lies directly in "node_modules", or in an
// "@scope" folder that does. For "node_modules/@scope/tool/bin/cli.js" that is "tool". A package
// whose manifest gives nothing does not end the climb, so an enclosing package may still answer.
std::optional<Package> npm(const fs::path& executable) {
  fs::path x = executable.parent_path();
  while (true) {
    const fs::path p = x.parent_path();
    // The root is its own parent and a relative path runs out to an empty one; either ends the
    // climb.
    if (x.empty() || p == x) return std::nullopt;
    const std::string x_name = x.filename().string();
    const auto p_name = utf8_name(p);
    bool package = false;
    if (p_name && *p_name == "node_modules") {
      package = !x_name.starts_with('@');
    } else if (p_name && p_name->starts_with('@')) {
      const auto grand = utf8_name(p.parent_path());
      package = grand && *grand == "node_modules";
    }
    if (package) {
      if (auto found = npm_manifest(x)) return found;
    }
    x = p;
  }
}

// Gives the form in which project, module and folder names are compared: "Foo.Bar-baz" becomes
// "foo_bar_baz". Runs of separators are not merged, so "a--b" becomes "a__b".
std::string normalized_name(std::string_view name) {
  std::string out = text::lower_unicode(name);
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

std::optional<std::pair<std::string, fs::path>> dist_info_name(const fs::path& entry) {
  const auto name = utf8_name(entry);
  constexpr std::string_view kEnding = ".dist-info";
  if (!name || name->size() < 10 || !name->ends_with(kEnding)) return std::nullopt;
  const std::string_view rest = std::string_view(*name).substr(0, name->size() - kEnding.size());
  // The last dash separates the version, so "my-tool-1.0.dist-info" gives the project "my-tool".
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, dash)), entry};
}

std::optional<Package> metadata_urls(const std::string& project, const fs::path& dist_info) {
  const auto text = read_small_text(dist_info / "METADATA");
  if (!text) return std::nullopt;
  std::vector<std::string> homes;
  std::vector<std::string> repositories;
  for (const auto line : lines(*text)) {
    // The first empty line ends the headers. The free text after it could hold lines that look
    // like headers, so reading must stop here.
    if (line.empty()) break;
    // Both headers sought are at least 10 characters long, "Home-page:" being exactly that.
    if (line.size() < 10) continue;
    if (line.starts_with("Home-page:")) {
      const std::string_view home = text::trim(line.substr(10));
      if (!home.empty() && home != "UNKNOWN") homes.emplace_back(home);
    } else if (line.size() >= 12 && line.starts_with("Project-URL:")) {
      const std::string_view rest = line.substr(12);
      const auto comma = rest.find(',');
      if (comma == std::string_view::npos) continue;
      const std::string label = text::lower_ascii(text::trim(rest.substr(0, comma)));
      const std::string_view address = text::trim(rest.substr(comma + 1));
      const auto has = [&](std::string_view word) { return label.find(word) != std::string::npos; };
      // "Home" is tested first, so a label with both words counts as a home page. "Source Code"
      // goes to the repositories, and a label with none of the words, such as "Changelog", is
      // dropped.
      if (has("home")) {
        if (!address.empty() && address != "UNKNOWN") homes.emplace_back(address);
      } else if (has("source") || has("repo") || has("code") || has("github")) {
        repositories.emplace_back(address);
      }
    }
  }
  homes.insert(homes.end(), repositories.begin(), repositories.end());
  if (homes.empty()) return std::nullopt;
  return Package{"pip " + project, std::move(homes)};
}

std::optional<Package> python(const fs::path& executable) {
  std::size_t n = 0;
  std::vector<std::string> parts;
  for (const auto& part : executable) {
    parts.push_back(part.string());
    // As in the brew reader, n counts from one and so indexes the component after "site-packages":
    // a package folder, or a single file such as "tool.py", whose ending is cut off below.
    if (!n && part == "site-packages") n = parts.size();
  }
  if (n && parts.size() > n && text::valid_utf8(parts[n])) {
    std::string module = parts[n];
    if (module.size() >= 3 && module.ends_with(".py")) module.resize(module.size() - 3);
    const std::string want = normalized_name(module);
    for (const auto& entry : entries(path_prefix(executable, n))) {
      const auto dist = dist_info_name(entry);
      if (!dist || normalized_name(dist->first) != want) continue;
      if (auto found = metadata_urls(dist->first, dist->second)) return found;
      // A match without usable metadata ends only this search; the virtual environment check below
      // still runs.
      break;
    }
  }
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path root = bin.parent_path();
  // A relative "bin/tool" leaves an empty root, which would make the lookups below depend on the
  // working directory.
  if (root == bin || root.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(root / "pyvenv.cfg", ec)) return std::nullopt;
  const auto environment = utf8_name(root);
  if (!environment) return std::nullopt;
  // Here the project is taken to have the name of the environment's folder: "envs/black/bin/black"
  // looks for the distribution "black". The first folder under "lib" that has "site-packages"
  // decides.
  for (const auto& entry : entries(root / "lib")) {
    if (!is_folder(entry / "site-packages")) continue;
    return distribution(entry / "site-packages", *environment);
  }
  return std::nullopt;
}

std::optional<Package> detect(const fs::path& executable) {
  std::error_code ec;
  // Links are resolved first, since a command is often a link from a bin folder into the place
  // where its package lives, and the readers judge by that place. If resolving fails, the path is
  // used as given.
  fs::path path = fs::canonical(executable, ec);
  if (ec) path = executable;
  // The order matters where layouts nest: a "node_modules" tree inside a "Cellar" folder is first
  // offered to brew. All readers must share one signature for this list to compile.
  for (const auto reader : {brew, npm, python, cargo, rustup, go::find}) {
    if (auto found = reader(path)) return found;
  }
  return std::nullopt;
}

}  // namespace sorvanel_agent::icons::package
