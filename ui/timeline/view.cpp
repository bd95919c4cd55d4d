/*
 * Keeps the state behind a timeline chart and its overview strip, loads bucketed series on a
 * background executor, and works out what a frame draws. Controls and gestures change range_, then
 * refresh plans the buckets and spawns run_query; apply takes the answer back and stores it in
 * data_. frame moves the shown_ values toward their targets, and the const drawing methods read
 * those together with data_. A shared generation counter lets a queued job notice that a newer
 * refresh has replaced it. A change of metric or selection calls take_transition first, because
 * that records the bars under the old settings.
 */
#include "ui/timeline/view.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/localtime.h"
#include "ui/format/format.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::views::timeline {

namespace tl = Sorvanel::timeline;
namespace local_time = sorvanel_core::local_time;

namespace {

// 23 hours; with the running hour added, reset_to_day gets a 24-hour range.
constexpr std::int64_t kDayBeforeHourMs = 82'800'000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Rethrows the stored exception to read its message. Something not derived from std::exception
// keeps the "unknown failure" text, so the caller gets a load::Error either way.
load::Error thread_error(const std::exception_ptr& failure) {
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return load::Error::from_code(SQLITE_INTERNAL, "the query thread failed: " + what);
}

// Runs `query`, turning an exception into an error.
TimelineResult guarded(const std::function<TimelineResult()>& query) {
  try {
    return query();
  } catch (...) {
    return std::unexpected(thread_error(std::current_exception()));
  }
}

}  // namespace

// The two results come back in argument order, whichever query finishes first.
std::pair<TimelineResult, TimelineResult> run_side_by_side(const std::function<TimelineResult()>& first,
                                                           const std::function<TimelineResult()>& second) {
  // Written by the second thread and read after the join, so it needs no lock. It holds a value by
  // then: either the thread's result or the error from failing to start the thread.
  std::optional<TimelineResult> other;
  std::jthread thread;
  try {
    thread = std::jthread([&] { other = guarded(second); });
  } catch (...) {
    // When the thread can't be started, the second query is reported as failed and the first one
    // still runs.
    other = std::unexpected(thread_error(std::current_exception()));
  }
  TimelineResult mine = guarded(first);
  // The join must come before other is read below. The jthread destructor would join too late,
  // after the return value has been built.
  if (thread.joinable()) thread.join();
  return {std::move(mine), std::move(*other)};
}

QueryResult run_query(const TimelineQuery& chart, const std::optional<TimelineQuery>& overview,
                      std::int64_t overview_width, load::ReaderPool& pool, const std::atomic<std::uint64_t>& generation,
                      std::uint64_t n) {
  std::lock_guard lock(pool.mutex());
  // Checked after the lock is taken, because a job may wait a long time behind an older one. If
  // refresh has raised the counter meanwhile, the job ends here without touching the database. The
  // counter isn't looked at again once the queries begin.
  if (generation.load(std::memory_order_acquire) != n) return Stale{};
  auto readers = pool.get(2);
  if (!readers) return readers.error();
  // An empty result without an error means that there is no database to read yet; apply answers it
  // with a timed retry.
  if (!*readers) return NotReady{};
  std::span<load::Reader> pair = **readers;

  std::optional<TimelineResult> over;
  // A placeholder, since the type needs a value; both branches below overwrite it.
  TimelineResult main = std::unexpected(load::Error{});
  if (overview) {
    auto both = run_side_by_side([&] { return pair[0].timeline(chart); }, [&] { return pair[1].timeline(*overview); });
    main = std::move(both.first);
    over = std::move(both.second);
  } else {
    main = guarded([&] { return pair[0].timeline(chart); });
  }
  if (!main) return main.error();
  // A failed overview fails the whole job, so a good chart result is dropped with it and the page
  // keeps its earlier data.
  if (over && !*over) return over->error();

  QueryData result;
  result.data = std::make_shared<const TimelineData>(TimelineData{std::move(main->series), main->query});
  if (over) {
    const auto count = static_cast<std::size_t>(std::max<std::uint64_t>(overview->buckets, 1));
    result.overview = QueryData::Overview{overview->from, overview_width,
                                          bucket_rows((*over)->series, overview->metric, count)};
  }
  return result;
}

// The constructor is private, so std::make_shared can't be used. Subscribing is a second step
// because weak_from_this gives an empty pointer until a shared_ptr owns the object.
std::shared_ptr<TimelineView> TimelineView::create(std::shared_ptr<state::AppState> app_state,
                                                   std::filesystem::path db_path, executor::Executor& executor,
                                                   Services services) {
  std::shared_ptr<TimelineView> view(
      new TimelineView(std::move(app_state), std::move(db_path), executor, std::move(services)));
  view->subscribe();
  return view;
}

// readers_ is built from the member db_path_, not from the parameter, which has been moved from by
// then. This relies on db_path_ being declared before readers_ in the class.
TimelineView::TimelineView(std::shared_ptr<state::AppState> app_state, std::filesystem::path db_path,
                           executor::Executor& executor, Services services)
    : app_state_(std::move(app_state)),
      db_path_(std::move(db_path)),
      executor_(executor),
      services_(std::move(services)),
      readers_(std::make_shared<load::ReaderPool>(db_path_)) {
  if (!services_.report) {
    services_.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
  time_window_ = ui_state::UiState::load(db_path_).timeline_window;
}

// The observer is handed to the app state, which may outlive the view, so it holds a weak pointer.
// The scrubber is a member and goes away with the view, so its callbacks capture this directly.
void TimelineView::subscribe() {
  std::weak_ptr<TimelineView> weak = weak_from_this();
  app_state_->observe([weak] {
    if (auto view = weak.lock()) view->observed();
  });
  scrubber_.on_event = [this](const components::scrubber::ScrubberEvent& event) { handle_scrubber(event); };
  scrubber_.on_change = [this] { redraw(); };
}

// App state changes can come in bursts. They requery while the timeline page is open and more than
// kObserverEvery has passed since the last refresh; the redraw happens regardless.
void TimelineView::observed() {
  if (app_state_->page().kind == state::Page::Kind::Timeline &&
      (!refreshed_at_ || monotonic() - *refreshed_at_ > kObserverEvery)) {
    refresh(true);
  }
  redraw();
}

void TimelineView::redraw() {
  if (on_redraw) on_redraw();
}

void TimelineView::save_window(TimeWindow window) {
  ui_state::UiState::update(db_path_, &ui_state::UiState::timeline_window, window);
}

void TimelineView::set_window(TimeWindow window) {
  time_window_ = window;
  save_window(window);
  range_ = tl::window_range(window, now());
  // update_overview reads range_, so it has to follow the assignment. Its result forces the
  // refresh, because the overview query runs in forced refreshes alone.
  const bool changed = update_overview();
  refresh(changed);
}

void TimelineView::set_metric(Metric metric) {
  // Must come before metric_ changes: the old bar heights are computed through visible_value,
  // which reads metric_.
  take_transition();
  metric_ = metric;
  refresh(true);
}

// Plans the buckets for the current range and starts a query, unless the loaded plan still serves.
// Without force, a pan inside the planned stretch costs no query. With force, the overview strip
// is queried as well.
void TimelineView::refresh(bool force) {
  refreshed_at_ = monotonic();
  const Timestamp now = this->now();
  // A preset window follows the clock, so its range is worked out anew here. Code that sets a
  // range by hand must clear time_window_ first, or this line overwrites it.
  if (time_window_) range_ = tl::window_range(*time_window_, now);
  // On the first refresh there is no span, so update_overview returns true and the strip is loaded
  // together with the chart.
  if (!overview_span_) {
    const bool changed = update_overview();
    force = force || changed;
  }
  const Range visible = tl::normalise_range(range_, anchor_, now);
  std::optional<std::int64_t> previous;
  if (plan_) previous = plan_->width();
  // Aims at about one bucket per 14 units of width: a width of 900 asks for roughly 64. The
  // previous width is passed along so that the planner can take it into account.
  const BucketPlan candidate = tl::plan_buckets(visible.start, visible.end, now, previous, static_cast<double>(width_ / 14.0f), 0.5);
  // The plan is kept when the bucket width is unchanged and the planned stretch covers the visible
  // range at both ends. previous is set whenever plan_ is, so the dereference after the plan_ test
  // holds.
  if (!force && plan_ && candidate.width() == *previous && plan_->start <= visible.start &&
      visible.end <= plan_->end) {
    return;
  }
  plan_ = candidate;

  const Range span = overview_span_ ? *overview_span_ : Range{plan_->start, plan_->end};
  // One bucket per 6 units of width across the view, scaled up to the whole span. With a width of
  // 900 the view gets 150 buckets, and a span twice as long as the view asks for 300. The lower
  // bound of 1.0 prevents division by zero.
  const double wanted = static_cast<double>(span.end - span.start) /
                        std::max(overview_view_.hi - overview_view_.lo, 1.0) * static_cast<double>(width_ / 6.0f);
  const BucketPlan overview_plan = tl::plan_buckets(span.start, span.end, now, std::nullopt, wanted, 0.0);
  // fetch_add returns the old value, so adding 1 gives this job its own number. Raising the
  // counter also makes jobs still waiting for the pool return Stale.
  const std::uint64_t n = generation_->fetch_add(1, std::memory_order_acq_rel) + 1;

  const TimelineQuery chart{std::nullopt, plan_->start, plan_->end, static_cast<std::uint64_t>(plan_->count), 8,
                            metric_};
  std::optional<TimelineQuery> overview;
  if (force) {
    overview = TimelineQuery{std::nullopt, overview_plan.start, overview_plan.end,
                             static_cast<std::uint64_t>(overview_plan.count), 0, metric_};
  }
  const std::int64_t overview_width = overview_plan.width();
  std::weak_ptr<TimelineView> weak = weak_from_this();
  query_started_ = true;
  // The job captures copies and shared pointers, never the view, so it can run while the UI thread
  // changes the view or after the view is gone. The completion callback locks a weak pointer for
  // the same reason.
  query_task_ = executor::spawn(
      executor_,
      [chart, overview, overview_width, pool = readers_, generation = generation_, n] {
        return run_query(chart, overview, overview_width, *pool, *generation, n);
      },
      [weak](QueryResult result) {
        if (auto view = weak.lock()) view->apply(std::move(result));
      });
}

// Takes a job's answer. An error is reported and leaves the old data on screen; Stale falls
// through to the redraw with nothing changed.
void TimelineView::apply(QueryResult result) {
  if (auto* error = std::get_if<load::Error>(&result)) {
    services_.report("Loading the timeline failed: " + error->message);
  } else if (std::holds_alternative<NotReady>(result)) {
    // No database yet: look again shortly, so that the page fills once the
    // agent has made it.
    if (!data_) {
      std::weak_ptr<TimelineView> weak = weak_from_this();
      retry_task_ = executor::later(executor_, kDatabaseRetry, [weak] {
        // The page may have changed or data may have arrived during the wait, so both are checked
        // again when the timer fires.
        auto view = weak.lock();
        if (view && !view->data_ && view->app_state_->page().kind == state::Page::Kind::Timeline) {
          view->refresh(true);
        }
      });
    }
  } else if (auto* got = std::get_if<QueryData>(&result)) {
    if (got->overview) {
      scrubber_.set_values(got->overview->start, std::max<std::int64_t>(got->overview->bucket_width, 1),
                           std::move(got->overview->totals));
    }
    if (!shown_range_) shown_range_ = {static_cast<double>(range_.start), static_cast<double>(range_.end)};
    // Bars of a different width would jump, so the old ones are recorded before data_ is replaced.
    // A transition already running, such as one from set_metric, is left alone so that its
    // starting heights survive.
    if (!transition_ && data_ && data_->bucket_width() != got->data->bucket_width()) take_transition();
    data_ = std::move(got->data);
  }
  redraw();
}

// Centres the strip's view on the range at three times its length, with a floor of 20 minutes. A
// range from 10:00 to 11:00 gives a view from 09:00 to 12:00. The view is updated in either case;
// true means that the loaded span was replaced too, and the caller must then force a refresh.
bool TimelineView::update_overview() {
  const double w = std::max(3.0 * static_cast<double>(std::max<std::int64_t>(range_.end - range_.start, 1)),
                            1'200'000.0);
  const double c = (static_cast<double>(range_.start) + static_cast<double>(range_.end)) / 2.0;
  overview_view_ = {c - w / 2, c + w / 2};
  if (!shown_overview_) shown_overview_ = overview_view_;
  const Timestamp now = this->now();
  if (overview_span_ && tl::overview_span_keeps(*overview_span_, overview_view_, now)) return false;
  overview_span_ = tl::overview_span_for(now, overview_view_);
  return true;
}

std::uint64_t TimelineView::visible_value(const Series& series, std::size_t i) const {
  return timeline::visible_value(series, metric_, selection_, i);
}

// Records the drawn bars as fractions of the current scale, for chart_layers to fade from. A value
// of 30 on a scale of 120 is stored as 0.25, which stays comparable when the scale or the metric
// changes. With no data or a scale of zero, no transition is made.
void TimelineView::take_transition() {
  transition_.reset();
  const double q = shown_scale_ ? *shown_scale_ : static_cast<double>(scale_);
  if (data_ && data_->bucket_width() > 0 && q > 0) {
    Transition t{{}, monotonic(), data_->query.from, data_->bucket_width()};
    const std::size_t count = data_->bucket_count();
    for (const Series& s : data_->series) {
      Transition::Entry entry{s.app, {}};
      entry.heights.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        entry.heights.push_back(static_cast<float>(static_cast<double>(visible_value(s, i)) / q));
      }
      t.entries.push_back(std::move(entry));
    }
    transition_ = std::move(t);
  }
  // Clearing these makes the next ease_scale jump straight to the new target, without the wait
  // that follows a gesture; the fade covers the jump.
  shown_scale_.reset();
  changed_at_.reset();
}

// A plain toggle flips the group's membership in the set, which works in both modes: the set lists
// the shown groups when only_selected is true and the hidden ones otherwise. An exclusive toggle
// shows that one group, and repeating it on the same group shows all again.
void TimelineView::toggle_app(std::size_t index, bool exclusive) {
  if (!data_ || index >= data_->series.size()) return;
  const std::optional<AppGroup> g = data_->series[index].app;
  take_transition();
  if (exclusive) {
    if (selection_.only_selected && selection_.selected.size() == 1 && selection_.selected.contains(g)) {
      selection_ = {};
    } else {
      selection_ = {true, {g}};
    }
  } else if (!selection_.selected.erase(g)) {
    selection_.selected.insert(g);
  }
  redraw();
}

void TimelineView::set_all_apps(bool hidden) {
  if (!data_) return;
  take_transition();
  // An empty set with only_selected on hides everything; with it off, nothing is hidden.
  selection_ = {hidden, {}};
  redraw();
}

// Common path of pan and zoom. With immediate set the drawn range jumps along with the gesture;
// otherwise frame eases toward the new range.
void TimelineView::move_range(bool immediate, double start, double end) {
  const Timestamp now = this->now();
  const Range next = tl::limit_range(start, end, now);
  if (next == range_) return;
  range_ = next;
  // A range moved by hand is no longer a preset, and refresh would otherwise put the preset's
  // range back.
  time_window_.reset();
  if (immediate || !shown_range_) shown_range_ = {static_cast<double>(next.start), static_cast<double>(next.end)};
  bool force = false;
  if (overview_span_) {
    const View v = tl::fit_overview_view(range_, overview_view_);
    if (v != overview_view_) {
      overview_view_ = v;
      // The strip's drawn view jumps with its target here, so it doesn't lag behind the range.
      shown_overview_ = v;
      if (!tl::overview_span_keeps(*overview_span_, v, now)) {
        overview_span_ = tl::overview_span_for(now, v);
        force = true;
      }
    }
  }
  refresh(force);
  schedule_refresh();
  redraw();
}

// A positive fraction moves toward earlier times: 0.25 on a four-hour range shifts it back by one
// hour.
void TimelineView::pan(double fraction) {
  const double shift = fraction * static_cast<double>(range_.end - range_.start);
  move_range(true, static_cast<double>(range_.start) - shift, static_cast<double>(range_.end) - shift);
}

// Keeps the time under at, a fraction of the range, in the same place on screen. For the range 0
// to 100, factor 0.5 and at 0.2, p is 20 and n is 50, giving 10 to 60, where 20 is again a fifth
// of the way in.
void TimelineView::zoom(double factor, double at) {
  const auto span = static_cast<double>(range_.end - range_.start);
  const double p = static_cast<double>(range_.start) + at * span;
  const double n = factor * span;
  move_range(false, p - at * n, p + (1 - at) * n);
}

void TimelineView::reset_to_day() {
  time_window_ = TimeWindow::Day;
  save_window(TimeWindow::Day);
  // Integer division drops the part of the hour already gone. At 14:20 UTC this is 14:00, so the
  // range runs from 15:00 the day before to 15:00.
  const std::int64_t h = now().ms / tl::HOUR_MS * tl::HOUR_MS;
  range_ = {h - kDayBeforeHourMs, h + tl::HOUR_MS};
  const bool changed = update_overview();
  refresh(changed);
  redraw();
}

void TimelineView::settle() {
  // anchor_ tells which part of the range to hold while it is brought within limits. It serves one
  // settling and then returns to the centre.
  const Range n = tl::normalise_range(range_, anchor_, now());
  anchor_ = RangeAnchor::Centre;
  if (n == range_) return;
  range_ = n;
  time_window_.reset();
  refresh(false);
  redraw();
}

// Notes the time of the change and sets two timers. The first redraw comes when suppress_hover
// stops holding the hover card back; the later one settles the range and lets ease_scale move
// again.
void TimelineView::schedule_refresh() {
  changed_at_ = monotonic();
  std::weak_ptr<TimelineView> weak = weak_from_this();
  redraw_task_ = executor::later(executor_, kRedrawAfter, [weak] {
    if (auto view = weak.lock()) view->redraw();
  });
  settle_task_ = executor::later(executor_, kSettleAfter, [weak] {
    if (auto view = weak.lock()) view->late_settle();
  });
}

void TimelineView::late_settle() {
  // A drag can pause longer than the delay. The release event schedules another settling, so
  // nothing is lost by leaving here.
  if (dragging_) return;
  settle();
  redraw();
  const double d = std::max(overview_view_.hi - overview_view_.lo, 1.0);
  const double e = static_cast<double>(range_.end - range_.start) / d;
  const double left = (static_cast<double>(range_.start) - overview_view_.lo) / d;
  const double right = (overview_view_.hi - static_cast<double>(range_.end)) / d;
  // The view stays while the range fills 20 to 70 percent of it and has at least 10 percent free
  // on both sides. A range of one hour in a three-hour view, centred, gives a third for all three
  // values and passes.
  if (e >= 0.2 && left >= 0.1 && e <= 0.7 && right >= 0.1) return;
  if (update_overview()) refresh(true);
  redraw();
}

void TimelineView::handle_scrubber(const components::scrubber::ScrubberEvent& event) {
  time_window_.reset();
  range_ = {event.start, event.end};
  anchor_ = event.anchor;
  dragging_ = !event.released;
  if (event.released) {
    shown_range_ = {static_cast<double>(range_.start), static_cast<double>(range_.end)};
  } else if (shown_overview_) {
    // Makes the drawn view its own target, which stops the strip's easing so that it doesn't slide
    // under the pointer during a drag.
    overview_view_ = *shown_overview_;
  }
  refresh(false);
  schedule_refresh();
  // Runs after the drawn range was set to the released one, so a correction by settle shows as an
  // eased move back within the limits.
  if (event.released) settle();
}

// Rounds a peak up to a tidy axis maximum. Up to 9 it takes the next even number, at least 2: 0
// gives 2 and 5 gives 6. Above that, u becomes the largest power of ten not over the peak and is
// tried in steps: 137 gives u = 100, passes 100 and 120, and returns 150. A peak of 85 exceeds 80
// and returns 100.
std::uint64_t scale_for_peak(std::uint64_t peak) {
  if (peak <= 9) {
    const std::uint64_t target = std::max<std::uint64_t>(peak, 2);
    return target % 2 == 1 ? target + 1 : target;
  }
  std::uint64_t u = 1;
  while (u <= peak / 10) u *= 10;
  for (std::uint64_t tenths : {10u, 12u, 15u, 20u, 25u, 30u, 40u, 50u, 60u, 80u}) {
    const std::uint64_t value = u / 10 * tenths;
    if (value >= peak) return value;
  }
  return u * 10;
}

void TimelineView::ease_scale(double k5, bool reduce_motion) {
  // Holds the vertical scale during a drag and for kSettleAfter after the last change, so bars
  // don't grow and shrink while the range moves.
  if (shown_scale_ && (dragging_ || (changed_at_ && monotonic() - *changed_at_ < kSettleAfter))) return;
  std::uint64_t target = scale_;
  if (data_ && shown_range_) {
    const std::uint64_t peak =
        visible_peak(*data_, metric_, selection_, 0, data_->bucket_count(), *shown_range_, 0);
    // When nothing is visible the old scale stays, so the axis doesn't collapse over an empty
    // stretch.
    if (peak != 0) target = scale_for_peak(peak);
  }
  scale_ = target;
  if (shown_scale_ && *shown_scale_ > 0 && target != 0 && !reduce_motion) {
    // Easing on logarithms makes growth look even across magnitudes: halfway from 100 to 10,000 is
    // 1,000. Within 0.002, about 0.2 percent, it lands on the target, which the formula alone
    // would only approach.
    const double a = std::log(*shown_scale_);
    const double t = std::log(static_cast<double>(target));
    shown_scale_ = std::abs(t - a) > 0.002 ? std::exp(a + k5 * (t - a)) : static_cast<double>(target);
  } else {
    shown_scale_ = static_cast<double>(target);
  }
}

bool TimelineView::frame(const FrameInput& input) {
  width_ = std::max(input.window_width - input.sidebar_width - 50.0f, 300.0f);
  const Clock::time_point at = monotonic();
  // The first frame after a rest has no elapsed time. The cap of 0.1 s keeps a stalled frame from
  // finishing an animation in one leap.
  const double dt = frame_at_ ? std::min(seconds(at - *frame_at_), 0.1) : 0.0;
  frame_at_ = at;
  // The share of the remaining distance covered in this frame. Deriving it from elapsed time keeps
  // the speed equal at different frame rates: 16 ms covers about 20 percent.
  const double k = 1 - std::exp(-14 * dt);

  const std::pair<double, double> target{static_cast<double>(range_.start), static_cast<double>(range_.end)};
  bool range_easing = false;
  if (input.reduce_motion || !shown_range_) {
    shown_range_ = target;
  } else {
    auto& [a, b] = *shown_range_;
    const double s = b - a;
    // Ends the easing once both edges are within 0.03 percent of the drawn span, some 26 seconds
    // on a full day.
    if (std::abs(a - target.first) <= 0.0003 * s && std::abs(b - target.second) <= 0.0003 * s) {
      shown_range_ = target;
    } else {
      a += k * (target.first - a);
      b += k * (target.second - b);
      range_easing = true;
    }
  }
  bool overview_easing = false;
  if (shown_overview_) {
    if (input.reduce_motion) {
      shown_overview_ = overview_view_;
    } else {
      View& v = *shown_overview_;
      const double s = v.hi - v.lo;
      if (std::abs(v.lo - overview_view_.lo) <= 0.0003 * s && std::abs(v.hi - overview_view_.hi) <= 0.0003 * s) {
        v = overview_view_;
      } else {
        v.lo += k * (overview_view_.lo - v.lo);
        v.hi += k * (overview_view_.hi - v.hi);
        overview_easing = true;
      }
    }
  }

  const std::optional<double> scale_before = shown_scale_;
  ease_scale(1 - std::exp(-5 * dt), input.reduce_motion);
  // The second comparison catches the frame in which the scale reached its target, so one more
  // frame follows it.
  const bool scale_easing =
      shown_scale_ && (shown_scale_ != static_cast<double>(scale_) || shown_scale_ != scale_before);

  if (shown_overview_) scrubber_.set_view(shown_overview_->lo, shown_overview_->hi);
  scrubber_.set_now(now().ms);
  // During a drag the scrubber holds its own selection; writing the eased range into it would work
  // against the pointer.
  if (scrubber_.drag() == components::scrubber::DragTarget::None) {
    scrubber_.set_selection(static_cast<std::int64_t>(shown_range_->first),
                            static_cast<std::int64_t>(shown_range_->second));
  }

  bool fading = false;
  if (transition_ && !input.reduce_motion && at - transition_->taken_at < kTransitionLength) {
    fading = true;
  } else {
    transition_.reset();
  }
  bool again = true;
  if (fading || range_easing) {
    // animating_ makes suppress_hover hide the card while bars fade or move sideways. The easing
    // of the strip or the scale asks for more frames but leaves the card available.
    animating_ = true;
  } else if (overview_easing || scale_easing) {
    animating_ = false;
  } else {
    animating_ = false;
    // Forgotten at rest, so the next animation starts from zero elapsed time and doesn't count the
    // idle gap.
    frame_at_.reset();
    again = false;
  }
  // The first query waits for a frame so that the bucket plan uses the real width. query_started_
  // keeps later frames from starting it again while the answer is pending.
  if (!data_ && !query_started_) refresh(true);
  return again;
}

std::uint64_t TimelineView::drawn_scale() const {
  return shown_scale_ ? static_cast<std::uint64_t>(std::llround(*shown_scale_)) : scale_;
}

bool TimelineView::suppress_hover() const {
  return dragging_ || animating_ || (changed_at_ && monotonic() - *changed_at_ < kRedrawAfter);
}

std::pair<double, double> TimelineView::visible_span() const {
  if (shown_range_) return *shown_range_;
  if (data_) return {static_cast<double>(data_->query.from), static_cast<double>(data_->query.to)};
  return {static_cast<double>(range_.start), static_cast<double>(range_.end)};
}

std::uint64_t TimelineView::chart_max() const {
  const bool fading = transition_ && monotonic() - transition_->taken_at < kTransitionLength;
  // During a fade chart_layers returns heights in millionths of the full chart, so the maximum
  // must switch at the same moment. Both use the same age test; changing one without the other
  // would draw bars at the wrong height.
  return fading ? 1'000'000 : std::max<std::uint64_t>(drawn_scale(), 1);
}

// Blends the recorded heights into the current ones while a transition runs. Layers are matched to
// data_->series by index and to the recorded entries by group; a group with no entry grows from
// zero.
std::vector<Layer> TimelineView::chart_layers(const theme::Theme& theme) const {
  if (!data_) return {};
  std::vector<Layer> layers = series_colors(*data_, metric_, selection_, theme);
  if (!transition_) return layers;
  const Clock::duration age = monotonic() - transition_->taken_at;
  if (age >= kTransitionLength) return layers;
  const double p = std::min(seconds(age) / seconds(kTransitionLength), 1.0);
  // Fast at first, then slowing: halfway through the time, e is already 0.875.
  const double e = 1 - std::pow(1 - p, 3);
  const auto b = static_cast<double>(std::max<std::uint64_t>(drawn_scale(), 1));
  const std::int64_t w = data_->bucket_width();
  const Transition& t = *transition_;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const Transition::Entry* entry = nullptr;
    for (const Transition::Entry& candidate : t.entries) {
      if (candidate.group == data_->series[k].app) {
        entry = &candidate;
        break;
      }
    }
    for (std::size_t i = 0; i < layers[k].values.size(); ++i) {
      const double n = static_cast<double>(layers[k].values[i]) / b;
      double drawn = 0;
      if (t.entries.empty()) {
        drawn = std::max(e * n, 0.0);
      } else {
        double o = 0;
        if (entry && t.bucket_width > 0) {
          const std::int64_t lo = data_->query.from + static_cast<std::int64_t>(i) * w;
          const std::int64_t hi = lo + w;
          // Starts one old bucket early; the overlap test below skips those that don't reach the
          // new bucket. The lower bound covers new buckets that begin before the recorded data.
          const std::int64_t first = std::max<std::int64_t>((lo - t.start) / t.bucket_width - 1, 0);
          double weight = 0;
          double sum = 0;
          for (auto j = static_cast<std::size_t>(first); j < entry->heights.size(); ++j) {
            const std::int64_t old_lo = t.start + static_cast<std::int64_t>(j) * t.bucket_width;
            if (old_lo >= hi) break;
            const std::int64_t overlap = std::min(hi, old_lo + t.bucket_width) - std::max(lo, old_lo);
            if (overlap <= 0) continue;
            weight += static_cast<double>(overlap);
            // The old height is an average weighted by shared time. For a new bucket from 90 to
            // 210 s over 60 s buckets with heights 0.2, 0.4 and 0.8, the overlaps of 30, 60 and 30
            // s give 0.45.
            sum += static_cast<double>(overlap) * static_cast<double>(entry->heights[j]);
          }
          if (weight > 0) o = sum / weight;
        }
        drawn = std::max(o + e * (n - o), 0.0);
      }
      layers[k].values[i] = static_cast<std::uint64_t>(drawn * 1'000'000);
    }
  }
  return layers;
}

// Uses the largest unit that fits at least once and drops the remainder: 300,000 ms reads "5
// minutes per bar".
std::string bucket_size_text(std::int64_t width_ms) {
  std::int64_t n = 0;
  std::string_view unit;
  if (width_ms < 60'000) {
    n = width_ms / 1'000;
    unit = "second";
  } else if (width_ms < 3'600'000) {
    n = width_ms / 60'000;
    unit = "minute";
  } else if (width_ms < 86'400'000) {
    n = width_ms / 3'600'000;
    unit = "hour";
  } else {
    n = width_ms / 86'400'000;
    unit = "day";
  }
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s") + " per bar";
}

std::string value_text(Metric metric, std::uint64_t value) {
  return metric == Metric::Connections ? std::to_string(value) : format::bytes(value);
}

std::string amount_text(Metric metric, std::uint64_t value) {
  if (metric != Metric::Connections) return format::bytes(value);
  return std::to_string(value) + (value == 1 ? " connection" : " connections");
}

HoverCard TimelineView::hover_card(std::size_t bucket, const theme::Theme& theme) const {
  HoverCard card;
  if (!data_) return card;
  const std::int64_t w = data_->bucket_width();
  const Timestamp start{data_->query.from + static_cast<std::int64_t>(bucket) * w};
  card.title = local_time::clock(start, now()) + " to " + local_time::time_of_day(Timestamp{start.ms + w});
  std::vector<HoverRow> rows =
      hover_rows(*data_, metric_, selection_, bucket, series_labels(*data_, app_state_->identities(), theme));
  std::uint64_t sum = 0;
  // Summed before the list is cut to five rows, so the headline includes the rows that aren't
  // listed.
  for (const HoverRow& row : rows) sum += row.value;
  // A stable sort keeps rows of equal value in their incoming order, so the card doesn't reshuffle
  // between redraws.
  std::ranges::stable_sort(rows, [](const HoverRow& a, const HoverRow& b) { return a.value > b.value; });
  if (rows.size() > 5) rows.resize(5);
  card.headline = amount_text(metric_, sum);
  for (const HoverRow& row : rows) card.rows.push_back({row.label, row.color, amount_text(metric_, row.value)});
  return card;
}

std::vector<AppRow> TimelineView::app_rows(const theme::Theme& theme) const {
  std::vector<AppRow> rows;
  if (!data_) return rows;
  const std::vector<SeriesLabel> labels = series_labels(*data_, app_state_->identities(), theme);
  // The totals don't take the selection into account, so hiding a program changes no other row's
  // bar or percentage.
  const std::vector<std::uint64_t> totals = bucket_sums(*data_, metric_);
  std::uint64_t sum = 0;
  std::uint64_t peak = 0;
  for (std::uint64_t t : totals) {
    sum += t;
    peak = std::max(peak, t);
  }
  // The lower bounds avoid division by zero when all totals are zero.
  sum = std::max<std::uint64_t>(sum, 1);
  peak = std::max<std::uint64_t>(peak, 1);
  for (std::size_t k = 0; k < data_->series.size(); ++k) {
    AppRow row{data_->series[k].app, labels[k].text, labels[k].color, value_text(metric_, totals[k]),
               static_cast<double>(totals[k]) / static_cast<double>(peak), selection_.visible(data_->series[k].app),
               {}};
    row.tooltip = row.visible ? row.label + ": " + std::to_string(totals[k] * 100 / sum) + "% of the total"
                              : row.label + ": hidden";
    rows.push_back(std::move(row));
  }
  return rows;
}

int TimelineView::app_columns() const {
  // One column per full 200 units of width, and at least one: a width of 900 gives 4.
  return std::clamp(static_cast<int>(std::floor(width_ / 200.0f)), 1, 65'535);
}

}  // namespace Sorvanel::views::timeline
