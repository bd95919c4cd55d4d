// Flows held paused while the user is asked. A flow leaves the table by its
// late verdict (resumed no sooner than `settle` after its pause), by its
// time-out (blocked), or by releaseAll (allowed, when the last agent goes).
// A verdict that comes before its flow's pause is held for `keepAnswer` and
// used by that pause.
//
// Safe to call from any thread. The table's lock is held only for the map
// step; resume actions, time-outs and expiries run on the table's queue.
// Every time here is measured on the queue's clock, which is monotonic: a
// step of the wall clock changes no pause.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/event.h"
#include "extension/messages.h"
#include "platform/dispatch/queue.h"

namespace sorvanel_extension {

class PendingFlows : public std::enable_shared_from_this<PendingFlows> {
 public:
  using Clock = sorvanel_platform::dispatch::Clock;
  using FlowUuid = sorvanel_core::event::FlowUuid;
  using Resume = std::function<void(Verdict)>;

  // The process's table, on a queue labelled "no.halvdrune.sorvanel.pending",
  // with a settle time of 5 ms and answers kept for 10 s.
  static PendingFlows& shared();

  static std::shared_ptr<PendingFlows> create(std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> queue,
                                              Clock::duration settle = std::chrono::milliseconds(5),
                                              Clock::duration keepAnswer = std::chrono::seconds(10));

  // Pauses the flow, or gives the verdict that was already held for it (and
  // then stores nothing). None: the caller answers the system with a pause,
  // and `resume` runs later on the queue. A flow paused again replaces its
  // earlier pause, whose timer then finds nothing to do.
  std::optional<Verdict> pause(const FlowUuid& id, Resume resume, Clock::duration timeout);
  // The agent's late verdict; pending changes nothing.
  void answer(const FlowUuid& id, Verdict verdict);
  // Resumes every paused flow with allow and forgets every held answer.
  void releaseAll();

  // Scheduled by pause and answer: each acts only on the entry with its token.
  void timeOut(const FlowUuid& id, std::uint64_t token);
  void forget(const FlowUuid& id, std::uint64_t token);

 private:
  struct Paused {
    std::uint64_t token;
    Clock::time_point since;
    Resume resume;
  };
  struct Answered {
    std::uint64_t token;
    Verdict verdict;
  };
  using Entry = std::variant<Paused, Answered>;

  PendingFlows(std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> queue, Clock::duration settle,
               Clock::duration keepAnswer);
  // Runs `step` on the queue after `delay`, while the table still exists.
  void schedule(Clock::duration delay, std::function<void(PendingFlows&)> step);

  const std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> queue_;
  std::mutex mutex_;
  std::unordered_map<FlowUuid, Entry> entries_;
  std::uint64_t next_ = 0;
  const Clock::duration settle_;
  const Clock::duration keepAnswer_;
};

}  // namespace sorvanel_extension
