// JSON as the collector reads it from outside: members in file order,
// nesting at most 128 deep, nothing but white space after the value.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_agent::icons {

inline constexpr int kJsonDepthLimit = 128;

// The value; none when the text is not one JSON value or nests deeper than
// the limit.
std::optional<nlohmann::ordered_json> parse_json(std::string_view text);

// The member's text when the value is an object whose member `key` is a
// string; none otherwise.
std::optional<std::string> string_member(const nlohmann::ordered_json& value, const char* key);

}  // namespace sorvanel_agent::icons
