// Looking up the countries of 100,000 addresses in the shipped country
// database, beside a plain hash look-up of the same addresses' answers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/geo/geo.h"

namespace {

using Sorvanel::geo::CountryPoint;
using Sorvanel::geo::CountryReader;

// Builds one fixed list of 100,000 address texts, nine IPv4 to one IPv6, and times two ways of
// finding their countries. The list and the open database are function-local statics, made on
// first use and shared from then on. The baseline asks the reader for its answers before its timed
// loop, so that loop measures only the map.
const std::vector<std::string>& addresses() {
  static const std::vector<std::string> all = [] {
    std::mt19937 random(7);
    std::vector<std::string> out;
    out.reserve(100'000);
    char text[64];
    for (int i = 0; i < 100'000; ++i) {
      if (i % 10 == 9) {
        std::snprintf(text, sizeof text, "2a%02x:%x:%x::%x", static_cast<unsigned>(random() % 16),
                      static_cast<unsigned>(random() % 0xffff), static_cast<unsigned>(random() % 0xffff),
                      static_cast<unsigned>(random() % 0xffff));
      } else {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(1 + random() % 223),
                      static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256),
                      static_cast<unsigned>(1 + random() % 254));
      }
      out.emplace_back(text);
    }
    return out;
  }();
  return all;
}

const CountryReader& reader() {
  static const auto opened = CountryReader::open(SORVANEL_BUNDLED_COUNTRY_DATABASE);
  // Without a database neither benchmark has anything to measure, so the whole program ends here
  // with status 1.
  if (!opened) {
    std::fprintf(stderr, "no country database at %s\n", SORVANEL_BUNDLED_COUNTRY_DATABASE);
    std::exit(1);
  }
  return *opened;
}

void BM_LookupCountries(benchmark::State& state) {
  const auto& all = addresses();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& address : all) found += reader().lookup(address).has_value();
  }
  // The count grows over all iterations, so it is divided back to one pass: 3 passes finding
  // 90,000 each give 270,000 / 3 = 90,000.
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_LookupCountries)->Unit(benchmark::kMillisecond);

// Baseline: the same answers from a hash map keyed by the address text.
void BM_HashLookupBaseline(benchmark::State& state) {
  const auto& all = addresses();
  std::unordered_map<std::string, std::optional<CountryPoint>> answers;
  // Addresses without a country are kept too, as empty optionals. A repeated address keeps its
  // first entry.
  for (const auto& address : all) answers.emplace(address, reader().lookup(address));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& address : all) {
      auto it = answers.find(address);
      // Being in the map is not enough: an empty optional means the database had no country for
      // it.
      if (it != answers.end() && it->second) {
        ++found;
        benchmark::DoNotOptimize(it->second->code.data());
      }
    }
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_HashLookupBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
