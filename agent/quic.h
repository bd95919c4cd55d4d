// Server names from the first QUIC datagrams of a flow. The extension reports
// a flow's first outbound UDP bytes to port 443; this reader removes the
// header protection of the client's Initial packets (QUIC versions 1 and 2),
// decrypts them with the keys every observer can derive from the destination
// connection ID, gathers the CRYPTO frames across packets and datagrams of
// the flow, and reads the server name of the ClientHello they carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "agent/tls_client_hello.h"
#include "core/event.h"

namespace sorvanel_agent::quic {

using sorvanel_core::event::FlowUuid;
using sorvanel_core::event::Timestamp;

inline constexpr std::uint32_t kVersion1 = 0x00000001;
inline constexpr std::uint32_t kVersion2 = 0x6b3343cf;

// The server name of a completely received ClientHello, lower-cased; the
// first one seen for the flow.
struct Name {
  std::string text;
  friend bool operator==(const Name&, const Name&) = default;
};
// A ClientHello of the flow named another host than the one already given.
struct Ambiguous {
  friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
// No name can be read for the flow.
struct NoName {
  friend bool operator==(const NoName&, const NoName&) = default;
};
using QuicOutcome = std::variant<Name, Ambiguous, NoName>;

// HKDF-Expand-Label over SHA-256 with an empty context: `length` bytes, or
// none when the label with its "tls13 " prefix reaches 256 bytes, the length
// does not fit 16 bits or HKDF cannot give that many.
std::optional<std::vector<std::uint8_t>> expand_label(std::span<const std::uint8_t> secret,
                                                      std::string_view label, std::size_t length);

// The client's Initial packet protection keys for a destination connection
// ID. None for another version or when a derivation fails.
struct InitialKeys {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 12> iv{};
  std::array<std::uint8_t, 16> hp{};
};
std::optional<InitialKeys> client_initial_keys(std::uint32_t version,
                                               std::span<const std::uint8_t> dcid);

// The reading state of every flow that has brought CRYPTO data. Every call
// runs under one lock, key derivation and decryption included, so calls from
// any thread are serialised.
class QuicFlows {
 public:
  static constexpr std::size_t kMaxFlows = 4096;
  static constexpr std::int64_t kIdleMs = 60000;

  // Reads one reported datagram of `flow`. `first`: the report begins at the
  // flow's first outbound byte; `last`: no further report comes for it.
  // Names and ambiguities in the order their ClientHellos completed, then at
  // most one NoName; empty when nothing is to be done.
  std::vector<QuicOutcome> peek(const FlowUuid& flow, Timestamp time,
                                std::span<const std::uint8_t> payload, bool first, bool last);

  // The number of flows in the table.
  std::size_t size() const;
  // The bytes the table holds for CRYPTO streams still being gathered; at
  // most kMaxBuffered.
  std::size_t buffered() const;
  static constexpr std::size_t kMaxBuffered = 16u << 20;

 private:
  // The CRYPTO stream of one destination connection ID, from offset 0.
  struct CryptoStream {
    // The destination connection ID: its first dcid_len bytes.
    std::array<std::uint8_t, 20> dcid{};
    std::uint8_t dcid_len = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> filled;
    // Bytes filled without a gap from offset 0; only ever grows.
    std::size_t contiguous = 0;
    // Set once the stream gave its result or was abandoned.
    bool done = false;
  };
  struct FlowState {
    // At most 4, one per destination connection ID.
    std::vector<CryptoStream> streams;
    // The first name found; never replaced.
    std::optional<std::string> name;
    // The time of the flow's last report that carried CRYPTO data.
    Timestamp last_seen;
    bool ambiguity_reported = false;
  };

  // What one CRYPTO fragment did to an open stream.
  enum class Step { Wait, Abandoned, ClientHello };
  static constexpr std::size_t kMaxStream = 16384;
  static constexpr std::size_t kMaxHandshake = 16380;

  // Stores the data at `offset` and says whether the stream now holds a
  // complete ClientHello (then `hello` is exactly its bytes, in the stream
  // or in `data`, and the stream is done), was abandoned (oversized,
  // contradicting or not a ClientHello), or waits.
  static Step add_crypto_data(CryptoStream& stream, std::uint64_t offset,
                              std::span<const std::uint8_t> data,
                              std::span<const std::uint8_t>& hello);
  // Marks the stream done and lets its buffers go.
  static Step abandon(CryptoStream& stream);
  static std::size_t held_bytes(const CryptoStream& stream);
  // Drops the flows idle at `time`.
  void forget_idle(Timestamp time);

  mutable std::mutex lock_;
  std::unordered_map<FlowUuid, FlowState> flows_;
  std::size_t buffered_ = 0;  // held_bytes of every stream in flows_
};

// The process-wide table's `peek`: the table is created empty on first use
// and lives until the process ends.
std::vector<QuicOutcome> peek_quic_initial(const FlowUuid& flow, Timestamp time,
                                           std::span<const std::uint8_t> payload, bool first,
                                           bool last);

}  // namespace sorvanel_agent::quic
