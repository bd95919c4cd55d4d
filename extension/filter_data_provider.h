// The extension's content filter. For each new socket flow it picks what to
// peek at from port, protocol and direction, reports the flow to the agent
// and applies the agent's verdict; it sends the peeked bytes (the TLS
// ClientHello record, the first QUIC datagrams, DNS answers) and the system's
// statistics and close reports. Its decisions come only from the agent's
// answers and default to allow; a flow the agent wants to ask the user about
// is paused in the paused-flow table.
//
// Its callbacks run on the filter host's threads; a question to the agent
// blocks its callback for about 50 ms at most. Resume actions run later on the
// paused-flow table's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "extension/event_server.h"
#include "extension/messages.h"
#include "extension/pending_flows.h"
#include "platform/netext/filter.h"

namespace sorvanel_extension {

namespace netext = sorvanel_platform::netext;

class FilterDataProvider final : public netext::FilterDataProvider {
 public:
  // How long a flow stays paused without a late verdict before it is blocked.
  static constexpr auto pause_timeout = std::chrono::seconds(30);
  // Outbound TCP peek: one TLS record of at most 16,384 bytes and its header.
  static constexpr std::uint64_t tls_peek = 16389;
  static constexpr std::uint64_t tls_record_limit = 16384;
  // DNS answers and QUIC datagrams: 4096 bytes a chunk.
  static constexpr std::uint64_t chunk_peek = 4096;

  // On the process's event server and paused-flow table.
  FilterDataProvider();
  FilterDataProvider(EventOutlet& events, PendingFlows& pending);

  void startFilter(Completion completion) override;
  void stopFilter(netext::StopReason reason, std::function<void()> completion) override;
  netext::NewFlowVerdict handleNewFlow(const netext::FilterFlow& flow) override;
  netext::DataVerdict handleOutboundData(const netext::FilterFlow& flow, std::uint64_t offset,
                                         std::span<const std::uint8_t> bytes) override;
  netext::DataVerdict handleInboundData(const netext::FilterFlow& flow, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) override;
  netext::DataVerdict handleOutboundDataComplete(const netext::FilterFlow& flow) override;
  netext::DataVerdict handleInboundDataComplete(const netext::FilterFlow& flow) override;
  void handleReport(const netext::FilterReport& report) override;
  // Inbound bytes (DNS answers) are only sent to the agents, never asked about.
  bool inboundDataReturnsAtOnce() const override { return true; }
  // The end of a direction only passes what is left.
  bool dataCompleteReturnsAtOnce() const override { return true; }

  // What a new flow is peeked for.
  enum class Peek : std::uint8_t { dnsAnswers = 0, quic = 1, tlsHello = 2, nothing = 3 };
  static Peek peekMode(const netext::SocketFlowInfo& flow);
  static netext::NewFlowVerdict newFlowVerdict(Peek peek);

  // What the messages say of a socket flow, as views of the flow's own
  // members (good while the flow is).
  static FlowFieldsView flowFields(const netext::FilterFlow& flow);

 private:
  // The verdict for an agent's answer: `verdictFor` of it, or, for pending,
  // the pause verdict while the flow waits in the paused-flow table (and the
  // held answer's verdict when one was already there).
  template <class V>
  V decide(Verdict answer, const netext::FilterFlow& flow, std::function<V(Verdict)> verdictFor, V pauseVerdict);
  netext::DataVerdict askData(xpc::Dictionary event, const netext::FilterFlow& flow);
  netext::DataVerdict quicData(const netext::FilterFlow& flow, std::uint64_t offset,
                               std::span<const std::uint8_t> bytes);

  EventOutlet& events_;
  PendingFlows& pending_;
};

}  // namespace sorvanel_extension
