#include "ui/components/scroll.h"

#include <cmath>

namespace Sorvanel::components::scroll {

float stretch(float overshoot) {
  // 36 (1 - e^(-|o| / 36)): follows a short pull one to one at first and
  // approaches, but never reaches, the limit.
  const float shown = kMaxStretch * (1.0f - std::exp(-std::abs(overshoot) / kMaxStretch));
  return std::copysign(std::min(shown, kMaxStretch), overshoot);
}

}  // namespace Sorvanel::components::scroll
