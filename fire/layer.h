// The flame that burns around a window's card. The caller owns one handle
// per window and drops it to put the flame out.
//
// This build has no flame renderer: `attach` says so on standard error and
// answers none, and the windows work the same without a flame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QWindow;

namespace sorvanel_fire::layer {

// The card the flame burns around, in points from the window's top-left
// corner.
struct CardFrame {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  float radius = 0;

  friend bool operator==(const CardFrame&, const CardFrame&) = default;
};

class Fire {
 public:
  Fire(Fire&&) noexcept = default;
  Fire& operator=(Fire&&) noexcept = default;
  Fire(const Fire&) = delete;
  Fire& operator=(const Fire&) = delete;
  ~Fire() = default;

  // Attaches a flame around `card` of `window` at `intensity` (1 is the
  // normal flame height); none, with the line "sorvanel: no fire: {cause}"
  // on standard error, when it can't.
  static std::optional<Fire> attach(QWindow* window, CardFrame card, float intensity);

  // Records the window's screen origin for the flame to lean and stretch by.
  void set_position(float x, float y);

 private:
  Fire() = default;

  // The window's position, x in the high 32 bits and y in the low ones.
  std::unique_ptr<std::atomic<std::uint64_t>> position_ = std::make_unique<std::atomic<std::uint64_t>>(0);
};

}  // namespace sorvanel_fire::layer
