/*
 * Turns flow records and other events into store events, with the decider and the asker called on
 * the way. decide_flow asks the decider first, then sends the record's own event, the verdict and
 * at last any question; record_event tells the asker or the decider and then sends the event on.
 * Both go through send_event, which raises the shared counter.
 */
#include "agent/events.h"

#include <cstdio>
#include <optional>

namespace sorvanel_agent {

using sorvanel_core::event::Event;
using sorvanel_core::rules::decider::Asked;
using sorvanel_core::rules::types::Action;
namespace ev = sorvanel_core::event;

void send_event(const sorvanel_core::store::EventSender& store, SharedStatus& status, Event event) {
  status.events_received.fetch_add(1);
  (void)store.send(std::move(event));
}

Action decide_flow(EventContext& ctx, FlowRecord record) {
  std::optional<Asked> asked;
  try {
    auto& d = *ctx.decider;
    asked = std::visit(
        [&](const auto& s) -> Asked {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, NameState::New>) return d.flow_new(record.flow, s.peeked);
          if constexpr (std::is_same_v<S, NameState::Name>) return d.named(record.flow, s.name);
          // NoName asks with an empty name and adds no store event of its own below; Ambiguous is
          // the case left over and goes to nameless().
          if constexpr (std::is_same_v<S, NameState::NoName>) return d.named(record.flow, std::nullopt);
          return d.nameless(record.flow);
        },
        record.name.state);
  } catch (...) {
    asked.reset();
  }
  // The question keeps its own copy: the flow goes to the store below.
  std::optional<ev::NewFlow> question;
  if (asked && asked->action == Action::Ask) question = record.flow;

  // Taken before the visit, because the New case moves the whole flow out of the record and the
  // verdict still needs both.
  const ev::FlowUuid id = record.flow.id;
  const ev::Timestamp time = record.flow.time;
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, NameState::New>) {
          send_event(ctx.store, *ctx.status, ev::FlowNew{std::move(record.flow)});
        } else if constexpr (std::is_same_v<S, NameState::Name>) {
          send_event(ctx.store, *ctx.status, ev::Named{id, std::move(s.name), time});
        } else if constexpr (std::is_same_v<S, NameState::Ambiguous>) {
          send_event(ctx.store, *ctx.status, ev::Nameless{id, time});
        }
      },
      record.name.state);

  if (!asked) {
    std::fputs("The decider panicked: the flow goes on without a verdict\n", stderr);
    return Action::Allow;
  }
  // The stored action comes from verdict(), while the caller gets asked->action, which may be Ask.
  const auto [rule_id, action] = asked->verdict();
  send_event(ctx.store, *ctx.status, ev::Verdict{id, rule_id, action, time});
  if (question) ctx.asker.ask(std::move(*question), *asked);
  return asked->action;
}

void record_event(EventContext& ctx, Event event) {
  try {
    if (const auto* closed = std::get_if<ev::Closed>(&event)) {
      ctx.asker.flow_closed(closed->id);
    } else if (const auto* dns = std::get_if<ev::Dns>(&event)) {
      ctx.decider->dns(dns->answers, dns->time);
    }
  } catch (...) {
    // The event still reaches the store.
  }
  send_event(ctx.store, *ctx.status, std::move(event));
}

}  // namespace sorvanel_agent
