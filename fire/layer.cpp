#include "fire/layer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QThread>
#include <QtQuick/qsgtexture_platform.h>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fire/renderer.h"

namespace sorvanel_fire::layer {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long dropping a flame waits for its render thread.
constexpr auto kJoinWait = std::chrono::seconds(2);
// The pace of the render thread, about 60 frames a second.
constexpr auto kFramePeriod = std::chrono::microseconds(16'667);

float seconds(SteadyClock::duration d) { return std::chrono::duration<float>(d).count(); }

// What the owner and the render thread share; the owner writes, the thread
// reads every pass.
struct Cells {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> position{0};
  std::atomic<float> intensity{1};
};

class FlameItem;

// The frames in flight between the render thread and the window: the render
// thread draws into a slot that is neither shown nor ready, then makes it
// the ready one; the window's scene graph takes the ready one to show.
class Exchange {
 public:
  explicit Exchange(std::array<unsigned, renderer::kSlots> textures, QSize size) : textures_(textures), size_(size) {}

  unsigned texture(int slot) const { return textures_.at(static_cast<std::size_t>(slot)); }
  QSize size() const { return size_; }

  // Render thread: the slot to draw into next.
  int free_slot() {
    std::lock_guard lock(mutex_);
    for (int slot = 0; slot < renderer::kSlots; ++slot) {
      if (slot != ready_ && slot != shown_) return slot;
    }
    return 0;  // not reached with three slots
  }
  // Render thread (and attach, for the first frame): `slot` is complete.
  void publish(int slot);
  // Scene graph, while the UI thread waits: the slot to show, -1 for none.
  int take() {
    std::lock_guard lock(mutex_);
    if (ready_ >= 0) {
      shown_ = ready_;
      ready_ = -1;
    }
    return shown_;
  }
  std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

  // UI thread: the item to wake for new frames, or none.
  void set_item(FlameItem* item) {
    std::lock_guard lock(mutex_);
    item_ = item;
    wake_posted_ = false;
  }
  // UI thread, as `item` goes (with its window, it may go before the flame
  // is dropped): no wake-up is posted to it from now on.
  void forget(FlameItem* item) {
    std::lock_guard lock(mutex_);
    if (item_ != item) return;
    item_ = nullptr;
    wake_posted_ = false;
  }
  // UI thread, from the wake-up the render thread posted.
  void woken() {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
  }

 private:
  const std::array<unsigned, renderer::kSlots> textures_;
  const QSize size_;
  std::mutex mutex_;
  int ready_ = -1;
  int shown_ = -1;
  FlameItem* item_ = nullptr;  // only while it lives; cleared before it goes
  bool wake_posted_ = false;
  std::atomic<std::uint64_t> frames_{0};
};

// The scene graph's node: the frames' textures, one shown at a time.
class FlameNode : public QSGSimpleTextureNode {
 public:
  FlameNode(QQuickWindow* window, const Exchange& exchange, std::shared_ptr<renderer::Textures> owned)
      : owned_(std::move(owned)) {
    for (int slot = 0; slot < renderer::kSlots; ++slot) {
      textures_.at(static_cast<std::size_t>(slot)).reset(QNativeInterface::QSGOpenGLTexture::fromNative(
          exchange.texture(slot), window, exchange.size(), QQuickWindow::TextureHasAlphaChannel));
    }
    setOwnsTexture(false);
    setFiltering(QSGTexture::Linear);
    // The frames' rows run bottom to top.
    setTextureCoordinatesTransform(QSGSimpleTextureNode::MirrorVertically);
  }

  void show(int slot) {
    setTexture(textures_.at(static_cast<std::size_t>(slot)).get());
    markDirty(QSGNode::DirtyMaterial);
  }

 private:
  // The GL textures outlive their last frame on the screen: the node goes on
  // the scene graph's thread, with its context current.
  std::shared_ptr<renderer::Textures> owned_;
  std::array<std::unique_ptr<QSGTexture>, renderer::kSlots> textures_;
};

// The layer over the window's content that shows the flame. Takes no input.
class FlameItem : public QQuickItem {
 public:
  FlameItem(QQuickItem* parent, std::shared_ptr<Exchange> exchange, std::shared_ptr<renderer::Textures> textures)
      : QQuickItem(parent), exchange_(std::move(exchange)), textures_(std::move(textures)) {
    setFlag(QQuickItem::ItemHasContents);
    setZ(1e6);
  }
  ~FlameItem() override { exchange_->forget(this); }

  // UI thread: a new frame is ready.
  void wake() {
    exchange_->woken();
    update();
  }

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
    auto* node = static_cast<FlameNode*>(old);
    const int slot = exchange_->take();
    if (slot < 0 || window() == nullptr) {
      delete node;
      return nullptr;
    }
    if (node == nullptr) node = new FlameNode(window(), *exchange_, textures_);
    node->setRect(boundingRect());
    node->show(slot);
    return node;
  }

 private:
  std::shared_ptr<Exchange> exchange_;
  std::shared_ptr<renderer::Textures> textures_;
};

void Exchange::publish(int slot) {
  std::lock_guard lock(mutex_);
  ready_ = slot;
  frames_.fetch_add(1, std::memory_order_relaxed);
  if (item_ != nullptr && !wake_posted_) {
    wake_posted_ = true;
    // The item outlives this post: it is cleared under the lock before it
    // goes, and Qt drops the events of an object that is deleted.
    FlameItem* item = item_;
    QMetaObject::invokeMethod(item, [item] { item->wake(); }, Qt::QueuedConnection);
  }
}

// What the render thread works with; it owns the renderer.
struct Job {
  std::unique_ptr<renderer::Renderer> renderer;
  std::shared_ptr<Cells> cells;
  std::shared_ptr<Exchange> exchange;
  Clock clock;
  motion::Uniforms first;

  void run() {
    const auto started = clock();
    if (cells->stop.load(std::memory_order_relaxed)) return;
    if (!renderer->make_current()) return;
    motion::State state;
    state.intensity = first.intensity;
    auto previous = started;
    motion::Vec2 previous_position = motion::unpack_position(cells->position.load(std::memory_order_relaxed));
    auto next_pass = SteadyClock::now();
    for (;;) {
      const auto now = clock();
      const motion::Vec2 position = motion::unpack_position(cells->position.load(std::memory_order_relaxed));
      const float target = cells->intensity.load(std::memory_order_relaxed);
      state = motion::step(state, seconds(now - previous), target,
                           {position.x - previous_position.x, position.y - previous_position.y});
      const int slot = exchange->free_slot();
      renderer->frame(slot, motion::frame_uniforms(first, state, seconds(now - started)));
      exchange->publish(slot);
      previous = now;
      previous_position = position;
      if (cells->stop.load(std::memory_order_relaxed)) break;
      next_pass += kFramePeriod;
      const auto real_now = SteadyClock::now();
      if (next_pass < real_now) next_pass = real_now;
      std::this_thread::sleep_until(next_pass);
    }
    renderer->done_current();
  }
};

// Render threads still drawing. The OpenGL driver goes with the application,
// so any of them that is never dropped (its window left to a deferred delete
// that no event loop will run) is stopped when the application ends. UI thread.
std::vector<std::pair<std::shared_ptr<Cells>, QThread*>>& live_threads() {
  static std::vector<std::pair<std::shared_ptr<Cells>, QThread*>> live;
  return live;
}

void end_live_threads() {
  for (const auto& [cells, thread] : live_threads()) cells->stop.store(true, std::memory_order_relaxed);
  for (const auto& [cells, thread] : live_threads()) thread->wait(QDeadlineTimer(kJoinWait));
}

}  // namespace

struct Fire::Running {
  std::shared_ptr<Cells> cells;
  std::shared_ptr<Exchange> exchange;
  QPointer<FlameItem> item;
  std::unique_ptr<QOffscreenSurface> surface;
  QThread* thread = nullptr;

  ~Running() {
    std::erase_if(live_threads(), [this](const auto& live) { return live.second == thread; });
    cells->stop.store(true, std::memory_order_relaxed);
    exchange->set_item(nullptr);
    if (thread != nullptr) {
      if (thread->wait(QDeadlineTimer(kJoinWait))) {
        delete thread;
      } else {
        // A thread stuck in the driver: the surface its context draws on
        // goes once it ends, and so does the thread object.
        QOffscreenSurface* left = surface.release();
        QObject::connect(thread, &QThread::finished, thread, [thread = thread, left] {
          delete left;
          thread->deleteLater();
        });
      }
    }
    delete item.data();
  }
};

void share_contexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

Fire::Fire(std::unique_ptr<Running> running) : running_(std::move(running)) {}
Fire::Fire(Fire&&) noexcept = default;
Fire& Fire::operator=(Fire&&) noexcept = default;
Fire::~Fire() = default;

std::optional<Fire> Fire::attach(QWindow* window, CardFrame card, float intensity, Clock clock) {
  auto fire = try_attach(window, card, intensity, std::move(clock));
  if (!fire) {
    std::fprintf(stderr, "sorvanel: no fire: %s\n", fire.error().c_str());
    return std::nullopt;
  }
  return std::move(*fire);
}

std::expected<Fire, std::string> Fire::try_attach(QWindow* window, CardFrame card, float intensity, Clock clock) {
  auto* quick = qobject_cast<QQuickWindow*>(window);
  if (quick == nullptr) return std::unexpected(std::string("not a Qt Quick window"));
  QQuickItem* content = quick->contentItem();
  if (content == nullptr) return std::unexpected(std::string("the window has no content item"));
  // The card floats alone: no title bar, no border. Not undone when a later
  // step fails.
  if (!quick->flags().testFlag(Qt::FramelessWindowHint)) quick->setFlags(quick->flags() | Qt::FramelessWindowHint);
  if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
    return std::unexpected(std::string("the window does not draw with OpenGL"));
  }

  const float scale = static_cast<float>(quick->devicePixelRatio());
  const auto width = static_cast<float>(quick->width());
  const auto height = static_cast<float>(quick->height());
  const QSize pixels(static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale)));
  auto surface = renderer::make_surface();
  auto made = renderer::Renderer::create(surface.get(), pixels);
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<renderer::Renderer> renderer = std::move(*made);

  // The first frame, fully transparent, drawn here.
  const motion::Uniforms first = motion::first_uniforms(card, intensity, width, height, scale);
  std::array<unsigned, renderer::kSlots> textures{};
  for (int slot = 0; slot < renderer::kSlots; ++slot) textures.at(static_cast<std::size_t>(slot)) = renderer->texture(slot);
  auto exchange = std::make_shared<Exchange>(textures, pixels);
  if (!renderer->make_current()) return std::unexpected(std::string("the OpenGL context cannot be made current"));
  renderer->frame(0, first);
  renderer->done_current();
  exchange->publish(0);

  auto running = std::make_unique<Running>();
  running->cells = std::make_shared<Cells>();
  running->cells->position.store(motion::pack_position(static_cast<float>(quick->x()), static_cast<float>(quick->y())),
                                 std::memory_order_relaxed);
  running->cells->intensity.store(intensity, std::memory_order_relaxed);
  running->exchange = exchange;
  running->surface = std::move(surface);
  auto* item = new FlameItem(content, exchange, renderer->textures());
  item->setSize(QSizeF(static_cast<qreal>(width), static_cast<qreal>(height)));
  item->update();
  running->item = item;
  exchange->set_item(item);

  QOpenGLContext* context = renderer->context();
  auto job = std::make_shared<Job>(Job{std::move(renderer), running->cells, exchange,
                                       clock ? std::move(clock) : Clock([] { return SteadyClock::now(); }), first});
  running->thread = QThread::create([job] {
    job->run();
    // The context belongs to this thread; so does freeing what it made.
    job->renderer.reset();
  });
  context->moveToThread(running->thread);
  static const bool ends_with_the_application = (qAddPostRoutine(end_live_threads), true);
  (void)ends_with_the_application;
  live_threads().emplace_back(running->cells, running->thread);
  running->thread->start();
  if (!running->thread->isRunning() && !running->thread->isFinished()) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return Fire(std::move(running));
}

void Fire::set_position(float x, float y) {
  if (running_) running_->cells->position.store(motion::pack_position(x, y), std::memory_order_relaxed);
}

void Fire::set_intensity(float value) {
  if (running_) running_->cells->intensity.store(value, std::memory_order_relaxed);
}

std::uint64_t Fire::frames() const { return running_ ? running_->exchange->frames() : 0; }

}  // namespace sorvanel_fire::layer
