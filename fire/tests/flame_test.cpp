// The flame drawn with Mesa's software OpenGL on a private X server: one
// frame read back from its texture, and the layer on a real window. The
// render thread runs on a manual clock. Screenshots go to the folder in
// SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QOffscreenSurface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <memory>

#include "fire/layer.h"
#include "fire/motion.h"
#include "fire/renderer.h"
#include "fire/shader.h"
#include "fire/tests/gui_wait.h"

namespace sorvanel_fire {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

void save(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  image.save(folder + "/" + name + ".png");
}

// A clock that moves only when the test moves it; read on the render thread.
class ManualClock {
 public:
  layer::Clock clock() {
    return [ticks = ticks_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks->load())); };
  }
  void advance(std::chrono::nanoseconds by) { ticks_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ticks_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
};

// The prompt's window and card.
constexpr int kWidth = 600;
constexpr int kHeight = 564;
const motion::CardFrame kCard{150, 170, 300, 200, 26};

// The light in a band of rows, summed over the card's width.
long light(const QImage& image, int from_row, int to_row) {
  return testing::light(image, from_row, to_row, 150, 450);
}

// The brightest channel of any pixel within `margin` of the image's edges.
int brightest_at_edges(const QImage& image, int margin) {
  int most = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (x >= margin && y >= margin && x < image.width() - margin && y < image.height() - margin) continue;
      const QColor c = image.pixelColor(x, y);
      most = std::max({most, c.red(), c.green(), c.blue(), c.alpha()});
    }
  }
  return most;
}

class RendererTest : public ::testing::Test {
 protected:
  // One frame `seconds` into the flame, fully faded in.
  QImage render(float seconds) {
    motion::State state;
    const motion::Uniforms first = motion::first_uniforms(kCard, 1, kWidth, kHeight, 1);
    EXPECT_TRUE(renderer_->make_current());
    renderer_->frame(0, motion::frame_uniforms(first, state, seconds));
    QImage image = renderer_->read(0);
    renderer_->done_current();
    return image;
  }

  void SetUp() override {
    auto made = renderer::Renderer::create(surface_.get(), QSize(kWidth, kHeight));
    ASSERT_TRUE(made.has_value()) << made.error();
    renderer_ = std::move(*made);
  }

  std::unique_ptr<QOffscreenSurface> surface_ = renderer::make_surface();
  std::unique_ptr<renderer::Renderer> renderer_;
};

TEST_F(RendererTest, TheFlameBurnsAboveTheCardLeavesItClearAndFadesAtTheEdges) {
  const QImage image = render(1.0f);
  save(image, "flame-frame");
  ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
  // Inside the card, away from its rim, nothing is drawn.
  for (int y = 170; y < 370; y += 3) {
    for (int x = 150; x < 450; x += 3) {
      // The pixel's centre against the card's outline, in points.
      const motion::Vec2 from_centre{static_cast<float>(x) + 0.5f - 300, static_cast<float>(y) + 0.5f - 270};
      if (shader::rounded_box(from_centre, {150, 100}, 26) > -2) continue;
      if (image.pixel(x, y) != 0) {
        ADD_FAILURE() << "drawn inside the card at " << x << "," << y;
        return;
      }
    }
  }
  // The tall flames stand on the card's top edge (y grows down in the
  // image); below it there is only the thin rim.
  const long above = light(image, 100, 170);
  const long below = light(image, 371, 441);
  EXPECT_GT(above, 0);
  EXPECT_GT(above, 4 * below) << "above " << above << ", below " << below;
  // Something shows just under the card too: the rim.
  EXPECT_GT(light(image, 370, 374), 0);
  // Nothing at all reaches the window's edges.
  EXPECT_LE(brightest_at_edges(image, 1), 1);
}

TEST_F(RendererTest, TwoFramesATenthOfASecondApartDiffer) {
  const QImage first = render(1.0f);
  const QImage later = render(1.1f);
  save(first, "flame-frame-1.0s");
  save(later, "flame-frame-1.1s");
  int differing = 0;
  for (int y = 60; y < 170; ++y) {
    for (int x = 150; x < 450; ++x) differing += first.pixel(x, y) != later.pixel(x, y) ? 1 : 0;
  }
  EXPECT_GT(differing, 500);
  // And the same instant twice is the same frame.
  EXPECT_EQ(render(1.0f), first);
}

TEST_F(RendererTest, TheFirstFrameIsFullyTransparent) {
  const motion::Uniforms first = motion::first_uniforms(kCard, 1, kWidth, kHeight, 1);
  ASSERT_TRUE(renderer_->make_current());
  renderer_->frame(1, first);
  const QImage image = renderer_->read(1);
  renderer_->done_current();
  EXPECT_EQ(brightest_at_edges(image, kHeight), 0);
}

// A window like the prompt's: a transparent window with an opaque card.
class FlameWindowTest : public ::testing::Test {
 protected:
  FlameWindowTest() {
    window_.setColor(Qt::transparent);
    window_.setFlags(Qt::FramelessWindowHint);
    window_.resize(kWidth, kHeight);
    window_.setPosition(20, 20);
    card_ = new QQuickItem(window_.contentItem());
    card_->setPosition(QPointF(static_cast<qreal>(kCard.left), static_cast<qreal>(kCard.top)));
    card_->setSize(QSizeF(static_cast<qreal>(kCard.width), static_cast<qreal>(kCard.height)));
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_, 20000));
  }

  static bool has_flame_item(QQuickWindow& window) {
    for (QQuickItem* child : window.contentItem()->childItems()) {
      if (child->z() > 1000) return true;
    }
    return false;
  }

  QQuickWindow window_;
  QQuickItem* card_ = nullptr;
  ManualClock clock_;
};

TEST_F(FlameWindowTest, TheWindowShowsTheFlameAboveTheCardOnceItHasFadedIn) {
  auto fire = layer::Fire::attach(&window_, kCard, 1, clock_.clock());
  ASSERT_TRUE(fire.has_value());
  EXPECT_TRUE(has_flame_item(window_));
  // The clock stands still: the fire stays faded out.
  ASSERT_TRUE(wait_until([&] { return fire->frames() > 3; }));
  QImage image = window_.grabWindow();
  EXPECT_EQ(light(image, 100, 170), 0);

  clock_.advance(1s);
  ASSERT_TRUE(wait_until([&] {
    image = window_.grabWindow();
    return light(image, 100, 170) > 0;
  }));
  save(image, "flame-window");
  EXPECT_GT(light(image, 100, 170), 4 * light(image, 371, 441));
  EXPECT_LE(brightest_at_edges(image, 1), 1);
}

TEST_F(FlameWindowTest, DroppingTheHandleRightAfterAttachingTakesTheFlameOff) {
  {
    auto fire = layer::Fire::attach(&window_, kCard, 1, clock_.clock());
    ASSERT_TRUE(fire.has_value());
    fire->set_position(40, 40);
    fire->set_intensity(0);
  }
  EXPECT_FALSE(has_flame_item(window_));
  // A moved-from handle drops without effect.
  auto fire = layer::Fire::attach(&window_, kCard, 1, clock_.clock());
  ASSERT_TRUE(fire.has_value());
  layer::Fire moved = std::move(*fire);
  fire.reset();
  EXPECT_TRUE(has_flame_item(window_));
}

TEST(FlameFailures, AWindowThatIsNotAQtQuickWindowHasNoFire) {
  QWindow plain;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(layer::Fire::attach(&plain, kCard, 1).has_value());
  EXPECT_FALSE(layer::Fire::attach(nullptr, kCard, 1).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sorvanel: no fire: not a Qt Quick window\nsorvanel: no fire: not a Qt Quick window\n");
  const auto failure = layer::Fire::try_attach(&plain, kCard, 1);
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error(), "not a Qt Quick window");
}

}  // namespace
}  // namespace sorvanel_fire
