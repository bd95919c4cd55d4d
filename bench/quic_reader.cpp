// Reading the server name of QUIC Initial datagrams, beside OpenSSL's
// AES-128-GCM decryption of the same bytes.
//
// The datagram is the published version 1 client Initial (1,200 bytes, a
// ClientHello naming example.com), sealed again under other destination
// connection IDs where a case needs them:
// - NewConnection: every datagram has a connection ID the reader has not
//   seen lately, so its keys are derived first (a new flow's first datagram);
// - SameConnection: the same connection's datagram again (a ClientHello
//   spread over more than one datagram);
// - AesGcm: the baseline, run first: one AES-128-GCM decryption of the
//   packet's payload with its header as associated data, on a context made
//   once.
// The reader's cases report their time per datagram as a multiple of the
// baseline's from the same run (x_aes_gcm).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/quic.h"
#include "agent/tests/hex.h"

namespace {

namespace quic = sorvanel_agent::quic;
using Bytes = std::vector<std::uint8_t>;

Bytes from_hex_file(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) text += line;
  return sorvanel_agent::fixtures::from_hex(text);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The published packet: header through the 4-byte packet number 2, then
// the sealed payload. Its frames are a CRYPTO frame and padding.
constexpr std::size_t kPnOffset = 18;  // 1 + 4 + 1 + 8 + 1 + 1 (token) + 2 (length)
constexpr std::size_t kPnLen = 4;
constexpr std::uint64_t kPn = 2;

struct Sealed {
  Bytes datagram;
  quic::InitialKeys keys;
};

std::array<std::uint8_t, 12> nonce_of(const quic::InitialKeys& keys) {
  std::array<std::uint8_t, 12> nonce = keys.iv;
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(kPn >> (56 - 8 * i));
  return nonce;
}

// Opens the published packet to its frames.
Bytes published_frames(const Bytes& packet) {
  const Bytes dcid(packet.begin() + 6, packet.begin() + 14);
  const auto keys = quic::client_initial_keys(quic::kVersion1, dcid);
  Bytes header(packet.begin(), packet.begin() + kPnOffset + kPnLen);
  // Unmask the header: first byte and packet number.
  std::array<std::uint8_t, 16> mask{};
  int n = 0;
  const CipherCtx ecb(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(ecb.get(), EVP_aes_128_ecb(), nullptr, keys->hp.data(), nullptr);
  EVP_EncryptUpdate(ecb.get(), mask.data(), &n, packet.data() + kPnOffset + 4, 16);
  header[0] = static_cast<std::uint8_t>(header[0] ^ (mask[0] & 0x0fu));
  for (std::size_t i = 0; i < kPnLen; ++i) header[kPnOffset + i] ^= mask[1 + i];
  const std::size_t text = packet.size() - kPnOffset - kPnLen - 16;
  Bytes plain(text);
  const auto nonce = nonce_of(*keys);
  const CipherCtx gcm(EVP_CIPHER_CTX_new());
  EVP_DecryptInit_ex(gcm.get(), EVP_aes_128_gcm(), nullptr, keys->key.data(), nonce.data());
  EVP_DecryptUpdate(gcm.get(), nullptr, &n, header.data(), static_cast<int>(header.size()));
  EVP_DecryptUpdate(gcm.get(), plain.data(), &n, packet.data() + kPnOffset + kPnLen, static_cast<int>(text));
  return plain;
}

// The published packet's frames sealed under another connection ID of the
// same length.
Sealed seal(const Bytes& packet, const Bytes& frames, const Bytes& dcid) {
  Sealed out;
  out.keys = *quic::client_initial_keys(quic::kVersion1, dcid);
  Bytes header(packet.begin(), packet.begin() + kPnOffset + kPnLen);
  std::copy(dcid.begin(), dcid.end(), header.begin() + 6);
  header[0] = 0xc3;
  for (std::size_t i = 0; i < kPnLen; ++i) header[kPnOffset + i] = static_cast<std::uint8_t>(kPn >> (8 * (3 - i)));
  Bytes sealed(frames.size() + 16);
  int n = 0;
  const auto nonce = nonce_of(out.keys);
  const CipherCtx gcm(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(gcm.get(), EVP_aes_128_gcm(), nullptr, out.keys.key.data(), nonce.data());
  EVP_EncryptUpdate(gcm.get(), nullptr, &n, header.data(), static_cast<int>(header.size()));
  EVP_EncryptUpdate(gcm.get(), sealed.data(), &n, frames.data(), static_cast<int>(frames.size()));
  EVP_EncryptFinal_ex(gcm.get(), sealed.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + frames.size());
  std::array<std::uint8_t, 16> mask{};
  const CipherCtx ecb(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(ecb.get(), EVP_aes_128_ecb(), nullptr, out.keys.hp.data(), nullptr);
  EVP_EncryptUpdate(ecb.get(), mask.data(), &n, sealed.data() + 4 - kPnLen, 16);
  header[0] = static_cast<std::uint8_t>(header[0] ^ (mask[0] & 0x0fu));
  for (std::size_t i = 0; i < kPnLen; ++i) header[kPnOffset + i] ^= mask[1 + i];
  out.datagram = header;
  out.datagram.insert(out.datagram.end(), sealed.begin(), sealed.end());
  return out;
}

struct Datagrams {
  Bytes published;
  std::vector<Sealed> sealed;  // more connection IDs than the reader keeps keys for
  Datagrams() {
    published = from_hex_file(std::string(SORVANEL_QUIC_FIXTURE));
    const Bytes frames = published_frames(published);
    for (std::uint8_t i = 0; i < 64; ++i) {
      sealed.push_back(seal(published, frames, Bytes{0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, i}));
    }
  }
};

const Datagrams& datagrams() {
  static const Datagrams d;
  return d;
}

sorvanel_core::event::FlowUuid flow_id(std::uint64_t n) {
  sorvanel_core::event::FlowUuid id;
  for (std::size_t i = 0; i < 8; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

// Wall time per iteration of the loop a Timer spans.
class Timer {
 public:
  double ns_per(std::int64_t iterations) const {
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start_;
    return iterations > 0 ? spent.count() / static_cast<double>(iterations) : 0;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The baseline's time per datagram in its last run; 0 before it ran.
double baseline_ns = 0;

// The reader's time per datagram as a multiple of the baseline's.
void report_ratio(benchmark::State& state, const Timer& timer) {
  if (baseline_ns > 0) state.counters["x_aes_gcm"] = timer.ns_per(state.iterations()) / baseline_ns;
}

void check_named(benchmark::State& state, const std::vector<quic::QuicOutcome>& outcomes) {
  if (outcomes.size() != 1 || !std::holds_alternative<quic::Name>(outcomes[0])) {
    state.SkipWithError("the datagram gave no name");
  }
}

void BM_AesGcmBaseline(benchmark::State& state) {
  const Datagrams& d = datagrams();
  const Sealed& s = d.sealed[0];
  Bytes header(s.datagram.begin(), s.datagram.begin() + kPnOffset + kPnLen);
  header[0] = 0xc3;
  for (std::size_t i = 0; i < kPnLen; ++i) header[kPnOffset + i] = static_cast<std::uint8_t>(kPn >> (8 * (3 - i)));
  const std::size_t text = s.datagram.size() - header.size() - 16;
  const auto nonce = nonce_of(s.keys);
  Bytes plain(text + 16);
  std::array<std::uint8_t, 16> tag{};
  std::copy(s.datagram.end() - 16, s.datagram.end(), tag.begin());
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  const Timer timer;
  for (auto _ : state) {
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, s.keys.key.data(), nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, header.data(), static_cast<int>(header.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &n, s.datagram.data() + header.size(),
                                static_cast<int>(text)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    int m = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &m) == 1;
    if (!ok) {
      state.SkipWithError("the baseline did not open the packet");
      break;
    }
    benchmark::DoNotOptimize(plain.data());
  }
  baseline_ns = timer.ns_per(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.published.size()));
}
BENCHMARK(BM_AesGcmBaseline);

void BM_QuicReaderNewConnection(benchmark::State& state) {
  const Datagrams& d = datagrams();
  quic::QuicFlows flows;
  std::uint64_t n = 0;
  const Timer timer;
  for (auto _ : state) {
    const Sealed& s = d.sealed[n % d.sealed.size()];
    auto outcomes = flows.peek(flow_id(++n), {1000}, s.datagram, true, false);
    benchmark::DoNotOptimize(outcomes);
    if (n == 1) check_named(state, outcomes);
  }
  report_ratio(state, timer);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.published.size()));
}
BENCHMARK(BM_QuicReaderNewConnection);

void BM_QuicReaderSameConnection(benchmark::State& state) {
  const Datagrams& d = datagrams();
  quic::QuicFlows flows;
  std::uint64_t n = 0;
  const Timer timer;
  for (auto _ : state) {
    auto outcomes = flows.peek(flow_id(++n), {1000}, d.published, true, false);
    benchmark::DoNotOptimize(outcomes);
    if (n == 1) check_named(state, outcomes);
  }
  report_ratio(state, timer);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.published.size()));
}
BENCHMARK(BM_QuicReaderSameConnection);

}  // namespace

BENCHMARK_MAIN();
