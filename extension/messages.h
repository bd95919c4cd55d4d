// The dictionaries between the extension and its agents, both ways: the
// agent's subscription, reply and late verdict, and the extension's flow
// events. Builders and readers of either side live here so that the two
// sides cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/event.h"
#include "core/rules/engine.h"
#include "platform/log/log.h"
#include "platform/xpc/dictionary.h"

namespace sorvanel_extension {

using sorvanel_core::event::Direction;
using sorvanel_core::event::FlowUuid;
using sorvanel_core::event::Timestamp;
namespace xpc = sorvanel_platform::xpc;

class PendingFlows;

// The programs whose every flow the agent's rules deny, as its rules name
// them.
using DeniedPrograms = sorvanel_core::rules::engine::DeniedPrograms;

// The extension's view of a decision.
enum class Verdict : std::uint8_t { Allow = 0, Block = 1, Pending = 2 };

// "allow", "block", "pending".
std::string_view to_word(Verdict verdict);
// Exactly those three words (case matters); anything else is no verdict.
std::optional<Verdict> verdict_from_word(std::string_view word);

// A flow identifier as text: 36 characters, upper-case hexadecimal in the
// groups 8-4-4-4-12 joined by "-".
std::string uuid_text(const FlowUuid& id);
// UUID text in either case, groups 8-4-4-4-12.
std::optional<FlowUuid> parse_uuid_text(std::string_view text);

enum class EventKind : std::uint8_t { FlowNew, NoName, TlsHello, QuicDatagrams, DnsResponse, FlowStats, FlowClosed };

// "flow_new", "no_name", "tls_hello", "quic_datagrams", "dns_response",
// "flow_stats", "flow_closed".
std::string_view to_word(EventKind kind);
std::optional<EventKind> event_kind_from_word(std::string_view word);

// A host-and-port endpoint; the host is a name or an address in text form.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// What a socket flow tells about itself, as the filter sees it.
struct SocketFlow {
  FlowUuid identifier;
  std::optional<std::vector<std::uint8_t>> sourceAppAuditToken;
  std::optional<std::vector<std::uint8_t>> sourceProcessAuditToken;
  // None when the flow has no remote endpoint or one of another form.
  std::optional<Endpoint> remoteFlowEndpoint;
  std::optional<std::string> remoteHostname;
  std::int64_t socketProtocol = 0;
  Direction direction = Direction::Any;
};

// --- The extension writes -------------------------------------------------

// A new event: `kind`, `id` (upper-case text) and `time_ms` (wall-clock
// milliseconds since 1970).
xpc::Dictionary makeEvent(EventKind kind, const FlowUuid& id);
// A socket flow's description as views of whatever holds it: what
// addFlowFields writes, read without copying it first.
struct FlowFieldsView {
  // The app's audit token, or else the process's.
  std::optional<std::span<const std::uint8_t>> auditToken = {};
  std::optional<std::string_view> remoteHost = {};  // of a host-and-port endpoint
  std::uint16_t remotePort = 0;
  std::optional<std::string_view> remoteHostname = {};
  std::int64_t socketProtocol = 0;
  Direction direction = Direction::Any;

  // The view of a flow's members as a flow keeps them: its two tokens, and
  // its endpoint's host (none without an endpoint) and port.
  static FlowFieldsView of(const std::optional<std::vector<std::uint8_t>>& appToken,
                           const std::optional<std::vector<std::uint8_t>>& processToken,
                           const std::string* remoteHost, std::uint16_t remotePort,
                           const std::optional<std::string>& remoteHostname, std::int64_t socketProtocol,
                           Direction direction);
};
// The flow's description: `audit_token`, `remote_port`, `hostname`,
// `remote_addr`, `protocol`, `direction`, each where the flow has it.
void addFlowFields(const FlowFieldsView& flow, xpc::Dictionary& event);
void addFlowFields(const SocketFlow& flow, xpc::Dictionary& event);
// What else an event about a flow may carry, each member only where it is
// set: the flow's description, its byte counts, whether a chunk is the
// first or last one peeked, the bytes, and whether the flow is peeked.
struct EventMembers {
  const FlowFieldsView* flow = nullptr;
  std::optional<std::uint64_t> bytesIn = {};
  std::optional<std::uint64_t> bytesOut = {};
  std::optional<bool> first = {};
  std::optional<bool> last = {};
  std::optional<std::span<const std::uint8_t>> payload = {};
  std::optional<bool> peeked = {};
};
// makeEvent with its other members as addFlowFields and the setters put
// them, every one added in its key's order: the event's block of members
// grows at its end, with no member moved.
xpc::Dictionary makeEvent(EventKind kind, const FlowUuid& id, const EventMembers& members);
void setData(xpc::Dictionary& event, std::string_view key, std::span<const std::uint8_t> bytes);

// --- The extension reads --------------------------------------------------

// The verdict of an agent's reply, or of the error that came in its place:
// allow whenever it cannot be read (with a log line saying so).
Verdict parseReply(const xpc::Message& reply, const sorvanel_platform::log::Logger& log);
// A late verdict goes to the paused-flow table; true when the dictionary was
// one (readable or not). Any other dictionary is a subscription.
bool handleVerdictMessage(const xpc::Dictionary& message, PendingFlows& pending,
                          const sorvanel_platform::log::Logger& log);
// True when the dictionary is the agent's list of denied programs; `list`
// then holds it, or none when it cannot be read (with a log line saying so).
bool readDeniedProgramsMessage(const xpc::Dictionary& message, std::optional<DeniedPrograms>& list,
                               const sorvanel_platform::log::Logger& log);

// --- The agent writes -----------------------------------------------------

// {"kind": "subscribe"}
xpc::Dictionary makeSubscribeMessage();
// The reply to an event that was asked, or none for an event that was only
// sent (it offers no reply).
std::optional<xpc::Dictionary> makeVerdictReply(const xpc::Dictionary& event, Verdict verdict);
// {"kind": "verdict", "id": upper-case text, "verdict": "allow" or "block"}.
xpc::Dictionary makeVerdictMessage(const FlowUuid& id, Verdict verdict);
// {"kind": "denied_programs", "programs": JSON text}: the whole list each
// time, which replaces the one sent before. The text is
// {"programs": [{"program": M, "unless": [M, ...]}, ...], "unless": [M, ...]}
// with each M {"kind": the rules' word, "team": ..., "signing": ..., "path": ...}.
xpc::Dictionary makeDeniedProgramsMessage(const DeniedPrograms& list);

// --- The agent reads ------------------------------------------------------

using RemoteAddress = std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>>;

// Data values are views into the event's frame, which they keep alive.
struct FlowFields {
  std::optional<xpc::Bytes> audit_token;
  std::optional<std::uint16_t> remote_port;
  std::optional<std::string> hostname;
  std::optional<RemoteAddress> remote_addr;
  std::int64_t protocol = 0;  // 6 TCP, 17 UDP, or another IP protocol number
  Direction direction = Direction::Any;

  // The process id at byte offset 20 of a token of at least 24 bytes.
  std::optional<std::uint32_t> pid() const;

  friend bool operator==(const FlowFields&, const FlowFields&) = default;
};

// The flow description of an event, or why it cannot be read:
// "bad `remote_port`" (a signed number), "missing `protocol`".
std::expected<FlowFields, std::string> readFlowFields(const xpc::Dictionary& event);

// One event as the agent reads it. Each kind fills what it carries:
// flow_new `flow` and `peeked`; no_name `flow`; tls_hello `flow` and
// `payload`; quic_datagrams `first`, `last`, `payload` and, when it can be
// read, `flow`; dns_response `payload`; flow_stats and flow_closed
// `bytes_in`, `bytes_out` and, when the event has `protocol`, `flow`.
struct ExtensionEvent {
  EventKind kind = EventKind::FlowNew;
  FlowUuid id;
  Timestamp time;
  std::optional<FlowFields> flow;
  bool peeked = false;
  bool first = false;
  bool last = false;
  xpc::Bytes payload;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const ExtensionEvent&, const ExtensionEvent&) = default;
};

// The event, or why it is rejected whole: "missing `id`", "bad id \"…\"",
// "missing `time_ms`", "bad `time_ms`", "unknown kind None" or
// "unknown kind Some(\"…\")", an error of readFlowFields, "bad `bytes_in`",
// "bad `bytes_out`". A signed number where an unsigned one belongs (the time,
// the port, the byte counts) is "bad `key`".
std::expected<ExtensionEvent, std::string> readExtensionEvent(const xpc::Dictionary& event);

}  // namespace sorvanel_extension
