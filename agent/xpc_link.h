// The agent's side of the link to the content-filter extension: subscribing
// to its service, decoding its events into flow records and store events,
// the verdict reply to every event it asks about, and the late verdict the
// asker sends once the user answered.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>
#include <variant>

#include "agent/denied_programs.h"
#include "agent/events.h"
#include "core/channel.h"
#include "extension/identity.h"
#include "extension/messages.h"
#include "platform/xpc/connection.h"

namespace sorvanel_agent {
// The program behind a flow is named as the extension names it.
namespace identity = sorvanel_extension::identity;
}  // namespace sorvanel_agent

namespace sorvanel_agent::xpc {

namespace pxpc = sorvanel_platform::xpc;

// The connection of the current subscription, shared by the service loop,
// every subscription and the asker; empty while there is none.
class ExtensionLink {
 public:
  void fill(std::shared_ptr<pxpc::Connection> connection);
  void empty();
  // Sends on the current connection while holding the lock; false when
  // there is none.
  bool send(const pxpc::Dictionary& message);

 private:
  std::mutex mutex_;
  std::shared_ptr<pxpc::Connection> connection_;
};

using ErrorChannel = sorvanel_core::Channel<std::string>;

// One live subscription; releasing it empties the link, cancels the
// connection and tells the asker that the flows paused over it are gone.
class Subscription {
 public:
  Subscription(std::shared_ptr<ExtensionLink> link, std::shared_ptr<pxpc::Connection> connection,
               std::shared_ptr<AskerHandle> asker)
      : link_(std::move(link)), connection_(std::move(connection)), asker_(std::move(asker)) {}
  Subscription(Subscription&&) = default;
  Subscription& operator=(Subscription&&) = delete;
  ~Subscription();

 private:
  std::shared_ptr<ExtensionLink> link_;
  std::shared_ptr<pxpc::Connection> connection_;
  std::shared_ptr<AskerHandle> asker_;
};

// Connects to the service `name`, sends the subscription (and the list of
// denied programs, when there is one to keep current) and fills the link;
// the connection's flows reach the asker through a handle of their own. It
// cannot fail: a missing service shows as a text on `errors`.
Subscription subscribe_to_extension(const std::string& name, std::shared_ptr<ExtensionLink> link,
                                    std::shared_ptr<identity::SignatureChecks> checks,
                                    ErrorChannel::Sender errors, std::shared_ptr<EventContext> ctx,
                                    pxpc::Settings settings = pxpc::Settings::from_environment(),
                                    std::shared_ptr<DeniedPrograms> denied = nullptr);

// One decoded record: a flow to decide, or an event for the store.
using Decoded = std::variant<FlowRecord, sorvanel_core::event::Event>;

// The records of one extension event, or why it is malformed.
std::expected<std::vector<Decoded>, std::string> decode_extension_event(
    const pxpc::Dictionary& event, identity::SignatureChecks& checks);

// Handles one message of the connection: an error goes to `errors`; an
// event is decoded, decided and, when the extension asked, answered.
void on_extension_message(const pxpc::Message& message, const ErrorChannel::Sender& errors,
                          EventContext& ctx, identity::SignatureChecks& checks);

// Tells the extension the user's answer about a paused flow; nothing for
// Ask or while there is no subscription.
void send_late_verdict(ExtensionLink& link, const sorvanel_core::event::FlowUuid& id,
                       sorvanel_core::rules::types::Action action);

// The server name of a TLS record holding a ClientHello, if it holds one whole.
std::optional<std::string> tls_record_server_name(std::span<const std::uint8_t> payload);

}  // namespace sorvanel_agent::xpc
