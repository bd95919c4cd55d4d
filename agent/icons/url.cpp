/*
 * Turns address text into Url values through libcurl's URL handles. Each of the three builders
 * makes a fresh handle, loads it with set and passes it to read, which copies the pieces out, so
 * nothing is shared between calls. A step that fails ends the call with none. The IP address test
 * works on the host text alone.
 */
#include "agent/icons/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace sorvanel_agent::icons::url {
namespace {

struct Free {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Handle = std::unique_ptr<CURLU, Free>;

// libcurl allocates the text it hands out, so it is copied and then released with curl_free. A
// part the address lacks comes back as an error code and reads as none.
std::optional<std::string> part(CURLU* h, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<Url> read(CURLU* h) {
  Url out;
  auto text = part(h, CURLUPART_URL);
  auto scheme = part(h, CURLUPART_SCHEME);
  auto host = part(h, CURLUPART_HOST);
  if (!text || !scheme || !host || host->empty()) return std::nullopt;
  out.text = std::move(*text);
  out.scheme = std::move(*scheme);
  out.host = std::move(*host);
  // With flags 0 libcurl does not fill in a scheme's default port: an https address that writes no
  // port leaves this empty.
  out.port = part(h, CURLUPART_PORT);
  out.has_user = part(h, CURLUPART_USER).has_value();
  out.path = part(h, CURLUPART_PATH).value_or("/");
  out.query = part(h, CURLUPART_QUERY);
  return out;
}

bool set(CURLU* h, CURLUPart which, std::string_view value, unsigned flags) {
  // c_str() is read up to the first NUL, so libcurl would otherwise accept a shorter text than the
  // caller passed.
  if (value.find('\0') != std::string_view::npos) return false;
  const std::string copy(value);
  return curl_url_set(h, which, copy.c_str(), flags) == CURLUE_OK;
}

}  // namespace

std::optional<Url> parse(std::string_view absolute) {
  Handle h(curl_url());
  if (!h || !set(h.get(), CURLUPART_URL, absolute, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  return read(h.get());
}

std::optional<Url> resolve(std::string_view base, std::string_view reference) {
  Handle h(curl_url());
  if (!h || !set(h.get(), CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  // A handle that already holds an address resolves the next one against it, so the base has to be
  // set first.
  if (!set(h.get(), CURLUPART_URL, reference, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  return read(h.get());
}

std::optional<Url> append_query(std::string_view absolute, std::string_view pair) {
  Handle h(curl_url());
  if (!h || !set(h.get(), CURLUPART_URL, absolute, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  // libcurl adds the separator itself: a query a=1 with the pair b=2 becomes a=1&b=2.
  if (!set(h.get(), CURLUPART_QUERY, pair, CURLU_APPENDQUERY)) return std::nullopt;
  return read(h.get());
}

bool is_ip_address(std::string_view host) {
  // inet_pton does not accept the brackets that an IPv6 host carries in an address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return true;
  const std::string copy(host);
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, copy.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

}  // namespace sorvanel_agent::icons::url
