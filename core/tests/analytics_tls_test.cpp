// The sender over TLS, to a loopback server with a certificate made for the
// test: it reaches the server when it trusts the test's authority, and
// refuses it (keeping every line) when it does not.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/analytics/send.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A self-signed certificate for "localhost", written as PEM files.
bool make_certificate(const fs::path& cert_file, const fs::path& key_file) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      ok = ok && ext && X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen(cert_file.c_str(), "w");
    FILE* k = std::fopen(key_file.c_str(), "w");
    ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST(FlushOverTls, TrustsOnlyTheGivenAuthority) {
  sorvanel_core::testing::TempDir dir;
  ASSERT_TRUE(make_certificate(dir / "cert.pem", dir / "key.pem"));
  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> requests{0};
  server.Post("/api/send", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 200;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  Store store(dir / "sorvanel.db", "dev");
  ASSERT_TRUE(store.set_consent(true));
  store.track(event::AppOpened{});
  Client client;
  client.endpoint = "https://127.0.0.1:" + std::to_string(port) + "/api/send";

  // The system's authorities do not know the test's certificate.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(flush_events(store, kSiteId, client, client.now() + 10s));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Sending a usage event failed: "));
  EXPECT_EQ(requests, 0);
  EXPECT_GT(fs::file_size(store.file("events.jsonl")), 0u);

  client.ca_file = (dir / "cert.pem").string();
  EXPECT_TRUE(flush_events(store, kSiteId, client, client.now() + 10s));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(fs::file_size(store.file("events.jsonl")), 0u);

  server.stop();
  thread.join();
}

}  // namespace
}  // namespace sorvanel_analytics
