// The timeline page's state: the selected range and its preset window, the
// metric, the bucket plan of the chart, the overview strip's span and view,
// the last query result, the app selection and the values the page eases
// from frame to frame. Queries run on the background executor, one job at a
// time on the view's own two readers; a result is applied only when no
// newer refresh has started. Gestures may run the range past its limits; it
// settles back after them. Everything but the job lives on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/executor/executor.h"
#include "ui/load/reader_pool.h"
#include "ui/state/app_state.h"
#include "ui/timeline/ranges.h"
#include "ui/timeline/scrubber.h"
#include "ui/timeline/series.h"

namespace Sorvanel::views::timeline {

using Sorvanel::timeline::BucketPlan;
using Sorvanel::timeline::Range;
using Sorvanel::timeline::RangeAnchor;
using Sorvanel::timeline::Timestamp;
using Sorvanel::timeline::View;
using Clock = executor::Executor::Clock;
using state::TimeWindow;

inline constexpr std::chrono::milliseconds kTransitionLength{380};
inline constexpr std::chrono::milliseconds kRedrawAfter{160};
inline constexpr std::chrono::milliseconds kSettleAfter{350};
inline constexpr std::chrono::milliseconds kObserverEvery{4'000};
inline constexpr std::chrono::milliseconds kDatabaseRetry{1'000};

// What the chart drew just before a change, for it to fade from.
struct Transition {
  struct Entry {
    std::optional<AppGroup> group;
    std::vector<float> heights;  // visible value / the scale then in force
  };
  std::vector<Entry> entries;
  Clock::time_point taken_at;
  std::int64_t start = 0;
  std::int64_t bucket_width = 0;
};

// A job's answer: a chart result, with the overview's totals when the
// overview ran too.
struct QueryData {
  std::shared_ptr<const TimelineData> data;
  struct Overview {
    std::int64_t start = 0;
    std::int64_t bucket_width = 0;
    std::vector<std::uint64_t> totals;
  };
  std::optional<Overview> overview;
};
struct NotReady {};
struct Stale {};
using QueryResult = std::variant<Stale, NotReady, QueryData, load::Error>;

using TimelineResult = std::expected<sorvanel_core::query::timeline::Timeline, load::Error>;

// Runs `second` on a thread of its own while `first` runs on this one, and
// waits for both. An exception from either becomes an error result, so a
// failing query ends the job and not the program.
std::pair<TimelineResult, TimelineResult> run_side_by_side(const std::function<TimelineResult()>& first,
                                                           const std::function<TimelineResult()>& second);

// The job of one refresh: waits for the pool, gives up when a newer refresh
// has started, and runs the chart query (and, when `overview` is set, the
// overview query on a second reader in parallel).
QueryResult run_query(const TimelineQuery& chart, const std::optional<TimelineQuery>& overview,
                      std::int64_t overview_width, load::ReaderPool& pool, const std::atomic<std::uint64_t>& generation,
                      std::uint64_t n);

// The hover card of one bucket.
struct HoverCard {
  std::string title;
  std::string headline;
  struct Row {
    std::string label;
    theme::Hsla color;
    std::string value;
  };
  std::vector<Row> rows;
};

// One row of the programs grid.
struct AppRow {
  std::optional<AppGroup> group;
  std::string label;
  theme::Hsla color;
  std::string total;
  // The total as a part of the largest total, for the row's bar.
  double share = 0;
  bool visible = true;
  std::string tooltip;
};

// What one frame of the page hands the view.
struct FrameInput {
  float window_width = 0;
  float sidebar_width = 212;
  bool reduce_motion = false;
};

// What the view reads besides the database and the executor; tests
// replace them.
struct ViewServices {
  std::function<Timestamp()> now = [] { return Timestamp::now(); };
  // Where "Loading the timeline failed: …" goes; standard error when empty.
  std::function<void(const std::string&)> report;
};

class TimelineView : public std::enable_shared_from_this<TimelineView> {
 public:
  using Services = ViewServices;

  static std::shared_ptr<TimelineView> create(std::shared_ptr<state::AppState> app_state,
                                              std::filesystem::path db_path, executor::Executor& executor,
                                              Services services = {});
  TimelineView(const TimelineView&) = delete;
  TimelineView& operator=(const TimelineView&) = delete;

  // Called whenever what the page draws changed.
  std::function<void()> on_redraw;

  // Controls.
  void set_window(TimeWindow window);
  void set_metric(Metric metric);
  void refresh(bool force);
  bool update_overview();
  void toggle_app(std::size_t index, bool exclusive);
  void set_all_apps(bool hidden);

  // Gestures.
  void pan(double fraction);
  void zoom(double factor, double at);
  void reset_to_day();
  void settle();
  void move_range(bool immediate, double start, double end);
  void handle_scrubber(const components::scrubber::ScrubberEvent& event);

  // The page's per-frame work; true when it wants another frame.
  bool frame(const FrameInput& input);

  // Drawing helpers over the applied data.
  std::uint64_t visible_value(const Series& series, std::size_t i) const;
  void take_transition();
  // The layers the chart draws this frame (faded while a transition runs)
  // and the value that fills its height.
  std::vector<Layer> chart_layers(const theme::Theme& theme) const;
  std::uint64_t chart_max() const;
  // The drawn vertical scale.
  std::uint64_t drawn_scale() const;
  // Whether the chart holds back its hover card this frame.
  bool suppress_hover() const;
  std::pair<double, double> visible_span() const;
  HoverCard hover_card(std::size_t bucket, const theme::Theme& theme) const;
  std::vector<AppRow> app_rows(const theme::Theme& theme) const;
  // Columns of the programs grid.
  int app_columns() const;

  // State.
  const std::optional<TimeWindow>& time_window() const { return time_window_; }
  Metric metric() const { return metric_; }
  Range range() const { return range_; }
  RangeAnchor anchor() const { return anchor_; }
  float width() const { return width_; }
  const std::optional<BucketPlan>& plan() const { return plan_; }
  const std::optional<Range>& overview_span() const { return overview_span_; }
  View overview_view() const { return overview_view_; }
  const std::optional<std::pair<double, double>>& shown_range() const { return shown_range_; }
  const std::optional<View>& shown_overview() const { return shown_overview_; }
  std::uint64_t scale() const { return scale_; }
  const std::optional<double>& shown_scale() const { return shown_scale_; }
  const Selection& selection() const { return selection_; }
  const std::shared_ptr<const TimelineData>& data() const { return data_; }
  const std::optional<Transition>& transition() const { return transition_; }
  bool dragging() const { return dragging_; }
  bool animating() const { return animating_; }
  bool query_started() const { return query_started_; }
  std::uint64_t generation() const { return generation_->load(std::memory_order_acquire); }
  components::scrubber::Scrubber& scrubber() { return scrubber_; }
  const std::optional<Clock::time_point>& changed_at() const { return changed_at_; }
  state::AppState& app_state() { return *app_state_; }
  Timestamp now() const { return services_.now(); }
  Clock::time_point monotonic() const { return executor_.now(); }

 private:
  TimelineView(std::shared_ptr<state::AppState> app_state, std::filesystem::path db_path,
               executor::Executor& executor, Services services);
  void subscribe();
  void observed();
  void apply(QueryResult result);
  void schedule_refresh();
  void late_settle();
  void redraw();
  void save_window(TimeWindow window);
  void ease_scale(double k5, bool reduce_motion);

  std::shared_ptr<state::AppState> app_state_;
  std::filesystem::path db_path_;
  executor::Executor& executor_;
  Services services_;
  std::shared_ptr<load::ReaderPool> readers_;
  components::scrubber::Scrubber scrubber_;

  std::optional<TimeWindow> time_window_;
  Metric metric_ = Metric::Total;
  Range range_{0, 1};
  RangeAnchor anchor_ = RangeAnchor::Centre;
  float width_ = 900;
  std::optional<BucketPlan> plan_;
  std::optional<Range> overview_span_;
  View overview_view_{0.0, 1.0};
  std::optional<std::pair<double, double>> shown_range_;
  std::optional<View> shown_overview_;
  std::uint64_t scale_ = 0;
  std::optional<double> shown_scale_;
  Selection selection_;
  std::shared_ptr<const TimelineData> data_;
  std::optional<Transition> transition_;
  bool dragging_ = false;
  bool animating_ = false;
  std::optional<Clock::time_point> refreshed_at_;
  std::optional<Clock::time_point> changed_at_;
  std::optional<Clock::time_point> frame_at_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool query_started_ = false;
  executor::Task query_task_;
  executor::Task redraw_task_;
  executor::Task settle_task_;
  executor::Task retry_task_;
};

// The text and number of the chart's vertical scale for a peak.
std::uint64_t scale_for_peak(std::uint64_t peak);
// "5 minutes per bar".
std::string bucket_size_text(std::int64_t width_ms);
// A count for Connections, else a byte count.
std::string value_text(Metric metric, std::uint64_t value);
// "3 connections", "1 connection", or a byte count.
std::string amount_text(Metric metric, std::uint64_t value);

}  // namespace Sorvanel::views::timeline
