#include "ui/state/freed_memory.h"

#include <gtest/gtest.h>

#include "ui/tests/fixture_db.h"

namespace Sorvanel::state {
namespace {

using executor::ManualExecutor;
using Kind = Page::Kind;
using testing::kNow;
using namespace std::chrono_literals;

class FreedMemoryTest : public testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    connection(1, "/Applications/Mail.app/Contents/MacOS/Mail", "www.example.com", "198.51.100.7", kNow - 60'000,
               9'000, 1'000);
    AppState::Services services;
    services.now = [] { return sorvanel_core::event::Timestamp{kNow}; };
    services.track = [](const sorvanel_analytics::UsageEvent&) {};
    services.reduce_motion = {};
    state_ = AppState::create(database(), executor_, services);
    state_->observe([this] { freed_.state_changed(*state_); });
  }

  // Runs what is queued, then lets `step` pass.
  void pass(std::chrono::milliseconds step) {
    executor_.run_until_idle();
    executor_.advance(step);
    executor_.run_until_idle();
  }
  // Shows `page` and waits until its data is there.
  void show(const Page& page) {
    state_->set_page(page);
    executor_.run_until_idle();
    ASSERT_NE(state_->cached(page), nullptr);
  }

  ManualExecutor executor_;
  int given_ = 0;
  int collected_ = 0;
  FreedMemory freed_{executor_, [this] { ++collected_; },
                     [this] {
                       // The engine's garbage goes first.
                       EXPECT_EQ(collected_, given_ + 1);
                       ++given_;
                     }};
  std::shared_ptr<AppState> state_;
};

// Once for each page or window shown with its data, when the window has drawn
// nothing for a while; never for the refreshes of the page shown, nor for a
// page without data.
TEST_F(FreedMemoryTest, GivesBackOnceForEachPageOrWindowShownWithItsData) {
  executor_.run_until_idle();
  ASSERT_NE(state_->cached(Page{}), nullptr);
  pass(FreedMemory::kQuiet - 1ms);
  EXPECT_EQ(given_, 0);
  pass(1ms);
  EXPECT_EQ(given_, 1);

  // The page's refreshes reuse what the one before freed.
  for (int i = 0; i < 3; ++i) pass(AppState::kRefreshEvery);
  EXPECT_EQ(given_, 1);

  show(Page::of(Kind::Apps));
  pass(FreedMemory::kQuiet);
  EXPECT_EQ(given_, 2);

  // Settings has no data to wait for.
  state_->set_page(Page::of(Kind::Settings));
  pass(FreedMemory::kLongest);
  EXPECT_EQ(given_, 2);

  // Back to the Overview, its data kept: shown at once.
  state_->set_page(Page{});
  pass(FreedMemory::kQuiet);
  EXPECT_EQ(given_, 3);

  // Another window of the same page.
  state_->set_window(TimeWindow::Month);
  executor_.run_until_idle();
  ASSERT_EQ(state_->cached(Page{})->window, TimeWindow::Month);
  pass(FreedMemory::kQuiet);
  EXPECT_EQ(given_, 4);
  pass(AppState::kRefreshEvery);
  EXPECT_EQ(given_, 4);
}

// Frames drawn put it off until the window is quiet, but not beyond the
// longest wait; a page shown in the meantime starts the wait anew.
TEST_F(FreedMemoryTest, WaitsForTheFramesToEndWithinTheLongestWait) {
  executor_.run_until_idle();
  // A frame every 50 ms for 400 ms, then none.
  for (int i = 0; i < 8; ++i) {
    pass(50ms);
    freed_.frame_drawn();
  }
  EXPECT_EQ(given_, 0);
  pass(FreedMemory::kQuiet - 1ms);
  EXPECT_EQ(given_, 0);
  pass(1ms);
  EXPECT_EQ(given_, 1);

  // A page that draws on and on.
  show(Page::of(Kind::Destinations));
  for (auto waited = 0ms; waited < FreedMemory::kLongest - 10ms; waited += 10ms) {
    pass(10ms);
    freed_.frame_drawn();
  }
  EXPECT_EQ(given_, 1);
  pass(10ms);
  EXPECT_EQ(given_, 2);

  // Apps shown, then Destinations again before the quiet came: one giving
  // back, after the last page's wait.
  show(Page::of(Kind::Apps));
  pass(FreedMemory::kQuiet / 2);
  show(Page::of(Kind::Destinations));
  pass(FreedMemory::kQuiet / 2);
  EXPECT_EQ(given_, 2);
  pass(FreedMemory::kQuiet / 2);
  EXPECT_EQ(given_, 3);
  pass(FreedMemory::kLongest);
  EXPECT_EQ(given_, 3);
}

// Something new the page shown draws beside its data (the map's pictures)
// gives back once more when drawn, waiting for the frames as for a page
// shown; before the page's data came it waits for the data instead.
TEST_F(FreedMemoryTest, GivesBackAgainWhenThePageShownDrawsSomethingNew) {
  state_->set_page(Page::of(Kind::Settings));
  freed_.content_changed();
  pass(FreedMemory::kLongest);
  EXPECT_EQ(given_, 0);

  show(Page::of(Kind::Apps));
  pass(FreedMemory::kQuiet);
  EXPECT_EQ(given_, 1);

  freed_.content_changed();
  pass(FreedMemory::kQuiet / 2);
  freed_.frame_drawn();
  pass(FreedMemory::kQuiet - 1ms);
  EXPECT_EQ(given_, 1);
  pass(1ms);
  EXPECT_EQ(given_, 2);

  // Told twice before the quiet came: once.
  freed_.content_changed();
  pass(FreedMemory::kQuiet / 2);
  freed_.content_changed();
  pass(FreedMemory::kLongest);
  EXPECT_EQ(given_, 3);
}

}  // namespace
}  // namespace Sorvanel::state
