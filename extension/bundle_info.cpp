/*
 * Locates a program's Info.json from the executable's path and parses it, with failures reported
 * as nullopt.
 */
#include "extension/bundle_info.h"

#include <fstream>
#include <system_error>

namespace sorvanel_extension {

namespace fs = std::filesystem;

std::optional<nlohmann::json> bundleInformation(const fs::path& executable) {
  std::ifstream in(executable.parent_path().parent_path() / "Info.json");
  if (!in) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is_object() rejects
  // along with arrays and scalars.
  nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  return info;
}

std::optional<nlohmann::json> mainBundleInformation() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundleInformation(self);
}

}  // namespace sorvanel_extension
