// The elastic scroll areas: content pulled past either end stretches with a
// resistance that grows with the pull and never moves it more than 36 px.
#pragma once

namespace Sorvanel::components::scroll {

inline constexpr float kMaxStretch = 36;

// The displacement shown for a pull of `overshoot` px past an end (signed,
// as the pull).
float stretch(float overshoot);

}  // namespace Sorvanel::components::scroll
