// The low-level SHA-256 calls are marked deprecated in OpenSSL 3; the
// Initial key derivation keeps using them for their plain, copyable state.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "agent/quic.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

namespace sorvanel_agent::quic {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxDatagram = 16384;
constexpr std::size_t kMaxPackets = 16;
constexpr std::size_t kMaxConnectionId = 20;
constexpr std::size_t kMaxStreams = 4;
constexpr std::size_t kTag = 16;

// What differs between the two QUIC versions read here.
struct Version {
  std::uint32_t number;
  std::uint8_t initial_type;
  std::uint8_t retry_type;
  std::array<std::uint8_t, 20> salt;
  std::string_view key_label;
  std::string_view iv_label;
  std::string_view hp_label;
};

constexpr Version kVersions[] = {
    {.number = kVersion1,
     .initial_type = 0,
     .retry_type = 3,
     .salt = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
              0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a},
     .key_label = "quic key",
     .iv_label = "quic iv",
     .hp_label = "quic hp"},
    {.number = kVersion2,
     .initial_type = 1,
     .retry_type = 0,
     .salt = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
              0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9},
     .key_label = "quicv2 key",
     .iv_label = "quicv2 iv",
     .hp_label = "quicv2 hp"},
};

const Version* find_version(std::uint32_t number) {
  for (const Version& v : kVersions) {
    if (v.number == number) return &v;
  }
  return nullptr;
}

// ---- OpenSSL -------------------------------------------------------------

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once; the provider's HKDF is shared by every call.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  return kdf;
}

OSSL_PARAM octets(const char* key, Bytes b) {
  // OpenSSL only reads input octet strings; its signature is not const.
  return OSSL_PARAM_construct_octet_string(key, const_cast<std::uint8_t*>(b.data()),
                                           b.size());  // NOLINT
}

// One HKDF step (extract only or expand only) over SHA-256 into `out`.
bool hkdf(int mode, Bytes key, Bytes salt_or_info, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return false;
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  char digest[] = "SHA256";
  const bool extract = mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, key),
      octets(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO, salt_or_info),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

const EVP_CIPHER* cipher(const char* name) {
  return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER* aes_128_gcm() {
  static const EVP_CIPHER* const c = cipher("AES-128-GCM");
  return c;
}

const EVP_CIPHER* aes_128_ecb() {
  static const EVP_CIPHER* const c = cipher("AES-128-ECB");
  return c;
}

// ---- Initial keys --------------------------------------------------------

using Digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;
using ShaBlock = std::array<std::uint8_t, SHA256_CBLOCK>;

// The last block of a message made of one whole block and then `tail`
// (shorter than 56 bytes): `tail`, SHA-256's padding and the message's
// length in bits.
constexpr ShaBlock final_block(Bytes tail) {
  ShaBlock block{};
  std::ranges::copy(tail, block.begin());
  block[tail.size()] = 0x80;
  const std::uint64_t bits = (SHA256_CBLOCK + tail.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i) block[block.size() - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return block;
}

// HMAC-SHA256 under a key of at most one block, whose inner and outer hash
// states are computed once. A MAC whose message's final block is prepared
// beforehand is then two SHA-256 block steps on copies of a plain struct:
// no context, no allocation, no padding work. (EVP_MAC duplicates a digest
// context on the heap for every MAC, which costs more than hashing the
// short messages of a key derivation.)
class HmacSha256 {
 public:
  explicit HmacSha256(Bytes key) : inner_(keyed(key, 0x36)), outer_(keyed(key, 0x5c)) {}

  // The MAC of the message whose final block after the key's inner pad is
  // `block` (see final_block).
  Digest mac(const ShaBlock& block) const { return finish(step(inner_, block)); }

  // The MAC of any message.
  Digest mac(Bytes message) const {
    SHA256_CTX ctx = inner_;
    Digest inner;
    SHA256_Update(&ctx, message.data(), message.size());
    SHA256_Final(inner.data(), &ctx);
    return finish(inner);
  }

 private:
  static SHA256_CTX keyed(Bytes key, std::uint8_t pad) {
    ShaBlock block{};
    std::ranges::copy(key.first(std::min(key.size(), block.size())), block.begin());
    for (std::uint8_t& b : block) b ^= pad;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, block.data(), block.size());
    return ctx;
  }

  // The digest after one more block.
  static Digest step(SHA256_CTX ctx, const ShaBlock& block) {
    SHA256_Transform(&ctx, block.data());
    Digest out;
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(ctx.h[i] >> (24 - 8 * j));
    }
    return out;
  }

  Digest finish(const Digest& inner) const {
    static constexpr ShaBlock kPadded = final_block(Digest{});
    ShaBlock block = kPadded;
    std::ranges::copy(inner, block.begin());
    return step(outer_, block);
  }

  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

// The final block of HKDF-Expand-Label's info for one label, with an empty
// context and HKDF-Expand's block counter 1: the whole HMAC message when the
// output is at most one block, as every output here is.
ShaBlock label_block(std::string_view label, std::size_t length) {
  constexpr std::string_view kPrefix = "tls13 ";
  std::array<std::uint8_t, 32> info{};
  std::size_t size = 0;
  info[size++] = static_cast<std::uint8_t>(length >> 8);
  info[size++] = static_cast<std::uint8_t>(length);
  info[size++] = static_cast<std::uint8_t>(kPrefix.size() + label.size());
  for (const char c : kPrefix) info[size++] = static_cast<std::uint8_t>(c);
  for (const char c : label) info[size++] = static_cast<std::uint8_t>(c);
  info[size++] = 0;  // empty context
  info[size++] = 1;  // the first (and only) output block
  return final_block(Bytes(info).first(size));
}

// The Initial key derivation of one version: its salt keyed once, its
// labels' blocks built once. Every HKDF step is one HMAC; the secrets are
// keyed as they come.
struct Derivation {
  HmacSha256 extract;
  ShaBlock key, iv, hp;
  explicit Derivation(const Version& v)
      : extract(v.salt),
        key(label_block(v.key_label, 16)),
        iv(label_block(v.iv_label, 12)),
        hp(label_block(v.hp_label, 16)) {}

  InitialKeys derive(Bytes dcid) const {
    static const ShaBlock client_in = label_block("client in", 32);
    const HmacSha256 client(HmacSha256(extract.mac(dcid)).mac(client_in));
    InitialKeys keys;
    std::copy_n(client.mac(key).begin(), keys.key.size(), keys.key.begin());
    std::copy_n(client.mac(iv).begin(), keys.iv.size(), keys.iv.begin());
    std::copy_n(client.mac(hp).begin(), keys.hp.size(), keys.hp.begin());
    return keys;
  }
};

InitialKeys derive_keys(std::size_t version, Bytes dcid) {
  static const Derivation derivations[] = {Derivation(kVersions[0]), Derivation(kVersions[1])};
  static_assert(std::size(derivations) == std::size(kVersions));
  return derivations[version].derive(dcid);
}

// What one thread keeps from datagram to datagram: cipher contexts set up
// once, and the plaintexts of the datagram being read.
struct Scratch {
  // Set up with their ciphers once; each use gives only its key (and nonce).
  CipherCtx gcm{EVP_CIPHER_CTX_new()};
  CipherCtx ecb{EVP_CIPHER_CTX_new()};
  // Reused from datagram to datagram: its fragments point into them.
  std::vector<std::vector<std::uint8_t>> plains;
  std::size_t plains_used = 0;

  Scratch() {
    if (gcm && (aes_128_gcm() == nullptr || EVP_DecryptInit_ex2(gcm.get(), aes_128_gcm(), nullptr, nullptr, nullptr) != 1)) {
      gcm.reset();
    }
    if (ecb && (aes_128_ecb() == nullptr || EVP_EncryptInit_ex2(ecb.get(), aes_128_ecb(), nullptr, nullptr, nullptr) != 1 ||
                EVP_CIPHER_CTX_set_padding(ecb.get(), 0) != 1)) {
      ecb.reset();
    }
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The keys of the last few destination connection IDs of this thread: the
// datagrams of one connection share their keys.
class KeyCache {
 public:
  const InitialKeys& keys(std::size_t version, Bytes dcid) {
    for (Entry& e : entries_) {
      if (e.used && e.version == version && std::ranges::equal(Bytes(e.dcid).first(e.dcid_len), dcid)) {
        e.used = ++clock_;
        return e.keys;
      }
    }
    Entry& oldest = *std::ranges::min_element(entries_, {}, &Entry::used);
    oldest.used = ++clock_;
    oldest.version = version;
    oldest.dcid_len = dcid.size();
    std::ranges::copy(dcid, oldest.dcid.begin());
    oldest.keys = derive_keys(version, dcid);
    return oldest.keys;
  }

 private:
  struct Entry {
    std::uint64_t used = 0;  // 0: empty
    std::size_t version = 0;
    std::size_t dcid_len = 0;
    std::array<std::uint8_t, kMaxConnectionId> dcid{};
    InitialKeys keys;
  };
  std::array<Entry, 8> entries_{};
  std::uint64_t clock_ = 0;
};

KeyCache& key_cache() {
  thread_local KeyCache cache;
  return cache;
}

// AES-128 of one block: the header protection mask.
using Block = std::array<std::uint8_t, 16>;

std::optional<Block> aes_block(const Block& key, const Block& block) {
  EVP_CIPHER_CTX* ctx = scratch().ecb.get();
  if (ctx == nullptr || EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) != 1) return std::nullopt;
  Block out{};
  int n = 0;
  if (EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(out.size())) != 1 ||
      n != static_cast<int>(out.size())) {
    return std::nullopt;
  }
  return out;
}

// AES-128-GCM decryption of `sealed` (ciphertext then 16-byte tag) with the
// associated data given in pieces, into `plain`; false when the tag does not
// verify.
bool gcm_open(const InitialKeys& keys, const std::array<std::uint8_t, 12>& nonce, std::initializer_list<Bytes> aad,
              Bytes sealed, std::vector<std::uint8_t>& plain) {
  if (sealed.size() < kTag) return false;
  const Bytes text = sealed.first(sealed.size() - kTag);
  std::array<std::uint8_t, kTag> tag{};
  std::ranges::copy(sealed.last(kTag), tag.begin());

  EVP_CIPHER_CTX* ctx = scratch().gcm.get();
  if (ctx == nullptr || EVP_DecryptInit_ex2(ctx, nullptr, keys.key.data(), nonce.data(), nullptr) != 1) {
    return false;
  }
  int n = 0;
  for (const Bytes piece : aad) {
    if (EVP_DecryptUpdate(ctx, nullptr, &n, piece.data(), static_cast<int>(piece.size())) != 1) return false;
  }
  plain.resize(text.size() + kTag);
  if (EVP_DecryptUpdate(ctx, plain.data(), &n, text.data(), static_cast<int>(text.size())) != 1) return false;
  std::size_t total = static_cast<std::size_t>(n);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx, plain.data() + total, &n) != 1) {
    return false;
  }
  total += static_cast<std::size_t>(n);
  plain.resize(total);
  return true;
}

// ---- Packets -------------------------------------------------------------

// A QUIC variable-length integer at `at`, which moves past it.
std::optional<std::uint64_t> read_varint(Bytes b, std::size_t& at) {
  if (at >= b.size()) return std::nullopt;
  const std::size_t len = std::size_t{1} << (b[at] >> 6);
  if (b.size() - at < len) return std::nullopt;
  std::uint64_t value = b[at] & 0x3fu;
  for (std::size_t i = 1; i < len; ++i) value = value << 8 | b[at + i];
  at += len;
  return value;
}

// CRYPTO data of one Initial packet, with the packet's destination
// connection ID; both point into the datagram and its plaintexts, so a
// fragment lives until the thread reads its next datagram.
struct Fragment {
  Bytes dcid;
  std::uint64_t offset = 0;
  Bytes data;
};

// The offset of the first nonzero byte from `at` on, or the end; compared
// a block at a time.
std::size_t skip_zeros(Bytes b, std::size_t at) {
  static constexpr std::array<std::uint8_t, 64> kZeros{};
  while (b.size() - at >= kZeros.size() && std::memcmp(b.data() + at, kZeros.data(), kZeros.size()) == 0) {
    at += kZeros.size();
  }
  while (at < b.size() && b[at] == 0x00) ++at;
  return at;
}

// Steps over the frames of a decrypted payload, collecting its CRYPTO data.
// An unknown frame type or a frame that runs past the payload ends the walk;
// what was found before it counts.
void read_frames(Bytes payload, Bytes dcid, std::vector<Fragment>& out) {
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload[at] == 0x00) {
      // A run of PADDING, most of a client's first datagram: stepped over
      // at once rather than frame by frame.
      at = skip_zeros(payload, at);
      continue;
    }
    const auto type = read_varint(payload, at);
    if (!type) return;
    switch (*type) {
      case 0x00:  // PADDING
      case 0x01:  // PING
        break;
      case 0x02:    // ACK
      case 0x03: {  // ACK with ECN counts
        // Largest Acknowledged, ACK Delay, ACK Range Count, First ACK Range.
        std::optional<std::uint64_t> count;
        for (int field = 0; field < 4; ++field) {
          const auto v = read_varint(payload, at);
          if (!v) return;
          if (field == 2) count = v;
        }
        // Each range takes at least two bytes, so the count is bounded by
        // the payload before it is trusted as a loop limit.
        if (*count > payload.size()) return;
        for (std::uint64_t i = 0; i < *count * 2; ++i) {
          if (!read_varint(payload, at)) return;
        }
        if (*type == 0x03) {
          for (int i = 0; i < 3; ++i) {
            if (!read_varint(payload, at)) return;
          }
        }
        break;
      }
      case 0x06: {  // CRYPTO
        const auto offset = read_varint(payload, at);
        if (!offset) return;
        const auto length = read_varint(payload, at);
        if (!length || *length > payload.size() - at) return;
        const auto data = payload.subspan(at, static_cast<std::size_t>(*length));
        out.push_back({dcid, *offset, data});
        at += static_cast<std::size_t>(*length);
        break;
      }
      default:
        return;
    }
  }
}

// Removes header and payload protection of one client Initial packet
// (`packet` runs from its first byte to its end; the packet number starts at
// `pn_offset`) and collects its CRYPTO data. A packet that cannot be
// unprotected is skipped without a trace.
void read_initial(const Version& version, Bytes packet, std::size_t pn_offset, Bytes dcid,
                  std::vector<Fragment>& out) {
  // The sample starts 4 bytes after the packet number offset, whatever the
  // packet number's length.
  Block sample{};
  if (pn_offset + 4 + sample.size() > packet.size()) return;
  const InitialKeys keys = key_cache().keys(static_cast<std::size_t>(&version - kVersions), dcid);
  std::ranges::copy(packet.subspan(pn_offset + 4, sample.size()), sample.begin());
  const auto mask = aes_block(keys.hp, sample);
  if (!mask) return;

  const auto first = static_cast<std::uint8_t>(packet[0] ^ ((*mask)[0] & 0x0fu));
  if ((first & 0x0cu) != 0) return;
  const std::size_t pn_len = (first & 0x03u) + 1;
  if (pn_offset + pn_len > packet.size()) return;
  std::array<std::uint8_t, 4> pn_bytes{};
  std::uint64_t pn = 0;
  for (std::size_t i = 0; i < pn_len; ++i) {
    pn_bytes[i] = static_cast<std::uint8_t>(packet[pn_offset + i] ^ (*mask)[1 + i]);
    pn = pn << 8 | pn_bytes[i];
  }

  std::array<std::uint8_t, 12> nonce = keys.iv;
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[4 + i] ^= static_cast<std::uint8_t>(pn >> (56 - 8 * i));
  }
  // The associated data is the unmasked header through the packet number.
  const std::array<std::uint8_t, 1> first_byte = {first};
  Scratch& d = scratch();
  if (d.plains_used == d.plains.size()) d.plains.emplace_back();
  std::vector<std::uint8_t>& plain = d.plains[d.plains_used++];
  if (!gcm_open(keys, nonce, {first_byte, packet.subspan(1, pn_offset - 1), Bytes(pn_bytes).first(pn_len)},
                packet.subspan(pn_offset + pn_len), plain)) {
    return;
  }
  read_frames(plain, dcid, out);
}

// Walks the long-header packets coalesced in one datagram and returns the
// CRYPTO data of its client Initial packets, in order: in the thread's own
// list, reused, which holds until the thread reads its next datagram.
const std::vector<Fragment>& datagram_fragments(Bytes payload) {
  thread_local std::vector<Fragment> fragments;
  fragments.clear();
  scratch().plains_used = 0;
  Bytes rest = payload.first(std::min(payload.size(), kMaxDatagram));
  for (std::size_t packets = 0; packets < kMaxPackets; ++packets) {
    if (rest.empty() || rest[0] < 0xc0 || rest.size() < 5) break;
    const std::uint32_t number = std::uint32_t{rest[1]} << 24 | std::uint32_t{rest[2]} << 16 |
                                 std::uint32_t{rest[3]} << 8 | rest[4];
    const Version* version = find_version(number);
    if (version == nullptr || rest.size() == 5) break;

    const std::size_t dcid_len = rest[5];
    if (dcid_len > kMaxConnectionId || rest.size() <= 6 + dcid_len) break;
    const Bytes dcid = rest.subspan(6, dcid_len);
    std::size_t at = 6 + dcid_len;
    const std::size_t scid_len = rest[at];
    if (scid_len > kMaxConnectionId || rest.size() - at - 1 < scid_len) break;
    at += 1 + scid_len;

    const std::uint8_t type = (rest[0] >> 4) & 0x03;
    if (type == version->retry_type) break;
    const bool initial = type == version->initial_type;
    if (initial) {
      const auto token_len = read_varint(rest, at);
      if (!token_len || *token_len > rest.size() - at) break;
      at += static_cast<std::size_t>(*token_len);
    }
    const auto length = read_varint(rest, at);
    if (!length || *length > rest.size() - at) break;
    const std::size_t end = at + static_cast<std::size_t>(*length);

    if (initial) read_initial(*version, rest.first(end), at, dcid, fragments);
    rest = rest.subspan(end);
  }
  return fragments;
}

bool idle_since(Timestamp last_seen, Timestamp now) {
  // Unsigned difference: exact whenever now is later, whatever the values.
  return now.ms > last_seen.ms &&
         static_cast<std::uint64_t>(now.ms) - static_cast<std::uint64_t>(last_seen.ms) >=
             static_cast<std::uint64_t>(QuicFlows::kIdleMs);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> expand_label(Bytes secret, std::string_view label,
                                                      std::size_t length) {
  constexpr std::string_view kPrefix = "tls13 ";
  if (kPrefix.size() + label.size() >= 256) return std::nullopt;
  if (length > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> info;
  info.reserve(4 + kPrefix.size() + label.size());
  info.push_back(static_cast<std::uint8_t>(length >> 8));
  info.push_back(static_cast<std::uint8_t>(length));
  info.push_back(static_cast<std::uint8_t>(kPrefix.size() + label.size()));
  info.insert(info.end(), kPrefix.begin(), kPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(0);  // empty context
  std::vector<std::uint8_t> out(length);
  if (!hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, secret, info, out)) return std::nullopt;
  return out;
}

std::optional<InitialKeys> client_initial_keys(std::uint32_t number, Bytes dcid) {
  const Version* version = find_version(number);
  if (version == nullptr) return std::nullopt;
  return derive_keys(static_cast<std::size_t>(version - kVersions), dcid);
}

QuicFlows::Step QuicFlows::add_crypto_data(CryptoStream& stream, std::uint64_t offset,
                                           std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t>& hello) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - data.size()) return Step::Wait;
  const std::uint64_t end = offset + data.size();
  if (end > kMaxStream) return abandon(stream);
  if (offset == 0 && stream.bytes.empty() && data.size() >= 4) {
    // The whole stream so far in one fragment, as a ClientHello that fits
    // one datagram comes: nothing to gather, nor to copy.
    const std::size_t length = std::size_t{data[1]} << 16 | std::size_t{data[2]} << 8 | data[3];
    if (data[0] != 1 || length > kMaxHandshake) return abandon(stream);
    if (data.size() >= length + 4) {
      stream.contiguous = length + 4;
      stream.done = true;
      hello = data.first(length + 4);
      return Step::ClientHello;
    }
  }
  if (stream.bytes.size() < end) {
    // Exactly what is needed: the table's bound counts these.
    stream.bytes.reserve(static_cast<std::size_t>(end));
    stream.filled.reserve(static_cast<std::size_t>(end));
    stream.bytes.resize(static_cast<std::size_t>(end));
    stream.filled.resize(static_cast<std::size_t>(end));
  }
  const auto from = static_cast<std::size_t>(offset);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::size_t at = from + i;
    // A retransmission that contradicts what arrived before.
    if (stream.filled[at] && stream.bytes[at] != data[i]) return abandon(stream);
    stream.bytes[at] = data[i];
    stream.filled[at] = 1;
  }

  while (stream.contiguous < stream.filled.size() && stream.filled[stream.contiguous]) {
    ++stream.contiguous;
  }
  if (stream.contiguous < 4) return Step::Wait;
  const std::vector<std::uint8_t>& b = stream.bytes;
  const std::size_t length = std::size_t{b[1]} << 16 | std::size_t{b[2]} << 8 | b[3];
  if (b[0] != 1 || length > kMaxHandshake) return abandon(stream);
  if (stream.contiguous < length + 4) return Step::Wait;
  stream.done = true;
  stream.bytes.resize(length + 4);
  stream.filled = {};
  hello = stream.bytes;
  return Step::ClientHello;
}

QuicFlows::Step QuicFlows::abandon(CryptoStream& stream) {
  stream.done = true;
  stream.bytes = {};
  stream.filled = {};
  return Step::Abandoned;
}

std::vector<QuicOutcome> QuicFlows::peek(const FlowUuid& flow, Timestamp time, Bytes payload,
                                         bool first, bool last) {
  const std::lock_guard guard(lock_);
  std::vector<QuicOutcome> outcomes;
  const std::vector<Fragment>& fragments = datagram_fragments(payload);
  bool give_up = last || (first && fragments.empty());

  if (!fragments.empty()) {
    if (flows_.size() >= kMaxFlows) {
      forget_idle(time);
      if (flows_.size() >= kMaxFlows) {
        flows_.clear();
        buffered_ = 0;
      }
    }
    FlowState& state = flows_[flow];
    state.last_seen = time;

    for (const Fragment& fragment : fragments) {
      auto stream = std::ranges::find_if(state.streams, [&](const CryptoStream& c) {
        return std::ranges::equal(Bytes(c.dcid).first(c.dcid_len), fragment.dcid);
      });
      if (stream == state.streams.end()) {
        if (state.streams.size() >= kMaxStreams) continue;
        stream = state.streams.emplace(state.streams.end());
        std::ranges::copy(fragment.dcid, stream->dcid.begin());
        stream->dcid_len = static_cast<std::uint8_t>(fragment.dcid.size());
      }
      if (stream->done) continue;

      const std::size_t held = held_bytes(*stream);
      const std::size_t wanted = 2 * static_cast<std::size_t>(std::min<std::uint64_t>(
                                         fragment.offset + fragment.data.size(), kMaxStream));
      if (wanted > held && buffered_ + (wanted - held) > kMaxBuffered) {
        forget_idle(time);
        if (buffered_ + (wanted - held) > kMaxBuffered) {
          // Every flow's gathering together stays within its bound: past
          // it, this stream is given up rather than the others.
          buffered_ -= held;
          abandon(*stream);
          give_up = true;
          continue;
        }
      }
      Bytes hello;
      const Step step = add_crypto_data(*stream, fragment.offset, fragment.data, hello);
      if (step == Step::Abandoned) give_up = true;
      if (step != Step::ClientHello) {
        buffered_ = buffered_ + held_bytes(*stream) - held;
        continue;
      }

      auto name = client_hello_server_name(hello);
      stream->bytes = {};
      buffered_ = buffered_ + held_bytes(*stream) - held;  // now none
      if (!name) {
        give_up = true;
      } else if (!state.name) {
        state.name = *name;
        outcomes.emplace_back(Name{std::move(*name)});
      } else if (*name != *state.name && !state.ambiguity_reported) {
        state.ambiguity_reported = true;
        outcomes.emplace_back(Ambiguous{});
      }
    }
  }

  if (give_up) {
    const auto it = flows_.find(flow);
    if (it == flows_.end() || !it->second.name) outcomes.emplace_back(NoName{});
  }
  return outcomes;
}

std::size_t QuicFlows::held_bytes(const CryptoStream& stream) {
  return stream.bytes.capacity() + stream.filled.capacity();
}

void QuicFlows::forget_idle(Timestamp time) {
  std::erase_if(flows_, [&](const auto& entry) {
    if (!idle_since(entry.second.last_seen, time)) return false;
    for (const CryptoStream& stream : entry.second.streams) buffered_ -= held_bytes(stream);
    return true;
  });
}

std::size_t QuicFlows::buffered() const {
  const std::lock_guard guard(lock_);
  return buffered_;
}

std::size_t QuicFlows::size() const {
  const std::lock_guard guard(lock_);
  return flows_.size();
}

std::vector<QuicOutcome> peek_quic_initial(const FlowUuid& flow, Timestamp time, Bytes payload,
                                           bool first, bool last) {
  // Never destroyed: event handlers may still run while the process exits.
  static QuicFlows* const table = new QuicFlows;
  return table->peek(flow, time, payload, first, last);
}

}  // namespace sorvanel_agent::quic
