/*
 * Checks the functions that turn a timeline result into what the chart shows: values per bucket,
 * colours, labels, the peak and the hover rows. The tests that need a result start from data(),
 * three one-minute buckets with numbers small enough to add up by hand. Values that follow a
 * Selection are checked beside sums that ignore it, and the last test shortens one list to see how
 * far the others are still read.
 */
#include "ui/timeline/series.h"

#include <gtest/gtest.h>

namespace Sorvanel::views::timeline {
namespace {

const AppGroup kMail{"app:mail"};
const AppGroup kWeb{"app:web"};

Series series(std::optional<AppGroup> app, std::vector<std::uint64_t> in, std::vector<std::uint64_t> out,
              std::vector<std::uint64_t> flows) {
  return Series{std::move(app), std::move(in), std::move(out), std::move(flows)};
}

// Three buckets of a minute each from 0: mail, web, and the folded rest.
TimelineData data() {
  TimelineData d;
  d.query = TimelineQuery{std::nullopt, 0, 180'000, 3, 8, Metric::Total};
  // In plus out gives mail 11, 0, 5, web 0, 8, 0 and the rest 3, 3, 3, so the buckets total 14, 11
  // and 8. The series without a group is the folded rest.
  d.series = {series(kMail, {10, 0, 5}, {1, 0, 0}, {1, 0, 1}), series(kWeb, {0, 7, 0}, {0, 1, 0}, {0, 2, 0}),
              series(std::nullopt, {3, 3, 3}, {0, 0, 0}, {4, 0, 0})};
  return d;
}

TEST(Series, VisibleValuesFollowTheSelectionAndTheMetric) {
  const TimelineData d = data();
  struct Case {
    const char* name;
    // The flag decides how the list is read: false shows everything except the listed groups, true
    // shows nothing but them. A nullopt in the list stands for the folded rest, and the default {}
    // hides nothing.
    Selection selection;
    Metric metric;
    std::size_t series;
    std::size_t bucket;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{"everything shown", {}, Metric::Total, 0, 0, 11},
                        {"download", {}, Metric::Download, 0, 0, 10},
                        {"upload", {}, Metric::Upload, 0, 0, 1},
                        {"connections", {}, Metric::Connections, 2, 0, 4},
                        {"mail hidden", {false, {kMail}}, Metric::Total, 0, 0, 0},
                        {"the rest hidden by the group none", {false, {std::nullopt}}, Metric::Total, 2, 0, 0},
                        {"only mail: web hidden", {true, {kMail}}, Metric::Total, 1, 1, 0},
                        {"only mail: mail shown", {true, {kMail}}, Metric::Total, 0, 0, 11},
                        {"past the end of the lists", {}, Metric::Total, 0, 7, 0}}) {
    // The lists hold three buckets, so bucket 7 has to read as 0 instead of indexing past their
    // end.
    EXPECT_EQ(visible_value(d.series[c.series], c.metric, c.selection, c.bucket), c.expected) << c.name;
  }
  // Sums per bucket and per series ignore the selection.
  EXPECT_EQ(bucket_rows(d.series, Metric::Total, 3), (std::vector<std::uint64_t>{14, 11, 8}));
  // One sum per series over its buckets: mail 11 + 0 + 5 = 16, web 8, the rest 3 + 3 + 3 = 9.
  EXPECT_EQ(bucket_sums(d, Metric::Total), (std::vector<std::uint64_t>{16, 8, 9}));
}

TEST(Series, ColoursComeFromTheGroupTextAndTheRestIsMuted) {
  const theme::Theme light = theme::Theme::light();
  const theme::Theme dark = theme::Theme::dark_palette();
  // FNV-1a of "a" is 0xE40C292C = 3826002220; mod 360 = 340.
  const theme::Hsla a = series_color(AppGroup{"a"}, light);
  EXPECT_FLOAT_EQ(a.h, 340.0f / 360.0f);
  EXPECT_FLOAT_EQ(a.s, 0.66f);
  EXPECT_FLOAT_EQ(a.l, 0.49f);
  EXPECT_FLOAT_EQ(a.a, 0.92f);
  // The theme sets the lightness, 0.49 when light and 0.64 when dark, while the hue comes from the
  // hash of the group text.
  EXPECT_FLOAT_EQ(series_color(AppGroup{"a"}, dark).l, 0.64f);
  EXPECT_FLOAT_EQ(series_color(AppGroup{""}, light).h, 61.0f / 360.0f);
  EXPECT_EQ(series_color(kMail, light), series_color(kMail, light));
  EXPECT_EQ(series_color(std::nullopt, dark), dark.text_muted.at(0.4f));
}

TEST(Series, LabelsNameKnownProgramsAndFallBackToTheGroupText) {
  load::Identities identities;
  // Both optional fields are empty, so the label "Mail" has to come from the path; without an
  // identity the raw group text would be shown, as it is for web.
  identities[kMail] = {kMail, std::nullopt, std::nullopt, "/Applications/Mail.app/Contents/MacOS/Mail", false};
  const auto labels = series_labels(data(), identities, theme::Theme::light());
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].text, "Mail");
  EXPECT_EQ(labels[1].text, "app:web");  // not in the identity map
  EXPECT_EQ(labels[2].text, "Other apps");
}

TEST(Series, PeakAndHoverRowsHonourTheSelection) {
  const TimelineData d = data();
  const Selection web_hidden{false, {kWeb}};
  struct Case {
    const char* name;
    Selection selection;
    // A bucket counts only if it truly overlaps this span. The last one ends at 180'000, so a span
    // that starts there contains none.
    std::pair<double, double> shown;
    // A lower bound for the result: 20 wins over the real peak of 14, and 5 comes back when no
    // bucket overlaps.
    std::uint64_t start;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{"all buckets", {}, {0, 180'000}, 0, 14},
                        {"the last bucket only", {}, {120'000, 180'000}, 0, 8},
                        {"touching the edge does not overlap", {}, {180'000, 240'000}, 5, 5},
                        {"web hidden", web_hidden, {60'000, 120'000}, 0, 3},
                        {"start value larger", {}, {0, 180'000}, 20, 20}}) {
    EXPECT_EQ(visible_peak(d, Metric::Total, c.selection, 0, 3, c.shown, c.start), c.expected) << c.name;
  }
  const std::vector<SeriesLabel> labels = series_labels(d, {}, theme::Theme::light());
  const auto rows = hover_rows(d, Metric::Total, web_hidden, 1, labels);
  ASSERT_EQ(rows.size(), 1u);  // mail has nothing at bucket 1, web is hidden
  EXPECT_EQ(rows[0].label, "Other apps");
  EXPECT_EQ(rows[0].value, 3u);
}

// A result whose lists are shorter than its bucket count (or than each
// other) is read only as far as every series reaches.
TEST(Series, TheShortestSeriesBoundsTheBuckets) {
  TimelineData d = data();
  // Only web's connection list loses an entry, yet Total, which adds in and out, drops the third
  // bucket as well: the count is one for the whole result, not one per metric.
  d.series[1].flows.pop_back();
  EXPECT_EQ(d.bucket_count(), 2u);
  const auto layers = series_colors(d, Metric::Total, {}, theme::Theme::light());
  for (const Layer& layer : layers) EXPECT_EQ(layer.values.size(), 2u);
  EXPECT_EQ(layer_totals(layers, 0, 2), (std::vector<std::uint64_t>{14, 11}));
  // Over two buckets mail is 11 + 0, web 0 + 8 and the rest 3 + 3.
  EXPECT_EQ(bucket_sums(d, Metric::Total), (std::vector<std::uint64_t>{11, 8, 6}));
}

}  // namespace
}  // namespace Sorvanel::views::timeline
