/*
 * Animates a window by sampling time-based curves on a timer. A transition's description becomes
 * three animations of the content item and one fade of the window's opacity. A driver object,
 * created on first use as a child of the window and found again by its name, holds them, so later
 * calls share its state. Each tick writes the values for the current time and stops the timer once
 * nothing moves.
 */
#include "fire/transition.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace sorvanel_fire::transition {

namespace {

constexpr std::string_view kScale = "transform.scale";
constexpr std::string_view kTranslationX = "transform.translation.x";
constexpr std::string_view kTranslationY = "transform.translation.y";
constexpr char kDriverName[] = "sorvanel-fire-transitions";

// One animation of the window's opacity.
struct Fade {
  double from = 1;
  double to = 1;
  Clock::time_point start;
  Clock::duration duration{};
  timing::CubicBezier timing;

  // Borrows LayerAnimation's interpolation, so that the fade and the layer treat time and curve
  // alike.
  double value_at(Clock::time_point now) const {
    LayerAnimation as_layer;
    as_layer.from = from;
    as_layer.to = to;
    as_layer.start = start;
    as_layer.duration = duration;
    as_layer.timing = timing;
    return as_layer.value_at(now);
  }
};

// Plays the animations of one window, frame by frame, while any is moving.
// A child of the window, so it lives and dies with it.
class Driver : public QObject {
  Q_OBJECT

 public:
  explicit Driver(QWindow* window) : QObject(window), window_(window) {
    setObjectName(kDriverName);
    timer_.setTimerType(Qt::PreciseTimer);
    // About 60 ticks a second. The values come from the clock, so a late tick jumps ahead and
    // doesn't stretch the animation.
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { apply(); });
  }

  static Driver* of(QWindow* window) {
    // Direct children only, so that the driver of a nested window isn't taken for this window's
    // own.
    if (auto* found = window->findChild<Driver*>(kDriverName, Qt::FindDirectChildrenOnly)) return found;
    return new Driver(window);
  }

  void play(const Transition& transition, float pivot_y) {
    // One start time for the layer animations and the fade keeps them in step.
    const auto now = Clock::now();
    if (QQuickItem* content = content_item()) {
      for (auto& animation :
           layer_animations(transition, content->width(), content->height(), static_cast<double>(pivot_y), now)) {
        layer_.add(std::move(animation));
      }
    }
    window_->setOpacity(transition.alpha_from);
    fade_ = Fade{transition.alpha_from, transition.alpha_to, now,
                 std::chrono::duration_cast<Clock::duration>(transition.duration),
                 timing::named(transition.timing)};
    apply();
    timer_.start();
  }

  void reset() {
    // Only the leave's keys go: layer animations of an arrival play on, though its fade ends here
    // too.
    for (std::string_view path : {kScale, kTranslationX, kTranslationY}) {
      layer_.remove(animation_key(kLeave, path));
    }
    // Dropped before apply(), which would otherwise write the fade's opacity now and on later
    // ticks, over the 1.0 set below.
    fade_.reset();
    apply();
    window_->setOpacity(1.0);
  }

  const LayerAnimations& layer() const { return layer_; }

 private:
  QQuickItem* content_item() const {
    auto* quick = qobject_cast<QQuickWindow*>(window_.data());
    return quick ? quick->contentItem() : nullptr;
  }

  void apply() {
    if (!window_) return;
    const auto now = Clock::now();
    if (QQuickItem* content = content_item()) {
      content->setTransformOrigin(QQuickItem::Center);
      content->setScale(layer_.value(kScale, 1.0, now));
      content->setPosition(QPointF(layer_.value(kTranslationX, 0.0, now), layer_.value(kTranslationY, 0.0, now)));
    }
    bool moving = layer_.running(now);
    if (fade_) {
      // Written before the check for the end, so that the last tick still sets the opacity for a
      // time at or past the end.
      window_->setOpacity(fade_->value_at(now));
      if (now >= fade_->start + fade_->duration) {
        fade_.reset();
      } else {
        moving = true;
      }
    }
    layer_.prune(now);
    if (!moving) timer_.stop();
  }

  QPointer<QWindow> window_;
  LayerAnimations layer_;
  std::optional<Fade> fade_;
  QTimer timer_;
};

}  // namespace

std::string animation_key(const Transition& transition, std::string_view key_path) {
  std::string key(transition.name);
  key += '-';
  key += key_path;
  return key;
}

std::array<LayerAnimation, 3> layer_animations(const Transition& transition, double width,
                                               double height, double pivot_y, Clock::time_point start) {
  // The layer scales about its anchor, its centre; moving it by
  // base × (1 − scale) keeps the pivot still. Heights grow downwards here,
  // so the pivot's height is taken as given.
  constexpr double anchor = 0.5;
  // Pivot and anchor both lie at half the width, so this is 0 and the content doesn't move
  // sideways.
  const double base_x = width * 0.5 - anchor * width;
  // With height 200 and pivot_y 40 this is -60. At scale 0.94 the pivot, 60 above the centre,
  // would come to lie 56.4 above it, at 43.6; the translation -60 × 0.06 = -3.6 brings it back to
  // 40.
  const double base_y = pivot_y - anchor * height;
  const auto duration = std::chrono::duration_cast<Clock::duration>(transition.duration);
  const auto curve = timing::named("easeOut");
  const auto make = [&](std::string_view path, double from, double to) {
    return LayerAnimation{.key = animation_key(transition, path),
                          .key_path = std::string(path),
                          .from = from,
                          .to = to,
                          .start = start,
                          .duration = duration,
                          .timing = curve,
                          .keep = transition.keep};
  };
  return {make(kScale, transition.scale_from, transition.scale_to),
          make(kTranslationX, base_x * (1 - transition.scale_from), base_x * (1 - transition.scale_to)),
          make(kTranslationY, base_y * (1 - transition.scale_from), base_y * (1 - transition.scale_to))};
}

void arrive(QWindow* window, float pivot_y) {
  if (window) Driver::of(window)->play(kArrive, pivot_y);
}

void leave(QWindow* window, float pivot_y) {
  if (window) Driver::of(window)->play(kLeave, pivot_y);
}

void reset(QWindow* window) {
  if (window) Driver::of(window)->reset();
}

// Creates no driver, unlike the calls above. The result points into the driver, so it must not be
// used after the window is gone.
const LayerAnimations* animations_of(const QWindow* window) {
  if (!window) return nullptr;
  const auto* driver = window->findChild<Driver*>(kDriverName, Qt::FindDirectChildrenOnly);
  return driver ? &driver->layer() : nullptr;
}

}  // namespace sorvanel_fire::transition

#include "transition.moc"
