#include "ui/map/artwork.h"
#include "ui/tests/png.h"

#include <gtest/gtest.h>


#include <deque>
#include <map>
#include <vector>

namespace Sorvanel::map::artwork {
namespace {

using namespace std::chrono_literals;

// The manual executor, with background jobs held until the test lets them
// run: a decode "still under way".
class HeldExecutor : public executor::ManualExecutor {
 public:
  void background(std::function<void()> job) override { held_.push_back(std::move(job)); }
  std::size_t jobs() const { return held_.size(); }
  void finish_jobs() {
    while (!held_.empty()) {
      auto job = std::move(held_.front());
      held_.pop_front();
      job();
    }
    run_until_idle();
  }

 private:
  std::deque<std::function<void()>> held_;
};

using Sorvanel::testing::png;

struct Fixture {
  HeldExecutor executor;
  std::map<Variant, int> decodes;
  bool damaged_dark = false;
  std::vector<QColor> forgotten;
  int notified = 0;
  Artwork artwork{executor,
                  PictureFiles{[this](Variant v) {
                                 ++decodes[v];
                                 if (v == Variant::Dark && damaged_dark) return QByteArray("not a png");
                                 return png(v == Variant::Dark ? Qt::darkBlue : Qt::cyan, 32);
                               },
                               [](Variant v) { return png(v == Variant::Dark ? Qt::white : Qt::blue, 8); }},
                  [this](const Pictures& pair) {
                    forgotten.push_back(pair.world->region(0, QRect(0, 0, 1, 1)).pixelColor(0, 0));
                    forgotten.push_back(pair.glow->pixelColor(0, 0));
                  }};

  Fixture() {
    artwork.on_changed = [this] { ++notified; };
  }
  // One frame of the map page: the variant of the appearance, in use.
  void frame(Variant v) {
    artwork.load(v);
    artwork.set_in_use(true);
  }
  std::optional<Variant> shown() const {
    return artwork.images() ? std::optional(artwork.images()->variant) : std::nullopt;
  }
};

TEST(Artwork, LeavingAndComingBack) {
  struct Case {
    std::chrono::milliseconds away;
    int decodes;
  };
  for (const Case& c : {Case{5s, 1}, {11s, 2}}) {
    Fixture f;
    f.frame(Variant::Light);
    f.executor.finish_jobs();
    ASSERT_EQ(f.shown(), Variant::Light);
    f.artwork.set_in_use(false);
    f.executor.advance(c.away);
    f.frame(Variant::Light);
    f.executor.finish_jobs();
    EXPECT_EQ(f.decodes[Variant::Light], c.decodes) << c.away.count();
    EXPECT_EQ(f.shown(), Variant::Light);
    // Released pictures left the texture caches: the world picture, then the glow.
    EXPECT_EQ(f.forgotten.size(), c.decodes == 2 ? 2u : 0u);
    f.executor.advance(60s);
    EXPECT_EQ(f.executor.timers(), 0u);  // in use: no release waits
  }
}

TEST(Artwork, AppearanceSwitchReplacesThePairWhenDecoded) {
  Fixture f;
  f.frame(Variant::Light);
  f.executor.finish_jobs();
  f.frame(Variant::Dark);
  EXPECT_EQ(f.shown(), Variant::Light);  // drawn until the dark pair is ready
  EXPECT_TRUE(f.forgotten.empty());
  f.frame(Variant::Dark);  // asked again while pending: no second decode
  EXPECT_EQ(f.executor.jobs(), 1u);
  f.executor.finish_jobs();
  EXPECT_EQ(f.shown(), Variant::Dark);
  EXPECT_EQ(f.forgotten, (std::vector<QColor>{QColor(Qt::cyan), QColor(Qt::blue)}));
  EXPECT_EQ(f.decodes[Variant::Dark], 1);
}

TEST(Artwork, SwitchingBackBeforeTheDecodeCancelsIt) {
  Fixture f;
  f.frame(Variant::Light);
  f.executor.finish_jobs();
  f.frame(Variant::Dark);
  f.frame(Variant::Light);
  EXPECT_FALSE(f.artwork.pending_variant());
  const int notified = f.notified;
  f.executor.finish_jobs();  // the dark result arrives to a dropped handle
  EXPECT_EQ(f.shown(), Variant::Light);
  EXPECT_EQ(f.notified, notified);
  EXPECT_TRUE(f.forgotten.empty());
}

TEST(Artwork, ClosingDuringTheFirstLoad) {
  Fixture f;
  f.frame(Variant::Light);
  f.artwork.set_in_use(false);
  f.executor.advance(10s);
  EXPECT_FALSE(f.artwork.pending_variant());
  EXPECT_FALSE(f.artwork.release_waiting());
  f.executor.finish_jobs();  // the cancelled load's result never arrives
  EXPECT_EQ(f.shown(), std::nullopt);
  EXPECT_EQ(f.executor.timers(), 0u);
}

TEST(Artwork, FailedDecodeHoldsNothingAndIsNotRetriedWhileInUse) {
  Fixture f;
  f.damaged_dark = true;
  f.frame(Variant::Light);
  f.executor.finish_jobs();
  f.frame(Variant::Dark);
  f.executor.finish_jobs();
  EXPECT_EQ(f.shown(), std::nullopt);  // the light pair was let go too
  EXPECT_EQ(f.forgotten.size(), 2u);
  for (int i = 0; i < 5; ++i) f.frame(Variant::Dark);
  EXPECT_EQ(f.executor.jobs(), 0u);
  EXPECT_EQ(f.decodes[Variant::Dark], 1);
  // After a release the next visit tries again.
  f.artwork.set_in_use(false);
  f.executor.advance(10s);
  f.frame(Variant::Dark);
  EXPECT_EQ(f.executor.jobs(), 1u);
}

TEST(Artwork, SettingNothingOverNothingStillNotifies) {
  Fixture f;
  f.artwork.set_images(std::nullopt);
  EXPECT_EQ(f.notified, 1);
  EXPECT_TRUE(f.forgotten.empty());
  // Leaving a map that never loaded starts no release.
  f.artwork.set_in_use(false);
  EXPECT_FALSE(f.artwork.release_waiting());
}

TEST(Artwork, DecodePng) {
  auto image = decode_png(png(Qt::red, 4));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(image->size(), QSize(4, 4));
  EXPECT_FALSE(decode_png(QByteArray("\x89PNG\r\n\x1a\n broken")));
  EXPECT_FALSE(decode_png(QByteArray()));
}

}  // namespace
}  // namespace Sorvanel::map::artwork
