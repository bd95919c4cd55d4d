/*
 * Drives a TimelineView against an SQLite fixture database and a hand-run executor, so queries,
 * timers and animation move on only when a test says so. A fixture test makes a view, changes its
 * window, range, metric or selection, then drains jobs with run_until_idle, passes time with
 * advance or draws with frame, and reads the view's state back. Range gestures settle 350 ms after
 * the last change, and a generation number decides which query result is applied. The plain tests
 * call the text, scale and thread helpers without a view.
 */
#include "ui/timeline/view.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>

#include "core/sqlite/connection.h"
#include "ui/tests/fixture_db.h"
#include "ui/tests/zone.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::views::timeline {
namespace {

using executor::ManualExecutor;
using namespace std::chrono_literals;
using Sorvanel::testing::kNow;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr const char* kMail = "/Applications/Mail.app/Contents/MacOS/Mail";
constexpr const char* kWeb = "/Applications/Web.app/Contents/MacOS/Web";

class TimelineViewTest : public Sorvanel::testing::FixtureDb {
 protected:
  void SetUp() override {
    FixtureDb::SetUp();
    // Mail sends 750 bytes, Web 250, within the last hour.
    connection(1, kMail, "mail.example.com", "198.51.100.7", kNow - 30 * kMinute, 700, 50);
    // Ten minutes after Mail's connection, so with one-minute buckets the two fall into different
    // bars and the highest bar is 750, not 1000.
    connection(2, kWeb, "www.example.com", "198.51.100.8", kNow - 20 * kMinute, 200, 50);
  }

  // The app state and the view read the same now_, which no test changes: executor_.advance fires
  // timers but leaves the wall clock at kNow. The callbacks capture the fixture, which outlives
  // the views because the tests hold those in local variables.
  std::shared_ptr<TimelineView> make(const std::filesystem::path& db) {
    state::AppState::Services services;
    services.now = [this] { return Timestamp{now_}; };
    app_ = state::AppState::create(db, executor_, services);
    app_->set_page(state::Page::of(state::Page::Kind::Timeline));
    TimelineView::Services view_services;
    view_services.now = [this] { return Timestamp{now_}; };
    view_services.report = [this](const std::string& line) { reports_.push_back(line); };
    auto view = TimelineView::create(app_, db, executor_, view_services);
    view->on_redraw = [this] { ++redraws_; };
    return view;
  }
  std::shared_ptr<TimelineView> make() { return make(database()); }

  // A view with its first result applied.
  std::shared_ptr<TimelineView> loaded(state::TimeWindow window = state::TimeWindow::Day) {
    // No frame is drawn here; set_window itself starts the query that run_until_idle completes.
    auto view = make();
    view->set_window(window);
    executor_.run_until_idle();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return the view.
    EXPECT_TRUE(view->data());
    return view;
  }

  // Pinned to UTC so that the midnight check by % kDay and the card title "07:45 to 07:46" don't
  // depend on the machine's time zone.
  Sorvanel::testing::PinnedZone zone_{"UTC0"};
  std::int64_t now_ = kNow;
  // Declared before app_, so it is destroyed after the fixture's reference to the app state is
  // gone.
  ManualExecutor executor_;
  std::shared_ptr<state::AppState> app_;
  std::vector<std::string> reports_;
  int redraws_ = 0;
};

TEST_F(TimelineViewTest, TheSavedWindowGivesTheFirstRangeAndTabsSaveTheirChoice) {
  ui_state::UiState saved;
  saved.timeline_window = state::TimeWindow::Week;
  // Saved before the view is made, because the view takes its first window from the stored state.
  ui_state::UiState::save(saved, database());
  auto view = make();
  EXPECT_EQ(view->time_window(), state::TimeWindow::Week);
  EXPECT_FALSE(view->query_started());
  view->frame({1200, 212, false});  // the first render starts the first query
  EXPECT_TRUE(view->query_started());
  EXPECT_EQ(view->range(), Sorvanel::timeline::window_range(state::TimeWindow::Week, Timestamp{now_}));
  EXPECT_EQ(view->range().end % kDay, 0);  // the next midnight
  executor_.run_until_idle();
  ASSERT_TRUE(view->data());
  // 1200 less the 212 passed with it and a fixed 50 leaves 938.
  EXPECT_EQ(view->width(), 938.0f);
  view->set_window(state::TimeWindow::Hour);
  EXPECT_EQ(ui_state::UiState::load(database()).timeline_window, state::TimeWindow::Hour);
}

TEST_F(TimelineViewTest, OnlyTheNewestRefreshIsApplied) {
  auto view = make();
  view->refresh(true);
  // The first job runs to its end; its result waits for the UI thread.
  ASSERT_TRUE(executor_.run_next());
  std::vector<Metric> applied;
  // Replaces the counting callback from make(). It notes the metric of whatever data is present at
  // each redraw, so an older result applied even for a moment would show up in the list.
  view->on_redraw = [&] {
    if (view->data()) applied.push_back(view->data()->query.metric);
  };
  // Starts generation 2 while the result of generation 1 is finished but not yet delivered.
  // Draining the executor then delivers both, and the older one has to be dropped.
  view->set_metric(Metric::Download);
  executor_.run_until_idle();
  ASSERT_FALSE(applied.empty());
  for (Metric m : applied) EXPECT_EQ(m, Metric::Download);
  EXPECT_EQ(view->generation(), 2u);

  // A job that reaches the pool after a newer refresh started does not query.
  load::ReaderPool pool(database());
  std::atomic<std::uint64_t> generation{3};
  // The job carries generation 2 while the counter already stands at 3, so it gives back Stale and
  // leaves no reader in the pool.
  const auto result = run_query(TimelineQuery{}, std::nullopt, 1, pool, generation, 2);
  EXPECT_TRUE(std::holds_alternative<Stale>(result));
  EXPECT_EQ(pool.pooled(), 0u);
}

TEST_F(TimelineViewTest, TheChartAndOverviewCountWhatTheWriterStored) {
  auto view = loaded(state::TimeWindow::Hour);
  const TimelineData& data = *view->data();
  EXPECT_EQ(data.bucket_width(), kMinute);
  ASSERT_EQ(data.series.size(), 2u);
  const auto sums = bucket_sums(data, Metric::Total);
  EXPECT_EQ(sums, (std::vector<std::uint64_t>{750, 250}));
  std::uint64_t overview = 0;
  for (std::uint64_t v : view->scrubber().values()) overview += v;
  // The strip has its own buckets, so only the sum is compared: 750 + 250.
  EXPECT_EQ(overview, 1000u);
  const auto rows = view->app_rows(theme::Theme::light());
  EXPECT_EQ(rows[0].label, "Mail");
  // The share is taken of both programs together: 750 of 1000 bytes.
  EXPECT_EQ(rows[0].tooltip, "Mail: 75% of the total");
  EXPECT_EQ(rows[1].tooltip, "Web: 25% of the total");
  view->toggle_app(1, false);
  EXPECT_EQ(view->app_rows(theme::Theme::light())[1].tooltip, "Web: hidden");
}

TEST_F(TimelineViewTest, PanningInsideThePlanStartsNoQueryAndZoomsKeepThePointer) {
  auto view = loaded();
  const Range before = view->range();
  const std::uint64_t generation = view->generation();
  view->pan(0.1);
  // A positive pan moves to earlier times by that fraction of the range: 0.1 of a day is 2.4
  // hours.
  EXPECT_EQ(view->range().start, before.start - kDay / 10);
  // A panned range no longer matches a tab, so no window is selected.
  EXPECT_EQ(view->time_window(), std::nullopt);
  EXPECT_EQ(view->generation(), generation);
  EXPECT_EQ(view->shown_range()->first, static_cast<double>(view->range().start));  // jumps

  struct Case {
    const char* name;
    Range from;
    double factor, at;
    Range expected;
  };
  const std::int64_t c = kNow - 2 * kDay;
  // A factor below 1 shortens the range, and the length is held between 5 minutes and 30 days. Six
  // minutes halved would be 3, so it becomes 5 about the middle at c + 3 min, which gives c + 0.5
  // min to c + 5.5 min.
  for (const Case& k : {Case{"half of a day about its middle", {c - 12 * kHour, c + 12 * kHour}, 0.5, 0.5,
                             {c - 6 * kHour, c + 6 * kHour}},
                        {"twice 20 days is 30 days", {c - 15 * kDay, c + 5 * kDay}, 2, 0.5, {0, 30 * kDay}},
                        {"half of 6 minutes is 5 minutes", {c, c + 6 * kMinute}, 0.5, 0.5,
                         {c + kMinute / 2, c + 5 * kMinute + kMinute / 2}}}) {
    view->move_range(true, static_cast<double>(k.from.start), static_cast<double>(k.from.end));
    const auto shown = *view->shown_range();
    view->zoom(k.factor, k.at);
    const Range r = view->range();
    EXPECT_EQ(r.end - r.start, k.expected.end - k.expected.start) << k.name;
    // An expected start of 0 marks a case where only the length is compared.
    if (k.expected.start != 0) {
      EXPECT_EQ(r, k.expected) << k.name;
    }
    // zoom changes the target range at once, while the drawn range stays put until later frames
    // ease it across.
    EXPECT_EQ(*view->shown_range(), shown) << k.name;  // eased, not jumped
  }
}

TEST_F(TimelineViewTest, GesturesSettleOnTimeAndTheStripFollows) {
  auto view = loaded();
  // Pan far into the future: the range stops with its start at now.
  for (int i = 0; i < 5; ++i) view->pan(-0.5);
  // The day range starts 23 hours before the current hour and each pan adds 12. The second pan
  // would put the start an hour after the current hour began, which is past now, so from there on
  // it is held at now.
  EXPECT_EQ(view->range().start, kNow);
  const int redraws = redraws_;
  executor_.advance(160ms);
  EXPECT_GT(redraws_, redraws);
  // 160 + 189 = 349 ms since the last pan, one short of the settle.
  executor_.advance(189ms);
  EXPECT_EQ(view->range().start, kNow);
  executor_.advance(1ms);  // 350 ms after the last change
  // Settling pulls the range back until its middle is at now, so half of the day lies in the past.
  EXPECT_EQ((view->range().start + view->range().end) / 2, kNow);
  // The strip re-centred at three times the range.
  EXPECT_DOUBLE_EQ(view->overview_view().hi - view->overview_view().lo, 3.0 * kDay);

  // A gesture that changes nothing starts nothing.
  const std::uint64_t generation = view->generation();
  // Compared after the call, since a new settle timer would show that the unchanged range had been
  // taken for a gesture.
  const std::size_t timers = executor_.timers();
  view->move_range(false, static_cast<double>(view->range().start), static_cast<double>(view->range().end));
  EXPECT_EQ(executor_.timers(), timers);
  EXPECT_EQ(view->generation(), generation);
}

TEST_F(TimelineViewTest, AStripDragHoldsTheSettleUntilItsRelease) {
  auto view = loaded();
  const std::int64_t s = kNow - 3 * kHour;
  using components::scrubber::ScrubberEvent;
  // Two minutes is below the 5 minute minimum. The anchor End says that the start grip moved and
  // the end stayed; the last field says that the strip is still held.
  view->handle_scrubber(ScrubberEvent{s, s + 2 * kMinute, RangeAnchor::End, false});
  EXPECT_TRUE(view->dragging());
  EXPECT_EQ(view->time_window(), std::nullopt);
  // Longer than the 350 ms settle delay, so only the held drag can be keeping the short range.
  executor_.advance(400ms);
  EXPECT_EQ(view->range(), (Range{s, s + 2 * kMinute}));  // not settled while held
  view->handle_scrubber(ScrubberEvent{s, s + 2 * kMinute, RangeAnchor::End, true});
  EXPECT_FALSE(view->dragging());
  // Settled at once about the edge that stayed: the end.
  EXPECT_EQ(view->range(), (Range{s + 2 * kMinute - 5 * kMinute, s + 2 * kMinute}));
  // The edge anchor lasts for the drag only; later changes work about the centre again.
  EXPECT_EQ(view->anchor(), RangeAnchor::Centre);
}

TEST_F(TimelineViewTest, ADoubleClickShowsTheLastDayAndSavesIt) {
  auto view = loaded(state::TimeWindow::Hour);
  view->pan(0.3);
  view->reset_to_day();
  EXPECT_EQ(view->time_window(), state::TimeWindow::Day);
  // The start of the current hour. The day is 24 whole hours with the running one as the last,
  // hence 23 hours back and one forward.
  const std::int64_t h = kNow / kHour * kHour;
  EXPECT_EQ(view->range(), (Range{h - 23 * kHour, h + kHour}));
  EXPECT_EQ(ui_state::UiState::load(database()).timeline_window, state::TimeWindow::Day);
}

TEST_F(TimelineViewTest, RowClicksChooseWhatTheChartShows) {
  auto empty = make();
  // Without data there is no row 0, so the click must leave both the selection and the fade
  // untouched.
  empty->toggle_app(0, true);  // no data yet
  EXPECT_EQ(empty->selection(), Selection{});
  EXPECT_FALSE(empty->transition());

  auto view = loaded(state::TimeWindow::Hour);
  const auto mail = view->data()->series[0].app;
  const auto web = view->data()->series[1].app;
  struct Step {
    const char* name;
    std::function<void()> act;
    Selection expected;
  };
  // The steps share one view and each starts from the selection the one before it left, so their
  // order matters. {true, {}} shows nothing, while {} shows everything.
  const Step steps[] = {
      {"a plain click shows only that row", [&] { view->toggle_app(0, true); }, {true, {mail}}},
      {"again shows everything", [&] { view->toggle_app(0, true); }, {}},
      {"another row switches", [&] { view->toggle_app(0, true); view->toggle_app(1, true); }, {true, {web}}},
      {"a shift-click on the last shown row empties the chart", [&] { view->toggle_app(1, false); }, {true, {}}},
      {"a shift-click shows a hidden row", [&] { view->toggle_app(0, false); }, {true, {mail}}},
      {"past the list nothing changes", [&] { view->toggle_app(9, true); }, {true, {mail}}},
      {"hide all", [&] { view->set_all_apps(true); }, {true, {}}},
      {"show all is the start", [&] { view->set_all_apps(false); }, {}},
      {"a shift-click with everything shown hides the row", [&] { view->toggle_app(1, false); }, {false, {web}}},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(view->selection(), s.expected) << s.name;
  }
}

TEST_F(TimelineViewTest, AMetricChangeFadesFromTheOldHeightsAndQueriesBoth) {
  auto view = loaded(state::TimeWindow::Hour);
  // The fade starts from heights that are already drawn, so a frame must have set a scale before
  // the metric changes.
  view->frame({1200, 212, false});  // a scale is in force
  ASSERT_GT(view->scale(), 0u);
  const std::uint64_t generation = view->generation();
  view->set_metric(Metric::Connections);
  ASSERT_TRUE(view->transition());
  EXPECT_EQ(view->transition()->entries.size(), 2u);
  // One refresh covers both the chart and the strip, so the generation rises by one.
  EXPECT_EQ(view->generation(), generation + 1);
  executor_.run_until_idle();
  EXPECT_EQ(view->data()->query.metric, Metric::Connections);
  std::uint64_t flows = 0;
  for (std::uint64_t v : view->scrubber().values()) flows += v;
  // Draining the jobs passes no time, so the new data is in place while the fade is still running.
  // The strip now counts connections: one each for Mail and Web.
  EXPECT_EQ(flows, 2u);
  // While the fade runs the chart counts in millionths of its height.
  EXPECT_EQ(view->chart_max(), 1'000'000u);
  // The fade ends after 380 ms, and the next frame clears it.
  executor_.advance(380ms);
  view->frame({1200, 212, false});
  EXPECT_FALSE(view->transition());
}

TEST_F(TimelineViewTest, AFailedQueryIsReportedAndKeepsTheLastData) {
  auto view = loaded();
  const auto data = view->data();
  {
    // Renaming the table makes the next query fail while the database file stays readable. The
    // block drops this connection before that query runs.
    auto db = sorvanel_core::sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("ALTER TABLE flows RENAME TO flows_gone"));
  }
  view->set_metric(Metric::Upload);
  executor_.run_until_idle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].starts_with("Loading the timeline failed: ")) << reports_[0];
  // The failed refresh replaces nothing: the Total result stays, although the metric is now
  // Upload.
  EXPECT_EQ(view->data(), data);
}

TEST(RunSideBySide, AThrowingQueryIsAnErrorNotAnEnd) {
  // An exception that leaves a thread's function ends the process, so the throw has to be caught
  // and turned into an error. The first query's result survives the failure of the second.
  const auto [first, second] = run_side_by_side(
      [] { return TimelineResult(sorvanel_core::query::timeline::Timeline{}); },
      []() -> TimelineResult { throw std::runtime_error("out of memory"); });
  EXPECT_TRUE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "the query thread failed: out of memory");
}

TEST_F(TimelineViewTest, WithoutADatabaseItWaitsQuietlyAndLoadsOnceOneAppears) {
  // The folder exists but the file does not. That counts as waiting rather than as a failure, so
  // nothing is reported.
  const std::filesystem::path later = folder_ / "later" / "sorvanel.db";
  std::filesystem::create_directories(later.parent_path());
  auto view = make(later);
  view->frame({1200, 212, false});
  executor_.run_until_idle();
  EXPECT_FALSE(view->data());
  EXPECT_TRUE(reports_.empty());
  store_.reset();  // the writer's last close leaves everything in the main file
  std::filesystem::copy_file(database(), later);
  // No frame or refresh is asked for here: the view tries again by itself within a second.
  executor_.advance(1s);
  EXPECT_TRUE(view->data());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TimelineViewTest, TheScaleHoldsDuringGesturesAndEasesOnALogScale) {
  auto view = loaded(state::TimeWindow::Hour);
  const FrameInput input{1200, 212, false};
  view->frame(input);
  // The peak of 750 is rounded up to 800 by scale_for_peak.
  EXPECT_EQ(view->scale(), 800u);  // Mail's 750 bytes in one minute
  EXPECT_EQ(view->drawn_scale(), 800u);
  // Dragging the strip to ten minutes around Web's 250 bytes: the scale
  // holds while the drag lasts and for 350 ms after the release.
  using components::scrubber::ScrubberEvent;
  // Mail's connection at 30 minutes ago lies outside this span and Web's at 20 inside, so the peak
  // falls from 750 to 250. Ten minutes is above the minimum, so settling does not widen the range.
  const ScrubberEvent web{kNow - 25 * kMinute, kNow - 15 * kMinute, RangeAnchor::Centre, false};
  view->handle_scrubber(web);
  view->frame(input);
  executor_.advance(400ms);
  view->frame(input);
  EXPECT_EQ(view->drawn_scale(), 800u);
  view->handle_scrubber({web.start, web.end, web.anchor, true});
  executor_.advance(349ms);
  view->frame(input);
  EXPECT_EQ(view->drawn_scale(), 800u);
  // 349 + 16 = 365 ms after the release, past the 350 ms hold.
  executor_.advance(16ms);
  view->frame(input);  // frames had stopped: this one starts the easing with dt = 0
  EXPECT_EQ(view->scale(), 250u);
  executor_.advance(16ms);
  view->frame(input);
  EXPECT_GT(view->drawn_scale(), 250u);  // easing down
  EXPECT_LT(view->drawn_scale(), 800u);
  // frame returns true while it still needs another one. The limit of 100 keeps a scale that never
  // arrives from hanging the test, and the check below wants exactly 250, not a value close to it.
  for (int i = 0; i < 100 && view->frame(input); ++i) executor_.advance(16ms);
  EXPECT_EQ(view->drawn_scale(), 250u);
  // Reduced motion draws the range at once and skips the fade.
  view->zoom(0.5, 0.5);
  // Both a range easing and a fade are now pending, so the single frame with reduced motion has
  // two things to finish.
  view->set_metric(Metric::Download);
  view->frame({1200, 212, true});
  EXPECT_EQ(view->shown_range()->first, static_cast<double>(view->range().start));
  EXPECT_FALSE(view->transition());
}

TEST_F(TimelineViewTest, TheRangeEasesAndFramesStopOnceSettled) {
  auto view = loaded();
  view->frame({1200, 212, false});
  view->zoom(0.5, 0.5);
  int frames = 0;
  // Stands in for the window's frame loop: draw, then wait 16 ms for as long as the view asks for
  // more. The cap of 200 ends the loop if it never settles.
  while (view->frame({1200, 212, false}) && frames < 200) {
    executor_.advance(16ms);
    ++frames;
  }
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 200);
  // The easing has to land exactly on the target, or the view would go on asking for frames.
  EXPECT_EQ(view->shown_range()->first, static_cast<double>(view->range().start));
  EXPECT_FALSE(view->animating());
}

TEST(TimelineTexts, ScalesBucketSizesAndValues) {
  struct Scale {
    std::uint64_t peak, scale;
  };
  // The scale is the next round number at or above the peak. A peak that is round already stays,
  // as 10 does, while 11 goes to 12 and 81 to 100; a peak of 1 still gets 2.
  for (const Scale& s : {Scale{1, 2}, {2, 2}, {3, 4}, {7, 8}, {9, 10}, {10, 10}, {11, 12}, {1'234, 1'500},
                         {81, 100}, {10'000'001, 12'000'000}}) {
    EXPECT_EQ(scale_for_peak(s.peak), s.scale) << s.peak;
  }
  struct Width {
    std::int64_t ms;
    const char* text;
  };
  for (const Width& w : {Width{3'600'000, "1 hour per bar"}, {900'000, "15 minutes per bar"},
                         {30'000, "30 seconds per bar"}, {86'400'000, "1 day per bar"}, {1'000, "1 second per bar"}}) {
    EXPECT_EQ(bucket_size_text(w.ms), w.text);
  }
  EXPECT_EQ(value_text(Metric::Connections, 4), "4");
  EXPECT_EQ(value_text(Metric::Total, 12'000'000), "12 MB");
  EXPECT_EQ(amount_text(Metric::Connections, 1), "1 connection");
  EXPECT_EQ(amount_text(Metric::Connections, 3), "3 connections");
}

TEST_F(TimelineViewTest, TheHoverCardListsTheBucketsProgramsLargestFirst) {
  auto view = loaded(state::TimeWindow::Hour);
  const TimelineData& data = *view->data();
  // Mail's bucket: the one that holds its connection.
  const auto bucket = static_cast<std::size_t>((kNow - 30 * kMinute - data.query.from) / data.bucket_width());
  const HoverCard card = view->hover_card(bucket, theme::Theme::light());
  EXPECT_EQ(card.title, "07:45 to 07:46");
  EXPECT_EQ(card.headline, "750 B");
  // Web's connection is in a bucket ten minutes later, so it gets no row here.
  ASSERT_EQ(card.rows.size(), 1u);
  EXPECT_EQ(card.rows[0].label, "Mail");
  view->frame({1000 + 212 + 50, 212, false});
  EXPECT_EQ(view->app_columns(), 5);
  // 0 - 212 - 50 would be negative; the width stops at 300, which leaves room for one column.
  view->frame({0, 212, false});
  EXPECT_EQ(view->width(), 300.0f);
  EXPECT_EQ(view->app_columns(), 1);
}

}  // namespace
}  // namespace Sorvanel::views::timeline
