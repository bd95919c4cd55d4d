// The OpenGL objects one flame draws with: a context of its own that shares
// its textures with the windows' contexts, the fire's shader program and a
// few target textures that frames are drawn into in turn. Set up on the UI
// thread; afterwards used by one thread at a time, the one the context
// belongs to.
#pragma once

#include <QSize>
#include <array>
#include <expected>
#include <memory>
#include <string>

#include "fire/motion.h"

class QImage;
class QOffscreenSurface;
class QOpenGLContext;

namespace sorvanel_fire::renderer {

// Frames drawn in turn: one the window shows, one ready, one being drawn.
inline constexpr int kSlots = 3;

// The target textures. Shared between the renderer and what shows them: the
// last holder frees them, on a thread where a context of the application's
// shared group is current (elsewhere they are left to the group).
struct Textures {
  std::array<unsigned, kSlots> ids{};
  Textures() = default;
  ~Textures();
  Textures(const Textures&) = delete;
  Textures& operator=(const Textures&) = delete;
};

// A surface for the flame's context; created and destroyed on the UI thread,
// usable from any thread in between.
std::unique_ptr<QOffscreenSurface> make_surface();

class Renderer {
 public:
  // Sets up on the calling thread and leaves no context current. Needs the
  // application's shared OpenGL context (`layer::share_contexts`). A
  // failure is the text that says why.
  static std::expected<std::unique_ptr<Renderer>, std::string> create(QOffscreenSurface* surface, QSize pixels);
  // Frees the OpenGL objects; on the thread the context belongs to.
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  QOpenGLContext* context() const { return context_.get(); }
  QSize size() const { return size_; }
  unsigned texture(int slot) const { return textures_->ids.at(static_cast<std::size_t>(slot)); }
  const std::shared_ptr<Textures>& textures() const { return textures_; }

  bool make_current();
  void done_current();

  // With the context current: draws one frame into `slot` and waits until it
  // is complete, so that other contexts can show it.
  void frame(int slot, const motion::Uniforms& uniforms);
  // The same pass without the fire: only clears `slot`.
  void clear(int slot);
  // With the context current: the pixels of `slot`, premultiplied, top row
  // first.
  QImage read(int slot);

 private:
  Renderer() = default;
  std::expected<void, std::string> set_up();
  void begin(int slot);

  QOffscreenSurface* surface_ = nullptr;
  std::unique_ptr<QOpenGLContext> context_;
  QSize size_;
  unsigned program_ = 0;
  int uniforms_location_ = -1;
  unsigned vertex_array_ = 0;
  std::shared_ptr<Textures> textures_ = std::make_shared<Textures>();
  std::array<unsigned, kSlots> framebuffers_{};
};

}  // namespace sorvanel_fire::renderer
