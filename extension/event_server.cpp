#include "extension/event_server.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/bundle/bundle.h"
#include "extension/names.h"

namespace sorvanel_extension {

using sorvanel_platform::dispatch::SerialQueue;
using sorvanel_platform::log::Logger;

EventServer& EventServer::shared() {
  static const std::shared_ptr<EventServer> server =
      create(PendingFlows::shared().shared_from_this(), extension_log());
  return *server;
}

std::shared_ptr<EventServer> EventServer::create(std::shared_ptr<PendingFlows> pending, const Logger& log,
                                                 std::shared_ptr<Clock> clock, xpc::Settings settings) {
  return std::make_shared<EventServer>(Private{}, std::move(pending), log, std::move(clock), std::move(settings));
}

EventServer::EventServer(Private, std::shared_ptr<PendingFlows> pending, const Logger& log,
                         std::shared_ptr<Clock> clock, xpc::Settings settings)
    : pending_(std::move(pending)),
      log_(log),
      clock_(std::move(clock)),
      settings_(std::move(settings)),
      queue_(std::make_shared<SerialQueue>(std::string(events_queue_label), clock_)),
      replies_(std::make_shared<SerialQueue>(std::string(replies_queue_label), clock_)),
      programs_(sorvanel_platform::codesign::CodeSigning(settings_.codesign)) {}

EventServer::~EventServer() {
  // The listener's last event (its cancellation) finds the server gone.
  listener_.reset();
  auto cancelClients = [this] {
    for (auto& client : clients_) client->cancel();
    clients_.clear();
    clientsChanged();
  };
  if (!queue_->is_current() && !replies_->is_current()) {
    queue_->sync(cancelClients);
    return;
  }
  // The last reference went in a task of our own queue: that queue cannot
  // end on its own thread, so another one ends it once the task is done. It
  // waits for that task first: were its references gone before ours, the
  // queue would end here, on its own thread.
  if (queue_->is_current()) cancelClients();
  std::thread([queue = queue_, replies = replies_] {
    queue->sync([] {});
    replies->sync([] {});
  }).detach();
}

void EventServer::start() {
  start(sorvanel_platform::bundle::main_bundle_information().value_or(nlohmann::json::object()));
}

void EventServer::start(const nlohmann::json& information) {
  const auto extension = information.find("NetworkExtension");
  const bool found = extension != information.end() && extension->is_object() &&
                     extension->contains("NEMachServiceName") && (*extension)["NEMachServiceName"].is_string();
  if (!found) {
    log_.fault("NEMachServiceName missing from Info.plist");
    std::abort();
  }
  const std::string name = (*extension)["NEMachServiceName"].get<std::string>();
  listener_ = std::make_unique<xpc::Listener>(name, queue_, settings_);
  listener_->set_event_handler([weak = weak_from_this(), name](const xpc::Listener::Event& event) {
    auto self = weak.lock();
    if (!self) return;
    if (const auto* connection = std::get_if<std::shared_ptr<xpc::Connection>>(&event)) {
      self->accept(*connection);
      return;
    }
    self->log_.fault("Cannot listen on " + name + ": ending");
    std::_Exit(1);
  });
  listener_->resume();
  log_.info("Listening on " + name + " (ends if that fails)");
}

void EventServer::accept(const std::shared_ptr<xpc::Connection>& connection) {
  if (connection->set_peer_code_signing_requirement(peer_requirement) != 0) {
    log_.error("Invalid client code signing requirement");
    connection->cancel();
    return;
  }
  connection->set_target_queue(queue_);
  // The handler holds its connection weakly: the connection holds our queue,
  // and must never be let go of by a task of that queue.
  connection->set_event_handler(
      [weak = weak_from_this(), client = std::weak_ptr<xpc::Connection>(connection)](const xpc::Message& message) {
        if (auto self = weak.lock()) self->handleClientMessage(message, client);
      });
  connection->resume();
}

void EventServer::handleClientMessage(const xpc::Message& message, const std::weak_ptr<xpc::Connection>& connection) {
  const xpc::Dictionary* dictionary = xpc::as_dictionary(message);
  if (dictionary == nullptr) {
    // By identity: a connection that never subscribed may be gone already.
    std::erase_if(clients_, [&](const auto& client) {
      const bool gone = !client.owner_before(connection) && !connection.owner_before(client);
      if (gone) denied_.erase(client.get());
      return gone;
    });
    clientsChanged();
    if (clients_.empty()) pending_->releaseAll();
    log_.info("Client gone: " + xpc::as_error(message)->description());
    return;
  }
  if (handleVerdictMessage(*dictionary, *pending_, log_)) return;
  if (std::optional<DeniedPrograms> list; readDeniedProgramsMessage(*dictionary, list, log_)) {
    // Only a client's list counts; an unreadable one leaves the last in force.
    auto client = connection.lock();
    if (!list || !client || std::ranges::find(clients_, client) == clients_.end()) return;
    log_.info("Programs the agent's rules deny: " + std::to_string(list->programs.size()));
    denied_[client.get()] = std::make_shared<const DeniedPrograms>(std::move(*list));
    clientsChanged();
    return;
  }
  auto client = connection.lock();
  if (!client || std::ranges::find(clients_, client) != clients_.end()) return;
  clients_.push_back(std::move(client));
  clientsChanged();
  log_.info("Client subscribed (" + std::to_string(clients_.size()) + " total)");
}

void EventServer::broadcast(xpc::Dictionary event) {
  // Sent from the caller's thread, to the clients subscribed now: a send
  // never blocks, and an event needs no hand-off to another thread first
  // (nor can it fall behind an ask of the same flow made after it). Events
  // go out with the next ask, or a moment later: under load many share
  // one write, and one wake-up of the agent.
  std::shared_ptr<const std::vector<std::shared_ptr<xpc::Connection>>> clients;
  {
    std::shared_lock guard(firstMutex_);
    clients = sendTo_;
  }
  if (!clients) return;
  for (const auto& client : *clients) client->send_message_soon(event);
}

void EventServer::clientsChanged() {
  auto clients =
      clients_.empty() ? nullptr : std::make_shared<const std::vector<std::shared_ptr<xpc::Connection>>>(clients_);
  std::shared_ptr<const DeniedPrograms> denied;
  if (!clients_.empty()) {
    if (const auto it = denied_.find(clients_.front().get()); it != denied_.end()) denied = it->second;
  }
  std::unique_lock guard(firstMutex_);
  first_ = clients_.empty() ? nullptr : clients_.front();
  firstDenied_ = std::move(denied);
  sendTo_ = std::move(clients);
}

bool EventServer::ofDeniedProgram(const xpc::Dictionary& event) {
  if (event.get_string("direction") == "in") return false;  // inbound flows are always allowed
  const auto token = event.get_data("audit_token");
  if (!token) return false;
  std::shared_ptr<const DeniedPrograms> denied;
  {
    std::shared_lock guard(firstMutex_);
    denied = firstDenied_;
  }
  if (!denied || denied->empty()) return false;
  const identity::Identity program = programs_.identity(*token);
  return denied->covers(sorvanel_core::rules::flow::App::from_key(program.key, program.apple));
}

Verdict EventServer::ask(xpc::Dictionary event) {
  const bool backingOff = clock_->now().time_since_epoch().count() < askAfter_.load(std::memory_order_relaxed);
  if (backingOff) {
    const bool denied = ofDeniedProgram(event);
    broadcast(std::move(event));
    return denied ? Verdict::Block : Verdict::Allow;
  }
  std::shared_ptr<xpc::Connection> first;
  {
    std::shared_lock guard(firstMutex_);
    first = first_;
  }
  if (!first) {
    broadcast(std::move(event));
    return Verdict::Allow;
  }

  // The reply wakes only this thread: it is read from the socket by this
  // thread, or by another asking thread that hands it over.
  std::optional<Verdict> answer;
  if (const auto reply = first->send_message_with_reply_sync(event, *clock_, clock_->now() + reply_wait)) {
    answer = parseReply(*reply, log_);
  }
  if (answer) return *answer;
  askAfter_.store((clock_->now() + back_off).time_since_epoch().count(), std::memory_order_relaxed);
  if (ofDeniedProgram(event)) {
    log_.error("The agent did not answer in time: blocking a program its rules deny, and not asking for a while");
    return Verdict::Block;
  }
  log_.error("The agent did not answer in time: allowing, and not asking for a while");
  return Verdict::Allow;
}

}  // namespace sorvanel_extension
