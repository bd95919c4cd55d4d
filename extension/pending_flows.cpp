/*
 * Matches paused flows with verdicts that may arrive before or after the pause, keyed by flow id.
 * One map under a mutex holds either a paused flow's resume or an early answer, and the side that
 * comes second takes the entry out. Timers on the queue bound both waits, and a token from one
 * shared counter ties each timer to its own entry.
 */
#include "extension/pending_flows.h"

#include <string>
#include <utility>
#include <vector>

#include "extension/names.h"

namespace sorvanel_extension {

using sorvanel_platform::dispatch::SerialQueue;

PendingFlows& PendingFlows::shared() {
  static const std::shared_ptr<PendingFlows> table =
      create(std::make_shared<SerialQueue>(std::string(pending_queue_label)));
  return *table;
}

std::shared_ptr<PendingFlows> PendingFlows::create(std::shared_ptr<SerialQueue> queue, Clock::duration settle,
                                                   Clock::duration keepAnswer) {
  return std::shared_ptr<PendingFlows>(new PendingFlows(std::move(queue), settle, keepAnswer));
}

PendingFlows::PendingFlows(std::shared_ptr<SerialQueue> queue, Clock::duration settle, Clock::duration keepAnswer)
    : queue_(std::move(queue)), settle_(settle), keepAnswer_(keepAnswer) {}

// The timer holds the table weakly, so a step that outlives the table does nothing; this needs the
// table to be owned by a shared_ptr, as create arranges.
void PendingFlows::schedule(Clock::duration delay, std::function<void(PendingFlows&)> step) {
  queue_->after(delay, [weak = weak_from_this(), step = std::move(step)] {
    if (auto table = weak.lock()) step(*table);
  });
}

std::optional<Verdict> PendingFlows::pause(const FlowUuid& id, Resume resume, Clock::duration timeout) {
  std::uint64_t token = 0;
  {
    std::lock_guard guard(mutex_);
    token = ++next_;
    auto it = entries_.find(id);
    if (it != entries_.end()) {
      // The verdict came first: it is used up here, with no resume stored and no timer set.
      if (const auto* held = std::get_if<Answered>(&it->second)) {
        const Verdict verdict = held->verdict;
        entries_.erase(it);
        return verdict;
      }
    }
    entries_.insert_or_assign(id, Paused{token, queue_->clock()->now(), std::move(resume)});
  }
  schedule(timeout, [id, token](PendingFlows& table) { table.timeOut(id, token); });
  return std::nullopt;
}

void PendingFlows::timeOut(const FlowUuid& id, std::uint64_t token) {
  Resume resume;
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    auto* paused = std::get_if<Paused>(&it->second);
    // Another token means the id was paused again, and that newer pause has its own timer.
    if (paused == nullptr || paused->token != token) return;
    resume = std::move(paused->resume);
    entries_.erase(it);
  }
  // Called after the lock is released, so a resume can call back into the table.
  resume(Verdict::Block);
}

void PendingFlows::answer(const FlowUuid& id, Verdict verdict) {
  if (verdict == Verdict::Pending) return;
  std::optional<Paused> found;
  std::uint64_t kept = 0;
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && std::holds_alternative<Paused>(it->second)) {
      found = std::move(std::get<Paused>(it->second));
      entries_.erase(it);
    } else {
      kept = ++next_;
      // A repeated early answer takes a new token, so the older timer cannot forget it.
      entries_.insert_or_assign(id, Answered{kept, verdict});
    }
  }
  if (found) {
    const Clock::duration elapsed = queue_->clock()->now() - found->since;
    // With settle_ at 50 ms, an answer 20 ms after the pause waits 30 ms more; one after 80 ms
    // gets no delay.
    const Clock::duration delay = elapsed < settle_ ? settle_ - elapsed : Clock::duration::zero();
    queue_->after(delay, [resume = std::move(found->resume), verdict] { resume(verdict); });
    return;
  }
  schedule(keepAnswer_, [id, kept](PendingFlows& table) { table.forget(id, kept); });
}

void PendingFlows::forget(const FlowUuid& id, std::uint64_t token) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (const auto* held = std::get_if<Answered>(&it->second); held != nullptr && held->token == token) {
    entries_.erase(it);
  }
}

void PendingFlows::releaseAll() {
  std::vector<Resume> actions;
  {
    std::lock_guard guard(mutex_);
    for (auto& [id, entry] : entries_) {
      if (auto* paused = std::get_if<Paused>(&entry)) actions.push_back(std::move(paused->resume));
    }
    entries_.clear();
  }
  // Flows are allowed here, where a timeout blocks; their timers later find no matching entry.
  for (Resume& resume : actions) {
    queue_->async([resume = std::move(resume)] { resume(Verdict::Allow); });
  }
}

}  // namespace sorvanel_extension
