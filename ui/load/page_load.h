// Loading one page's data: the page's queries on three pooled readers at
// once, assembled into the page's data, with the website icons and app
// identities read with it. Runs on the background executor with the load
// pool's mutex held; a load that a newer one has overtaken ends as Skipped
// and its data never reaches the page cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/event.h"
#include "core/net/ip.h"
#include "core/query/reader.h"
#include "core/rules/set.h"
#include "ui/load/data_check.h"
#include "ui/load/page_data.h"
#include "ui/load/reader_pool.h"
#include "ui/state/page.h"
#include "ui/state/time_window.h"

namespace Sorvanel::load {

using sorvanel_core::event::Timestamp;
using sorvanel_core::query::AppTraffic;
using sorvanel_core::query::PortUse;
using sorvanel_core::query::RateSlot;
using sorvanel_core::query::RecentFlow;
using sorvanel_core::query::Seen;
using sorvanel_core::report::Place;

// The detail of one program or one destination.
struct DetailData {
  ReportData report;
  // At most 6.
  std::vector<PortUse> ports;
  // The newest connections that started in the window, at most 15.
  std::vector<RecentFlow> recent;
  // Bytes per 5-second slot, 60 slots, ending where the current slot starts.
  std::vector<RateSlot> rate;
  // The last complete 5-second slot, counted from 1970.
  std::int64_t last_slot = 0;
};

struct AppTrafficRow {
  AppTraffic traffic;
  // Distinct places the group reached in the window.
  std::uint64_t places = 0;
};

struct AppRow {
  std::optional<Seen> seen;
  AppTrafficRow row;
  // Best first, at most 6.
  std::vector<std::string> top_domains;
};

// A country as the country table gives it, with its English name (its code
// when the database has none).
struct Country {
  std::string code;
  float longitude = 0;
  float latitude = 0;
  std::string name;

  friend bool operator==(const Country&, const Country&) = default;
};
// The country of an address; none when unknown. An empty lookup stands for
// a country table that could not be opened: the map data is then empty.
using CountryLookup = std::function<std::optional<Country>(const sorvanel_core::net::IpAddr&)>;

struct CountryTraffic {
  Country country;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  // Most bytes first.
  std::vector<std::pair<Place, std::uint64_t>> places;
  std::vector<std::pair<std::string, std::uint64_t>> apps;
};

namespace page_data {
struct Overview {
  ReportData report;
  std::vector<AppTrafficRow> apps;
};
struct Apps {
  std::vector<AppRow> rows;
};
struct App {
  std::optional<Seen> seen;
  DetailData detail;
};
struct Destinations {
  ReportData report;
};
struct Destination {
  DetailData detail;
};
struct WorldMap {
  std::vector<CountryTraffic> countries;
};
}  // namespace page_data

using PageData = std::variant<page_data::Overview, page_data::Apps, page_data::App, page_data::Destinations,
                              page_data::Destination, page_data::WorldMap>;

struct Skipped {};
struct Loaded {
  PageData data;
  // Registrable domain to icon.
  Icons web_icons;
  Identities identities;
};
using LoadResult = std::variant<Skipped, Error, Loaded>;

// The memory a page's data holds: its own size and every allocation it
// owns (strings past their inline buffer, lists' capacity, hash tables'
// buckets and nodes), as the page cache counts it.
std::size_t bytes_of(const PageData& data);

// What a load reads besides the database: the clock and the country table.
struct LoadContext {
  std::function<Timestamp()> now = [] { return Timestamp::now(); };
  CountryLookup country;
};

// Loads `page` for `window` when `generation` is still the counter's value
// before and after the queries.
LoadResult load_page(const state::Page& page, state::TimeWindow window, std::uint64_t generation,
                     const std::atomic<std::uint64_t>& counter, ReaderPool& pool, const LoadContext& context);

// Ports, recent connections, the recent rate and the report of `filter`, on
// exactly three readers (the seen map of the report is left empty).
std::expected<DetailData, Error> load_detail(std::span<Reader> readers, const sorvanel_core::query::Filter& filter,
                                             const state::TimeRange& range, Timestamp now);

// The Apps page's rows: every traffic row in its order with its places
// count, then the groups that reached places without traffic (by group
// text, then count) with zero lists of `buckets` entries; each with its
// seen entry and its top domains.
std::vector<AppRow> app_rows(std::vector<AppTraffic> traffic, std::unordered_map<sorvanel_core::query::AppGroup, std::uint64_t> places,
                             std::unordered_map<sorvanel_core::query::AppGroup, std::vector<std::string>> top_domains,
                             const std::unordered_map<sorvanel_core::query::AppGroup, Seen>& seen, std::uint64_t buckets);

// Per country: the sums, its places and apps by bytes; countries by bytes.
std::vector<CountryTraffic> country_totals(const std::vector<sorvanel_core::report::MapTraffic>& rows,
                                           const CountryLookup& country);

// The domains of the page's data that want a website icon, in page order,
// repeats kept.
std::vector<std::string> website_icon_keys(const PageData& data);
// The stored icon of each key, each read once; absent icons left out.
std::expected<Icons, Error> load_website_icons(std::span<const std::string> keys, Reader& reader);

// How the window app's allocator keeps memory freed, set once at its start.
// A page's load makes its rows on several threads at once (the pooled
// readers, the connections reading hours beside them), and each thread
// would take an arena of its own that keeps, between loads, the most it
// ever held: the threads share a few arenas, which keep less.
void keep_freed_memory();

}  // namespace Sorvanel::load

namespace Sorvanel::state {

// The registrable domain of every stored rule about a domain or a host, in
// rule order.
std::vector<std::string> rule_domains(const sorvanel_core::rules::set::RuleSet& rules);

}  // namespace Sorvanel::state
