// A UDP datagram of a new flow, read as QUIC Initial packets; then the same
// datagram again, as the flow's second, so that the reassembly of CRYPTO
// frames sees overlapping data.
#include <cstdint>
#include <span>

#include "agent/quic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvanel_agent::quic;
  const std::span<const std::uint8_t> bytes(data, size);
  QuicFlows flows;
  const FlowUuid flow{};
  const Timestamp time{};
  (void)flows.peek(flow, time, bytes, true, false);
  (void)flows.peek(flow, time, bytes, false, false);
  return 0;
}
