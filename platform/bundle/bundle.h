// Application bundles as the programs see them: the folder "Name.app" with
// its information file "Contents/Info.json", a JSON object of the bundle's
// keys (CFBundleVersion, CFBundleShortVersionString, NEMachServiceName, ...).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_platform::bundle {

// The information file inside a bundle folder.
std::filesystem::path info_file(const std::filesystem::path& bundle);

// The path of the running program's executable.
std::optional<std::filesystem::path> executable_path();

// The bundle a program belongs to: the innermost folder ending in ".app"
// around its executable; none for a program outside any bundle.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The text value of `key` in the bundle's information file; the empty text
// when the file, the key or a text value is missing.
std::string info_text(const std::filesystem::path& bundle, std::string_view key);

// info_text of the running program's own bundle.
std::string main_bundle_info_text(std::string_view key);

}  // namespace sorvanel_platform::bundle
