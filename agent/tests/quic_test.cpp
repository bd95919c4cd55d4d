/*
 * Builds QUIC Initial packets and TLS ClientHello messages byte by byte and checks which server
 * name the reader reports for each flow. The builders nest: extensions go into a ClientHello, its
 * bytes into CRYPTO frames, and these into a packet that is encrypted with keys from the reader's
 * own derivation. That derivation is therefore checked separately, against fixed vectors and
 * against OpenSSL's HKDF. The fixture holds one flow table per test, and its reports must come in
 * the stated order, since a result depends on what the flow has sent before.
 */
#include "agent/quic.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>

#include "agent/tests/hex.h"

namespace sorvanel_agent::quic {

// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the
// namespace of the types and not in the unnamed one below.
void PrintTo(const Name& n, std::ostream* os) { *os << "Name(" << n.text << ")"; }
void PrintTo(const Ambiguous&, std::ostream* os) { *os << "Ambiguous"; }
void PrintTo(const NoName&, std::ostream* os) { *os << "NoName"; }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcomes = std::vector<QuicOutcome>;

using sorvanel_agent::fixtures::from_hex;

// Lines are joined before decoding, so a hex dump may be wrapped anywhere. A missing file records
// a failure and gives the bytes of an empty text.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(SORVANEL_AGENT_FIXTURES) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::string text;
  for (std::string line; std::getline(in, line);) text += line;
  return from_hex(text);
}

template <typename... Parts>
Bytes concat(const Parts&... parts) {
  Bytes out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// Writes the low `width` bytes, highest first: 0x0102 with width 2 gives 01 02. Higher bytes are
// dropped silently, so the width must fit the value.
void put(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// QUIC's variable-length integer: the top two bits of the first byte tell the size. 300 is 0x012c,
// needs two bytes and becomes 41 2c. Values must stay below 2^62, or they would run into the size
// bits.
Bytes varint(std::uint64_t v) {
  Bytes out;
  if (v < 0x40) {
    put(out, v, 1);
  } else if (v < 0x4000) {
    put(out, v | 0x4000, 2);
  } else if (v < 0x40000000) {
    put(out, v | 0x80000000, 4);
  } else {
    put(out, v | 0xc000000000000000, 8);
  }
  return out;
}

// ---- TLS -----------------------------------------------------------------

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Bytes extension(std::uint16_t type, const Bytes& data) {
  Bytes out;
  put(out, type, 2);
  put(out, data.size(), 2);
  return concat(out, data);
}

// A server_name extension with the given (entry type, name) entries.
Bytes server_name_entries(const std::vector<std::pair<std::uint8_t, std::string>>& entries) {
  Bytes list;
  for (const auto& [type, name] : entries) {
    list.push_back(type);
    put(list, name.size(), 2);
    list.insert(list.end(), name.begin(), name.end());
  }
  // Three lengths are nested here. For "x.example" the name has 9 bytes, the list 3 + 9 = 12, and
  // the extension data 2 + 12 = 14.
  Bytes data;
  put(data, list.size(), 2);
  return extension(0, concat(data, list));
}

Bytes server_name(const std::string& host) { return server_name_entries({{0, host}}); }

// The padding extension, sized to bring a ClientHello to a given length.
Bytes padding_extension(std::size_t data_len) { return extension(21, Bytes(data_len, 0)); }

// The fixed sizes give fixed offsets, which the malformed-header tests rely on: session ID length
// at 38, cipher suite length at 71, compression length at 75, extensions length at 77 and the
// first extension at 79. Changing a field here moves them.
Bytes client_hello(const std::vector<Bytes>& extensions) {
  Bytes body = {0x03, 0x03};
  body.insert(body.end(), 32, 0x5a);  // random
  body.push_back(32);                 // session ID
  body.insert(body.end(), 32, 0xa5);
  body.insert(body.end(), {0x00, 0x02, 0x13, 0x01});  // one cipher suite
  body.insert(body.end(), {0x01, 0x00});              // null compression
  Bytes all;
  for (const Bytes& e : extensions) all = concat(all, e);
  put(body, all.size(), 2);
  body = concat(body, all);
  // Handshake type 1 and a three-byte length, so the message is 4 bytes longer than its body.
  Bytes message = {1};
  put(message, body.size(), 3);
  return concat(message, body);
}

Bytes hello_for(const std::string& host) { return client_hello({server_name(host)}); }

// ---- QUIC ----------------------------------------------------------------

Bytes crypto(std::uint64_t offset, const Bytes& data) {
  return concat(Bytes{0x06}, varint(offset), varint(data.size()), data);
}

const Bytes kDcid = from_hex("0011223344556677");

// Describes a packet by its contents before protection. The defaults give a valid version 1
// packet, and a test changes only the field it is about.
struct InitialPacket {
  std::uint32_t version = kVersion1;
  Bytes dcid = kDcid;
  Bytes scid;
  Bytes token;
  std::uint64_t pn = 0;
  // From 1 to 4, since the header stores this value minus one in two bits.
  std::size_t pn_len = 2;
  Bytes frames;
  // Combined with the first header byte by OR, so only the bits 0x04 and 0x08 may be set here.
  std::uint8_t reserved = 0;  // the header's reserved bits, before protection
  bool bad_tag = false;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Protects a client Initial packet the way a client does: the reader's
// inverse, so that tests can state packets by their contents.
Bytes protect(const InitialPacket& p) {
  const auto keys = client_initial_keys(p.version, p.dcid);
  EXPECT_TRUE(keys);
  if (!keys) return {};
  Bytes plain = p.frames;
  // The sample starts 4 bytes after the start of the packet number and is 16 bytes long. With a
  // one-byte number and no frames, the text grows to 3 zero bytes, which read as PADDING; with the
  // tag that makes 19 bytes, and the sample takes bytes 3 to 18.
  if (plain.size() + p.pn_len < 4) plain.resize(4 - p.pn_len);  // room for the sample

  // The two versions number their packet types differently: an Initial is type 0 in version 1 and
  // type 1 in version 2.
  const std::uint8_t type = p.version == kVersion1 ? 0 : 1;
  Bytes header = {static_cast<std::uint8_t>(0xc0 | type << 4 | p.reserved | static_cast<int>(p.pn_len - 1))};
  put(header, p.version, 4);
  header.push_back(static_cast<std::uint8_t>(p.dcid.size()));
  // The Length field counts the packet number, the encrypted frames and the 16-byte tag.
  header = concat(header, p.dcid, Bytes{static_cast<std::uint8_t>(p.scid.size())}, p.scid,
                  varint(p.token.size()), p.token,
                  varint(p.pn_len + plain.size() + 16));
  // Taken before the packet number is appended, as the mask is applied from here on.
  const std::size_t pn_offset = header.size();
  put(header, p.pn, p.pn_len);

  // The packet number is XORed big-endian into the last 8 of the 12 bytes. Number 0x0102 changes
  // byte 10 by 0x01 and byte 11 by 0x02.
  std::array<std::uint8_t, 12> nonce = keys->iv;
  for (std::size_t i = 0; i < 8; ++i)
    nonce[4 + i] ^= static_cast<std::uint8_t>(p.pn >> (56 - 8 * i));
  Bytes sealed(plain.size() + 16);
  int n = 0;
  const CipherCtx gcm(EVP_CIPHER_CTX_new());
  EXPECT_EQ(
      EVP_EncryptInit_ex(gcm.get(), EVP_aes_128_gcm(), nullptr, keys->key.data(), nonce.data()), 1);
  // With no output buffer the header goes in as authenticated data. It must be the unmasked header
  // including the packet number, so this comes before the masking below.
  EXPECT_EQ(
      EVP_EncryptUpdate(gcm.get(), nullptr, &n, header.data(), static_cast<int>(header.size())), 1);
  EXPECT_EQ(
      EVP_EncryptUpdate(gcm.get(), sealed.data(), &n, plain.data(), static_cast<int>(plain.size())),
      1);
  EXPECT_EQ(EVP_EncryptFinal_ex(gcm.get(), sealed.data() + n, &n), 1);
  // The tag exists only after the final call and goes right behind the ciphertext.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size()),
            1);
  // Flips one bit of the tag, so the packet stays well formed but fails authentication.
  if (p.bad_tag) sealed.back() ^= 1;

  std::array<std::uint8_t, 16> mask{};
  const CipherCtx ecb(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_EncryptInit_ex(ecb.get(), EVP_aes_128_ecb(), nullptr, keys->hp.data(), nullptr), 1);
  // The sample is taken from the ciphertext, so sealing has to come first. `sealed` starts after
  // the packet number, hence the offset 4 - pn_len.
  EXPECT_EQ(EVP_EncryptUpdate(ecb.get(), mask.data(), &n, sealed.data() + 4 - p.pn_len, 16), 1);
  // A long header has only its low four bits masked: the reserved bits and the packet number
  // length. Version and packet type stay readable.
  header[0] = static_cast<std::uint8_t>(header[0] ^ (mask[0] & 0x0fu));
  for (std::size_t i = 0; i < p.pn_len; ++i) header[pn_offset + i] ^= mask[1 + i];
  return concat(header, sealed);
}

// All packets made here carry packet number 0. Tests that send several to one flow tell them apart
// by CRYPTO offset or connection ID.
Bytes initial(const Bytes& frames, const Bytes& dcid = kDcid, std::uint32_t version = kVersion1) {
  InitialPacket p;
  p.version = version;
  p.dcid = dcid;
  p.frames = frames;
  return protect(p);
}

// A long-header packet other than an Initial, left unprotected: the reader
// only steps over it. `type` is the two packet type bits.
Bytes other_long_packet(std::uint32_t version, std::uint8_t type, std::size_t body_len) {
  Bytes out = {static_cast<std::uint8_t>(0xc0 | type << 4)};
  put(out, version, 4);
  out.push_back(static_cast<std::uint8_t>(kDcid.size()));
  // The source connection ID is empty, and the Length covers exactly the filler, so a reader that
  // skips by Length lands on the next packet.
  out = concat(out, kDcid, Bytes{0}, varint(body_len));
  out.insert(out.end(), body_len, 0x77);
  return out;
}

// A Retry: header, token, integrity tag; no Length field. Its first token
// byte reads as a Length that spans the rest, so a reader that stepped over
// it like other packets would go on to the next one.
Bytes retry_packet(std::uint32_t version) {
  // Retry is type 3 in version 1 and type 0 in version 2.
  const std::uint8_t type = version == kVersion1 ? 3 : 0;
  Bytes out = {static_cast<std::uint8_t>(0xc0 | type << 4)};
  put(out, version, 4);
  out.push_back(static_cast<std::uint8_t>(kDcid.size()));
  // 39 is below 0x40, so read as a Length it is a complete one-byte integer that matches the 39
  // bytes after it.
  out = concat(out, kDcid, Bytes{0}, Bytes{39});
  out.insert(out.end(), 39, 0x33);
  return out;
}

// Puts the number big-endian into the last four bytes, so different numbers give different flows.
FlowUuid flow_id(std::uint32_t n) {
  FlowUuid id;
  id.bytes[0] = 0xf1;
  for (std::size_t i = 0; i < 4; ++i)
    id.bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return id;
}

// One call's worth of input for a flow. The time stays at 1000 unless a test is about idleness, so
// that no flow ages by accident.
struct Report {
  Bytes payload;
  bool first = false;
  bool last = false;
  std::int64_t time_ms = 1000;
};

class QuicTest : public ::testing::Test {
 protected:
  Outcomes peek(std::uint32_t flow, const Report& r) {
    return flows_.peek(flow_id(flow), Timestamp{r.time_ms}, r.payload, r.first, r.last);
  }
  Outcomes peek(std::uint32_t flow, const Bytes& payload, bool first = false, bool last = false) {
    return peek(flow, {payload, first, last});
  }

  // GoogleTest makes a new fixture object for each test, so flow numbers can be used again from
  // one test to the next.
  QuicFlows flows_;
};

// ---- Key derivation ------------------------------------------------------

TEST(QuicKeys, PublishedInitialKeysOfBothVersions) {
  struct Case {
    std::uint32_t version;
    const char* key;
    const char* iv;
    const char* hp;
  };
  const Case cases[] = {
      {kVersion1, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
       "9f50449e04a0e810283a1e9933adedd2"},
      {kVersion2, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
       "45b95e15235d6f45a6b19cbcb0294ba9"},
  };
  const Bytes dcid = from_hex("8394c8f03e515708");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const auto keys = client_initial_keys(c.version, dcid);
    ASSERT_TRUE(keys);
    EXPECT_EQ(Bytes(keys->key.begin(), keys->key.end()), from_hex(c.key));
    EXPECT_EQ(Bytes(keys->iv.begin(), keys->iv.end()), from_hex(c.iv));
    EXPECT_EQ(Bytes(keys->hp.begin(), keys->hp.end()), from_hex(c.hp));
  }
  // A version that is neither of the two gives no keys, rather than those of a near one.
  EXPECT_FALSE(client_initial_keys(0xff00001d, dcid));
}

TEST(QuicKeys, ExpandLabelGivesThePublishedClientSecretAndRefusesLongLabels) {
  const Bytes initial_secret =
      from_hex("7db5df06e7a69e432496adedb00851923595221596ae2ae9fb8115c1e9ed0a44");
  EXPECT_EQ(expand_label(initial_secret, "client in", 32),
            from_hex("c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea"));
  // "tls13 " and the label must stay below 256 bytes.
  EXPECT_TRUE(expand_label(initial_secret, std::string(249, 'x'), 16));
  // The label's length is stored in one byte: 6 + 249 = 255 still fits, 6 + 250 = 256 does not.
  EXPECT_FALSE(expand_label(initial_secret, std::string(250, 'x'), 16));
  // HKDF-Expand yields at most 255 blocks of the hash size, which is 8160 bytes for SHA-256; this
  // asks for one more.
  EXPECT_FALSE(expand_label(initial_secret, "quic key", 255 * 32 + 1));
}

// The keys by the book: HKDF-Extract through OpenSSL's HKDF, then the
// labels through expand_label.
std::optional<InitialKeys> reference_keys(std::uint32_t version, const Bytes& dcid) {
  // Salt and label prefix both depend on the version, so a mix-up of either shows as different
  // keys.
  const Bytes salt = version == kVersion1
                         ? from_hex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")
                         : from_hex("0dede3def700a6db819381be6e269dcbf9bd2ed9");
  const std::string prefix = version == kVersion1 ? "quic " : "quicv2 ";
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // Only the extract step is taken from OpenSSL. Mode and digest are variables because the
  // parameter constructors take pointers to non-const data, which must live until the derive call.
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  char digest[] = "SHA256";
  Bytes ikm = dcid;
  ikm.reserve(1);  // a pointer even for the empty connection ID
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes secret(32);
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, secret.data(), secret.size(), params) == 1;
  // Both free functions accept null, so this also covers a failed fetch or context.
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) return std::nullopt;
  const auto client = expand_label(secret, "client in", 32);
  const auto key = expand_label(*client, prefix + "key", 16);
  const auto iv = expand_label(*client, prefix + "iv", 12);
  const auto hp = expand_label(*client, prefix + "hp", 16);
  if (!key || !iv || !hp) return std::nullopt;
  InitialKeys keys;
  std::ranges::copy(*key, keys.key.begin());
  std::ranges::copy(*iv, keys.iv.begin());
  std::ranges::copy(*hp, keys.hp.begin());
  return keys;
}

// Runs through the lengths 0 to 20, the empty ID and the longest allowed one included, so that a
// derivation that treats some lengths specially cannot go wrong unnoticed.
TEST(QuicKeys, EveryConnectionIdLengthGivesTheKeysByTheBook) {
  for (const std::uint32_t version : {kVersion1, kVersion2}) {
    for (std::size_t length = 0; length <= 20; ++length) {
      SCOPED_TRACE(testing::Message() << version << " dcid of " << length);
      Bytes dcid(length);
      // The length goes into the bytes too, so a shorter ID is no prefix of a longer one. Length 2
      // gives 5c 81.
      for (std::size_t i = 0; i < length; ++i) dcid[i] = static_cast<std::uint8_t>(0x5a + 37 * i + length);
      const auto expected = reference_keys(version, dcid);
      ASSERT_TRUE(expected);
      const auto keys = client_initial_keys(version, dcid);
      ASSERT_TRUE(keys);
      EXPECT_EQ(keys->key, expected->key);
      EXPECT_EQ(keys->iv, expected->iv);
      EXPECT_EQ(keys->hp, expected->hp);
    }
  }
}

// ---- Published packets ---------------------------------------------------

TEST_F(QuicTest, PublishedClientInitialsGiveTheirNameOnce) {
  EXPECT_EQ(client_hello_server_name(fixture("quic_client_hello.hex")), "example.com");
  std::uint32_t flow = 1;
  for (const char* name : {"quic_v1_client_initial.hex", "quic_v2_client_initial.hex"}) {
    SCOPED_TRACE(name);
    const Bytes packet = fixture(name);
    ASSERT_EQ(packet.size(), 1200u);
    EXPECT_EQ(peek(flow, packet, true), (Outcomes{Name{"example.com"}}));
    // A repeat of the same packet is silent, because the flow has already given this name.
    EXPECT_EQ(peek(flow, packet), Outcomes{});
    ++flow;
  }
}

TEST(QuicProcessTable, PeekQuicInitialKeepsStateAcrossCalls) {
  const Bytes packet = fixture("quic_v1_client_initial.hex");
  const FlowUuid id = flow_id(0xabcdef01);
  EXPECT_EQ(peek_quic_initial(id, Timestamp{5}, packet, true, false),
            (Outcomes{Name{"example.com"}}));
  // Had the state been lost between the calls, this last report without a name would give NoName
  // instead of nothing.
  EXPECT_EQ(peek_quic_initial(id, Timestamp{6}, {}, false, true), Outcomes{});
}

// The first halves all arrive before any second half, and the second halves come in reverse order.
// Keys or stream data mixed up between flows would lose a name or give the wrong one. The versions
// alternate as well.
TEST_F(QuicTest, ManyConnectionsInterleavedEachGiveTheirOwnName) {
  // More connections at once than the reader keeps keys for: every
  // datagram still opens with the keys of its own connection ID.
  constexpr std::uint32_t kConnections = 20;
  std::vector<Bytes> halves[2];
  for (std::uint32_t c = 0; c < kConnections; ++c) {
    const Bytes dcid = {0xd0, static_cast<std::uint8_t>(c), 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const Bytes hello = hello_for("c" + std::to_string(c) + ".example");
    const std::uint32_t version = c % 2 == 0 ? kVersion1 : kVersion2;
    halves[0].push_back(initial(crypto(0, Bytes(hello.begin(), hello.begin() + 60)), dcid, version));
    halves[1].push_back(initial(crypto(60, Bytes(hello.begin() + 60, hello.end())), dcid, version));
  }
  for (std::uint32_t c = 0; c < kConnections; ++c) EXPECT_EQ(peek(c, halves[0][c]), Outcomes{});
  // Tests and then decrements, so the unsigned counter runs from 19 down to 0 without wrapping
  // past the end.
  for (std::uint32_t c = kConnections; c-- > 0;) {
    EXPECT_EQ(peek(c, halves[1][c]), (Outcomes{Name{"c" + std::to_string(c) + ".example"}}));
  }
}

TEST_F(QuicTest, GatheringStaysWithinItsBoundAndIdleFlowsMakeRoom) {
  // Each flow sends only the far end of a ClientHello: its stream holds
  // room for all of it while it waits for the rest.
  const Bytes tail = initial(crypto(16000, Bytes(300, 0x42)));
  std::uint32_t flow = 1;
  std::size_t waiting = 0;
  for (; flow <= 1000; ++flow) {
    const Outcomes out = peek(flow, tail);
    ASSERT_LE(flows_.buffered(), QuicFlows::kMaxBuffered);
    // NoName without a `last` report is the sign that the flow was not given room. Any other
    // result than that or an empty one fails the test.
    if (out == Outcomes{NoName{}}) break;
    ASSERT_EQ(out, Outcomes{});
    ++waiting;
  }
  // Guards against a bound so tight that a few flows use it up.
  EXPECT_GT(waiting, 100u);
  EXPECT_LT(flow, 1000u);  // the bound was reached, and the flow past it gave up
  // Once the others are idle, a new flow is gathered again.
  EXPECT_EQ(peek(5000, {tail, false, false, 1000 + QuicFlows::kIdleMs}), Outcomes{});
  // The new flow's time is kIdleMs after the others, so their buffers were released and little
  // more than its own is left.
  EXPECT_LT(flows_.buffered(), 100'000u);
}

// ---- Packet walk ---------------------------------------------------------

TEST_F(QuicTest, RetryOfEitherVersionEndsTheWalk) {
  std::uint32_t flow = 1;
  for (const std::uint32_t version : {kVersion1, kVersion2}) {
    SCOPED_TRACE(version);
    const Bytes hello = initial(crypto(0, hello_for("retry.example")), kDcid, version);
    EXPECT_EQ(peek(flow, hello), (Outcomes{Name{"retry.example"}}));
    // The Initial behind the Retry is the one that gave its name above, so NoName can only come
    // from the walk having stopped.
    EXPECT_EQ(peek(flow + 1, concat(retry_packet(version), hello), true), Outcomes{NoName{}});
    flow += 2;
  }
}

TEST_F(QuicTest, CoalescedPacketsAreSteppedOverUntilAShortHeader) {
  // The two halves meet at byte 100 and neither is enough alone, so a name proves that both
  // packets were read.
  const Bytes hello = hello_for("coalesced.example");
  const Bytes front = initial(crypto(0, Bytes(hello.begin(), hello.begin() + 100)));
  const Bytes back = initial(crypto(100, Bytes(hello.begin() + 100, hello.end())));
  // 0-RTT (type 1) and Handshake (type 2) packets of version 1 are skipped.
  EXPECT_EQ(peek(1, concat(front, other_long_packet(kVersion1, 1, 50),
                           other_long_packet(kVersion1, 2, 30), back)),
            (Outcomes{Name{"coalesced.example"}}));
  // A short-header packet ends the walk: the back half is not read there.
  const Bytes short_header = {0x40, 0x01, 0x02, 0x03, 0x04, 0x05};
  // The top bit of 0x40 is clear, which marks a short header. Such a packet has no Length, so
  // there is no telling where a next one would start.
  EXPECT_EQ(peek(2, concat(front, short_header, back)), Outcomes{});
  // The front half from the previous datagram was kept and needs only the back.
  EXPECT_EQ(peek(2, back), (Outcomes{Name{"coalesced.example"}}));
}

TEST_F(QuicTest, WalkLimits) {
  // At most 16 packets: a ClientHello in 17 pieces stays incomplete.
  const Bytes hello = hello_for("limits.example");
  std::vector<Bytes> pieces;
  for (std::size_t i = 0; i < 17; ++i) {
    // Integer division lets each piece end where the next begins, so the 17 pieces cover the
    // message without gap or overlap.
    const std::size_t at = i * hello.size() / 17;
    const std::size_t end = (i + 1) * hello.size() / 17;
    pieces.push_back(initial(crypto(at, Bytes(hello.begin() + static_cast<std::ptrdiff_t>(at),
                                              hello.begin() + static_cast<std::ptrdiff_t>(end)))));
  }
  ASSERT_EQ(pieces.size(), 17u);
  Bytes seventeen;
  for (const Bytes& p : pieces) seventeen = concat(seventeen, p);
  EXPECT_EQ(peek(1, seventeen), Outcomes{});
  // Sending just the last piece completes the message, so the first 16 were all read and kept.
  EXPECT_EQ(peek(1, pieces.back()), (Outcomes{Name{"limits.example"}}));

  // Only the first 16384 bytes of a payload count: a packet that ends past
  // them is not read.
  Bytes big = crypto(0, hello);
  // The frames alone fill 16384 bytes; header and tag push the end of the packet past the limit.
  big.resize(16384, 0);  // PADDING
  EXPECT_EQ(peek(2, initial(big), true), Outcomes{NoName{}});

  // An Initial too short to hold a header protection sample, at the very end
  // of the datagram, is skipped.
  Bytes tiny = {0xc1};
  // The first byte 0xc1 announces an Initial with a two-byte packet number. Then come the
  // connection IDs, an empty token, the Length 3 and just three bytes, far fewer than the 4 + 16
  // that the sample needs.
  put(tiny, kVersion1, 4);
  tiny = concat(tiny, Bytes{8}, kDcid, Bytes{0, 0, 3, 1, 2, 3});
  EXPECT_EQ(peek(3, tiny, true), Outcomes{NoName{}});
  EXPECT_EQ(peek(4, concat(initial(crypto(0, hello)), tiny)), (Outcomes{Name{"limits.example"}}));
}

TEST_F(QuicTest, ReservedBitsAndBadTagSkipOnlyThatPacket) {
  const Bytes good = initial(crypto(0, hello_for("good.example")));
  std::uint32_t flow = 1;
  for (const auto& [reserved, bad_tag] : {std::pair{0x04, false}, {0x08, false}, {0x00, true}}) {
    SCOPED_TRACE(reserved);
    InitialPacket p;
    p.frames = crypto(0, hello_for("evil.example"));
    p.reserved = static_cast<std::uint8_t>(reserved);
    p.bad_tag = bad_tag;
    const Bytes bad = protect(p);
    EXPECT_EQ(peek(flow, bad, true), Outcomes{NoName{}});
    // The bad packet holds CRYPTO data for another host at the same offsets and under the same
    // connection ID. Had any of it reached the stream, the good packet would contradict it.
    EXPECT_EQ(peek(flow + 1, concat(bad, good)), (Outcomes{Name{"good.example"}}));
    flow += 2;
  }
}

TEST_F(QuicTest, PacketNumberLengthsTokensAndConnectionIds) {
  struct Case {
    std::size_t pn_len;
    std::size_t dcid_len;
    std::size_t scid_len;
    bool named;  // false: the walk ends at the header
  };
  // 20 bytes is the longest connection ID accepted; 21 on either side ends the walk, which gives
  // an empty result because these reports are not marked `first`.
  const Case cases[] = {
      {1, 8, 0, true},   {2, 1, 8, true},   {3, 20, 20, true},
      {4, 1, 1, true},   {2, 21, 0, false}, {2, 8, 21, false},
  };
  std::uint32_t flow = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pn " << c.pn_len << " dcid " << c.dcid_len << " scid " << c.scid_len);
    InitialPacket p;
    p.dcid = Bytes(c.dcid_len, 0xd0);
    p.scid = Bytes(c.scid_len, 0x5c);
    // Tokens of 9 to 36 bytes, so the Length field moves from row to row.
    p.token = Bytes(c.pn_len * 9, 0xee);
    // Keeps only the bytes that will be sent: with a length of 2 the number is 0x0304. The nonce
    // uses the full number, so the two have to agree.
    p.pn = 0x01020304 & ((std::uint64_t{1} << (8 * c.pn_len)) - 1);
    p.pn_len = c.pn_len;
    p.frames = crypto(0, hello_for("pn.example"));
    EXPECT_EQ(peek(flow++, protect(p)), c.named ? Outcomes{Name{"pn.example"}} : Outcomes{});
  }
}

// ---- Frames and reassembly -----------------------------------------------

TEST_F(QuicTest, FramesBeforeAndAroundCryptoData) {
  const Bytes hello = hello_for("frames.example");
  const Bytes a(hello.begin(), hello.begin() + 40);
  const Bytes b(hello.begin() + 40, hello.end());
  // PADDING, PING, ACK and ACK with ECN counts are stepped over.
  const Bytes ack = {0x02, 0x05, 0x00, 0x01, 0x00, 0x01, 0x00};
  // Each ACK has to be parsed to its exact end. The first has one extra range after its first one,
  // the second has none but three ECN counts; a misread count would make the walk miss the CRYPTO
  // frame behind it.
  const Bytes ack_ecn = {0x03, 0x05, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(peek(1, initial(concat(Bytes{0, 0, 1}, ack, crypto(0, a), ack_ecn, crypto(40, b)))),
            (Outcomes{Name{"frames.example"}}));
  // Runs of PADDING shorter and longer than 64 bytes, before, between and
  // after the CRYPTO frames.
  std::uint32_t flow = 10;
  for (const std::size_t run : {63u, 64u, 129u}) {
    SCOPED_TRACE(run);
    const Bytes pad(run, 0);
    EXPECT_EQ(peek(flow++, initial(concat(pad, crypto(0, a), pad, crypto(40, b), pad))),
              (Outcomes{Name{"frames.example"}}));
  }
  // An unknown frame ends the frame walk; CRYPTO data before it counts.
  EXPECT_EQ(peek(2, initial(concat(crypto(0, a), Bytes{0x1e}, crypto(40, b)))), Outcomes{});
  // Sent again by itself, the second part completes the name, so the first part was kept and the
  // second was not read behind the unknown frame.
  EXPECT_EQ(peek(2, initial(crypto(40, b))), (Outcomes{Name{"frames.example"}}));
}

TEST_F(QuicTest, SplitClientHelloArrivingInReverse) {
  const Bytes hello = hello_for("split.example");
  // Three bytes hold the type and two of the three length bytes, so the total size stays unknown
  // until this piece joins the rest.
  const Bytes a(hello.begin(), hello.begin() + 3);  // not even the length yet
  const Bytes b(hello.begin() + 3, hello.end());
  EXPECT_EQ(peek(1, initial(crypto(3, b)), true), Outcomes{});
  EXPECT_EQ(peek(1, initial(crypto(0, a))), (Outcomes{Name{"split.example"}}));

  // Complete only with its last byte.
  const Bytes most(hello.begin(), hello.end() - 1);
  // Although the whole server_name is already there, no name is given before the message is
  // complete.
  EXPECT_EQ(peek(2, initial(crypto(0, most)), true), Outcomes{});
  EXPECT_EQ(peek(2, initial(crypto(most.size(), {hello.back()}))),
            (Outcomes{Name{"split.example"}}));
}

TEST_F(QuicTest, FirstWithoutCryptoDataAndLast) {
  const Bytes hello = hello_for("late.example");
  const Bytes a(hello.begin(), hello.begin() + 50);
  const Bytes b(hello.begin() + 50, hello.end());
  // `first` without decryptable CRYPTO data: NoName now, a name later.
  EXPECT_EQ(peek(1, initial(Bytes{0x01, 0x00, 0x00}), true), Outcomes{NoName{}});
  // The same flow reports `first` again, this time with a short-header packet, and gets NoName
  // again.
  EXPECT_EQ(peek(1, Bytes{0x40, 0x00, 0x00}, true), Outcomes{NoName{}});
  EXPECT_EQ(peek(1, initial(crypto(0, hello))), (Outcomes{Name{"late.example"}}));

  // `last` without a name gives NoName, and again for later reports.
  EXPECT_EQ(peek(2, initial(crypto(0, a)), true), Outcomes{});
  // The end of the flow does not discard the 50 bytes held, which is why the remainder can still
  // complete the name below.
  EXPECT_EQ(peek(2, Bytes{}, false, true), Outcomes{NoName{}});
  EXPECT_EQ(peek(2, Bytes{}, false, true), Outcomes{NoName{}});
  // A `last` report that completes the ClientHello gives only the name.
  EXPECT_EQ(peek(2, initial(crypto(50, b)), false, true), (Outcomes{Name{"late.example"}}));
  // With a name, `last` gives nothing more.
  EXPECT_EQ(peek(2, Bytes{}, false, true), Outcomes{});
}

TEST_F(QuicTest, ConnectionIdsOfOneFlowNamingDifferentHosts) {
  const auto dcid = [](std::uint8_t n) { return Bytes(8, n); };
  EXPECT_EQ(peek(1, initial(crypto(0, hello_for("a.example")), dcid(1))),
            (Outcomes{Name{"a.example"}}));
  // A second connection ID that names the same host adds nothing new, so there is no outcome.
  EXPECT_EQ(peek(1, initial(crypto(0, hello_for("a.example")), dcid(2))), Outcomes{});
  EXPECT_EQ(peek(1, initial(crypto(0, hello_for("b.example")), dcid(3))), Outcomes{Ambiguous{}});
  // Ambiguous is given once; a third host does not repeat it.
  EXPECT_EQ(peek(1, initial(crypto(0, hello_for("c.example")), dcid(4))), Outcomes{});
  // Both in one datagram: in the order they complete.
  EXPECT_EQ(peek(2, concat(initial(crypto(0, hello_for("a.example")), dcid(1)),
                           initial(crypto(0, hello_for("b.example")), Bytes{}))),
            (Outcomes{Name{"a.example"}, Ambiguous{}}));
  // A fifth connection ID is ignored: the first four hold partial data.
  for (std::uint8_t n = 1; n <= 4; ++n) {
    // A single byte of value 1 is a valid start of a ClientHello, so the stream stays open and
    // keeps its place.
    EXPECT_EQ(peek(3, initial(crypto(0, Bytes{1}), dcid(n))), Outcomes{});
  }
  // A complete hello under the fifth ID is not read, so the `last` report ends without a name.
  EXPECT_EQ(peek(3, initial(crypto(0, hello_for("five.example")), dcid(5)), false, true),
            Outcomes{NoName{}});
}

// Retransmissions and abandoned streams: each row's reports go to a fresh
// flow, one after the other.
TEST_F(QuicTest, AbandonedStreams) {
  const Bytes hello = hello_for("stream.example");
  const Bytes head(hello.begin(), hello.begin() + 60);
  const Bytes tail(hello.begin() + 60, hello.end());
  Bytes changed_head = head;
  // Byte 50 lies within the 60 bytes already received, so the repeat disagrees with stored data.
  changed_head[50] ^= 0xff;
  Bytes server_hello = hello;
  server_hello[0] = 2;
  // With its 4-byte header this message would take 16385 bytes, one more than a stream holds.
  const Bytes too_long = {1, 0x00, 0x3f, 0xfd};  // 16381

  using Reports = std::vector<std::pair<Bytes, Outcomes>>;
  // The rows on either side of the limit differ by one byte: 16300 + 84 ends at 16384 and is kept,
  // 16300 + 85 is refused. Once a stream is given up, NoName comes a single time and later packets
  // give nothing, even a complete ClientHello.
  const std::vector<std::pair<const char*, Reports>> cases = {
      {"same bytes again",
       {{initial(crypto(0, head)), {}},
        {initial(crypto(0, head)), {}},
        {initial(crypto(60, tail)), {Name{"stream.example"}}}}},
      {"contradicting bytes, then the stream ignores data",
       {{initial(crypto(0, head)), {}},
        {initial(crypto(0, changed_head)), {NoName{}}},
        {initial(crypto(60, tail)), {}},
        {initial(crypto(16300, Bytes(85, 1))), {}}}},
      {"not a ClientHello", {{initial(crypto(0, server_hello)), {NoName{}}}}},
      {"handshake too long", {{initial(crypto(0, too_long)), {NoName{}}}}},
      {"data past 16384",
       {{initial(crypto(16300, Bytes(85, 1))), {NoName{}}}, {initial(crypto(0, hello)), {}}}},
      {"data up to 16384", {{initial(crypto(16300, Bytes(84, 1))), {}}}},
      {"largest offset",
       {{initial(crypto((std::uint64_t{1} << 62) - 1, Bytes(8, 1))), {NoName{}}}}},
      {"no server name", {{initial(crypto(0, client_hello({}))), {NoName{}}}}},
  };
  std::uint32_t flow = 1;
  for (const auto& [what, reports] : cases) {
    SCOPED_TRACE(what);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(peek(flow, reports[i].first), reports[i].second) << i;
    }
    ++flow;
  }
}

TEST_F(QuicTest, LargestClientHelloIsRead) {
  // A ClientHello of 16380 bytes after its 4-byte header fills the stream.
  const std::size_t fill = 16380 - hello_for("large.example").size();
  // The padding extension adds its own 4-byte header, so the size is that of the plain hello + 4 +
  // fill = 16384.
  const Bytes hello = client_hello({server_name("large.example"), padding_extension(fill)});
  ASSERT_EQ(hello.size(), 16384u);
  // Three packets of up to 1100 bytes in each datagram, in five datagrams.
  std::vector<Bytes> datagrams(1);
  // 16384 bytes in steps of 1100 make 15 packets, the last with 984 bytes, and three to a datagram
  // give five datagrams.
  for (std::size_t at = 0, n = 0; at < hello.size(); at += 1100, ++n) {
    if (n > 0 && n % 3 == 0) datagrams.emplace_back();
    const auto end = std::min(hello.size(), at + 1100);
    datagrams.back() =
        concat(datagrams.back(),
               initial(crypto(at, Bytes(hello.begin() + static_cast<std::ptrdiff_t>(at),
                                        hello.begin() + static_cast<std::ptrdiff_t>(end)))));
  }
  for (std::size_t i = 0; i + 1 < datagrams.size(); ++i) {
    EXPECT_EQ(peek(1, datagrams[i], i == 0), Outcomes{}) << i;
  }
  EXPECT_EQ(peek(1, datagrams.back()), (Outcomes{Name{"large.example"}}));
}

// ---- The table -----------------------------------------------------------

TEST_F(QuicTest, FullTableSweepsIdleFlowsOrEmptiesItself) {
  const Bytes hello = hello_for("sweep.example");
  const Bytes head = initial(crypto(0, Bytes(hello.begin(), hello.begin() + 10)));
  const Bytes rest = initial(crypto(10, Bytes(hello.begin() + 10, hello.end())));

  // Flow 0 is the only one seen at time 0, and it has already given its name; both facts are used
  // below.
  EXPECT_EQ(peek(0, Report{initial(crypto(0, hello)), false, false, 0}),
            (Outcomes{Name{"sweep.example"}}));
  // With flow 0 this makes 4096 entries, each of the others holding the first 10 bytes of its
  // message.
  for (std::uint32_t flow = 1; flow < QuicFlows::kMaxFlows; ++flow) {
    ASSERT_EQ(peek(flow, Report{head, false, false, 1}), Outcomes{});
  }
  EXPECT_EQ(flows_.size(), QuicFlows::kMaxFlows);  // no sweep below 4096

  // Flow 0 has been idle for 60000 ms: it goes, the others stay.
  EXPECT_EQ(peek(5000, Report{head, false, false, 60000}), Outcomes{});
  EXPECT_EQ(flows_.size(), QuicFlows::kMaxFlows);
  // A flow that remembered its name would say nothing here; NoName shows that the entry of flow 0
  // was dropped.
  EXPECT_EQ(peek(0, Report{{}, false, true, 60000}), Outcomes{NoName{}});

  // No entry is idle long enough: the table is emptied, flow 1's head is lost.
  EXPECT_EQ(peek(1, Report{rest, false, false, 60000}), Outcomes{});
  // Just flow 1 is left, holding the part it sent now. Its head has to be sent again, and
  // completes the message in the next report.
  EXPECT_EQ(flows_.size(), 1u);
  EXPECT_EQ(peek(1, Report{head, false, false, 60001}), (Outcomes{Name{"sweep.example"}}));
}

TEST_F(QuicTest, CallsFromManyThreadsAreSerialised) {
  const Bytes hello = hello_for("threads.example");
  const Bytes head = initial(crypto(0, Bytes(hello.begin(), hello.begin() + 30)));
  const Bytes tail = initial(crypto(30, Bytes(hello.begin() + 30, hello.end())));
  std::vector<std::jthread> threads;
  std::atomic<int> named = 0;
  for (std::uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 50; ++i) {
        // Gives every thread its own range of flows, such as 1000 to 1049 for the second, so the
        // threads share the table but no entry.
        const std::uint32_t flow = t * 1000 + i;
        // The tail alone must give nothing. If it gives something, the thread stops, and the count
        // below comes out short.
        if (!peek(flow, tail).empty()) return;
        if (peek(flow, head) == Outcomes{Name{"threads.example"}}) ++named;
      }
    });
  }
  // Destroying the jthreads joins them, so the counter and the table are read only after all calls
  // are done.
  threads.clear();
  EXPECT_EQ(named, 200);
  EXPECT_EQ(flows_.size(), 200u);
}

// ---- ClientHello ---------------------------------------------------------

TEST(ClientHello, RealClientHelloGivesItsName) {
  const Bytes hello = fixture("openssl_client_hello.hex");
  EXPECT_EQ(client_hello_server_name(hello), "example.com");
  // Bytes after the message are not part of it.
  EXPECT_EQ(client_hello_server_name(concat(hello, Bytes{0x16, 0x03})), "example.com");
  // Every truncation, with the length rewritten to match, is read safely.
  for (std::size_t n = 4; n < hello.size(); ++n) {
    Bytes cut(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(n));
    cut[1] = 0;
    cut[2] = static_cast<std::uint8_t>((n - 4) >> 8);
    cut[3] = static_cast<std::uint8_t>(n - 4);
    const auto name = client_hello_server_name(cut);
    // A cut may leave no name, but it must never yield a shortened or different one.
    if (name) {
      EXPECT_EQ(*name, "example.com") << n;
    }
    // The length as sent, with bytes missing.
    EXPECT_FALSE(client_hello_server_name(
        Bytes(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(n))))
        << n;
  }
}

TEST(ClientHello, HostNameRules) {
  const std::string label63(63, 'a');
  struct Case {
    std::string host;
    std::optional<std::string> name;
  };
  // Names come back in lower case. A name needs at least two labels of 1 to 63 bytes that do not
  // begin or end with a hyphen, and 253 bytes at most. Underscores pass; spaces, bytes outside
  // ASCII and a final dot do not. An IPv4 address is refused, yet digits in the leading labels are
  // fine, as in "1.2.3.com".
  const Case cases[] = {
      {"Example.COM", "example.com"},
      {"example.com.", std::nullopt},
      {"192.168.1.1", std::nullopt},
      {"localhost", std::nullopt},
      {label63 + ".example", label63 + ".example"},
      {label63 + "a.example", std::nullopt},
      {"_dmarc.example.com", "_dmarc.example.com"},
      {"my_host-1.example", "my_host-1.example"},
      {"-a.example", std::nullopt},
      {"a-.example", std::nullopt},
      {"a..example", std::nullopt},
      {".example", std::nullopt},
      {"1.2.3.com", "1.2.3.com"},
      {"ex ample.com", std::nullopt},
      {"ex\xc3\xa4mple.com", std::nullopt},
      {"example.c\xff", std::nullopt},
      {"", std::nullopt},
      {std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd')},  // 253 bytes
      {std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       std::nullopt},  // 254 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_hello_server_name(hello_for(c.host)), c.name) << c.host;
  }
}

TEST(ClientHello, ServerNameExtensionShapes) {
  struct Case {
    const char* what;
    Bytes hello;
    std::optional<std::string> name;
  };
  const Bytes other = extension(10, {0x00, 0x02, 0x00, 0x1d});
  // The hand-made lists depend on exact lengths. One entry for "x.example" takes 12 bytes, so 0x0d
  // leaves one stray byte, and 0x0f leaves three that announce a 9-byte name with nothing after
  // it. In the row with 0x09 only three bytes follow. A repeated server_name is refused even when
  // both agree or the first holds no host name.
  const Case cases[] = {
      {"after other extensions", client_hello({other, server_name("x.example")}), "x.example"},
      {"no server_name", client_hello({other}), std::nullopt},
      {"two server_name extensions",
       client_hello({server_name("x.example"), other, server_name("x.example")}), std::nullopt},
      {"second server_name after one without a host name",
       client_hello({server_name_entries({{7, "zz"}}), server_name("x.example")}), std::nullopt},
      {"other entry types stepped over",
       client_hello({server_name_entries({{7, "zz"}, {0, "x.example"}})}), "x.example"},
      {"two host_name entries",
       client_hello({server_name_entries({{0, "x.example"}, {0, "y.example"}})}), std::nullopt},
      {"no host_name entry", client_hello({server_name_entries({{7, "x.example"}})}), std::nullopt},
      {"entry cut short", client_hello({extension(0, {0x00, 0x02, 0x00, 0x00})}), std::nullopt},
      {"stray byte after the host name",
       client_hello({extension(
           0, concat(Bytes{0x00, 0x0d, 0x00, 0x00, 0x09}, bytes_of("x.example"), Bytes{0x07}))}),
       std::nullopt},
      {"entry running past the list",
       client_hello({extension(0, concat(Bytes{0x00, 0x0f, 0x00, 0x00, 0x09}, bytes_of("x.example"),
                                         Bytes{0x07, 0x00, 0x09}))}),
       std::nullopt},
      {"list longer than the extension",
       client_hello({extension(0, {0x00, 0x09, 0x00, 0x00, 0x00})}), std::nullopt},
      {"extension data of one byte", client_hello({extension(0, {0x00})}), std::nullopt},
      {"stray bytes after the extensions", client_hello({server_name("x.example"), {0, 0}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_hello_server_name(c.hello), c.name) << c.what;
  }
}

TEST(ClientHello, MalformedHeaders) {
  const Bytes good = hello_for("x.example");
  // Changes one byte in a fresh copy of the good message. The offsets used below follow from the
  // fixed layout that client_hello writes.
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes h = good;
    h[at] = v;
    return h;
  };
  EXPECT_EQ(client_hello_server_name(good), "x.example");
  EXPECT_FALSE(client_hello_server_name(with(0, 2)));      // not a ClientHello
  EXPECT_FALSE(client_hello_server_name(Bytes{1, 0, 0}));  // no length
  EXPECT_FALSE(client_hello_server_name(with(38, 0xff)));  // session ID longer than L
  EXPECT_FALSE(client_hello_server_name(with(71, 0xff)));  // cipher suites too long
  EXPECT_FALSE(client_hello_server_name(with(75, 0x60)));  // compression too long
  EXPECT_FALSE(client_hello_server_name(with(77, 0x7f)));  // extensions too long
  EXPECT_FALSE(client_hello_server_name(
      with(82, static_cast<std::uint8_t>(good[82] + 1))));  // server_name too long
  // Extensions that run on past the message's own length.
  Bytes past = concat(good, extension(10, {0x00, 0x00}));
  // The added extension has 4 + 2 = 6 bytes, which the extensions length now counts. The message
  // length is left as it was, so the extensions claim more than the body holds.
  past[78] = static_cast<std::uint8_t>(past[78] + 6);
  EXPECT_FALSE(client_hello_server_name(past));
  // Two version bytes, 32 random bytes and the session ID length make 35, the least a body can be
  // parsed with; this one stops just before that length byte.
  Bytes short_body = {1, 0, 0, 34};
  short_body.insert(short_body.end(), 34, 0);
  EXPECT_FALSE(client_hello_server_name(short_body));  // below 35 bytes
}

}  // namespace
}  // namespace sorvanel_agent::quic
