/*
 * Steps the sidebar's fold animation with made-up instants, so nothing here waits on a real clock.
 * A toggle sets the target and saves it to the UI state file; each tick then moves the progress
 * towards it, from 0 when shown to 1 when folded, and returns whether more frames are needed. The
 * reveal of a folded sidebar is a second slide with its own progress, advanced by the same ticks.
 */
#include "ui/fold/fold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ui/tests/fixture_db.h"
#include "ui/ui_state/ui_state.h"
#include "ui/views/sidebar.h"

namespace Sorvanel::fold {
namespace {

using namespace std::chrono_literals;
const Instant t0 = Instant{} + 10s;

TEST(Tween, EasesOutToItsTargetAndRests) {
  struct Case {
    const char* name;
    std::chrono::milliseconds at;
    bool reduce_motion;
    float value;
    bool running;
  };
  // By half the time 31/32 of the way is covered: 0.2 + 0.8 * 31/32 = 0.975. A time before the
  // start counts as the start.
  const Case cases[] = {
      {"at the start", 0ms, false, 0.2f, true},
      {"before the start", -50ms, false, 0.2f, true},
      {"halfway", 150ms, false, 0.2f + 0.8f * (1 - 1.0f / 32), true},
      {"at the end", 300ms, false, 1, false},
      {"reduced motion", 10ms, true, 1, false},
  };
  for (const Case& c : cases) {
    Tween tween = Tween::at_rest(false);
    // Starting part way shows that a run begins from the current value, not from 0.
    tween.value = 0.2f;
    tween.run_to(true, t0);
    tween.step(t0 + c.at, 300ms, c.reduce_motion);
    EXPECT_NEAR(tween.value, c.value, 1e-5) << c.name;
    EXPECT_EQ(tween.running(), c.running) << c.name;
  }
}

class SidebarFoldTest : public testing::FixtureDb {
 protected:
  bool stored_collapsed() const { return ui_state::UiState::load(database()).sidebar_collapsed; }
  // The file's inode: a save writes a new file and renames it over the old.
  ino_t file_identity() const {
    struct stat st {};
    ::stat(ui_state::file_path(database()).c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(SidebarFoldTest, StartsAtRestAsTheFileSays) {
  ui_state::UiState folded;
  folded.sidebar_collapsed = true;
  ui_state::UiState::save(folded, database());
  const SidebarFold fold = SidebarFold::load(database());
  EXPECT_TRUE(fold.collapsed());
  EXPECT_EQ(fold.width(), 8);
  EXPECT_FALSE(fold.animating());
  EXPECT_EQ(views::sidebar::fold_tooltip(fold.collapsed()), "Show sidebar");

  const SidebarFold shown(database(), false);
  EXPECT_EQ(shown.width(), 212);
  EXPECT_EQ(views::sidebar::fold_tooltip(shown.collapsed()), "Hide sidebar");
  // Without a fold object the width is that of a fully shown sidebar.
  EXPECT_EQ(width(nullptr), 212);
}

TEST_F(SidebarFoldTest, ASecondClickReversesFromWhereTheFoldIs) {
  SidebarFold fold(database(), false);
  fold.toggle(t0);
  // The new state is saved by the click itself, before any tick has moved the fold.
  EXPECT_TRUE(stored_collapsed());
  EXPECT_TRUE(fold.tick(t0 + 100ms, false));
  const float reached = fold.progress();
  EXPECT_GT(reached, 0.5f);
  EXPECT_LT(reached, 1);

  fold.toggle(t0 + 100ms);
  EXPECT_FALSE(fold.collapsed());
  EXPECT_TRUE(fold.tick(t0 + 100ms, false));
  EXPECT_FLOAT_EQ(fold.progress(), reached);  // no jump
  // The way back gets a full 300 ms from the second click (100 + 300 = 400), however short the
  // distance.
  EXPECT_FALSE(fold.tick(t0 + 400ms, false));
  EXPECT_EQ(fold.progress(), 0);
  EXPECT_FALSE(stored_collapsed());
}

TEST_F(SidebarFoldTest, ReducedMotionFoldsAtTheNextFrame) {
  SidebarFold fold(database(), false);
  fold.toggle(t0);
  EXPECT_FALSE(fold.tick(t0 + 16ms, true));
  EXPECT_EQ(fold.width(), 8);
}

TEST_F(SidebarFoldTest, AFileThatHoldsTheNewValueIsNotRewritten) {
  ui_state::UiState folded;
  folded.sidebar_collapsed = true;
  ui_state::UiState::save(folded, database());
  const ino_t before = file_identity();
  // The fold believes it is shown while the file says folded, so the first toggle arrives at what
  // is already stored and writes nothing. The second changes the value, and the new inode shows
  // the write.
  SidebarFold fold(database(), false);  // out of step with the file
  fold.toggle(t0);
  EXPECT_EQ(file_identity(), before);
  fold.toggle(t0 + 1s);
  EXPECT_NE(file_identity(), before);
  EXPECT_FALSE(stored_collapsed());
}

TEST_F(SidebarFoldTest, TheRevealSlidesOnlyWhileFolded) {
  SidebarFold shown(database(), false);
  // Ignored, because a sidebar that is already shown has nothing to reveal.
  shown.open_peek(t0);
  EXPECT_FALSE(shown.reveal_open());

  SidebarFold fold(database(), true);
  fold.open_peek(t0);
  EXPECT_TRUE(fold.reveal_open());
  // Half of the reveal's 220 ms, yet over nine tenths of the way, as the slide is fastest at
  // first.
  fold.tick(t0 + 110ms, false);
  EXPECT_GT(fold.reveal(), 0.9f);
  EXPECT_LT(fold.reveal(), 1);
  fold.tick(t0 + 220ms, false);
  EXPECT_EQ(fold.reveal(), 1);
  fold.close_peek(t0 + 300ms);
  // This reports the direction, not the position: it turns false at once, before a tick has moved
  // the slide back.
  EXPECT_FALSE(fold.reveal_open());
  fold.open_peek(t0 + 400ms);  // back out, from where it was

  // Showing the sidebar leaves the reveal until the fold has finished, then
  // resets it.
  fold.toggle(t0 + 1s);
  // Only 100 of the fold's 300 ms have passed, so the reveal stays; the tick that completes the
  // fold clears it.
  fold.tick(t0 + 1s + 100ms, false);
  EXPECT_TRUE(fold.reveal_open());
  EXPECT_GT(fold.reveal(), 0);
  fold.tick(t0 + 1s + 300ms, false);
  EXPECT_FALSE(fold.reveal_open());
  EXPECT_EQ(fold.reveal(), 0);
  EXPECT_FALSE(fold.animating());
}

}  // namespace
}  // namespace Sorvanel::fold
