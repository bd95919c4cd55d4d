// The information file of the bundle a program runs from: Contents/Info.json
// beside the Contents/MacOS folder that holds the executable.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace sorvanel_extension {

// The information dictionary of the bundle around `executable`; none when
// there is no readable file or it holds no JSON object.
std::optional<nlohmann::json> bundleInformation(const std::filesystem::path& executable);
// The same for the running program.
std::optional<nlohmann::json> mainBundleInformation();

}  // namespace sorvanel_extension
