// The agent's event path: every flow record from the extension becomes a
// guarded decision, store events and, when the user must be asked, a
// question; every other event goes to the store writer, counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "agent/asker/inbox.h"
#include "core/rules/decider.h"
#include "core/rules/types.h"
#include "core/store/writer_thread.h"
#include "core/writer_event.h"

namespace sorvanel_agent {

// The in-memory status the agent's threads share.
struct SharedStatus {
  // Handed to the store writer, which adds every batch it saved to the
  // first and every batch it gave up to the second.
  std::shared_ptr<std::atomic<std::uint64_t>> events_saved =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> events_dropped =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> events_received{0};
  std::atomic<bool> store_open{false};
  std::atomic<bool> extension_connected{false};
  std::atomic<bool> first_name_connected{false};
};

using asker::AskerHandle;

// What every flow event needs; built once at start.
struct EventContext {
  sorvanel_core::store::EventSender store;
  std::shared_ptr<SharedStatus> status;
  std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider;
  AskerHandle asker;
};

// What a flow record says about its host name.
struct NameState {
  struct New {
    bool peeked = false;
  };
  struct Name {
    std::string name;
  };
  struct NoName {};
  struct Ambiguous {};
  std::variant<New, Name, NoName, Ambiguous> state;
};

// One flow of an extension event, with what it says about its name.
struct FlowRecord {
  sorvanel_core::event::NewFlow flow;
  NameState name;
};

// Counts the event and hands it to the store writer; a writer that is gone
// drops it (after the count).
void send_event(const sorvanel_core::store::EventSender& store, SharedStatus& status,
                sorvanel_core::event::Event event);

// Decides a flow record under a guard; gives the action to reply with. The
// record's own store event goes out first, then its verdict, then the
// question. A failing decider lets the flow go on (Allow) without a verdict.
sorvanel_core::rules::types::Action decide_flow(EventContext& ctx, FlowRecord record);

// A Stats, Closed or Dns event: the asker hears of closed flows, the decider
// of DNS answers, and the store writer of all of them.
void record_event(EventContext& ctx, sorvanel_core::event::Event event);

}  // namespace sorvanel_agent
