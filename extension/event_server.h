// The extension's XPC service: it admits only agents signed by the maker's
// team, keeps the list of subscribed agents, sends them flow events (to all,
// or as a question to the first one with a short wait for its answer), and
// hands late verdicts and the loss of the last agent to the paused-flow
// table. It keeps no rules, only the list of programs whose every flow the
// asked agent's rules deny, as those rules name programs, which that agent
// sends whenever it changes: with no agent every flow goes through; with one
// that does not answer in time, every flow but those of the programs on its
// list.
//
// Threads: the listener, every client connection and the client list run on
// `queue` ("no.halvdrune.sorvanel.events"); plain sends go out from the
// caller's thread, with the next ask or a moment later. `ask` runs on the
// caller's thread (the filter's callback threads, never `queue`), which
// waits for its answer itself, for about 50 ms at most.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/identity.h"
#include "extension/messages.h"
#include "extension/pending_flows.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/time_scale.h"
#include "platform/log/log.h"
#include "platform/xpc/connection.h"

namespace sorvanel_extension {

// What the filter needs of the event server.
class EventOutlet {
 public:
  virtual ~EventOutlet() = default;
  // Sends the event to every subscribed agent, without reply; returns at once.
  virtual void broadcast(xpc::Dictionary event) = 0;
  // The first subscribed agent's verdict on the event; allow when there is
  // none or its answer cannot be read; when it does not answer in time,
  // block for a program on its list of denied programs and allow otherwise.
  virtual Verdict ask(xpc::Dictionary event) = 0;
};

class EventServer final : public EventOutlet, public std::enable_shared_from_this<EventServer> {
 public:
  using Clock = sorvanel_platform::dispatch::Clock;

  // Agents must be signed under the maker's team.
  static constexpr std::string_view peer_requirement =
      "anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\"";
  // The wait for an answer; scaled in a sanitizer build only, which runs
  // the agent several times slower.
  static constexpr auto reply_wait = sorvanel_platform::dispatch::scaled_budget(std::chrono::milliseconds(50));
  static constexpr auto back_off = std::chrono::seconds(5);

  // The process's server, on the system's monotonic clock, the environment's
  // XPC settings and the shared paused-flow table.
  static EventServer& shared();

  static std::shared_ptr<EventServer> create(std::shared_ptr<PendingFlows> pending,
                                             const sorvanel_platform::log::Logger& log,
                                             std::shared_ptr<Clock> clock = sorvanel_platform::dispatch::system_clock(),
                                             xpc::Settings settings = xpc::Settings::from_environment());
  ~EventServer() override;

  // Listens on the Mach service named by the main bundle's information
  // (`NetworkExtension` / `NEMachServiceName`); stops the process when it is
  // missing.
  void start();
  // The same, from a given information dictionary.
  void start(const nlohmann::json& information);

  void accept(const std::shared_ptr<xpc::Connection>& connection);
  void handleClientMessage(const xpc::Message& message, const std::weak_ptr<xpc::Connection>& connection);
  void broadcast(xpc::Dictionary event) override;
  Verdict ask(xpc::Dictionary event) override;

 private:
  struct Private {};

 public:
  EventServer(Private, std::shared_ptr<PendingFlows> pending, const sorvanel_platform::log::Logger& log,
              std::shared_ptr<Clock> clock, xpc::Settings settings);

 private:
  const std::shared_ptr<PendingFlows> pending_;
  const sorvanel_platform::log::Logger log_;
  const std::shared_ptr<Clock> clock_;
  const xpc::Settings settings_;
  const std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> queue_;
  const std::shared_ptr<sorvanel_platform::dispatch::SerialQueue> replies_;
  std::unique_ptr<xpc::Listener> listener_;
  std::vector<std::shared_ptr<xpc::Connection>> clients_;  // only on `queue_`
  // The last list of denied programs of each client; only on `queue_`.
  std::map<const xpc::Connection*, std::shared_ptr<const DeniedPrograms>> denied_;
  // The first of `clients_` and its list of denied programs, for asks from
  // any thread, and a copy of the list for broadcasts from any thread; all
  // set on `queue_`. Every ask and broadcast reads them, so readers share
  // the lock.
  std::shared_mutex firstMutex_;
  std::shared_ptr<xpc::Connection> first_;
  std::shared_ptr<const DeniedPrograms> firstDenied_;
  std::shared_ptr<const std::vector<std::shared_ptr<xpc::Connection>>> sendTo_;
  void clientsChanged();
  // Whether the event is about an outbound flow (or one of either
  // direction) of a program on the first client's list of denied programs.
  // The program is named from the flow's audit token as the agent names it,
  // once per process.
  bool ofDeniedProgram(const xpc::Dictionary& event);
  identity::SignatureChecks programs_;
  // No event is asked before this point of monotonic time (its count of
  // the clock's ticks). One word, read by every ask from many threads at
  // once, so it is atomic rather than behind a lock they would queue on.
  std::atomic<Clock::duration::rep> askAfter_ = Clock::time_point::min().time_since_epoch().count();
};

}  // namespace sorvanel_extension
