// A traffic database for the window app's tests in a folder of its own,
// filled through the agent's writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/writer_event.h"

namespace Sorvanel::testing {

namespace fs = std::filesystem;
namespace event = sorvanel_core::event;

// 2025-12-14 08:15:23.456 UTC.
inline constexpr std::int64_t kNow = 1'765'700'123'456;

class FixtureDb : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("sorvanel-ui-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(folder_);
  }

  fs::path database() const { return folder_ / "sorvanel.db"; }

  sorvanel_core::store::db::Store& store() {
    if (!store_) {
      auto opened = sorvanel_core::store::db::Store::open(database());
      EXPECT_TRUE(opened) << opened.error().message;
      store_.emplace(std::move(*opened));
    }
    return *store_;
  }

  // One outbound TCP flow of the program at `path` to `host` (with the
  // address), opened at `time` and reporting its bytes a second later; the
  // program signed by `team`, or by the system's vendor when `apple`.
  void connection(std::uint8_t id, const std::string& path, const std::string& host, const std::string& address,
                  std::int64_t time, std::uint64_t in, std::uint64_t out,
                  std::optional<std::string> team = std::nullopt, bool apple = false, bool blocked = false) {
    event::FlowUuid uuid;
    uuid.bytes[0] = id;
    uuid.bytes[15] = 0x5A;
    event::NewFlow flow{
        .protocol = sorvanel_core::rules::types::Protocol::tcp(),
        .id = uuid,
        .app = {.team_id = std::move(team), .signing_id = std::nullopt, .path = path},
        .apple = apple,
        .pid = 100,
        .remote = sorvanel_core::net::IpAddr::parse(address),
        .host = host,
        .port = 443,
        .direction = event::Direction::Outbound,
        .time = event::Timestamp{time}};
    std::vector<event::Event> batch = {event::FlowNew{flow}};
    if (blocked) {
      batch.push_back(event::Verdict{uuid, std::nullopt, sorvanel_core::rules::types::Action::Deny,
                                     event::Timestamp{time + 5}});
    } else {
      batch.push_back(
          event::Stats{event::ByteCounts{uuid, event::Timestamp{time + 1'000}, in, out, std::nullopt}});
    }
    auto written = store().write(batch);
    ASSERT_TRUE(written) << written.error().message;
  }
  // The same flow dropped by the firewall at once: it reports no bytes.
  void blocked_connection(std::uint8_t id, const std::string& path, const std::string& host,
                          const std::string& address, std::int64_t time) {
    connection(id, path, host, address, time, 0, 0, std::nullopt, false, true);
  }

  fs::path folder_;
  std::optional<sorvanel_core::store::db::Store> store_;
};

}  // namespace Sorvanel::testing
