/*
 * Turns a page request into finished data in stages. load_page locks the pool, checks the
 * generation, takes three readers, runs the function for the page's kind, checks the generation
 * again and then reads icons and identities. The page functions spread their queries through
 * fan_out, one reader to a job, and hand errors up; the two detail pages share load_detail.
 * app_rows and country_totals join query results in memory, without a reader. bytes_of measures a
 * finished PageData by recursing through the owned overloads.
 */
#include "ui/load/page_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <type_traits>
#include <unordered_set>

#include "core/memory.h"
#include "ui/load/fan_out.h"

namespace Sorvanel::load {

void keep_freed_memory() {
  // Two arenas kept, after eight rounds over the 30-day pages, 90 MB of
  // freed memory where one for each thread kept 250 MB.
  sorvanel_core::memory::keep_freed_memory(2, std::size_t{128} << 20);
}

namespace {

using sorvanel_core::query::AppGroup;
using sorvanel_core::query::Filter;
using SeenMap = std::unordered_map<Place, Seen>;

// The first error of the results, if any.
template <typename... R>
std::optional<Error> first_error(const R&... results) {
  // The comma fold runs from left to right and keeps the error it already has, so when the first
  // and third results both failed, the first one's error is returned.
  std::optional<Error> error;
  ((error = error ? error : (results ? std::nullopt : std::optional<Error>(results.error()))), ...);
  return error;
}

// Only the two detail pages narrow their queries.
Filter filter_of(const state::Page& page) {
  if (page.kind == state::Page::Kind::App) return Filter::of_app(AppGroup{page.app});
  if (page.kind == state::Page::Kind::Destination) return Filter::of_place(page.place);
  return Filter::all();
}

Timestamp at(std::int64_t ms) { return Timestamp{ms}; }

std::expected<PageData, Error> overview(std::span<Reader> r, const state::TimeRange& range) {
  const auto from = at(range.start_ms), to = at(range.end_ms);
  // The last job runs on the calling thread with reader 0, while the others take readers 1 and 2
  // to threads of their own. The second job makes its two queries one after the other because they
  // share a reader, and a failure of the first skips the second.
  auto [traffic, places_seen, report] = fan_out(
      [&] { return r[1].app_traffic(from, to, range.buckets); },
      [&]() -> std::expected<std::pair<std::unordered_map<AppGroup, std::uint64_t>, SeenMap>, Error> {
        auto places = r[2].places(from, to, range.buckets);
        if (!places) return std::unexpected(places.error());
        auto seen = r[2].destination_seen(std::nullopt);
        if (!seen) return std::unexpected(seen.error());
        return std::pair{std::move(*places), std::move(*seen)};
      },
      [&] { return r[0].report(Filter::all(), from, to, range.buckets); });
  // This has to come before the results are dereferenced: past it, all three hold values.
  if (auto error = first_error(traffic, places_seen, report)) return std::unexpected(*error);
  page_data::Overview out{series_peak(std::move(*report), std::move(places_seen->second)), {}};
  auto& places = places_seen->first;
  out.apps.reserve(traffic->size());
  for (AppTraffic& row : *traffic) {
    const auto found = places.find(row.group);
    // A group with traffic but no places entry counts 0. A group found only in places gets no row
    // here, whereas app_rows adds one.
    const std::uint64_t count = found == places.end() ? 0 : found->second;
    out.apps.push_back({std::move(row), count});
  }
  return out;
}

std::expected<PageData, Error> apps(std::span<Reader> r, const state::TimeRange& range) {
  const auto from = at(range.start_ms), to = at(range.end_ms);
  using Domains = std::unordered_map<AppGroup, std::vector<std::string>>;
  using AppsSeen = std::unordered_map<AppGroup, Seen>;
  // The places and the traffic are separate queries whose groups need not match; app_rows joins
  // them once both are in.
  auto [places, domains_seen, traffic] = fan_out(
      [&] { return r[1].places(from, to, range.buckets); },
      [&]() -> std::expected<std::pair<Domains, AppsSeen>, Error> {
        auto domains = r[2].top_domains(from, to, range.buckets);
        if (!domains) return std::unexpected(domains.error());
        auto seen = r[2].apps_seen();
        if (!seen) return std::unexpected(seen.error());
        return std::pair{std::move(*domains), std::move(*seen)};
      },
      [&] { return r[0].app_traffic(from, to, range.buckets); });
  if (auto error = first_error(places, domains_seen, traffic)) return std::unexpected(*error);
  return page_data::Apps{app_rows(std::move(*traffic), std::move(*places), std::move(domains_seen->first),
                                  domains_seen->second, range.buckets)};
}

std::expected<PageData, Error> app(std::span<Reader> r, const state::Page& page, const state::TimeRange& range,
                                   Timestamp now) {
  // These two reads finish on reader 0 before load_detail starts, because load_detail puts all
  // three readers to work at once.
  auto apps_seen = r[0].apps_seen();
  if (!apps_seen) return std::unexpected(apps_seen.error());
  std::optional<Seen> seen;
  // The query returns the sightings of all groups; a group without an entry leaves seen empty,
  // which is not an error.
  if (auto found = apps_seen->find(AppGroup{page.app}); found != apps_seen->end()) seen = found->second;
  auto destinations = r[0].destination_seen(std::nullopt);
  if (!destinations) return std::unexpected(destinations.error());
  auto detail = load_detail(r, filter_of(page), range, now);
  if (!detail) return std::unexpected(detail.error());
  // load_detail leaves the seen map empty and the peak at 0, so the report is moved out and put
  // back with both filled in.
  detail->report = series_peak(std::move(detail->report.report), std::move(*destinations));
  return page_data::App{seen, std::move(*detail)};
}

std::expected<PageData, Error> destinations(std::span<Reader> r, const state::TimeRange& range) {
  // The sightings of every destination are read beside the report.
  auto [seen, report] = fan_out([&] { return r[1].destination_seen(std::nullopt); },
                                [&] { return r[0].report(Filter::all(), at(range.start_ms), at(range.end_ms), range.buckets); });
  if (auto error = first_error(seen, report)) return std::unexpected(*error);
  return page_data::Destinations{series_peak(std::move(*report), std::move(*seen))};
}

std::expected<PageData, Error> destination(std::span<Reader> r, const state::Page& page,
                                           const state::TimeRange& range, Timestamp now) {
  // The place is passed on here, where the other pages pass nullopt for the sightings of every
  // destination.
  auto seen = r[0].destination_seen(page.place);
  if (!seen) return std::unexpected(seen.error());
  auto detail = load_detail(r, filter_of(page), range, now);
  if (!detail) return std::unexpected(detail.error());
  detail->report = series_peak(std::move(detail->report.report), std::move(*seen));
  return page_data::Destination{std::move(*detail)};
}

std::expected<PageData, Error> world_map(std::span<Reader> r, const state::TimeRange& range,
                                         const CountryLookup& country) {
  // A single query needs no fan_out, so it runs on this thread and the other two readers stay
  // idle.
  auto rows = r[0].map_traffic(at(range.start_ms), at(range.end_ms), range.buckets);
  if (!rows) return std::unexpected(rows.error());
  return page_data::WorldMap{country_totals(*rows, country)};
}

}  // namespace

LoadResult load_page(const state::Page& page, state::TimeWindow window, std::uint64_t generation,
                     const std::atomic<std::uint64_t>& counter, ReaderPool& pool, const LoadContext& context) {
  const std::lock_guard lock(pool.mutex());
  // The counter is read after the lock is taken, since a newer load may have been asked for while
  // this one waited; such a load ends without running a query.
  if (counter.load(std::memory_order_acquire) != generation) return Skipped{};
  auto got = pool.get(3);
  if (!got) return got.error();
  // A pool that has no readers to give yet is not an error, so the load counts as skipped.
  if (!*got) return Skipped{};
  const std::span<Reader> readers = **got;

  // The clock is read once, so that the window and the 5-second slots of the detail pages are
  // measured from the same moment.
  const Timestamp now = context.now();
  const state::TimeRange range = state::range(window, now);
  // A placeholder, because std::expected would otherwise start out holding a value; each case that
  // reaches the end of the switch replaces it.
  std::expected<PageData, Error> data = std::unexpected(Error{});
  switch (page.kind) {
    case state::Page::Kind::Overview:
      data = overview(readers, range);
      break;
    case state::Page::Kind::Apps:
      data = apps(readers, range);
      break;
    case state::Page::Kind::App:
      data = app(readers, page, range, now);
      break;
    case state::Page::Kind::Destinations:
      data = destinations(readers, range);
      break;
    case state::Page::Kind::Destination:
      data = destination(readers, page, range, now);
      break;
    case state::Page::Kind::WorldMap:
      data = world_map(readers, range, context.country);
      break;
    case state::Page::Kind::Timeline:
    case state::Page::Kind::Firewall:
    case state::Page::Kind::Settings:
      // These pages read their data themselves.
      return Skipped{};
  }
  // What the load freed on this thread lies in this arena.
  sorvanel_core::memory::mark_arena();
  // The error is looked at before the counter, so a failed query is reported even when the load
  // has been overtaken.
  if (!data) return data.error();
  // Data that a newer load has made stale is dropped here, which spares the icon and identity
  // reads.
  if (counter.load(std::memory_order_acquire) != generation) return Skipped{};

  // The keys are copies of the domains, so they stay valid when the data is moved into the result
  // below.
  const std::vector<std::string> keys = website_icon_keys(*data);
  auto icons = load_website_icons(keys, readers[0]);
  if (!icons) return icons.error();
  auto identities = readers[0].app_identities();
  if (!identities) return identities.error();
  return Loaded{std::move(*data), std::move(*icons), std::move(*identities)};
}

std::expected<DetailData, Error> load_detail(std::span<Reader> readers, const Filter& filter,
                                             const state::TimeRange& range, Timestamp now) {
  // The jobs below use the fixed indexes 0 to 2 and a span does not check its bounds, so a wrong
  // count ends the process here instead of reading past the end.
  if (readers.size() != 3) {
    std::fprintf(stderr, "internal error: entered unreachable code: a page load has %zu connections\n",
                 readers.size());
    std::abort();
  }
  // Integer division drops the slot that is still filling. With now.ms = 1,012,345 the slot is 202
  // and begins at 1,010,000; the rate is then read from 710,000 for 60 slots of 5,000 ms, up to
  // 1,010,000, and last_slot is 201.
  const std::int64_t slot = now.ms / 5'000;
  const auto from = at(range.start_ms), to = at(range.end_ms);
  using Recent = std::pair<std::vector<RecentFlow>, std::vector<RateSlot>>;
  auto [ports, recent, report] = fan_out(
      [&] { return readers[1].ports(filter, from, to, range.buckets, 6); },
      [&]() -> std::expected<Recent, Error> {
        auto flows = readers[2].recent_flows(filter, from, 15);
        if (!flows) return std::unexpected(flows.error());
        // The rate follows now and not the range, so it covers the same five minutes whichever
        // window the page shows.
        auto rate = readers[2].recent_rate(filter, at(slot * 5'000 - 300'000), 5'000, 60);
        if (!rate) return std::unexpected(rate.error());
        return Recent{std::move(*flows), std::move(*rate)};
      },
      [&] { return readers[0].report(filter, from, to, range.buckets); });
  if (auto error = first_error(ports, recent, report)) return std::unexpected(*error);
  // The braces leave the seen map empty and the peak at 0; app and destination fill them in
  // through series_peak.
  return DetailData{ReportData{std::move(*report), {}, 0}, std::move(*ports), std::move(recent->first),
                    std::move(recent->second), slot - 1};
}

// Joins the traffic with three maps by group and uses up places and top_domains on the way, which
// is why they are taken by value. With traffic for a alone and places a: 2, c: 1, b: 4, the rows
// are a with 2, then b with 4 and c with 1, both with zero traffic.
std::vector<AppRow> app_rows(std::vector<AppTraffic> traffic, std::unordered_map<AppGroup, std::uint64_t> places,
                             std::unordered_map<AppGroup, std::vector<std::string>> top_domains,
                             const std::unordered_map<AppGroup, Seen>& seen, std::uint64_t buckets) {
  std::vector<AppTrafficRow> rows;
  rows.reserve(traffic.size() + places.size());
  for (AppTraffic& t : traffic) {
    std::uint64_t count = 0;
    if (auto found = places.find(t.group); found != places.end()) {
      count = found->second;
      // Erasing each matched group leaves in places exactly the groups without traffic, which
      // become the rows at the end.
      places.erase(found);
    }
    rows.push_back({std::move(t), count});
  }
  std::vector<std::pair<AppGroup, std::uint64_t>> rest(places.begin(), places.end());
  // The map's iteration order is unspecified, so the leftovers are sorted to give the same row
  // order on each load.
  std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
    return a.first.text != b.first.text ? a.first.text < b.first.text : a.second < b.second;
  });
  for (auto& [group, count] : rest) {
    AppTraffic zeros{group, std::vector<std::uint64_t>(buckets, 0), std::vector<std::uint64_t>(buckets, 0)};
    rows.push_back({std::move(zeros), count});
  }

  std::vector<AppRow> out;
  out.reserve(rows.size());
  for (AppTrafficRow& row : rows) {
    AppRow app;
    if (auto found = seen.find(row.traffic.group); found != seen.end()) app.seen = found->second;
    if (auto found = top_domains.find(row.traffic.group); found != top_domains.end()) {
      app.top_domains = std::move(found->second);
      // The list has been moved out, so its entry goes too: a second row of the same group would
      // find no entry rather than an emptied list.
      top_domains.erase(found);
    }
    // The row is moved only now because both lookups above still read its group.
    app.row = std::move(row);
    out.push_back(std::move(app));
  }
  return out;
}

// Adds up the rows in one pass, with hash maps gathering bytes per place and per app, then turns
// those maps into sorted lists.
std::vector<CountryTraffic> country_totals(const std::vector<sorvanel_core::report::MapTraffic>& rows,
                                           const CountryLookup& country) {
  if (!country) return {};
  struct Sums {
    CountryTraffic traffic;
    std::unordered_map<Place, std::uint64_t> places;
    std::unordered_map<std::string, std::uint64_t> apps;
  };
  // Keyed by code, in the order the countries are first met.
  std::vector<Sums> sums;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : rows) {
    const auto found = country(row.address);
    // Traffic of an address without a known country is left out, so the countries together can add
    // up to less than the rows.
    if (!found) continue;
    // The size of sums is the position a new country is about to get, so the push_back has to
    // follow whenever emplace added an entry. For rows from countries X, Y, X the index holds X at
    // 0 and Y at 1, and the third row adds to sums[0].
    auto [at, added] = index.emplace(found->code, sums.size());
    if (added) sums.push_back(Sums{CountryTraffic{*found, 0, 0, {}, {}}, {}, {}});
    // This reference holds for the current row only, since a later push_back may move the
    // elements.
    Sums& s = sums[at->second];
    s.traffic.bytes_in += row.bytes_in;
    s.traffic.bytes_out += row.bytes_out;
    s.places[row.place] += row.bytes_in + row.bytes_out;
    s.apps[row.app.text] += row.bytes_in + row.bytes_out;
  }
  std::vector<CountryTraffic> out;
  out.reserve(sums.size());
  const auto by_bytes = [](const auto& a, const auto& b) { return a.second > b.second; };
  for (Sums& s : sums) {
    s.traffic.places.assign(s.places.begin(), s.places.end());
    std::stable_sort(s.traffic.places.begin(), s.traffic.places.end(), by_bytes);
    s.traffic.apps.assign(s.apps.begin(), s.apps.end());
    std::stable_sort(s.traffic.apps.begin(), s.traffic.apps.end(), by_bytes);
    out.push_back(std::move(s.traffic));
  }
  // The sort is stable, so countries with equal bytes stay in the order in which they were first
  // met.
  std::stable_sort(out.begin(), out.end(), [](const CountryTraffic& a, const CountryTraffic& b) {
    return a.bytes_in + a.bytes_out > b.bytes_in + b.bytes_out;
  });
  return out;
}

namespace {

void report_domains(const ReportData& report, std::vector<std::string>& keys) {
  for (const auto& group : report.report.groups) {
    if (group.place.kind == Place::Kind::Domain) keys.push_back(group.place.text);
  }
}

void detail_domains(const DetailData& detail, std::vector<std::string>& keys) {
  report_domains(detail.report, keys);
  // The flows come after the report's groups, and a domain present in both is listed twice;
  // load_website_icons reads it once.
  for (const RecentFlow& flow : detail.recent) {
    if (flow.domain) keys.push_back(*flow.domain);
  }
}

}  // namespace

std::vector<std::string> website_icon_keys(const PageData& data) {
  std::vector<std::string> keys;
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        // The branches are chosen at compile time because the page types have different members: a
        // plain if would have to compile d.rows for a page without rows.
        if constexpr (std::is_same_v<T, page_data::Overview> || std::is_same_v<T, page_data::Destinations>) {
          report_domains(d.report, keys);
        } else if constexpr (std::is_same_v<T, page_data::Apps>) {
          for (const AppRow& row : d.rows) {
            // Only the first domain of an app's row asks for an icon, and a row without domains
            // asks for none.
            if (!row.top_domains.empty()) keys.push_back(row.top_domains.front());
          }
        } else if constexpr (std::is_same_v<T, page_data::App> || std::is_same_v<T, page_data::Destination>) {
          detail_domains(d.detail, keys);
        } else {
          // WorldMap arrives here by elimination. A page type added to the variant without a
          // countries member fails to compile at this loop until it gets a branch.
          for (const CountryTraffic& c : d.countries) {
            for (const auto& [place, bytes] : c.places) {
              if (place.kind == Place::Kind::Domain) keys.push_back(place.text);
            }
          }
        }
      },
      data);
  return keys;
}

std::expected<Icons, Error> load_website_icons(std::span<const std::string> keys, Reader& reader) {
  Icons icons;
  std::unordered_set<std::string> read;
  for (const std::string& key : keys) {
    // The set also remembers keys that had no icon, which the icons map cannot tell, so those are
    // not read twice.
    if (!read.insert(key).second) continue;
    auto bytes = reader.web_icon(key);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) continue;
    icons.emplace(key, std::make_shared<const std::vector<std::uint8_t>>(std::move(**bytes)));
  }
  return icons;
}

namespace {

// The bytes a value owns beyond its own size.
std::size_t owned(const std::string& s) {
  // Within the inline buffer a string owns nothing more.
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}
// Ends the recursion for numbers, enums and other plain values, which hold all their bytes inside
// themselves.
template <typename T>
  requires std::is_trivially_copyable_v<T>
std::size_t owned(const T&) {
  return 0;
}
std::size_t owned(const sorvanel_core::query::AppGroup& g) { return owned(g.text); }
std::size_t owned(const Place& p) { return owned(p.text); }
// These declarations must precede the template bodies below. For an argument of a std type, a
// template finds at instantiation only the overloads declared before it or living in the
// argument's namespaces, and these live in neither std nor sorvanel_core.
template <typename T>
std::size_t owned(const std::optional<T>& o);
template <typename A, typename B>
std::size_t owned(const std::pair<A, B>& p);
template <typename T>
std::size_t owned(const std::vector<T>& v);
template <typename K, typename V, typename H, typename E>
std::size_t owned(const std::unordered_map<K, V, H, E>& m);
std::size_t owned(const sorvanel_core::report::DestinationGroup& g);
std::size_t owned(const AppTrafficRow& r);
std::size_t owned(const AppRow& r);
std::size_t owned(const RecentFlow& f);
std::size_t owned(const CountryTraffic& c);
std::size_t owned(const sorvanel_core::report::AppShare& a) { return owned(a.app); }
std::size_t owned(const sorvanel_core::report::HostShare& h) { return owned(h.name); }

template <typename T>
std::size_t owned(const std::optional<T>& o) {
  // The contained value lies inside the optional, so only what it owns elsewhere is added.
  return o ? owned(*o) : 0;
}
template <typename A, typename B>
std::size_t owned(const std::pair<A, B>& p) {
  return owned(p.first) + owned(p.second);
}
template <typename T>
std::size_t owned(const std::vector<T>& v) {
  // Capacity is used rather than size, since spare room is allocated as well: three 8-byte numbers
  // in a vector of capacity 4 count 32 bytes. This covers the elements themselves, so the loop
  // adds only what they own beyond that.
  std::size_t bytes = v.capacity() * sizeof(T);
  for (const T& e : v) bytes += owned(e);
  return bytes;
}
// With 8-byte pointers, 10 buckets and 3 entries of 40 bytes, the table itself comes to 80 + 3 *
// 56 = 248 bytes, before what the keys and values own.
template <typename K, typename V, typename H, typename E>
std::size_t owned(const std::unordered_map<K, V, H, E>& m) {
  // A bucket is a pointer; a node holds its link, its value and its hash.
  std::size_t bytes = m.bucket_count() * sizeof(void*) +
                      m.size() * (sizeof(typename std::unordered_map<K, V, H, E>::value_type) + 2 * sizeof(void*));
  for (const auto& [k, v] : m) bytes += owned(k) + owned(v);
  return bytes;
}
// The fields are listed by hand in this overload and those after it, so a new field that allocates
// has to be added here too, or the count comes out too low.
std::size_t owned(const sorvanel_core::report::DestinationGroup& g) {
  return owned(g.place) + owned(g.flows_by_bucket) + owned(g.bytes_in_by_bucket) + owned(g.bytes_out_by_bucket) +
         owned(g.apps) + owned(g.hosts);
}
std::size_t owned(const AppTrafficRow& r) {
  return owned(r.traffic.group) + owned(r.traffic.bytes_in_by_bucket) + owned(r.traffic.bytes_out_by_bucket);
}
std::size_t owned(const AppRow& r) { return owned(r.row) + owned(r.top_domains); }
std::size_t owned(const RecentFlow& f) {
  // The peer is a variant, and only its string alternative is counted; with another one held,
  // get_if gives null and the peer adds 0.
  const auto* name = std::get_if<std::string>(&f.peer);
  return (name ? owned(*name) : 0) + owned(f.domain) + owned(f.app);
}
std::size_t owned(const CountryTraffic& c) {
  return owned(c.country.code) + owned(c.country.name) + owned(c.places) + owned(c.apps);
}
std::size_t owned(const ReportData& r) {
  std::size_t bytes = owned(r.report.groups) + owned(r.seen);
  for (std::size_t s = 0; s < sorvanel_core::report::kScopeCount; ++s) {
    bytes += owned(r.report.scope_bytes_in[s]) + owned(r.report.scope_bytes_out[s]);
  }
  return bytes;
}
std::size_t owned(const DetailData& d) {
  return owned(d.report) + owned(d.ports) + owned(d.recent) + owned(d.rate);
}
std::size_t owned(const page_data::Overview& o) { return owned(o.report) + owned(o.apps); }
std::size_t owned(const page_data::Apps& a) { return owned(a.rows); }
std::size_t owned(const page_data::App& a) { return owned(a.detail); }
std::size_t owned(const page_data::Destinations& d) { return owned(d.report); }
std::size_t owned(const page_data::Destination& d) { return owned(d.detail); }
std::size_t owned(const page_data::WorldMap& m) { return owned(m.countries); }

}  // namespace

std::size_t bytes_of(const PageData& data) {
  // The variant's size already includes the page stored inside it, so the page overloads return
  // only what lies outside.
  return sizeof(PageData) + std::visit([](const auto& d) { return owned(d); }, data);
}

}  // namespace Sorvanel::load

namespace Sorvanel::state {

std::vector<std::string> rule_domains(const sorvanel_core::rules::set::RuleSet& rules) {
  using sorvanel_core::rules::types::DestMatch;
  std::vector<std::string> out;
  for (const auto& rule : rules.stored()) {
    // Rules with another kind of destination are passed over, and two rules on one domain give two
    // entries.
    if (rule.dest.kind == DestMatch::Kind::Domain || rule.dest.kind == DestMatch::Kind::Host) {
      out.push_back(sorvanel_core::report::registrable_domain(rule.dest.name));
    }
  }
  return out;
}

}  // namespace Sorvanel::state
