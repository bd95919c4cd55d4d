// Downloads the picture of one icon source: a GitHub organisation's avatar,
// or the best icon a web site offers (the icons its root page announces,
// then the usual fixed addresses). Every download is HTTPS to a named host,
// with redirects followed here under the same address checks, and bounded
// in requests, bytes and time. Nothing is written or printed: every problem
// ends as no picture.
//
// A Fetcher lives on the collector thread alone; it keeps the client's
// reusable connections between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/icons/source.h"

namespace sorvanel_agent::icons::fetch {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";
inline constexpr int kRequestsPerDownload = 4;
inline constexpr std::size_t kRootPageLimit = 4u << 20;
inline constexpr std::size_t kUsersApiLimit = 256u << 10;
inline constexpr std::size_t kPictureLimit = 1u << 20;
inline constexpr std::size_t kReadChunk = 16384;
inline constexpr std::string_view kHeadEnd = "</head>";
inline constexpr std::size_t kCandidatesPerSite = 3;

struct DownloadFailure {
  enum class Kind { Unreachable, Status };
  Kind kind = Kind::Unreachable;
  std::uint16_t status = 0;  // with Status

  static DownloadFailure unreachable() { return {}; }
  friend bool operator==(const DownloadFailure&, const DownloadFailure&) = default;
};

struct Downloaded {
  std::string final_url;
  std::vector<std::uint8_t> body;
};

// How the client reaches servers. The defaults are the real network; tests
// point host names at their own loopback servers.
struct ClientSettings {
  std::chrono::milliseconds request_limit{10'000};
  // Certificate authorities to trust instead of the system's. Certificates
  // are always checked.
  std::optional<std::filesystem::path> ca_file;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries (libcurl's connect-to).
  std::vector<std::string> connect_to;
  // Refuses to open a socket to any address outside loopback.
  bool loopback_only = false;

  // The real network, unless SORVANEL_ICONS_CA_FILE names the authorities to
  // trust or SORVANEL_ICONS_CONNECT_TO lists connect-to entries (separated
  // by spaces); with the latter no socket outside loopback is opened.
  static ClientSettings from_environment();
};

class Fetcher {
 public:
  Fetcher();
  explicit Fetcher(ClientSettings settings);
  ~Fetcher();
  Fetcher(Fetcher&&) noexcept;
  Fetcher& operator=(Fetcher&&) noexcept;

  // The PNG tile of the source's picture, or none.
  std::optional<std::vector<std::uint8_t>> fetch(const source::Source& source);

  // GET `address`, following up to three redirects, and read at most
  // `limit` body bytes, stopping early once `marker` (ASCII case ignored)
  // has arrived.
  std::expected<Downloaded, DownloadFailure> download(std::string_view address, std::size_t limit,
                                                      std::optional<std::string_view> marker);

 private:
  struct Client;
  std::optional<std::vector<std::uint8_t>> fetch_owner(const std::string& owner);
  std::optional<std::vector<std::uint8_t>> fetch_site(const std::string& domain);

  ClientSettings settings_;
  std::unique_ptr<Client> client_;
};

// The address may be asked for at all: https on port 443, no user name, a
// named host (not an IP address) that has a registrable domain.
bool address_allowed(std::string_view address);

}  // namespace sorvanel_agent::icons::fetch
