// The collector's two picture operations: the rounded shape of a program
// icon as the prompt and the window app show it, and the square tile a
// downloaded web icon becomes. Neither keeps state; both may run on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "agent/icons/image.h"

namespace sorvanel_agent::icons::picture {

// A square, opaque program icon cut to a rounded square of 0.8 of its side
// on a transparent canvas of the same size. Anything else (an icon with a
// shape of its own, a picture that is not square, bytes that are not a PNG)
// comes back unchanged.
std::vector<std::uint8_t> rounded_app_icon(std::span<const std::uint8_t> png);

// The stored tile of a downloaded web icon (PNG): an opaque square picture
// at most 128 pixels wide, or the logo on a square backdrop that sets it
// off; none when the bytes are not a usable picture (not decodable, over the
// decoding limits, or narrower than 16 pixels either way).
std::optional<std::vector<std::uint8_t>> web_tile(std::span<const std::uint8_t> bytes);

// The picture itself when its longer side is at most `limit`, else a
// Lanczos-resized copy whose longer side is `limit`.
image::Rgba fit_within(const image::Rgba& picture, std::uint32_t limit);

}  // namespace sorvanel_agent::icons::picture
