// Which package manager installed a command-line tool, and the project's web
// addresses from that package's own metadata. Every reader either
// recognises where the executable lies and reads the package's files, or
// passes; nothing here goes to the network or reports a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanel_agent::icons::package {

namespace fs = std::filesystem;

inline constexpr std::size_t kSmallTextLimit = 2'097'152;
inline constexpr std::string_view kRustHomePage = "https://www.rust-lang.org/";

struct Package {
  std::string source;             // "cargo ripgrep", "npm typescript", "rustup", ...
  std::vector<std::string> urls;  // best first, never empty
  friend bool operator==(const Package&, const Package&) = default;
};

// The whole file as UTF-8 text; none when it cannot be read, holds more than
// kSmallTextLimit bytes or is not UTF-8.
std::optional<std::string> read_small_text(const fs::path& file);

// Paths compared by their components ("a/b/" and "a/./b" equal "a/b").
bool same_path(const fs::path& a, const fs::path& b);
// `path` lies below `folder`, judged on whole components.
bool below(const fs::path& path, const fs::path& folder);
// The first n components of the path (the root counts as one).
fs::path path_prefix(const fs::path& path, std::size_t n);
// The user's home folder: HOME, else the user database.
std::optional<fs::path> home_folder();

// Cargo's install record, ".crates2.json".
struct InstallKey {
  enum class Kind { Registry, Git, Other };
  std::string name;
  std::string version;
  Kind kind = Kind::Other;
  std::string repository;  // with Git
};
std::optional<InstallKey> parse_install_key(std::string_view key);

std::optional<Package> cargo(const fs::path& executable);
// The homepage and repository of a crate's manifest in Cargo's registry
// source cache; empty when no registry folder has it.
std::vector<std::string> registry_urls(const fs::path& cargo_home, std::string_view name,
                                       std::string_view version);
std::optional<Package> rustup(const fs::path& executable);
std::optional<Package> brew(const fs::path& executable);
std::optional<Package> npm(const fs::path& executable);
std::optional<Package> python(const fs::path& executable);

// The text between the line's first two double quotes.
std::optional<std::string_view> quoted(std::string_view line);
// Lower case, "-" and "." as "_".
std::string normalized_name(std::string_view name);
// (project name, folder) of a "site-packages" entry "NAME-VERSION.dist-info".
std::optional<std::pair<std::string, fs::path>> dist_info_name(const fs::path& entry);
// The package that a Python distribution folder's METADATA describes.
std::optional<Package> metadata_urls(const std::string& project, const fs::path& dist_info);

// The package that installed the executable, asking Homebrew, npm, Python,
// Cargo, rustup and Go in this order.
std::optional<Package> detect(const fs::path& executable);

namespace go {

// The module path written in the build information that starts `data`
// (the magic first); none when it is missing or malformed.
std::optional<std::string> module_path(std::span<const std::uint8_t> data);
// Where the magic of the build information starts in the file, searching
// no further than 512 MiB into it.
std::optional<std::uint64_t> find_magic(int fd);
// A program in Go's install folder whose module path names a host.
std::optional<Package> find(const fs::path& executable);

}  // namespace go

}  // namespace sorvanel_agent::icons::package
