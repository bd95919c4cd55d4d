// The sidebar's fold: one window-wide value that says how far the sidebar is
// folded away and how far a folded sidebar is slid out over the page (the
// reveal), each animated from where it is, with the folded flag remembered in
// the window state file. Lives on the UI thread; the root view advances it
// once per frame and the fold button toggles it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace Sorvanel::fold {

using Instant = std::chrono::steady_clock::time_point;

// A value animated toward 0 or 1 on a quintic ease-out. While it is at rest
// (no start), the value is its target's number.
struct Tween {
  float from = 0;
  std::optional<Instant> start;
  float value = 0;
  bool target = false;

  static Tween at_rest(bool target) { return Tween{target ? 1.0f : 0.0f, std::nullopt, target ? 1.0f : 0.0f, target}; }
  // Heads for `target` from the value shown now, so a reversal never jumps.
  void run_to(bool target, Instant now);
  // Moves the value to `now` over an animation of `duration`; with reduced
  // motion, or once the time is up, it lands on the target and rests.
  void step(Instant now, std::chrono::duration<double> duration, bool reduce_motion);
  bool running() const { return start.has_value(); }
};

class SidebarFold {
 public:
  static constexpr float kShownWidth = 212;
  static constexpr float kFoldedAway = 204;
  static constexpr std::chrono::milliseconds kFoldDuration{300};
  static constexpr std::chrono::milliseconds kRevealDuration{220};

  // At rest: folded (progress 1) or shown (0), the reveal hidden.
  SidebarFold(std::filesystem::path database, bool collapsed);
  // From the window state file beside the database.
  static SidebarFold load(const std::filesystem::path& database);

  // Advances both animations. The reveal exists only while the sidebar is
  // folded or folding: once a showing has finished it is reset. True while
  // either animation still runs.
  bool tick(Instant now, bool reduce_motion);
  // The fold button: folds or shows from the progress reached, and writes
  // the folded flag to the window state file when the file holds another.
  void toggle(Instant now);
  // Slide a folded sidebar out, or back; nothing while it is shown.
  void open_peek(Instant now);
  void close_peek(Instant now);

  float progress() const { return fold_.value; }
  float reveal() const { return peek_.value; }
  bool collapsed() const { return fold_.target; }
  bool reveal_open() const { return peek_.target; }
  bool animating() const { return fold_.running() || peek_.running(); }
  // 212 px shown, 8 px folded.
  float width() const { return kShownWidth - kFoldedAway * progress(); }
  const Tween& fold() const { return fold_; }
  const Tween& peek() const { return peek_; }

 private:
  std::filesystem::path database_;
  Tween fold_;
  Tween peek_;
};

// The sidebar width a reader lays out with; 212 px without a fold state.
float width(const SidebarFold* fold);

}  // namespace Sorvanel::fold
