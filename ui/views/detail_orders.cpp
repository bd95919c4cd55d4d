/*
 * Ranks destination groups and programs for the detail pages by turning an entry into a tuple or
 * pair key, sorting key and position together, and handing back the positions alone. The order
 * number picks one key function before the loop, so a sort runs on a single kind of key. Total
 * bytes come last in the keys and settle ties in the main figure. Nothing is kept between calls,
 * and the entries themselves stay where they are.
 */
#include "ui/views/detail_orders.h"

#include <algorithm>
#include <numeric>

#include "core/query/counts.h"

namespace Sorvanel::destination_sort {

using sorvanel_core::report::DestinationGroup;
using sorvanel_core::report::Scope;

namespace {

// (bytes one way, 0, bytes): each way summed once.
GroupKey way_key(std::uint64_t way, std::uint64_t other) {
  // The middle component stays 0, so groups equal in the chosen way are ranked by both ways
  // together: 10 in and 5 out gives (10, 0, 15) for download and (5, 0, 15) for upload.
  std::uint64_t total = way;
  sorvanel_core::query::add_capped(total, other);
  return {way, 0, total};
}

}  // namespace

GroupKey download_key(const DestinationGroup& group) { return way_key(group.bytes_in(), group.bytes_out()); }

GroupKey upload_key(const DestinationGroup& group) { return way_key(group.bytes_out(), group.bytes_in()); }

GroupKey recent_key(const DestinationGroup& group) {
  // The leading 0 puts a group without a start time below those that have one, whatever their time
  // value; such groups then rank among themselves by bytes.
  if (!group.last_started) return {0, 0, group.bytes()};
  return {1, group.last_started->ms, group.bytes()};
}

GroupKey frequent_key(const DestinationGroup& group) {
  std::uint64_t active = 0;
  // The flows list sets how many buckets are looked at, and a shorter byte list counts as 0. Flows
  // {2, 0, 0} with bytes in {100, 0, 50} and no bytes out give 2 active buckets.
  for (std::size_t i = 0; i < group.flows_by_bucket.size(); ++i) {
    const std::uint64_t in = i < group.bytes_in_by_bucket.size() ? group.bytes_in_by_bucket[i] : 0;
    const std::uint64_t out = i < group.bytes_out_by_bucket.size() ? group.bytes_out_by_bucket[i] : 0;
    if (group.flows_by_bucket[i] != 0 || in + out != 0) ++active;
  }
  return {active, static_cast<std::int64_t>(group.flows()), group.bytes()};
}

std::vector<std::size_t> sort_groups(DetailOrder order, std::span<const DestinationGroup> groups, Scope scope) {
  auto key = order == kDownload ? download_key : order == kUpload ? upload_key : order == kRecent ? recent_key : frequent_key;
  std::vector<std::pair<GroupKey, std::size_t>> keyed;
  // The position kept is the one in the full span, not among the groups of this scope, so callers
  // can index the groups with it directly.
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (groups[i].scope == scope) keyed.emplace_back(key(groups[i]), i);
  // Only the keys are compared, and strictly, so equal keys count as ties and the stable sort
  // leaves them in data order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> sorted;
  sorted.reserve(keyed.size());
  for (const auto& [k, i] : keyed) sorted.push_back(i);
  return sorted;
}

}  // namespace Sorvanel::destination_sort

namespace Sorvanel::app_sort {

namespace {

std::uint64_t at(const std::vector<std::uint64_t>& list, std::size_t i) { return i < list.size() ? list[i] : 0; }

std::uint64_t total(const AppEntry& e) { return e.traffic->bytes_in() + e.traffic->bytes_out(); }

std::size_t buckets(const AppEntry& e) {
  return std::max(e.traffic->bytes_in_by_bucket.size(), e.traffic->bytes_out_by_bucket.size());
}

std::uint64_t bucket_total(const AppEntry& e, std::size_t i) {
  return at(e.traffic->bytes_in_by_bucket, i) + at(e.traffic->bytes_out_by_bucket, i);
}

}  // namespace

AppKeyPair download_key(const AppEntry& entry) { return {entry.traffic->bytes_in(), total(entry)}; }

AppKeyPair upload_key(const AppEntry& entry) { return {entry.traffic->bytes_out(), total(entry)}; }

AppKeyPair recent_key(const AppEntry& entry) {
  // Walks back from the newest position and returns it counted from 1, which leaves 0 free for no
  // traffic: bucket totals {5, 0, 7, 0} give 3.
  for (std::size_t i = buckets(entry); i > 0; --i)
    if (bucket_total(entry, i - 1) != 0) return {i, total(entry)};
  return {0, total(entry)};
}

AppKeyPair frequent_key(const AppEntry& entry) {
  std::uint64_t active = 0;
  for (std::size_t i = 0; i < buckets(entry); ++i)
    if (bucket_total(entry, i) != 0) ++active;
  return {active, total(entry)};
}

AppKeyPair destinations_key(const AppEntry& entry) { return {entry.destinations, total(entry)}; }

std::vector<std::size_t> sort_apps(DetailOrder order, std::span<const AppEntry> entries) {
  // An order past Frequent falls through to the destination count here, whereas sort_groups treats
  // it as Frequent.
  AppKeyPair (*key)(const AppEntry&) = order == destination_sort::kDownload ? download_key
                                       : order == destination_sort::kUpload ? upload_key
                                       : order == destination_sort::kRecent ? recent_key
                                       : order == destination_sort::kFrequent ? frequent_key
                                                                              : destinations_key;
  std::vector<std::pair<AppKeyPair, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed.emplace_back(key(entries[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> sorted;
  sorted.reserve(entries.size());
  for (const auto& [k, i] : keyed) sorted.push_back(i);
  return sorted;
}

}  // namespace Sorvanel::app_sort
