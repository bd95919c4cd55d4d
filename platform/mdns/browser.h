// The mDNS service browser: browsing DNS-SD service types over multicast
// DNS (RFC 6762, RFC 6763), one event stream per browsed type.
//
// `Browser` is the interface the agent's discovery calls; `create_querier`
// gives the real one (querier_unix.cpp), which does its network work on a
// thread of its own; fake_browser.h has a fake on a virtual clock for tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanel_platform::mdns {

// The meta-query name: browsing it finds the service types on the network.
inline constexpr std::string_view kServiceTypesQuery = "_services._dns-sd._udp.local.";

struct Error {
  std::string message;
};

// One TXT entry: a key and, unless the entry is a bare key, its value bytes.
struct TxtEntry {
  std::string key;
  std::optional<std::string> value;

  // The value as text: empty when there is none or it is not valid UTF-8.
  std::string text() const;

  friend bool operator==(const TxtEntry&, const TxtEntry&) = default;
};

// One address of a service: 4 bytes (IPv4) or 16 (IPv6), and the index of
// the interface it is reachable on (0 when it is not known).
struct ScopedAddress {
  std::vector<std::uint8_t> bytes;
  std::uint32_t scope = 0;

  friend bool operator==(const ScopedAddress&, const ScopedAddress&) = default;
};

struct ResolvedService {
  // The browsed type with its domain, e.g. "_ipp._tcp.local.".
  std::string service_type;
  // The instance label followed by the type, e.g. "Office._ipp._tcp.local.".
  std::string fullname;
  // As announced, e.g. "printer.local.".
  std::string hostname;
  std::uint16_t port = 0;
  std::vector<ScopedAddress> addresses;
  // In announced order.
  std::vector<TxtEntry> txt;

  // The first entry whose key equals `key` without regard to ASCII case.
  const TxtEntry* txt_entry(std::string_view key) const;
  // That entry's text(); none when no entry has the key.
  std::optional<std::string> txt_value(std::string_view key) const;

  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

struct SearchStarted {};
struct ServiceFound {
  std::string service_type;
  // What was found: an instance's full name; for the meta-query, a type.
  std::string fullname;
};
struct ServiceResolved {
  ResolvedService service;
};
struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
};
struct SearchStopped {
  std::string service_type;
};
using Event = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// The events of one browse, read by one thread.
class Stream {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Stream() = default;
  // The next event, waiting at most until `deadline`; none when the deadline
  // passed or the stream is closed and empty.
  virtual std::optional<Event> next_until(Clock::time_point deadline) = 0;
  // The next event if one is there, without waiting.
  virtual std::optional<Event> try_next() = 0;
};

class Browser {
 public:
  virtual ~Browser() = default;
  // Starts browsing `service_type` (such as "_ipp._tcp.local.").
  virtual std::expected<std::unique_ptr<Stream>, Error> browse(std::string_view service_type) = 0;
  // Stops every browse of `service_type` and closes their streams.
  virtual std::expected<void, Error> stop_browse(std::string_view service_type) = 0;
};

// Where the querier sends its questions. A multicast group is joined and
// listened on; any other address (a test's responder on 127.0.0.1) is asked
// by unicast from a port of the system's choice.
struct Settings {
  std::array<std::uint8_t, 4> group{224, 0, 0, 251};
  std::uint16_t port = 5353;
  // The first repeat of a browse's question comes this long after the
  // first, each further one twice as long after, up to `max_interval`.
  std::chrono::milliseconds first_interval{1000};
  std::chrono::milliseconds max_interval{60000};
};

// The real querier, its thread started; an error when its socket cannot be
// set up.
std::expected<std::unique_ptr<Browser>, Error> create_querier(const Settings& settings = {});

}  // namespace sorvanel_platform::mdns
