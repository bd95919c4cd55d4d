/*
 * Keeps an in-memory index of flows whose host source is still "unknown", so that a DNS answer can
 * be matched to them without a table scan. Flows enter through load() or add() and leave through
 * named() or by being forgotten. The address lists and the flow-to-address map hold the same flows
 * and change together. Forgetting narrows the range that complete_for() vouches for, so may_have()
 * and held() give an uncertain answer rather than a wrong "none".
 */
#include "core/store/unnamed_flows.h"

#include <algorithm>
#include <limits>

namespace sorvanel_core::store::db {

namespace {

constexpr std::string_view kUnnamedSql =
    "SELECT id, ip_id, started_ms FROM flows WHERE host_source = 'unknown' AND ip_id IS NOT NULL "
    "AND started_ms >= ?1";

}  // namespace

std::expected<void, sqlite::Error> UnnamedFlows::load(sqlite::Connection& conn,
                                                      std::int64_t from_ms) {
  reset();
  auto stmt = conn.prepare(kUnnamedSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind_all(from_ms); !r) return r;
  auto rows = stmt->each_row([&]() -> std::expected<void, sqlite::Error> {
    auto row = stmt->row<std::int64_t, std::int64_t, std::int64_t>();
    if (!row) return std::unexpected(std::move(row.error()));
    const auto [flow_id, ip_id, started_ms] = *row;
    add(ip_id, flow_id, started_ms);
    return {};
  });
  if (!rows) {
    reset();
    return rows;
  }
  // Set only after the last row: while it is empty, add() skips bound(), which could otherwise
  // throw away rows already read.
  complete_from_ = from_ms;
  bound();
  return {};
}

void UnnamedFlows::reset() {
  complete_from_.reset();
  by_ip_.clear();
  ip_of_.clear();
  forgotten_through_.clear();
}

// A flow id already held keeps its first entry. Flows added while nothing is loaded are dropped by
// the reset() that begins the next load().
void UnnamedFlows::add(std::int64_t ip_id, std::int64_t flow_id, std::int64_t started_ms) {
  if (!ip_of_.emplace(flow_id, ip_id).second) return;
  by_ip_[ip_id].push_back({started_ms, flow_id});
  if (loaded()) bound();
}

void UnnamedFlows::bound() {
  if (ip_of_.size() <= kMaxFlows) return;
  forget_heavy();
  if (ip_of_.size() <= kMaxFlows / 2) return;
  // The older half goes: questions about their starts are answered "maybe"
  // from then on, as for flows begun before the flows were loaded.
  std::vector<std::int64_t> starts;
  starts.reserve(ip_of_.size());
  for (const auto& [ip, entries] : by_ip_) {
    for (const Entry& e : entries) starts.push_back(e.started_ms);
  }
  const auto middle = starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 2);
  std::ranges::nth_element(starts, middle);
  // The + 1 takes flows begun exactly at the median too. With 50,001 flows the median is at index
  // 25,000, so at least 25,001 go, unless the cut lies at or before complete_from_.
  forget_before(*middle + 1);
  // Flows reported late, begun before the flows known complete, are not
  // forgotten that way: then all go, to be read again.
  if (ip_of_.size() > kMaxFlows) reset();
}

void UnnamedFlows::forget_heavy() {
  for (auto it = by_ip_.begin(); it != by_ip_.end();) {
    if (it->second.size() < kHeavyAddress) {
      ++it;
      continue;
    }
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const Entry& e : it->second) {
      newest = std::max(newest, e.started_ms);
      ip_of_.erase(e.flow_id);
    }
    // An address can grow heavy again after being forgotten; the later limit wins, since flows up
    // to either one may be gone.
    auto [through, fresh] = forgotten_through_.try_emplace(it->first, newest);
    if (!fresh) through->second = std::max(through->second, newest);
    it = by_ip_.erase(it);
  }
}

void UnnamedFlows::named(std::int64_t flow_id) {
  const auto it = ip_of_.find(flow_id);
  if (it == ip_of_.end()) return;
  const auto flows = by_ip_.find(it->second);
  ip_of_.erase(it);
  if (flows == by_ip_.end()) return;
  std::erase_if(flows->second, [&](const Entry& e) { return e.flow_id == flow_id; });
  if (flows->second.empty()) by_ip_.erase(flows);
}

bool UnnamedFlows::may_have(std::int64_t ip_id, std::int64_t from_ms, std::int64_t to_ms) const {
  if (!complete_for(ip_id, from_ms)) return true;
  const auto flows = by_ip_.find(ip_id);
  if (flows == by_ip_.end()) return false;
  return std::ranges::any_of(flows->second, [&](const Entry& e) {
    return e.started_ms >= from_ms && e.started_ms <= to_ms;
  });
}

// An empty list means there is surely nothing to name, and the DNS handler skips its update;
// nullopt makes it run the statement over the address's rows.
std::optional<std::vector<std::int64_t>> UnnamedFlows::held(std::int64_t ip_id, std::int64_t from_ms,
                                                             std::int64_t to_ms) const {
  if (!complete_for(ip_id, from_ms)) return std::nullopt;
  std::vector<std::int64_t> ids;
  const auto flows = by_ip_.find(ip_id);
  if (flows == by_ip_.end()) return ids;
  for (const Entry& e : flows->second) {
    if (e.started_ms >= from_ms && e.started_ms <= to_ms) ids.push_back(e.flow_id);
  }
  return ids;
}

bool UnnamedFlows::complete_for(std::int64_t ip_id, std::int64_t from_ms) const {
  if (!complete_from_ || from_ms < *complete_from_) return false;
  const auto through = forgotten_through_.find(ip_id);
  // Strictly later, because flows begun at the limit itself were forgotten: with a limit of 900, a
  // question from 900 is uncertain and one from 901 is not.
  return through == forgotten_through_.end() || from_ms > through->second;
}

void UnnamedFlows::forget_before(std::int64_t before_ms) {
  // The limit only moves forward; moving it back would claim flows that were already dropped.
  if (!complete_from_ || before_ms <= *complete_from_) return;
  for (auto it = by_ip_.begin(); it != by_ip_.end();) {
    std::erase_if(it->second, [&](const Entry& e) {
      if (e.started_ms >= before_ms) return false;
      ip_of_.erase(e.flow_id);
      return true;
    });
    it = it->second.empty() ? by_ip_.erase(it) : std::next(it);
  }
  // A limit below before_ms adds nothing once complete_from_ rejects those starts itself.
  std::erase_if(forgotten_through_, [&](const auto& entry) { return entry.second < before_ms; });
  complete_from_ = before_ms;
}

}  // namespace sorvanel_core::store::db
