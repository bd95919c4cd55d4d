#include "agent/xpc_link.h"

#include <cstdio>
#include <functional>
#include <map>
#include <utility>

#include "platform/dispatch/queue.h"

#include "agent/dns.h"
#include "agent/quic.h"
#include "agent/tls_client_hello.h"

namespace sorvanel_agent::xpc {

namespace ev = sorvanel_core::event;
namespace ext = sorvanel_extension;
using sorvanel_core::rules::types::Action;

void ExtensionLink::fill(std::shared_ptr<pxpc::Connection> connection) {
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
}

void ExtensionLink::empty() {
  std::lock_guard lock(mutex_);
  connection_.reset();
}

bool ExtensionLink::send(const pxpc::Dictionary& message) {
  std::lock_guard lock(mutex_);
  if (!connection_) return false;
  connection_->send_message(message);
  return true;
}

Subscription::~Subscription() {
  if (link_) link_->empty();
  if (connection_) connection_->cancel();
  if (asker_) asker_->link_lost();
}

namespace {

// The flow's description; the host name is taken from `f` when `take_host`
// (the event describes one flow only), copied otherwise.
ev::NewFlow flow_info(const ext::ExtensionEvent& e, ext::FlowFields& f, identity::SignatureChecks& checks,
                      bool take_host) {
  ev::NewFlow info{};
  info.protocol = sorvanel_core::rules::types::Protocol{static_cast<std::uint8_t>(f.protocol)};
  info.id = e.id;
  if (f.audit_token) {
    identity::Identity id = checks.identity(std::as_const(*f.audit_token));
    info.app = std::move(id.key);
    info.apple = id.apple;
  }
  if (const auto pid = f.pid()) info.pid = static_cast<std::int32_t>(*pid);
  if (f.remote_addr) {
    info.remote = std::visit([](const auto& bytes) { return *sorvanel_core::net::IpAddr::from_bytes(bytes); },
                             *f.remote_addr);
  }
  if (take_host) {
    info.host = std::move(f.hostname);
  } else {
    info.host = f.hostname;
  }
  info.port = f.remote_port;
  info.direction = f.direction;
  info.time = e.time;
  return info;
}

ext::Verdict verdict_of(Action a) {
  switch (a) {
    case Action::Allow: return ext::Verdict::Allow;
    case Action::Deny: return ext::Verdict::Block;
    case Action::Ask: return ext::Verdict::Pending;
  }
  return ext::Verdict::Allow;
}

}  // namespace

std::optional<std::string> tls_record_server_name(std::span<const std::uint8_t> payload) {
  if (payload.size() < 5 || payload[0] != 22) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(payload[3] << 8 | payload[4]);
  if (length > payload.size() - 5) return std::nullopt;
  return quic::client_hello_server_name(payload.subspan(5, length));
}

namespace {

// decode_extension_event's work, onto the end of `out`.
std::expected<void, std::string> decode_onto(const pxpc::Dictionary& event, identity::SignatureChecks& checks,
                                             std::vector<Decoded>& out) {
  auto read = ext::readExtensionEvent(event);
  if (!read) return std::unexpected(std::move(read.error()));
  const ext::ExtensionEvent& e = *read;
  // The flow fields, which the records may take over.
  std::optional<ext::FlowFields>& fields = read->flow;
  // Only QUIC datagrams can describe several flows; the others give up
  // their fields to the one record they make.
  const bool one_flow = e.kind != ext::EventKind::QuicDatagrams;
  auto flow = [&](NameState state) {
    // Every flow kind but QUIC datagrams carries the flow's fields;
    // readExtensionEvent refuses one without them.
    out.emplace_back(FlowRecord{flow_info(e, *fields, checks, one_flow), std::move(state)});
  };
  switch (e.kind) {
    case ext::EventKind::FlowNew: flow({NameState::New{e.peeked}}); break;
    case ext::EventKind::NoName: flow({NameState::NoName{}}); break;
    case ext::EventKind::TlsHello:
      if (auto name = tls_record_server_name(e.payload)) {
        flow({NameState::Name{std::move(*name)}});
      } else {
        flow({NameState::NoName{}});
      }
      break;
    case ext::EventKind::QuicDatagrams: {
      // No payload, nothing to read: no records, whatever the flow fields.
      if (!event.get_data("payload")) break;
      auto outcomes = quic::peek_quic_initial(e.id, e.time, e.payload, e.first, e.last);
      if (outcomes.empty()) break;
      if (!e.flow) return std::unexpected(ext::readFlowFields(event).error());
      for (auto& outcome : outcomes) {
        if (auto* name = std::get_if<quic::Name>(&outcome)) {
          flow({NameState::Name{std::move(name->text)}});
        } else if (std::holds_alternative<quic::Ambiguous>(outcome)) {
          flow({NameState::Ambiguous{}});
        } else {
          flow({NameState::NoName{}});
        }
      }
      break;
    }
    case ext::EventKind::FlowStats:
    case ext::EventKind::FlowClosed: {
      std::optional<ev::NewFlow> described;
      if (fields) described = flow_info(e, *fields, checks, true);
      ev::ByteCounts counts{e.id, e.time, e.bytes_in, e.bytes_out, std::move(described)};
      if (e.kind == ext::EventKind::FlowStats) {
        out.emplace_back(ev::Event{ev::Stats{std::move(counts)}});
      } else {
        out.emplace_back(ev::Event{ev::Closed{std::move(counts)}});
      }
      break;
    }
    case ext::EventKind::DnsResponse:
      out.emplace_back(ev::Event{ev::Dns{dns_answers(e.payload), e.time}});
      break;
  }
  return {};
}

}  // namespace

std::expected<std::vector<Decoded>, std::string> decode_extension_event(
    const pxpc::Dictionary& event, identity::SignatureChecks& checks) {
  std::vector<Decoded> out;
  if (auto r = decode_onto(event, checks, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

void on_extension_message(const pxpc::Message& message, const ErrorChannel::Sender& errors,
                          EventContext& ctx, identity::SignatureChecks& checks) {
  if (const auto* error = pxpc::as_error(message)) {
    (void)errors.send(error->description());
    return;
  }
  const pxpc::Dictionary& event = *pxpc::as_dictionary(message);
  // The records of one event at a time, in a block each thread keeps for
  // the next event.
  thread_local std::vector<Decoded> records;
  records.clear();
  std::expected<void, std::string> decoded;
  try {
    decoded = decode_onto(event, checks, records);
  } catch (...) {
    decoded = std::unexpected(std::string("decoder panicked"));
  }
  Action verdict = Action::Allow;
  if (!decoded) {
    std::fprintf(stderr, "Malformed event: %s\n", decoded.error().c_str());
  } else {
    for (Decoded& record : records) {
      if (auto* flow = std::get_if<FlowRecord>(&record)) {
        verdict = decide_flow(ctx, std::move(*flow));
      } else {
        record_event(ctx, std::move(std::get<ev::Event>(record)));
        verdict = Action::Allow;
      }
    }
  }
  records.clear();
  if (auto reply = ext::makeVerdictReply(event, verdict_of(verdict))) {
    if (auto peer = event.remote_connection()) peer->send_message(*reply);
  }
}

namespace {

// Events of programs whose identity is not cached yet go to a lane of their
// own: the look-up there may walk the process table or hash an executable,
// and only the event it is for waits for it (its reply goes out from the
// lane); events of known programs go on meanwhile on the connection's
// thread. While a program or a flow has events in a lane, its later events
// follow them there, so the events of one flow keep their order.
class ColdLanes {
 public:
  using Run = std::function<void(const pxpc::Message&)>;

  ColdLanes(std::shared_ptr<identity::SignatureChecks> checks, Run run)
      : state_(std::make_shared<State>(std::move(checks), std::move(run))) {
    for (std::size_t i = 0; i < kLanes; ++i) {
      lanes_[i] = std::make_unique<sorvanel_platform::dispatch::SerialQueue>("agent.identity" + std::to_string(i));
    }
  }

  // Runs the message here, or hands it to a lane when its program must be
  // looked up first (or has events waiting there).
  void handle(const pxpc::Message& message) {
    const pxpc::Dictionary* event = pxpc::as_dictionary(message);
    if (event == nullptr) return state_->run(message);
    std::optional<identity::Token> token;
    if (const auto bytes = event->get_data("audit_token"); bytes && bytes->size() == 32) {
      token.emplace();
      std::copy(bytes->begin(), bytes->end(), token->begin());
    }
    const std::string_view flow = event->get_string("id").value_or("");
    std::size_t lane = kLanes;
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->flows.find(flow); it != state_->flows.end()) {
        lane = it->second.lane;
      } else if (token) {
        if (auto t = state_->tokens.find(*token); t != state_->tokens.end()) {
          lane = t->second.lane;
        } else if (!state_->checks->known(*token)) {
          lane = lane_of(*token);
        }
      }
      if (lane == kLanes) {
        // Known, and nothing of its flow or program waits: decided here.
      } else {
        add(state_->flows, std::string(flow), lane);
        if (token) add(state_->tokens, *token, lane);
      }
    }
    if (lane == kLanes) return state_->run(message);
    // Only this thread adds lane events, so they keep the order they arrived in.
    lanes_[lane]->async([state = state_, token, flow = std::string(flow), m = message] {
      if (token) (void)state->checks->identity(*token);
      state->run(m);
      std::lock_guard lock(state->mutex);
      drop(state->flows, flow);
      if (token) drop(state->tokens, *token);
    });
  }

 private:
  static constexpr std::size_t kLanes = 2;
  struct Waiting {
    std::size_t lane = 0;
    std::size_t events = 0;
  };
  struct State {
    State(std::shared_ptr<identity::SignatureChecks> c, Run r) : checks(std::move(c)), run(std::move(r)) {}
    std::shared_ptr<identity::SignatureChecks> checks;
    Run run;
    std::mutex mutex;
    // The events in a lane, by flow and by program.
    std::map<std::string, Waiting, std::less<>> flows;
    std::map<identity::Token, Waiting> tokens;
  };

  static std::size_t lane_of(const identity::Token& token) {
    std::size_t h = 0;
    for (const std::uint8_t b : token) h = h * 31 + b;
    return h % kLanes;
  }
  template <typename Map, typename Key>
  static void add(Map& map, const Key& key, std::size_t lane) {
    auto [it, inserted] = map.try_emplace(key, Waiting{lane, 0});
    ++it->second.events;
  }
  template <typename Map, typename Key>
  static void drop(Map& map, const Key& key) {
    if (auto it = map.find(key); it != map.end() && --it->second.events == 0) map.erase(it);
  }

  std::shared_ptr<State> state_;
  std::unique_ptr<sorvanel_platform::dispatch::SerialQueue> lanes_[kLanes];
};

}  // namespace

Subscription subscribe_to_extension(const std::string& name, std::shared_ptr<ExtensionLink> link,
                                    std::shared_ptr<identity::SignatureChecks> checks,
                                    ErrorChannel::Sender errors, std::shared_ptr<EventContext> ctx,
                                    pxpc::Settings settings, std::shared_ptr<DeniedPrograms> denied) {
  auto connection = pxpc::Connection::create_mach_service(name, nullptr, std::move(settings));
  auto own = std::make_shared<EventContext>(*ctx);
  own->asker = ctx->asker.for_new_link();
  auto asker = std::make_shared<AskerHandle>(own->asker);
  auto lanes = std::make_shared<ColdLanes>(
      checks, [errors = std::move(errors), ctx = std::move(own), checks](const pxpc::Message& m) {
        on_extension_message(m, errors, *ctx, *checks);
      });
  connection->set_event_handler([lanes](const pxpc::Message& m) { lanes->handle(m); });
  connection->resume();
  connection->send_message(ext::makeSubscribeMessage());
  // An extension that started again knows none of the list.
  if (denied) denied->resend([&connection](const pxpc::Dictionary& list) { connection->send_message(list); });
  link->fill(connection);
  return Subscription(std::move(link), std::move(connection), std::move(asker));
}

void send_late_verdict(ExtensionLink& link, const ev::FlowUuid& id, Action action) {
  if (action == Action::Ask) return;
  (void)link.send(ext::makeVerdictMessage(id, verdict_of(action)));
}

}  // namespace sorvanel_agent::xpc
