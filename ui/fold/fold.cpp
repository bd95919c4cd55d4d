/*
 * Animates the sidebar's fold and the reveal of a folded sidebar, and saves the folded flag.
 * Toggling or peeking only sets a Tween's target and start time; the values move when tick is
 * called, which reports whether more frames are needed. The target flips at once, so collapsed()
 * already tells the new state while the width is still moving.
 */
#include "ui/fold/fold.h"

#include <cmath>

#include "ui/ui_state/ui_state.h"

namespace Sorvanel::fold {

void Tween::run_to(bool next, Instant now) {
  target = next;
  from = value;
  start = now;
}

void Tween::step(Instant now, std::chrono::duration<double> duration, bool reduce_motion) {
  if (!start) return;
  // A time before the start counts as the start.
  const double elapsed = std::max(std::chrono::duration<double>(now - *start).count(), 0.0);
  const double t = elapsed / duration.count();
  const float goal = target ? 1.0f : 0.0f;
  if (reduce_motion || t >= 1) {
    value = goal;
    start.reset();
    return;
  }
  // Fast at first, then slowing: halfway through the time, 1 - 0.5^5 puts the value at about 0.97
  // of the way.
  value = from + (goal - from) * static_cast<float>(1 - std::pow(1 - t, 5));
}

SidebarFold::SidebarFold(std::filesystem::path database, bool collapsed)
    : database_(std::move(database)), fold_(Tween::at_rest(collapsed)), peek_(Tween::at_rest(false)) {}

SidebarFold SidebarFold::load(const std::filesystem::path& database) {
  return SidebarFold(database, ui_state::UiState::load(database).sidebar_collapsed);
}

bool SidebarFold::tick(Instant now, bool reduce_motion) {
  fold_.step(now, kFoldDuration, reduce_motion);
  const bool folding = fold_.running();
  peek_.step(now, kRevealDuration, reduce_motion);
  // Checked after the fold has stepped, so the reveal is reset in the very frame in which the
  // showing ends.
  if (!folding && !collapsed()) peek_ = Tween::at_rest(false);
  return animating();
}

void SidebarFold::toggle(Instant now) {
  // The target changes first, so collapsed() below is the new flag.
  fold_.run_to(!collapsed(), now);
  ui_state::UiState::update(database_, &ui_state::UiState::sidebar_collapsed, collapsed());
}

void SidebarFold::open_peek(Instant now) {
  // Without the check on the target, repeated calls would restart the animation each time.
  if (collapsed() && !peek_.target) peek_.run_to(true, now);
}

void SidebarFold::close_peek(Instant now) {
  if (collapsed() && peek_.target) peek_.run_to(false, now);
}

float width(const SidebarFold* fold) { return fold == nullptr ? SidebarFold::kShownWidth : fold->width(); }

}  // namespace Sorvanel::fold
