/*
 * Turns the filter host's callbacks into events for the agent and the agent's answers into
 * verdicts for the flow. handleNewFlow sorts a flow, asks about it and, unless it is blocked,
 * requests just the bytes that sort of flow needs; the data callbacks then send those bytes on.
 * Every answer to a question goes through decide, which applies it at once or leaves the flow in
 * the paused-flow table, where the resume action applies the same mapping later. DNS answers and
 * reports are broadcast and wait for no answer.
 */
#include "extension/filter_data_provider.h"

#include <algorithm>

namespace sorvanel_extension {

using netext::DataVerdict;
using netext::NewFlowVerdict;
using netext::StatisticsReportFrequency;

namespace {

constexpr std::uint8_t tls_handshake = 22;
// One byte of type, two of version and two of length come before a TLS record's body.
constexpr std::size_t tls_header = 5;

DataVerdict low(DataVerdict v) {
  v.statisticsReportFrequency = StatisticsReportFrequency::Low;
  return v;
}

DataVerdict passAll() { return low(DataVerdict::allowVerdict()); }
DataVerdict passChunk(std::size_t size) { return low(DataVerdict::passBytesPeekBytes(size, FilterDataProvider::chunk_peek)); }
DataVerdict dropData() { return low(DataVerdict::dropVerdict()); }

Direction direction_of(netext::FlowDirection d) {
  switch (d) {
    case netext::FlowDirection::Inbound: return Direction::Inbound;
    case netext::FlowDirection::Outbound: return Direction::Outbound;
    case netext::FlowDirection::Any: return Direction::Any;
  }
  return Direction::Any;
}

std::optional<std::uint16_t> remote_port(const netext::SocketFlowInfo& flow) {
  if (!flow.remoteEndpoint) return std::nullopt;
  return flow.remoteEndpoint->port;
}

}  // namespace

FilterDataProvider::FilterDataProvider() : FilterDataProvider(EventServer::shared(), PendingFlows::shared()) {}

FilterDataProvider::FilterDataProvider(EventOutlet& events, PendingFlows& pending)
    : events_(events), pending_(pending) {}

void FilterDataProvider::startFilter(Completion completion) {
  applySettings(netext::FilterSettings{.defaultAction = netext::FilterSettings::Action::FilterData},
                [completion = std::move(completion)](std::optional<std::string> error) { completion(error); });
}

void FilterDataProvider::stopFilter(netext::StopReason, std::function<void()> completion) { completion(); }

FlowFieldsView FilterDataProvider::flowFields(const netext::FilterFlow& flow) {
  if (!flow.socket) return {};
  const netext::SocketFlowInfo& s = *flow.socket;
  const auto& endpoint = s.remoteEndpoint;
  return FlowFieldsView::of(s.sourceAppAuditToken, s.sourceProcessAuditToken,
                            endpoint ? &endpoint->hostname : nullptr, endpoint ? endpoint->port : 0,
                            s.remoteHostname, s.socketProtocol, direction_of(s.direction));
}

// The port 53 test comes first and looks at neither protocol nor direction, so TCP to port 53 is
// peeked for DNS answers and not for a ClientHello. Outbound UDP (17) is peeked only at port 443.
FilterDataProvider::Peek FilterDataProvider::peekMode(const netext::SocketFlowInfo& flow) {
  const auto port = remote_port(flow);
  if (port == 53) return Peek::dnsAnswers;
  if (flow.socketProtocol == 17 && flow.direction == netext::FlowDirection::Outbound && port == 443) {
    return Peek::quic;
  }
  if (flow.socketProtocol == 6 && flow.direction == netext::FlowDirection::Outbound) return Peek::tlsHello;
  return Peek::nothing;
}

// The arguments are inbound on or off with its peek size, then the same for outbound. A flow with
// nothing to peek at is allowed but still reported.
NewFlowVerdict FilterDataProvider::newFlowVerdict(Peek peek) {
  NewFlowVerdict v;
  switch (peek) {
    case Peek::dnsAnswers: v = NewFlowVerdict::filterDataVerdict(true, chunk_peek, false, 0); break;
    case Peek::quic: v = NewFlowVerdict::filterDataVerdict(false, 0, true, chunk_peek); break;
    case Peek::tlsHello: v = NewFlowVerdict::filterDataVerdict(false, 0, true, tls_peek); break;
    case Peek::nothing: v = NewFlowVerdict::allowVerdict(); break;
  }
  v.shouldReport = true;
  v.statisticsReportFrequency = StatisticsReportFrequency::Low;
  return v;
}

// verdictFor may run after the callback has returned, from the resume action's copy, so it must
// capture by value whatever it needs.
template <class V>
V FilterDataProvider::decide(Verdict answer, const netext::FilterFlow& flow, std::function<V(Verdict)> verdictFor,
                             V pauseVerdict) {
  if (answer != Verdict::Pending) return verdictFor(answer);
  // The resume action holds the provider weakly: once it is gone, a late
  // verdict has no flow left to resume.
  auto resume = [weak = weak_from_this(), flow, verdictFor](Verdict late) {
    if (auto self = weak.lock()) self->resumeFlow(flow, verdictFor(late));
  };
  // The agent's late verdict can reach the table before the flow does; pause then returns it, and
  // it is applied here instead of waiting.
  const auto held = pending_.pause(FlowUuid{flow.identifier}, resume, pause_timeout);
  if (!held) return pauseVerdict;
  return verdictFor(*held);
}

NewFlowVerdict FilterDataProvider::handleNewFlow(const netext::FilterFlow& flow) {
  if (!flow.socket) return NewFlowVerdict::allowVerdict();
  const Peek peek = peekMode(*flow.socket);
  const FlowFieldsView fields = flowFields(flow);
  // DNS flows count as not peeked: their answers are broadcast, so no second question about the
  // flow follows.
  const bool peeked = peek == Peek::quic || peek == Peek::tlsHello;
  const Verdict answer =
      events_.ask(makeEvent(EventKind::FlowNew, FlowUuid{flow.identifier}, {.flow = &fields, .peeked = peeked}));
  return decide<NewFlowVerdict>(
      answer, flow,
      [peek](Verdict v) { return v == Verdict::Block ? NewFlowVerdict::dropVerdict() : newFlowVerdict(peek); },
      NewFlowVerdict::pauseVerdict());
}

DataVerdict FilterDataProvider::askData(xpc::Dictionary event, const netext::FilterFlow& flow) {
  const Verdict answer = events_.ask(std::move(event));
  return decide<DataVerdict>(
      answer, flow, [](Verdict v) { return v == Verdict::Block ? dropData() : passAll(); },
      low(DataVerdict::pauseVerdict()));
}

// Asks about each chunk that starts within the first 4096 bytes. With chunks of 1200 bytes, offset
// 0 is `first`, offsets 1200 and 2400 are neither, and offset 3600 is `last` because 3600 + 1200 =
// 4800 is over 4095; offset 4800 then passes without a question.
DataVerdict FilterDataProvider::quicData(const netext::FilterFlow& flow, std::uint64_t offset,
                                         std::span<const std::uint8_t> bytes) {
  if (offset > chunk_peek - 1) return passAll();
  const FlowFieldsView fields = flowFields(flow);
  const auto payload = bytes.first(std::min<std::size_t>(bytes.size(), chunk_peek));
  const Verdict answer = events_.ask(makeEvent(
      EventKind::QuicDatagrams, FlowUuid{flow.identifier},
      {.flow = &fields, .first = offset == 0, .last = offset + bytes.size() > chunk_peek - 1, .payload = payload}));
  // Copied because a late verdict may be applied after the callback's span has gone; it is the
  // full chunk, even where the payload was cut to 4096 bytes.
  const std::size_t size = bytes.size();
  return decide<DataVerdict>(
      answer, flow, [size](Verdict v) { return v == Verdict::Block ? dropData() : passChunk(size); },
      low(DataVerdict::pauseVerdict()));
}

DataVerdict FilterDataProvider::handleOutboundData(const netext::FilterFlow& flow, std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  if (!flow.socket) return passAll();
  if (flow.socket->socketProtocol == 17) return quicData(flow, offset, bytes);
  if (offset != 0) return passAll();
  const FlowUuid id{flow.identifier};
  const FlowFieldsView fields = flowFields(flow);
  auto noName = [&] { return askData(makeEvent(EventKind::NoName, id, {.flow = &fields}), flow); };
  // Fewer than five bytes hold no readable length, so they are reported as nameless, like a start
  // that is not TLS.
  if (bytes.size() < tls_header || bytes[0] != tls_handshake) return noName();
  // The length is big-endian: bytes 2 and 0 give 256 * 2 + 0 = 512, so the whole record takes 517
  // bytes.
  const std::uint64_t body = 256u * bytes[3] + bytes[4];
  // A record longer than TLS allows never fits the peek: waiting for it
  // would hold the flow for nothing.
  if (body > tls_record_limit) return noName();
  const std::uint64_t length = body + tls_header;
  // Passing 0 bytes holds back what has come and asks to see it again with the whole record; at
  // 300 of 517 bytes nothing leaves yet.
  if (bytes.size() < length) return low(DataVerdict::passBytesPeekBytes(0, length));
  return askData(
      makeEvent(EventKind::TlsHello, id, {.flow = &fields, .payload = bytes.first(static_cast<std::size_t>(length))}),
      flow);
}

DataVerdict FilterDataProvider::handleInboundData(const netext::FilterFlow& flow, std::uint64_t,
                                                  std::span<const std::uint8_t> bytes) {
  events_.broadcast(makeEvent(EventKind::DnsResponse, FlowUuid{flow.identifier},
                              {.payload = bytes.first(std::min<std::size_t>(bytes.size(), chunk_peek))}));
  return passChunk(bytes.size());
}

DataVerdict FilterDataProvider::handleOutboundDataComplete(const netext::FilterFlow&) { return passAll(); }
DataVerdict FilterDataProvider::handleInboundDataComplete(const netext::FilterFlow&) { return passAll(); }

void FilterDataProvider::handleReport(const netext::FilterReport& report) {
  if (!report.flow) return;
  EventKind kind;
  switch (report.event) {
    case netext::FilterReport::Event::FlowClosed: kind = EventKind::FlowClosed; break;
    case netext::FilterReport::Event::Statistics: kind = EventKind::FlowStats; break;
    default: return;
  }
  const FlowFieldsView fields = flowFields(*report.flow);
  // Without a socket no flow is given, so the event has no `protocol` and the agent's reader takes
  // it as a report with no flow; an empty view would still write that key.
  events_.broadcast(makeEvent(kind, FlowUuid{report.flow->identifier},
                              {.flow = report.flow->socket ? &fields : nullptr,
                               .bytesIn = report.bytesInboundCount,
                               .bytesOut = report.bytesOutboundCount}));
}

}  // namespace sorvanel_extension
