// Filtering and sorting the Applications and Destinations lists over 10,000
// rows, the whole refresh a new load or a header click causes (filter, sort,
// row motion). The target is under 5 ms a refresh; the plain std::sort of
// the same rows by one precomputed number, in the same run, is the floor to
// read it against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ui/views/apps.h"
#include "ui/views/destinations.h"

namespace {

using namespace Sorvanel;
using sorvanel_core::query::AppGroup;
using sorvanel_core::query::AppIdentity;
using sorvanel_core::report::Place;

// Times a full refresh of the two lists on made-up rows, next to a bare sort. The rows come from
// fixed seeds and a fixed present time and are built once, on first use; the destinations take
// their programs and identities from the applications' data. Each refresh benchmark sets up one
// view with a sort key and perhaps a search, then hands it the same rows under a new stamp in
// every iteration.
constexpr std::size_t kRows = 10'000;
// Destinations draw their programs from the first 300 application rows only. It must not exceed
// kRows, or the index in destinations_data would run past the rows.
constexpr std::size_t kPrograms = 300;
constexpr std::int64_t kNow = 1'765'700'123'456;

const char* const kWords[] = {"Mail", "Safari", "Notes", "Music", "Xcode", "Zoom", "Slack", "Photos", "Maps", "Teams"};

struct AppsData {
  std::vector<load::AppRow> rows;
  load::Identities identities;
};

const AppsData& apps_data() {
  static const AppsData data = [] {
    AppsData d;
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string name = std::string(kWords[i % 10]) + " " + std::to_string(i);
      // Every third row gets a tool path without its word. Row 10 has Mail in its path but row 30
      // does not, so 666 of the 1,000 Mail rows carry the word there.
      const std::string path = i % 3 == 0 ? "/usr/local/bin/tool" + std::to_string(i)
                                          : "/Applications/" + name + ".app/Contents/MacOS/" + kWords[i % 10];
      load::AppRow row;
      row.row.traffic.group = AppGroup{path};
      row.row.traffic.bytes_in_by_bucket.assign(24, 0);
      row.row.traffic.bytes_out_by_bucket.assign(24, 0);
      for (auto& v : row.row.traffic.bytes_in_by_bucket) v = random() % 4096;
      for (auto& v : row.row.traffic.bytes_out_by_bucket) v = random() % 512;
      row.row.places = random() % 40;
      row.seen = sorvanel_core::query::Seen{{kNow - static_cast<std::int64_t>(random() % 10'000'000'000)},
                                            {kNow - static_cast<std::int64_t>(random() % 1'000'000)}};
      // The remainders make domains repeat across rows: row 100 has example3.com and cdn9.net.
      row.top_domains = {"example" + std::to_string(i % 97) + ".com", "cdn" + std::to_string(i % 13) + ".net"};
      // Keyed by the row's own group, so this has to come before the row is moved away below.
      // Every fifth program has no team.
      d.identities[row.row.traffic.group] = AppIdentity{row.row.traffic.group,
                                                        i % 5 == 0 ? std::nullopt : std::optional<std::string>("TEAM"),
                                                        std::nullopt, path, i % 7 == 0};
      d.rows.push_back(std::move(row));
    }
    return d;
  }();
  return data;
}

struct DestinationsData {
  std::vector<sorvanel_core::report::DestinationGroup> groups;
  views::destinations::SeenMap seen;
  load::Identities identities;
};

const DestinationsData& destinations_data() {
  static const DestinationsData data = [] {
    DestinationsData d;
    d.identities = apps_data().identities;
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < kRows; ++i) {
      auto g = sorvanel_core::report::DestinationGroup::make(
          Place::domain(std::string(kWords[i % 10]) + std::to_string(i) + ".example.com"),
          sorvanel_core::report::Scope::Internet, 24);
      for (auto& v : g.bytes_in_by_bucket) v = random() % 4096;
      for (auto& v : g.bytes_out_by_bucket) v = random() % 512;
      // A machine's few hundred programs reach its many destinations.
      for (std::size_t a = 0; a < 1 + i % 4; ++a) {
        g.apps.push_back({apps_data().rows[(i * 7 + a) % kPrograms].row.traffic.group, 1, 1});
      }
      // Every fourth destination has no entry, so the view also meets places missing from the map.
      // The key is read from g, which is moved from just after.
      if (i % 4 != 0) d.seen[g.place] = {{kNow - static_cast<std::int64_t>(random() % 1'000'000'000)}, {kNow}};
      d.groups.push_back(std::move(g));
    }
    return d;
  }();
  return data;
}

// The floor: the same rows' positions sorted by a number computed before.
void PlainSort(benchmark::State& state) {
  const auto& data = apps_data();
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  for (std::size_t i = 0; i < data.rows.size(); ++i) keyed.emplace_back(data.rows[i].row.traffic.bytes_in(), i);
  for (auto _ : state) {
    // Sorted afresh from the unsorted order each time; sorting in place would hand every later
    // iteration sorted input. The copy is part of the measured time.
    auto copy = keyed;
    // Largest first. Equal byte counts fall back to the position, higher first, so the order is
    // fully determined.
    std::sort(copy.begin(), copy.end(), std::greater<>());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(PlainSort)->Unit(benchmark::kMillisecond);

// One refresh of the Applications list for new data: every row filtered
// (the start filters, or a search), sorted by the key, the motion rebuilt.
void AppsRefresh(benchmark::State& state) {
  const auto& data = apps_data();
  views::apps::AppsView view;
  const auto key = static_cast<views::apps::SortKey>(state.range(0));
  // For Download no header is clicked and the view keeps the order it starts with.
  if (key != views::apps::SortKey::Download) view.click_sort_header(key);
  if (state.range(1) != 0) view.set_search("mail");
  std::uint64_t stamp = 0;
  for (auto _ : state) {
    // The stamp rises with each iteration, from 1, so no call repeats an earlier one and each
    // stands for a new load.
    view.filtered_rows(++stamp, data.rows, {&data.identities, kNow});
    benchmark::DoNotOptimize(view.cache()->rows.data());
  }
  // Read from what the last iteration left in the view: the number of rows that passed the
  // filters.
  state.counters["shown"] = static_cast<double>(view.cache()->rows.size());
}
// Each pair is a sort key's number, cast to SortKey in the benchmark, and whether to search.
// Renumbering that enum silently changes what is measured.
BENCHMARK(AppsRefresh)
    ->ArgNames({"key", "search"})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

void DestinationsRefresh(benchmark::State& state) {
  const auto& data = destinations_data();
  views::destinations::DestinationsView view;
  const auto key = static_cast<views::destinations::SortKey>(state.range(0));
  if (key != views::destinations::SortKey::Download) view.click_sort_header(key);
  if (state.range(1) != 0) view.set_search("mail");
  std::uint64_t stamp = 0;
  for (auto _ : state) {
    // The view is given pointers into the static data, which outlives it.
    view.filtered_rows(++stamp, data.groups, {&data.identities, &data.seen, kNow});
    benchmark::DoNotOptimize(view.cache()->rows.data());
  }
  state.counters["shown"] = static_cast<double>(view.cache()->rows.size());
}
// The same numbers as above, but cast to the destinations' own SortKey.
BENCHMARK(DestinationsRefresh)
    ->ArgNames({"key", "search"})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
