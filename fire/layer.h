// The flame that burns around a window's card: a layer over the window's
// Qt Quick content that shows the frames a render thread of its own draws,
// so that the flames keep moving while the UI thread is busy. The caller owns
// one handle per window and drops it to put the flame out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <expected>
#include <string>

#include "fire/motion.h"

class QWindow;

namespace sorvanel_fire::layer {

using motion::CardFrame;

// The render thread's clock; called on that thread. Tests pass their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Lets the flame's render thread share its textures with the windows: call
// before the QGuiApplication is made.
void share_contexts();

class Fire {
 public:
  Fire(Fire&&) noexcept;
  Fire& operator=(Fire&&) noexcept;
  Fire(const Fire&) = delete;
  Fire& operator=(const Fire&) = delete;
  // Stops the render thread, waits a bounded time for it, and takes the
  // flame off the window.
  ~Fire();

  // Attaches a flame around `card` of `window` starting at `intensity` (1 is
  // the normal flame height); none, with the line "sorvanel: no fire: {cause}"
  // on standard error, when it can't. On the UI thread.
  static std::optional<Fire> attach(QWindow* window, CardFrame card, float intensity, Clock clock = {});
  // The same, with the cause as the failure.
  static std::expected<Fire, std::string> try_attach(QWindow* window, CardFrame card, float intensity,
                                                     Clock clock = {});

  // Records the window's screen origin for the flame to lean and stretch by.
  void set_position(float x, float y);
  // The height the flame eases to.
  void set_intensity(float value);

  // How many frames the flame has drawn, the transparent first one included.
  std::uint64_t frames() const;

 private:
  struct Running;
  explicit Fire(std::unique_ptr<Running> running);

  std::unique_ptr<Running> running_;
};

}  // namespace sorvanel_fire::layer
