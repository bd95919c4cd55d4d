// An agent played by a test: it subscribes to the extension's events over
// the XPC stand-in, records every event and answers the asked ones by its
// policy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/messages.h"
#include "extension/tests/agent_folder.h"
#include "platform/dispatch/semaphore.h"
#include "platform/xpc/connection.h"

namespace sorvanel_extension {

using namespace std::chrono_literals;

// One event as the agent got it.
struct Got {
  ExtensionEvent event;
  bool asked = false;
  std::string hostname() const { return event.flow && event.flow->hostname ? *event.flow->hostname : ""; }
  std::string kind() const { return std::string(to_word(event.kind)); }
};

// The agent: subscribes, records every event and answers the asked ones by
// its policy (none: it stays silent).
class Agent : public std::enable_shared_from_this<Agent> {
 public:
  // The agent itself comes along, for late verdicts.
  using Policy = std::function<std::optional<Verdict>(const Got&, Agent&)>;

  explicit Agent(Policy policy) : policy_(std::move(policy)) {}
  ~Agent() { cancel(); }

  void connect(const sorvanel_platform::xpc::Settings& settings) {
    // No target queue: the agent answers on the connection's own thread, as
    // the real agent does.
    connection_ = xpc::Connection::create_mach_service(service, nullptr, settings);
    connection_->set_event_handler([weak = weak_from_this()](const xpc::Message& m) {
      if (auto self = weak.lock()) self->handle(m);
    });
    connection_->resume();
    connection_->send_message(makeSubscribeMessage());
  }
  void cancel() {
    if (connection_) connection_->cancel();
  }
  void lateVerdict(const FlowUuid& id, Verdict v) { connection_->send_message(makeVerdictMessage(id, v)); }

  std::vector<Got> got() {
    std::lock_guard guard(mutex_);
    return {got_.begin(), got_.end()};
  }
  std::vector<Got> of(const std::string& hostname) {
    std::vector<Got> out;
    for (const Got& g : got()) {
      if (g.hostname() == hostname) out.push_back(g);
    }
    return out;
  }
  std::vector<Got> ofId(const FlowUuid& id) {
    std::vector<Got> out;
    for (const Got& g : got()) {
      if (g.event.id == id) out.push_back(g);
    }
    return out;
  }
  // Waits for an event that `match` accepts.
  bool waitFor(const std::function<bool(const Got&)>& match) {
    for (int i = 0; i < 100; ++i) {
      if (std::ranges::any_of(got(), match)) return true;
      arrived_.wait_for(100ms);
    }
    return false;
  }
  // Waits for the close report of flow `id`. The flow source ends once its
  // flows are closed, but events reach the agent without a reply, so the
  // last ones may still be on their way: a test waits for them here before
  // it reads what a flow got.
  bool closed(const FlowUuid& id) {
    return waitFor([&](const Got& g) { return g.event.kind == EventKind::FlowClosed && g.event.id == id; });
  }
  std::optional<std::string> error() {
    std::lock_guard guard(mutex_);
    return error_;
  }

 private:
  void handle(const xpc::Message& m) {
    if (const xpc::Error* e = xpc::as_error(m)) {
      std::lock_guard guard(mutex_);
      error_ = e->description();
    } else {
      const xpc::Dictionary& d = std::get<xpc::Dictionary>(m);
      auto event = readExtensionEvent(d);
      EXPECT_TRUE(event) << event.error();
      if (!event) return;
      Got got{*event, d.create_reply().has_value()};
      const auto verdict = got.asked ? policy_(got, *this) : std::nullopt;
      {
        std::lock_guard guard(mutex_);
        got_.push_back(got);
      }
      if (verdict) d.remote_connection()->send_message(*makeVerdictReply(d, *verdict));
    }
    arrived_.signal();
  }

  const Policy policy_;
  std::shared_ptr<xpc::Connection> connection_;
  std::mutex mutex_;
  std::deque<Got> got_;
  std::optional<std::string> error_;
  sorvanel_platform::dispatch::Semaphore arrived_;
};

}  // namespace sorvanel_extension
