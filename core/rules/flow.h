// The program side of a flow as the rules see it, and its class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/networks/local_networks.h"
#include "core/rules/types.h"
#include "core/writer_event.h"

namespace sorvanel_core::rules::flow {

enum class AppClass : std::uint8_t { System = 0, Signed = 1, Unsigned = 2, Browser = 3 };

struct App {
  std::string team_id;     // empty when the program has none
  std::string signing_id;  // empty when none
  std::string path;        // normalize_path form, empty when absent
  bool apple = false;      // signed by the operating system vendor

  static App from_key(const event::AppKey& key, bool apple);
  // A vendor-unflagged program with these texts.
  static App signed_app(std::string_view team_id, std::string_view signing_id,
                        std::string_view path);

  AppClass app_class() const;

  friend bool operator==(const App&, const App&) = default;
};

// A flow as the rules see it.
struct Flow {
  types::Protocol protocol = types::Protocol::tcp();
  App app;
  std::optional<std::string> host;  // normalize_host form, never empty
  types::DestScope scope = types::DestScope::Internet;
  std::optional<net::IpAddr> address;  // IPv4-mapped IPv6 held as IPv4
  std::uint16_t port = 0;              // 0 when the flow has none
  bool inbound = false;

  // The flow of a new-flow description, named `host` (through
  // normalize_host; none when empty), its scope judged against the
  // machine's own IPv6 networks.
  static Flow from_event(const event::NewFlow& flow, const std::optional<std::string_view>& host,
                         bool apple, const networks::LocalNetworks& local);
};

// True when rules of the class `k` (System, Signed, Unsigned or Browser)
// cover a program of class `c`: each class covers its own programs, and
// Signed rules cover browsers as well.
bool class_covers(types::AppMatch::Kind k, AppClass c);

// True when the (team, signing identifier) pair is one of the known web browsers.
bool is_browser(std::string_view team_id, std::string_view signing_id);

}  // namespace sorvanel_core::rules::flow
