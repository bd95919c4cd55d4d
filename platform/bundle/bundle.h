// Bundles as the programs see them: a folder whose Contents/MacOS holds the
// executable and whose information file "Contents/Info.json" is a JSON object
// of the bundle's keys (CFBundleVersion, CFBundleShortVersionString, the
// extension's NetworkExtension dictionary, ...).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_platform::bundle {

// The information file inside a bundle folder.
std::filesystem::path info_file(const std::filesystem::path& bundle);

// The path of the running program's executable.
std::optional<std::filesystem::path> executable_path();

// The bundle an executable at <bundle>/Contents/MacOS/<name> belongs to;
// none for a program outside a bundle.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The bundle's information dictionary; none when the file is missing or is
// not a JSON object.
std::optional<nlohmann::json> information(const std::filesystem::path& bundle);
// information() of the running program's own bundle.
std::optional<nlohmann::json> main_bundle_information();

// The text value of a top-level `key`; the empty text when the file, the key
// or a text value is missing.
std::string info_text(const std::filesystem::path& bundle, std::string_view key);
// info_text of the running program's own bundle.
std::string main_bundle_info_text(std::string_view key);

}  // namespace sorvanel_platform::bundle
