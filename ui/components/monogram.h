// The monogram of an app or destination without a picture: the initial of
// its name, and for destinations a colour whose hue comes from the name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/theme/theme.h"

namespace Sorvanel::components {

// The first Unicode scalar of the name in upper case with the full mapping
// (one to three characters: "ß" gives "SS"); "?" for an empty name.
std::string initial(std::string_view name);

// FNV-1a over the bytes, 32-bit.
std::uint32_t fnv1a(std::string_view bytes);

// The monogram colour of a destination name: hue from the name's hash,
// saturation and lightness by the appearance.
theme::Hsla monogram_colour(std::string_view name, bool dark);

}  // namespace Sorvanel::components
