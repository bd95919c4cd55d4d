// Web addresses for the icon collector, parsed and resolved by libcurl's URL
// API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_agent::icons::url {

struct Url {
  std::string text;  // the whole address, normalised
  std::string scheme;
  std::string host;  // as written in the address (IPv6 in brackets)
  std::optional<std::string> port;
  bool has_user = false;
  std::string path;
  std::optional<std::string> query;
};

// An absolute address; none when it does not parse.
std::optional<Url> parse(std::string_view absolute);
// `reference` resolved against the absolute address `base`.
std::optional<Url> resolve(std::string_view base, std::string_view reference);
// The address with `pair` ("key=value") appended to its query.
std::optional<Url> append_query(std::string_view absolute, std::string_view pair);
// The host is an IPv4 or IPv6 address.
bool is_ip_address(std::string_view host);

}  // namespace sorvanel_agent::icons::url
