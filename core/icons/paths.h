// Where a program's icon lives: the application bundle around an
// executable, or the executable itself.
#pragma once

#include <optional>
#include <string_view>

namespace sorvanel_core::icons {

// The enclosing application bundle: the path up to and including the first
// ".app" that is directly followed by "/"; none when there is no ".app/".
std::optional<std::string_view> bundle_path(std::string_view path);

// The key a program's icon is stored under: its bundle path, else the path.
std::string_view icon_key(std::string_view path);

}  // namespace sorvanel_core::icons
