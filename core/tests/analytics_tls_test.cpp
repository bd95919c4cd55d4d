// The sender over TLS, to a loopback server with a certificate made for the
// test: it reaches the server when it trusts the test's authority, and
// refuses it (keeping every line) when it does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/analytics/send.h"
#include "core/tests/temp_dir.h"
#include "platform/testing/certificate.h"

namespace sorvanel_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using sorvanel_platform::testing::make_certificate;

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
