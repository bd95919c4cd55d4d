/*
 * Writes and reads the messages that pass between the extension and the agent, so that both sides
 * share one set of keys and words. The extension builds events with makeEvent and the agent reads
 * them with readExtensionEvent; the agent's answers come as replies, as late verdict messages or
 * as a list of denied programs, each with its own maker and reader here. Readers differ in how
 * they treat bad input: an unreadable reply means allow, an unreadable late verdict is logged and
 * ignored, an unreadable list comes out as no list, and an unreadable event is returned as an
 * error text.
 */
#include "extension/messages.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "extension/pending_flows.h"

namespace sorvanel_extension {

std::string_view to_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Allow: return "allow";
    case Verdict::Block: return "block";
    case Verdict::Pending: return "pending";
  }
  return "allow";
}

std::optional<Verdict> verdict_from_word(std::string_view word) {
  if (word == "allow") return Verdict::Allow;
  if (word == "block") return Verdict::Block;
  if (word == "pending") return Verdict::Pending;
  return std::nullopt;
}

namespace {

// A word's place is the number of its EventKind, used as an index when writing and cast back when
// reading, so a new kind needs its word at the matching place.
constexpr std::array<std::string_view, 7> kind_words = {"flow_new",       "no_name",      "tls_hello",
                                                        "quic_datagrams", "dns_response", "flow_stats",
                                                        "flow_closed"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The places follow from 8-4-4-4-12: the first dash comes after 8 digits, the next ones each 5
// further on.
bool dash_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The text between double quotes, with quotation marks and backslashes
// escaped by a backslash.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The agent's reading of an id: its dashes removed, the rest one hexadecimal
// number of at most 128 bits (a leading "+" and leading zeros allowed).
std::optional<FlowUuid> read_id(std::string_view text) {
  // The extension writes the 8-4-4-4-12 form, read in one pass.
  if (auto id = parse_uuid_text(text)) return id;
  // The digits after the leading zeros, found without copying the text.
  std::size_t significant = 0;  // how many
  // Stays at the end of the text when every digit is 0; the copying loop then does nothing and the
  // id keeps its initial bytes.
  std::size_t first = text.size();  // where the first of them is
  bool digits = false;
  bool start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') continue;
    if (start && c == '+') {
      start = false;
      continue;
    }
    start = false;
    if (hex_digit(c) < 0) return std::nullopt;
    digits = true;
    // Leading zeros prove that there are digits but do not count towards the limit of 32.
    if (significant == 0 && c == '0') continue;
    if (significant++ == 0) first = i;
  }
  if (!digits) return std::nullopt;
  if (significant > 32) return std::nullopt;
  FlowUuid id;
  // Digits are right-aligned: "00-1a" has two that count, the first at index 3, so they go to
  // places 30 and 31 and make the last byte 0x1a.
  std::size_t nibble = 32 - significant;  // position of the first digit among 32
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    const int v = hex_digit(text[i]);
    auto& byte = id.bytes[nibble / 2];
    // Even places are the high half of a byte, odd ones the low half; both are or-ed in, so the
    // byte must start at zero.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? byte | (v << 4) : byte | v);
    ++nibble;
  }
  return id;
}

// The length alone tells IPv4 from IPv6; any other length gives no address.
std::optional<RemoteAddress> read_address(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) {
    std::array<std::uint8_t, 4> a{};
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return a;
  }
  if (bytes.size() == 16) {
    std::array<std::uint8_t, 16> a{};
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return a;
  }
  return std::nullopt;
}

// The unsigned number under `key`, none when the key is absent. A signed
// number there is refused ("bad `key`"): read as 0 it would make up a time,
// a port or a byte count. Any other type reads as 0.
std::expected<std::optional<std::uint64_t>, std::string> read_unsigned(const xpc::Dictionary& event,
                                                                      std::string_view key) {
  const xpc::Dictionary::Value* value = event.find(key);
  // Absence is no error at this level, since callers differ: `time_ms` must be there, a port may
  // be missing and byte counts fall back to 0.
  if (value == nullptr) return std::nullopt;
  if (std::holds_alternative<std::int64_t>(*value)) return std::unexpected("bad `" + std::string(key) + "`");
  const auto* number = std::get_if<std::uint64_t>(value);
  return number ? *number : 0;
}

xpc::Bytes payload_of(const xpc::Dictionary& event) { return event.get_bytes("payload").value_or(xpc::Bytes{}); }

}  // namespace

std::string_view to_word(EventKind kind) { return kind_words[static_cast<std::size_t>(kind)]; }

std::optional<EventKind> event_kind_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kind_words.size(); ++i) {
    if (kind_words[i] == word) return static_cast<EventKind>(i);
  }
  return std::nullopt;
}

std::string uuid_text(const FlowUuid& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Bytes 4, 6, 8 and 10 begin the later groups; 32 digits and 4 dashes fill the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[id.bytes[i] >> 4]);
    out.push_back(digits[id.bytes[i] & 0xf]);
  }
  return out;
}

// Takes only the 36-character form, in upper or lower case, unlike read_id. The fixed dashes leave
// exactly 32 digits, so `nibble / 2` stays below 16.
std::optional<FlowUuid> parse_uuid_text(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  FlowUuid id;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (dash_at(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit(text[i]);
    if (v < 0) return std::nullopt;
    auto& byte = id.bytes[nibble / 2];
    // The high half replaces the byte and the low half is or-ed in: "3F" gives 0x30, then 0x3f.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
    ++nibble;
  }
  return id;
}

xpc::Dictionary makeEvent(EventKind kind, const FlowUuid& id) {
  xpc::Dictionary event;
  event.set_string("kind", to_word(kind));
  event.set_string("id", uuid_text(id));
  event.set_uint64("time_ms", static_cast<std::uint64_t>(Timestamp::now().ms));
  return event;
}

namespace {

// A flow's description as the event's members.
struct FlowMembers {
  // Like the hostname, a view into the flow described, which must outlive these members.
  std::optional<std::span<const std::uint8_t>> auditToken;
  std::optional<std::uint64_t> remotePort;
  std::array<std::uint8_t, 16> address{};
  std::size_t addressSize = 0;  // 4 or 16 with a remote address, else 0
  std::optional<std::string_view> hostname;
  std::int64_t protocol = 0;
  std::string_view direction;
};

FlowMembers flow_members(const FlowFieldsView& flow) {
  FlowMembers members{.auditToken = flow.auditToken,
                      .remotePort = std::nullopt,
                      .hostname = flow.remoteHostname,
                      .protocol = flow.socketProtocol,
                      .direction = sorvanel_core::event::to_word(flow.direction)};
  // Without a remote host the port is left out too, so a 0 that only stands for none is not sent.
  if (flow.remoteHost) {
    members.remotePort = flow.remotePort;
    // An IPv6 literal may carry a zone ("fe80::1%en0"); the address is the
    // part before it. A text as long as the buffer is no address.
    const std::string_view host = flow.remoteHost->substr(0, flow.remoteHost->find('%'));
    // inet_pton needs a terminating zero, which a string_view does not promise; at most 63
    // characters are copied, so the last byte stays zero.
    char text[64] = {};
    const bool fits = host.size() < sizeof text;
    if (fits) std::copy(host.begin(), host.end(), text);
    if (fits && ::inet_pton(AF_INET, text, members.address.data()) == 1) {
      members.addressSize = 4;
    } else if (fits && ::inet_pton(AF_INET6, text, members.address.data()) == 1) {
      members.addressSize = 16;
    } else if (!members.hostname) {
      // The endpoint's text is no address, so it is taken as a name, zone and all, but only when
      // the flow brings no hostname of its own.
      members.hostname = flow.remoteHost;
    }
  }
  return members;
}

}  // namespace

void addFlowFields(const FlowFieldsView& flow, xpc::Dictionary& event) {
  const FlowMembers m = flow_members(flow);
  if (m.auditToken) setData(event, "audit_token", *m.auditToken);
  if (m.remotePort) event.set_uint64("remote_port", *m.remotePort);
  if (m.addressSize > 0) setData(event, "remote_addr", std::span(m.address).first(m.addressSize));
  if (m.hostname) event.set_string("hostname", *m.hostname);
  // Protocol and direction are written for every flow; readExtensionEvent takes the presence of
  // `protocol` as the sign that a report carries one.
  event.set_int64("protocol", m.protocol);
  event.set_string("direction", m.direction);
}

// A member that is not set leaves its key out, which differs from false or 0: `first` set to false
// is still sent. The flow's keys must stay those of addFlowFields, as readFlowFields reads both.
xpc::Dictionary makeEvent(EventKind kind, const FlowUuid& id, const EventMembers& members) {
  std::optional<FlowMembers> flow;
  if (members.flow != nullptr) flow = flow_members(*members.flow);
  xpc::Dictionary event;
  // In the order of the keys.
  if (flow && flow->auditToken) setData(event, "audit_token", *flow->auditToken);
  if (members.bytesIn) event.set_uint64("bytes_in", *members.bytesIn);
  if (members.bytesOut) event.set_uint64("bytes_out", *members.bytesOut);
  if (flow) event.set_string("direction", flow->direction);
  if (members.first) event.set_bool("first", *members.first);
  if (flow && flow->hostname) event.set_string("hostname", *flow->hostname);
  event.set_string("id", uuid_text(id));
  event.set_string("kind", to_word(kind));
  if (members.last) event.set_bool("last", *members.last);
  if (members.payload) setData(event, "payload", *members.payload);
  if (members.peeked) event.set_bool("peeked", *members.peeked);
  if (flow) event.set_int64("protocol", flow->protocol);
  if (flow && flow->addressSize > 0) setData(event, "remote_addr", std::span(flow->address).first(flow->addressSize));
  if (flow && flow->remotePort) event.set_uint64("remote_port", *flow->remotePort);
  event.set_uint64("time_ms", static_cast<std::uint64_t>(Timestamp::now().ms));
  return event;
}

FlowFieldsView FlowFieldsView::of(const std::optional<std::vector<std::uint8_t>>& appToken,
                                  const std::optional<std::vector<std::uint8_t>>& processToken,
                                  const std::string* remoteHost, std::uint16_t remotePort,
                                  const std::optional<std::string>& remoteHostname, std::int64_t socketProtocol,
                                  Direction direction) {
  FlowFieldsView view{.socketProtocol = socketProtocol, .direction = direction};
  // Both choices are of one type, so `token` refers to the caller's optional; a copy would end
  // with this statement and leave the view pointing at freed bytes. The app's token wins over the
  // process's.
  if (const auto& token = appToken ? appToken : processToken) view.auditToken = *token;
  if (remoteHost != nullptr) {
    view.remoteHost = *remoteHost;
    view.remotePort = remotePort;
  }
  if (remoteHostname) view.remoteHostname = *remoteHostname;
  return view;
}

void addFlowFields(const SocketFlow& flow, xpc::Dictionary& event) {
  const auto& endpoint = flow.remoteFlowEndpoint;
  addFlowFields(FlowFieldsView::of(flow.sourceAppAuditToken, flow.sourceProcessAuditToken,
                                   endpoint ? &endpoint->host : nullptr, endpoint ? endpoint->port : 0,
                                   flow.remoteHostname, flow.socketProtocol, flow.direction),
                event);
}

void setData(xpc::Dictionary& event, std::string_view key, std::span<const std::uint8_t> bytes) {
  event.set_data(key, bytes);
}

// A reply that is no dictionary, has no `verdict` or has an unknown one is read as allow; pending
// is a valid answer and goes back to the caller.
Verdict parseReply(const xpc::Message& reply, const sorvanel_platform::log::Logger& log) {
  const xpc::Dictionary* dictionary = xpc::as_dictionary(reply);
  const auto word = dictionary != nullptr ? dictionary->get_string("verdict") : std::nullopt;
  if (!word) {
    log.write(sorvanel_platform::log::Level::Default, "No verdict in the agent's reply: allowing");
    return Verdict::Allow;
  }
  if (auto verdict = verdict_from_word(*word)) return *verdict;
  log.write(sorvanel_platform::log::Level::Default, "Unknown verdict " + std::string(*word) + " from the agent: allowing");
  return Verdict::Allow;
}

// The result says whether the message was meant as a verdict, not whether it could be read, so a
// caller need try other readers only on false.
bool handleVerdictMessage(const xpc::Dictionary& message, PendingFlows& pending,
                          const sorvanel_platform::log::Logger& log) {
  if (message.get_string("kind") != "verdict") return false;
  const auto id_text = message.get_string("id");
  const auto word = message.get_string("verdict");
  // The strict form is required here, the one makeVerdictMessage writes.
  const auto id = id_text ? parse_uuid_text(*id_text) : std::nullopt;
  const auto verdict = word ? verdict_from_word(*word) : std::nullopt;
  if (!id || !verdict) {
    log.write(sorvanel_platform::log::Level::Default, "Unreadable verdict from the agent");
    return true;
  }
  pending.answer(*id, *verdict);
  return true;
}

namespace {

namespace types = sorvanel_core::rules::types;

nlohmann::json program_json(const types::AppMatch& m) {
  return {{"kind", types::to_word(m.kind)}, {"team", m.team_id}, {"signing", m.signing_id}, {"path", m.path}};
}

nlohmann::json programs_json(const std::vector<types::AppMatch>& list) {
  // Starts as an array so that an empty list is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : list) out.push_back(program_json(m));
  return out;
}

// Throws on a program it cannot read, the kind of a newer peer among them:
// a list read in part could block what the agent lets through.
types::AppMatch program_of(const nlohmann::json& j) {
  // at() throws on a missing key and get() on a wrong type; both end in the catch of
  // readDeniedProgramsMessage.
  const auto kind = types::app_kind_from_word(j.at("kind").get<std::string>());
  if (!kind) throw std::invalid_argument("unknown kind of program");
  types::AppMatch m;
  m.kind = *kind;
  m.team_id = j.at("team").get<std::string>();
  m.signing_id = j.at("signing").get<std::string>();
  m.path = j.at("path").get<std::string>();
  return m;
}

std::vector<types::AppMatch> programs_of(const nlohmann::json& j) {
  std::vector<types::AppMatch> out;
  for (const auto& m : j) out.push_back(program_of(m));
  return out;
}

}  // namespace

// True with an empty `list` means a list message that could not be read; false means another kind
// of message and leaves `list` untouched.
bool readDeniedProgramsMessage(const xpc::Dictionary& message, std::optional<DeniedPrograms>& list,
                               const sorvanel_platform::log::Logger& log) {
  if (message.get_string("kind") != "denied_programs") return false;
  list.reset();
  try {
    const auto text = message.get_string("programs");
    if (!text) throw std::invalid_argument("no programs");
    const auto j = nlohmann::json::parse(*text);
    // Filled apart and moved out last, so an error halfway leaves no partial list.
    DeniedPrograms read;
    for (const auto& denied : j.at("programs")) {
      // Each program has exceptions of its own; the outer `unless` read below belongs to the list
      // as a whole.
      read.programs.push_back({program_of(denied.at("program")), programs_of(denied.at("unless"))});
    }
    read.unless = programs_of(j.at("unless"));
    list = std::move(read);
  } catch (const std::exception&) {
    log.write(sorvanel_platform::log::Level::Default, "Unreadable list of denied programs from the agent");
  }
  return true;
}

xpc::Dictionary makeSubscribeMessage() {
  xpc::Dictionary message;
  message.set_string("kind", "subscribe");
  return message;
}

// XPC makes a reply only for a message whose sender waits for one; for others the result is none.
std::optional<xpc::Dictionary> makeVerdictReply(const xpc::Dictionary& event, Verdict verdict) {
  auto reply = event.create_reply();
  if (reply) reply->set_string("verdict", to_word(verdict));
  return reply;
}

xpc::Dictionary makeVerdictMessage(const FlowUuid& id, Verdict verdict) {
  xpc::Dictionary message;
  message.set_string("kind", "verdict");
  message.set_string("id", uuid_text(id));
  message.set_string("verdict", to_word(verdict));
  return message;
}

xpc::Dictionary makeDeniedProgramsMessage(const DeniedPrograms& list) {
  nlohmann::json programs = nlohmann::json::array();
  for (const auto& denied : list.programs) {
    programs.push_back({{"program", program_json(denied.program)}, {"unless", programs_json(denied.unless)}});
  }
  const nlohmann::json text = {{"programs", std::move(programs)}, {"unless", programs_json(list.unless)}};
  xpc::Dictionary message;
  message.set_string("kind", "denied_programs");
  // The list travels as JSON text in a single string. dump() throws on strings that are not valid
  // UTF-8.
  message.set_string("programs", text.dump());
  return message;
}

std::expected<FlowFields, std::string> readFlowFields(const xpc::Dictionary& event) {
  FlowFields flow;
  flow.audit_token = event.get_bytes("audit_token");
  if (auto addr = event.get_data("remote_addr")) flow.remote_addr = read_address(*addr);
  const auto port = read_unsigned(event, "remote_port");
  if (!port) return std::unexpected(port.error());
  // A number too large for a port is dropped and not cut down: 70000 would otherwise become 4464.
  if (*port && **port <= std::numeric_limits<std::uint16_t>::max()) {
    flow.remote_port = static_cast<std::uint16_t>(**port);
  }
  if (auto host = event.get_string("hostname")) flow.hostname = std::string(*host);
  const xpc::Dictionary::Value* protocol = event.find("protocol");
  if (protocol == nullptr) return std::unexpected("missing `protocol`");
  const auto* number = std::get_if<std::int64_t>(protocol);
  flow.protocol = number ? *number : 0;
  const auto direction = event.get_string("direction");
  flow.direction = direction == "in" ? Direction::Inbound : direction == "out" ? Direction::Outbound : Direction::Any;
  return flow;
}

std::optional<std::uint32_t> FlowFields::pid() const {
  // The process id is the sixth 32-bit word, bytes 20 to 23, read lowest byte first: 0x39, 0x05,
  // 0, 0 give 1337. Each byte is widened before its shift so that the top one cannot run into a
  // sign bit.
  if (!audit_token || audit_token->size() < 24) return std::nullopt;
  const std::span<const std::uint8_t> t = *audit_token;
  return std::uint32_t{t[20]} | std::uint32_t{t[21]} << 8 | std::uint32_t{t[22]} << 16 | std::uint32_t{t[23]} << 24;
}

// Stops at the first member it cannot accept, in the order id, time, kind, flow, byte counts, and
// returns the reason as text.
std::expected<ExtensionEvent, std::string> readExtensionEvent(const xpc::Dictionary& event) {
  ExtensionEvent out;
  const auto id_text = event.get_string("id");
  if (!id_text) return std::unexpected("missing `id`");
  const auto id = read_id(*id_text);
  if (!id) return std::unexpected("bad id " + quoted(*id_text));
  out.id = *id;
  const auto time_ms = read_unsigned(event, "time_ms");
  if (!time_ms) return std::unexpected(time_ms.error());
  if (!*time_ms) return std::unexpected("missing `time_ms`");
  // A larger number would turn negative in the signed Timestamp.
  if (**time_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected("bad `time_ms`");
  }
  out.time = Timestamp{static_cast<std::int64_t>(**time_ms)};
  const auto kind_text = event.get_string("kind");
  const auto kind = kind_text ? event_kind_from_word(*kind_text) : std::nullopt;
  // The text tells a missing kind (None) from an unknown one (Some with the word in quotation
  // marks).
  if (!kind) return std::unexpected("unknown kind " + (kind_text ? "Some(" + quoted(*kind_text) + ")" : "None"));
  out.kind = *kind;

  // DNS answers carry no flow; statistics carry one only with `protocol`.
  // QUIC datagrams need their flow only for what the payload yields, so
  // fields that cannot be read are no reason to refuse the event here.
  switch (*kind) {
    case EventKind::DnsResponse: break;
    case EventKind::FlowStats:
    case EventKind::FlowClosed:
      // A report made without a flow has no `protocol`; with one it is read as strictly as a new
      // flow.
      if (!event.contains("protocol")) break;
      [[fallthrough]];
    case EventKind::FlowNew:
    case EventKind::NoName:
    case EventKind::TlsHello: {
      auto flow = readFlowFields(event);
      if (!flow) return std::unexpected(flow.error());
      out.flow = std::move(*flow);
      break;
    }
    case EventKind::QuicDatagrams:
      if (auto flow = readFlowFields(event)) out.flow = std::move(*flow);
      break;
  }
  switch (*kind) {
    case EventKind::FlowNew: out.peeked = event.get_bool("peeked"); break;
    case EventKind::NoName: break;
    case EventKind::QuicDatagrams:
      out.first = event.get_bool("first");
      out.last = event.get_bool("last");
      out.payload = payload_of(event);
      break;
    case EventKind::TlsHello:
    case EventKind::DnsResponse: out.payload = payload_of(event); break;
    case EventKind::FlowStats:
    case EventKind::FlowClosed: {
      const auto in = read_unsigned(event, "bytes_in");
      if (!in) return std::unexpected(in.error());
      const auto out_bytes = read_unsigned(event, "bytes_out");
      if (!out_bytes) return std::unexpected(out_bytes.error());
      // A missing count reads as 0, while a signed one has already refused the event above.
      out.bytes_in = in->value_or(0);
      out.bytes_out = out_bytes->value_or(0);
      break;
    }
  }
  return out;
}

}  // namespace sorvanel_extension
