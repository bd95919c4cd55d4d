/*
 * Cuts an executable's path back to its outermost bundle; the results are views into the caller's
 * text.
 */
#include "core/icons/paths.h"

namespace sorvanel_core::icons {

std::optional<std::string_view> bundle_path(std::string_view path) {
  const std::size_t at = path.find(".app/");
  if (at == std::string_view::npos) return std::nullopt;
  // Adding 4 keeps ".app" and drops the slash.
  return path.substr(0, at + 4);
}

std::string_view icon_key(std::string_view path) {
  return bundle_path(path).value_or(path);
}

}  // namespace sorvanel_core::icons
