#include "platform/bundle/bundle.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace sorvanel_platform::bundle {

std::filesystem::path info_file(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "Info.json";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
  for (std::filesystem::path p = executable; p.has_relative_path(); p = p.parent_path()) {
    if (p.extension() == ".app") return p;
  }
  return std::nullopt;
}

std::string info_text(const std::filesystem::path& bundle, std::string_view key) {
  std::ifstream in(info_file(bundle));
  if (!in) return {};
  const nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return {};
  const auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string main_bundle_info_text(std::string_view key) {
  const auto exe = executable_path();
  if (!exe) return {};
  const auto bundle = bundle_of(*exe);
  if (!bundle) return {};
  return info_text(*bundle, key);
}

}  // namespace sorvanel_platform::bundle
