/*
 * Draws the fire on the GPU into textures that the windows' contexts can sample. `create` builds a
 * context in the application's share group, makes it current for `set_up`, which pairs each
 * texture with a framebuffer, and then releases it. After that the caller must make the context
 * current around `frame`, `clear` and `read`, which don't do so themselves. The textures sit
 * behind a shared pointer and can outlive the renderer.
 */
#include "fire/renderer.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <cstdio>

#include "fire/shader.h"

namespace sorvanel_fire::renderer {

namespace {

// The reported length counts the closing null and is 0 when there is no log, so the buffer gets at
// least one byte. `written` leaves the null out: for "bad\n" the length is 5, `written` is 4, and
// trimming leaves "bad".
std::string info_log(QOpenGLExtraFunctions& gl, GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    gl.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    gl.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  if (program) {
    gl.glGetProgramInfoLog(object, length, &written, log.data());
  } else {
    gl.glGetShaderInfoLog(object, length, &written, log.data());
  }
  log.resize(static_cast<std::size_t>(std::max(written, 0)));
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  return log;
}

// On success the caller owns the shader and must delete it. On failure the log is read before the
// deletion that would discard it.
std::expected<GLuint, std::string> compile(QOpenGLExtraFunctions& gl, GLenum stage, const char* source) {
  const GLuint shader = gl.glCreateShader(stage);
  gl.glShaderSource(shader, 1, &source, nullptr);
  gl.glCompileShader(shader);
  GLint ok = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  std::string log = info_log(gl, shader, false);
  gl.glDeleteShader(shader);
  return std::unexpected("compiling the fire shader: " + log);
}

}  // namespace

// Texture names are valid within one share group, so deleting them under an unrelated context
// could free other textures with the same numbers. OpenGL ignores names that are still 0 after a
// set-up that stopped early.
Textures::~Textures() {
  QOpenGLContext* current = QOpenGLContext::currentContext();
  if (current == nullptr || !QOpenGLContext::areSharing(current, QOpenGLContext::globalShareContext())) return;
  current->functions()->glDeleteTextures(kSlots, ids.data());
}

std::unique_ptr<QOffscreenSurface> make_surface() {
  auto surface = std::make_unique<QOffscreenSurface>();
  if (QOpenGLContext* shared = QOpenGLContext::globalShareContext()) surface->setFormat(shared->format());
  surface->create();
  return surface;
}

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(QOffscreenSurface* surface, QSize pixels) {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr) return std::unexpected(std::string("no OpenGL context to share textures with the window"));
  if (surface == nullptr || !surface->isValid()) return std::unexpected(std::string("no OpenGL surface"));
  if (pixels.isEmpty()) return std::unexpected(std::string("the window has no size"));
  // From here on an early return runs the destructor, which copes with a partly built renderer.
  std::unique_ptr<Renderer> renderer(new Renderer);
  renderer->surface_ = surface;
  renderer->size_ = pixels;
  renderer->context_ = std::make_unique<QOpenGLContext>();
  renderer->context_->setFormat(shared->format());
  renderer->context_->setShareContext(shared);
  if (!renderer->context_->create()) return std::unexpected(std::string("no OpenGL context"));
  // Creation can succeed without sharing; Qt then reports no share context.
  if (!renderer->context_->shareContext()) {
    return std::unexpected(std::string("the OpenGL context cannot share textures with the window"));
  }
  if (!renderer->make_current()) return std::unexpected(std::string("the OpenGL context cannot be made current"));
  auto ready = renderer->set_up();
  if (!ready) {
    // The destructor frees what was made, with the context current.
    return std::unexpected(ready.error());
  }
  // A context can be current on one thread at a time, so it is released for whichever thread
  // draws.
  renderer->done_current();
  return renderer;
}

// Expects the context to be current. The names of lasting objects go straight into members, where
// the destructor finds them after a failure; the shaders are locals and are deleted here.
std::expected<void, std::string> Renderer::set_up() {
  auto& gl = *context_->extraFunctions();
  const auto vertex = compile(gl, GL_VERTEX_SHADER, shader::kVertexSource);
  if (!vertex) return std::unexpected(vertex.error());
  const auto fragment = compile(gl, GL_FRAGMENT_SHADER, shader::kFragmentSource);
  if (!fragment) {
    gl.glDeleteShader(*vertex);
    return std::unexpected(fragment.error());
  }
  program_ = gl.glCreateProgram();
  gl.glAttachShader(program_, *vertex);
  gl.glAttachShader(program_, *fragment);
  gl.glLinkProgram(program_);
  gl.glDeleteShader(*vertex);
  gl.glDeleteShader(*fragment);
  GLint linked = 0;
  gl.glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return std::unexpected("linking the fire shader: " + info_log(gl, program_, true));
  uniforms_location_ = gl.glGetUniformLocation(program_, "u");
  if (uniforms_location_ < 0) return std::unexpected(std::string("the fire shader has no uniform u"));

  // It holds no attributes, since the corners come from the vertex index, but a core profile
  // refuses to draw without a vertex array bound.
  gl.glGenVertexArrays(1, &vertex_array_);
  gl.glGenTextures(kSlots, textures_->ids.data());
  gl.glGenFramebuffers(kSlots, framebuffers_.data());
  for (std::size_t i = 0; i < textures_->ids.size(); ++i) {
    gl.glBindTexture(GL_TEXTURE_2D, textures_->ids[i]);
    // No pixels are passed, so a slot's contents are undefined until `frame` or `clear` has run on
    // it.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size_.width(), size_.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_->ids[i], 0);
    const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
      char text[80];
      std::snprintf(text, sizeof text, "the fire's target texture is not drawable (status %#x)", status);
      return std::unexpected(std::string(text));
    }
  }
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return {};
}

// Framebuffers and vertex arrays belong to this one context and can be deleted only while it is
// current. Dropping the textures in between lets `~Textures`, if this was the last holder, find a
// context of the group.
Renderer::~Renderer() {
  if (!context_ || !context_->isValid() || !make_current()) return;
  auto& gl = *context_->extraFunctions();
  gl.glDeleteFramebuffers(kSlots, framebuffers_.data());
  textures_.reset();
  if (vertex_array_ != 0) gl.glDeleteVertexArrays(1, &vertex_array_);
  if (program_ != 0) gl.glDeleteProgram(program_);
  done_current();
}

bool Renderer::make_current() { return context_->makeCurrent(surface_); }

void Renderer::done_current() { context_->doneCurrent(); }

// Leaves the slot's framebuffer bound for the caller to draw into and unbind. Blending is off so
// that the shader's premultiplied output is stored unchanged; a slot out of range throws from
// `at`.
void Renderer::begin(int slot) {
  auto& gl = *context_->extraFunctions();
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_.at(static_cast<std::size_t>(slot)));
  gl.glViewport(0, 0, size_.width(), size_.height());
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glClearColor(0, 0, 0, 0);
  gl.glClear(GL_COLOR_BUFFER_BIT);
}

void Renderer::frame(int slot, const motion::Uniforms& uniforms) {
  auto& gl = *context_->extraFunctions();
  begin(slot);
  gl.glUseProgram(program_);
  // Reads 14 consecutive floats starting at `resolution.x`, so the order and packing of `Uniforms`
  // must match the shader's `u` array.
  gl.glUniform1fv(uniforms_location_, 14, &uniforms.resolution.x);
  gl.glBindVertexArray(vertex_array_);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  gl.glBindVertexArray(0);
  gl.glUseProgram(0);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.glFinish();
}

void Renderer::clear(int slot) {
  auto& gl = *context_->extraFunctions();
  begin(slot);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.glFinish();
}

QImage Renderer::read(int slot) {
  auto& gl = *context_->extraFunctions();
  QImage image(size_, QImage::Format_RGBA8888_Premultiplied);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_.at(static_cast<std::size_t>(slot)));
  // Four bytes a pixel keep both sides' rows aligned to 4 without padding: 600 pixels take 2400
  // bytes in OpenGL and in the image.
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.glReadPixels(0, 0, size_.width(), size_.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // OpenGL's rows run bottom to top.
  return image.mirrored();
}

}  // namespace sorvanel_fire::renderer
