// Sending the stored usage events: one HTTPS request per stored line, oldest
// first, within a time budget, and then removing the lines dealt with. One
// sender at a time across both programs ("events.lock"); appends go on while
// it sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics/lib.h"

namespace sorvanel_analytics {

// The analytics site this product's events belong to.
inline constexpr std::string_view kSiteId = "7c1e9b04-52fa-4d3b-8e61-a0f2c4d9b718";
// Sent as the "User-Agent" header and inside every body.
inline constexpr std::string_view kClientText = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
// The most of the newest stored bytes one flush considers.
inline constexpr std::size_t kMaxBacklog = 1'048'576;

// Where the requests go, and the clock and pause of one flush.
struct Client {
  using Clock = std::chrono::steady_clock;
  // The built-in analytics endpoint.
  static std::string default_endpoint();

  std::string endpoint = default_endpoint();
  // Certificate authorities to trust instead of the system's; empty: the
  // system's.
  std::string ca_file;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: this_thread::sleep_for
};

// Sends what it can of the process-wide store's events within `budget`.
// Without init it does nothing and succeeds.
std::expected<void, std::string> flush(std::chrono::milliseconds budget);

// One flush of `store`'s events with `client`, until `deadline`.
std::expected<void, std::string> flush_events(const Store& store, std::string_view site_id, const Client& client,
                                              Client::Clock::time_point deadline);

// The request body for one stored line; none when the line cannot be sent.
std::optional<std::string> build_payload(std::string_view line, std::string_view site_id,
                                         std::string_view install_id);

// Removes the first `count` lines of the open events file, under its lock,
// keeping whatever was appended meanwhile: the kept lines are written to a
// temporary file beside `events_file` that is then renamed over it. Nothing
// is written when the open file is no longer the one at `events_file`.
std::expected<void, std::string> drop_sent_lines(const std::filesystem::path& events_file, int events_fd,
                                                 std::size_t count);

}  // namespace sorvanel_analytics
