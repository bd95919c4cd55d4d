#include "fire/layer.h"

#include <bit>
#include <cstdio>

namespace sorvanel_fire::layer {

std::optional<Fire> Fire::attach(QWindow* window, CardFrame card, float intensity) {
  (void)window;
  (void)card;
  (void)intensity;
  std::fputs("sorvanel: no fire: this build has no flame renderer\n", stderr);
  return std::nullopt;
}

void Fire::set_position(float x, float y) {
  const std::uint64_t packed =
      (std::uint64_t{std::bit_cast<std::uint32_t>(x)} << 32) | std::bit_cast<std::uint32_t>(y);
  position_->store(packed, std::memory_order_relaxed);
}

}  // namespace sorvanel_fire::layer
