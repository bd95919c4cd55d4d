/*
 * Finds the bundle around an executable from its path alone and reads keys out of that bundle's
 * JSON information file. The calls for the running program chain three steps (executable path,
 * enclosing bundle, parsed file), and a failure at any step comes out as none or as the empty
 * text. Nothing is cached, so each lookup opens and parses the file again.
 */
#include "platform/bundle/bundle.h"

#include <fstream>

namespace sorvanel_platform::bundle {

namespace {

std::string text_of(const std::optional<nlohmann::json>& info, std::string_view key) {
  if (!info) return {};
  const auto it = info->find(key);
  if (it == info->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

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
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  // Only the two folder names are compared and the disk is not touched: /x/A.app/Contents/MacOS/A
  // gives /x/A.app even if nothing exists there.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

std::optional<nlohmann::json> information(const std::filesystem::path& bundle) {
  std::ifstream in(info_file(bundle));
  if (!in) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test too.
  nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  return info;
}

std::optional<nlohmann::json> main_bundle_information() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  const auto bundle = bundle_of(*exe);
  if (!bundle) return std::nullopt;
  return information(*bundle);
}

std::string info_text(const std::filesystem::path& bundle, std::string_view key) {
  return text_of(information(bundle), key);
}

std::string main_bundle_info_text(std::string_view key) { return text_of(main_bundle_information(), key); }

}  // namespace sorvanel_platform::bundle
