/*
 * Holds the overview strip's selection and turns pointer input into range events. press() picks
 * what is dragged from the zone under the pointer, step() moves the edges within the strip's
 * limits, and report() passes the rounded range on; release() rounds the stored edges as well and
 * sends the final event. While a drag runs, the selection belongs to the pointer, and
 * set_selection() and hover() do nothing. Drawing data comes out as fractions of the view's width,
 * so the painter needs no times.
 */
#include "ui/timeline/scrubber.h"

#include <algorithm>
#include <cstdlib>

namespace Sorvanel::components::scrubber {

namespace {

constexpr std::int64_t kSixHoursMs = 21'600'000;
constexpr theme::Hsla kAccent{0.58f, 0.70f, 0.52f, 1.0f};

// A clamp that takes a reversed range (lo > hi) and then gives hi. A grip
// whose opposite edge lies less than a minute inside the strip's limit (as
// while the selection still eases toward a new range) keeps the minute of
// selection rather than the limit.
std::int64_t clamp_tolerant(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return std::min(std::max(v, lo), hi);
}

}  // namespace

// Rounds to the nearest minute for selections under six hours and to the nearest hour from there
// on, with halves going up: at a one-minute step, 90'000 becomes (90'000 + 30'000) / 60'000 = 2
// steps, or 120'000.
std::int64_t snap(std::int64_t edge, std::int64_t length) {
  const std::int64_t step = length < kSixHoursMs ? 60'000 : 3'600'000;
  return (edge + step / 2) / step * step;
}

Colours colours(const theme::Theme& theme) {
  if (theme.dark) {
    return {theme.text.at(0.07f), theme.text.at(0.28f), theme.text.at(0.70f), theme.text_muted.at(0.40f),
            theme.text_muted.at(0.40f)};
  }
  return {kAccent.at(0.07f), kAccent.at(0.55f), kAccent, kAccent.at(0.65f), theme.text_muted.at(0.28f)};
}

void Scrubber::changed() {
  if (on_change) on_change();
}

void Scrubber::set_view(double view_start, double view_end) {
  if (view_start == view_start_ && view_end == view_end_) return;
  view_start_ = view_start;
  view_end_ = view_end;
  // The limits follow the view, so a dragged edge stays within what the strip shows, apart from
  // the minimum selection that step() preserves.
  limit_start_ = static_cast<std::int64_t>(view_start);
  limit_end_ = static_cast<std::int64_t>(view_end);
  changed();
}

void Scrubber::set_now(std::optional<std::int64_t> now) {
  if (now == now_) return;
  now_ = now;
  changed();
}

void Scrubber::set_selection(std::int64_t start, std::int64_t end) {
  // Ranges set from outside are dropped during a drag; a selection still easing elsewhere would
  // otherwise pull the edge away from the pointer.
  if (drag_ != DragTarget::None || (start == start_ && end == end_)) return;
  start_ = start;
  end_ = end;
  changed();
}

void Scrubber::set_values(std::int64_t bucket_start, std::int64_t bucket_width, std::vector<std::uint64_t> values) {
  bucket_start_ = bucket_start;
  bucket_width_ = bucket_width;
  values_ = std::move(values);
  changed();
}

std::int64_t Scrubber::pointer_time(float x) const {
  // A pointer beyond the strip counts as its nearest end, so a drag continues outside the item.
  // The minimum width of 1 avoids dividing by zero when the bounds are empty.
  const double f = std::clamp(static_cast<double>(x - bounds_.x) / static_cast<double>(std::max(bounds_.width, 1.0f)), 0.0, 1.0);
  return static_cast<std::int64_t>(view_start_ + f * std::max(view_end_ - view_start_, 1.0));
}

// The grips reach 9 px to either side, converted to time: a one-hour view on 600 px has 6'000 ms
// per pixel and so a tolerance of 54'000 ms. Where both grips are in reach the nearer one wins,
// and a tie goes to the start.
Zone Scrubber::zone_at(std::int64_t t) const {
  const auto tol = static_cast<std::int64_t>(std::max(view_end_ - view_start_, 1.0) * 9.0 /
                                             std::max(static_cast<double>(bounds_.width), 1.0));
  const std::int64_t ds = std::llabs(t - start_);
  const std::int64_t de = std::llabs(t - end_);
  if (ds <= tol && de >= ds) return Zone::StartGrip;
  if (de <= tol) return Zone::EndGrip;
  if (start_ <= t && t <= end_) return Zone::Inside;
  return Zone::Outside;
}

void Scrubber::hover(float x) {
  if (drag_ != DragTarget::None) return;
  const Zone zone = zone_at(pointer_time(x));
  if (zone == zone_) return;
  zone_ = zone;
  changed();
}

void Scrubber::press(float x) {
  const std::int64_t t = pointer_time(x);
  switch (zone_at(t)) {
    case Zone::StartGrip: drag_ = DragTarget::StartGrip; break;
    case Zone::EndGrip: drag_ = DragTarget::EndGrip; break;
    case Zone::Inside:
    case Zone::Outside:
      drag_ = DragTarget::Body;
      // Inside the selection, the grabbed point stays under the pointer. Outside, half the length
      // is used, so the step() below centres the selection on the pointer at once: a one-hour
      // selection starts 30 minutes before it.
      grab_offset_ = start_ <= t && t <= end_ ? t - start_ : (end_ - start_) / 2;
      break;
  }
  step(t);
}

void Scrubber::move(float x) {
  if (drag_ == DragTarget::None) return;
  step(pointer_time(x));
}

void Scrubber::step(std::int64_t t) {
  RangeAnchor anchor = RangeAnchor::Centre;
  switch (drag_) {
    case DragTarget::StartGrip:
      start_ = clamp_tolerant(t, limit_start_, end_ - kMinSelectionMs);
      // The anchor names the edge that is not being dragged, so a receiver that widens a short
      // range can leave that edge in place.
      anchor = RangeAnchor::End;
      break;
    case DragTarget::EndGrip:
      // The mirror image: the minute after start wins over the limit.
      end_ = std::max(std::min(t, limit_end_), start_ + kMinSelectionMs);
      anchor = RangeAnchor::Start;
      break;
    case DragTarget::Body: {
      const std::int64_t n = end_ - start_;
      // If the selection is longer than the strip, limit_end_ - n falls before limit_start_; the
      // inner max then pins the start to the strip's left limit. The length n is unchanged in
      // either case.
      start_ = clamp_tolerant(t - grab_offset_, limit_start_, std::max(limit_end_ - n, limit_start_));
      end_ = start_ + n;
      break;
    }
    case DragTarget::None: return;
  }
  report(anchor, false);
}

void Scrubber::release() {
  if (drag_ == DragTarget::None) return;
  const RangeAnchor anchor = drag_ == DragTarget::Body        ? RangeAnchor::Centre
                             : drag_ == DragTarget::StartGrip ? RangeAnchor::End
                                                              : RangeAnchor::Start;
  // Cleared before report() so that a set_selection() made from within on_event is accepted; the
  // anchor above has to be read from drag_ first.
  drag_ = DragTarget::None;
  // Taken once before rounding, so that both edges use the same step even if moving the first
  // changes the length.
  const std::int64_t length = end_ - start_;
  start_ = snap(start_, length);
  end_ = snap(end_, length);
  report(anchor, true);
}

void Scrubber::report(RangeAnchor anchor, bool released) {
  const std::int64_t length = end_ - start_;
  // During a drag the listener gets rounded edges while start_ and end_ keep the exact ones, so
  // the selection follows the pointer smoothly instead of jumping by minutes or hours.
  if (on_event) on_event({snap(start_, length), snap(end_, length), anchor, released});
  changed();
}

double Scrubber::fraction(double t) const { return (t - view_start_) / std::max(view_end_ - view_start_, 1.0); }

// A selection wholly outside the view collapses to two equal fractions, and bars() then marks no
// bar as selected.
std::pair<double, double> Scrubber::selection_fractions() const {
  return {std::clamp(fraction(static_cast<double>(start_)), 0.0, 1.0),
          std::clamp(fraction(static_cast<double>(end_)), 0.0, 1.0)};
}

std::vector<Bar> Scrubber::bars() const {
  std::vector<Bar> bars;
  const double w = static_cast<double>(bucket_width_) / std::max(view_end_ - view_start_, 1.0);
  // The peak covers all loaded values, also those outside the view, so bar heights do not change
  // as the view moves. The minimum of 1 avoids dividing by zero when all values are 0.
  const std::uint64_t m = std::max<std::uint64_t>(1, values_.empty() ? 1 : *std::ranges::max_element(values_));
  const auto [fs, fe] = selection_fractions();
  for (std::size_t b = 0; b < values_.size(); ++b) {
    const double x = fraction(static_cast<double>(bucket_start_ + static_cast<std::int64_t>(b) * bucket_width_));
    if (!(x < 1 && x + w > 0)) continue;
    const float height =
        values_[b] == 0 ? 1.0f
                        : std::max(static_cast<float>(static_cast<double>(values_[b]) / static_cast<double>(m)) * kBarMax,
                                   2.0f);
    const double centre = x + w / 2;
    // A bar counts as selected by its centre, with the end excluded, so a bucket cut by a
    // selection edge falls clearly on one side.
    bars.push_back({x, w, height, fs <= centre && centre < fe});
  }
  return bars;
}

}  // namespace Sorvanel::components::scrubber
