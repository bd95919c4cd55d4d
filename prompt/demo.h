// The question that the prompt's demo mode shows in place of the agent's:
// the sample question with two icons built into the program.
#pragma once

#include <cstdint>
#include <span>

#include "prompt/protocol.h"

namespace sorvanel_prompt::demo {

// The built-in images, PNG data: a program's icon (256 by 256 pixels) and a
// web site's icon (180 by 180 pixels), both 8-bit RGBA.
std::span<const std::uint8_t> app_icon_png();
std::span<const std::uint8_t> site_icon_png();

// `Question::demo` with its own copies of both images.
protocol::Question question();

}  // namespace sorvanel_prompt::demo
