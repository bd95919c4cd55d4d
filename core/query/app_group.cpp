#include "core/query/app_group.h"

#include "core/icons/paths.h"

namespace sorvanel_core::query {

AppGroup AppGroup::of(std::string_view team_id, std::string_view signing_id,
                      std::string_view path) {
  if (const auto bundle = icons::bundle_path(path)) return AppGroup{std::string(*bundle)};
  // With both identifiers empty too, the key is "/".
  if (path.empty()) {
    std::string text(team_id);
    text += '/';
    text += signing_id;
    return AppGroup{std::move(text)};
  }
  std::string text;
  text.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : slash - start);
    // The part before a leading slash is empty and has no first character to test; it adds
    // nothing, and its slash is still written.
    if (!part.empty() && part.front() >= '0' && part.front() <= '9') {
      text += '*';
    } else {
      text += part;
    }
    if (slash == std::string_view::npos) break;
    text += '/';
    start = slash + 1;
  }
  return AppGroup{std::move(text)};
}

}  // namespace sorvanel_core::query
