// Gives a command-line tool the key of an icon source: through the package
// that installed it, else the reverse-DNS signing identifier of its code
// signature, else the domain most of its developer team's programs name.
// Runs on the collector thread and reads only local files and signatures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/icons/store.h"

namespace sorvanel_agent::icons {

struct SigningInfo {
  std::string identifier;
  std::optional<std::string> team;
};
using SigningLookup = std::function<std::optional<SigningInfo>(const std::string& path)>;

// The signing identifier and team of a file or bundle from the code
// signature (not validated); none for unsigned code.
std::optional<SigningInfo> signing_info(const std::string& path);

// The registrable domain a reverse-DNS identifier names ("com.example.tool"
// gives "example.com"; under a two-label suffix the three-label domain).
std::optional<std::string> identifier_domain(std::string_view identifier);

// (source text, key) of what was found, or none.
std::optional<std::pair<std::string, std::string>> identify_tool(sorvanel_core::icons::IconStore& store,
                                                                 std::string_view path,
                                                                 const SigningLookup& signing = signing_info);

}  // namespace sorvanel_agent::icons
