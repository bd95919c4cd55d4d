/*
 * Turns an icon source into tile bytes by way of libcurl. One curl handle and one Response serve a
 * Fetcher's downloads in turn, so two downloads on the same Fetcher must not overlap. download()
 * clears the Response, runs the transfer while the two callbacks fill it, and follows redirects
 * itself so that each new address is checked before curl sees it. fetch() takes either the owner
 * route (a JSON reply, then the avatar it names) or the site route (the root page, then a short
 * list of candidates). Both routes end in picture::web_tile, and a failure on the way yields no
 * picture.
 */
#include "agent/icons/fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "agent/icons/html.h"
#include "agent/icons/json.h"
#include "agent/icons/picture.h"
#include "agent/icons/text.h"
#include "agent/icons/url.h"
#include "core/icons/store.h"

namespace sorvanel_agent::icons::fetch {
namespace {

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One response as it arrives.
struct Response {
  // Borrowed from the Client, which frees it; on_body needs it to ask for the status.
  CURL* easy = nullptr;
  std::size_t limit = 0;
  std::optional<std::string> marker;  // lower case
  std::vector<std::uint8_t> body;
  std::optional<std::string> location;
  bool stopped = false;  // we ended the transfer on purpose
  bool done = false;     // limit or marker reached

  // Must run before each request: body, location and flags would otherwise carry over from the
  // previous redirect hop. Clearing also makes the body usable again after download() has moved it
  // out.
  void reset(std::size_t new_limit, std::optional<std::string_view> new_marker) {
    limit = new_limit;
    marker = new_marker ? std::optional(text::lower_ascii(*new_marker)) : std::nullopt;
    body.clear();
    location.reset();
    stopped = false;
    done = false;
  }
};

// libcurl passes one header line at a time without a terminating zero, so the length has to travel
// with the pointer. Returning anything but n would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Interim responses come through the same callback, so a Location from an earlier header block
  // must not outlive it.
  if (line.starts_with("HTTP/")) r->location.reset();  // a new response's headers
  constexpr std::string_view kName = "location:";
  if (line.size() >= kName.size() && text::lower_ascii(line.substr(0, kName.size())) == kName) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // A repeated Location replaces the earlier one, and an empty value is stored as an empty
    // string, not as absent.
    r->location = std::string(value);
  }
  return n;
}

// Searches the new bytes plus one marker length before them, so a marker split between two chunks
// is found without searching the whole body again. With the 7-byte "</head>" and 100 bytes already
// held, the search starts at byte 93.
bool marker_arrived(const Response& r, std::size_t before) {
  if (!r.marker) return false;
  const std::size_t from = before > r.marker->size() ? before - r.marker->size() : 0;
  const std::string tail = text::lower_ascii(
      std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()).substr(from));
  return tail.find(*r.marker) != std::string::npos;
}

// Returning less than n makes curl_easy_perform end with CURLE_WRITE_ERROR. The flags set before
// such a return tell download() that the stop was deliberate.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // Only a 200 body is read; a redirect's or an error's is not wanted.
    r->stopped = true;
    return 0;
  }
  const std::size_t before = r->body.size();
  // The subtraction cannot wrap: the transfer ends as soon as the body reaches the limit, so the
  // body never holds more than that.
  const std::size_t take = std::min(n, r->limit - before);
  r->body.insert(r->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + take);
  // Reaching the limit counts as success with a cut body. A marker stop keeps the rest of its
  // chunk, so bytes after the marker may be present.
  if (r->body.size() >= r->limit || marker_arrived(*r, before)) {
    r->stopped = true;
    r->done = true;
    return 0;
  }
  return n;
}

bool loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// Takes the place of curl's own socket call. It sees the resolved address rather than the host
// name, so a name that resolves outside loopback fails to connect.
curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* address) {
  if (!loopback(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

// Used on redirect targets before they are resolved. An empty string passes.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

}  // namespace

// Lives on the heap behind a unique_ptr because curl keeps the address of `response`: a Fetcher
// can move while its Client stays in place.
struct Fetcher::Client {
  CURL* easy = nullptr;
  std::unique_ptr<curl_slist, SlistFree> connect_to;
  Response response;

  explicit Client(const ClientSettings& settings) {
    static std::once_flag once;
    // libcurl's global setup has to come before the first handle and is done once per process,
    // however many Clients are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy = curl_easy_init();
    // A Client without a handle stays otherwise unset, and download() answers unreachable for it.
    if (!easy) return;
    curl_slist* list = nullptr;
    for (const auto& entry : settings.connect_to) list = curl_slist_append(list, entry.c_str());
    connect_to.reset(list);
    response.easy = easy;
    // The string gives curl a zero-terminated text. curl copies string options, so it may go out
    // of scope afterwards.
    const std::string agent(kUserAgent);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    // curl must not follow redirects by itself, or their targets would skip address_allowed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The limit covers one request, not a whole download: with the default 10 seconds, four
    // requests can take 40.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_limit.count()));
    // Keeps curl from using signals for its timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunk));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    if (settings.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file->c_str());
    // curl keeps only the pointer to this list, which is why the Client owns it for as long as the
    // handle lives.
    if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
    if (settings.loopback_only) {
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only);
      // With a proxy from the environment, the socket check would see the proxy's address instead
      // of the server's.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
  }
  // The handle is cleaned up here, before the members go, so the list and the response still exist
  // while curl shuts down.
  ~Client() {
    if (easy) curl_easy_cleanup(easy);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

// An empty variable counts as unset. The loopback restriction follows from the list variable being
// non-empty, even if it holds no entry.
ClientSettings ClientSettings::from_environment() {
  ClientSettings out;
  if (const char* ca = std::getenv("SORVANEL_ICONS_CA_FILE"); ca && *ca) out.ca_file = ca;
  if (const char* list = std::getenv("SORVANEL_ICONS_CONNECT_TO"); list && *list) {
    for (const auto entry : text::words(list)) out.connect_to.emplace_back(entry);
    out.loopback_only = true;
  }
  return out;
}

Fetcher::Fetcher() : Fetcher(ClientSettings{}) {}
// settings_ is declared before client_, so it is already filled when the Client reads it.
Fetcher::Fetcher(ClientSettings settings)
    : settings_(std::move(settings)), client_(std::make_unique<Client>(settings_)) {}
// The destructor and the moves are defined here because Client is an incomplete type in the
// header.
Fetcher::~Fetcher() = default;
Fetcher::Fetcher(Fetcher&&) noexcept = default;
Fetcher& Fetcher::operator=(Fetcher&&) noexcept = default;

bool address_allowed(std::string_view address) {
  const auto u = url::parse(address);
  if (!u || u->scheme != "https" || u->has_user) return false;
  // A missing port means the https default.
  if (u->port && *u->port != "443") return false;
  if (u->host.empty() || url::is_ip_address(u->host)) return false;
  return sorvanel_core::icons::registrable_domain(u->host).has_value();
}

// Each pass of the loop is one request. A redirect replaces `current` and goes round again, a 200
// returns the body with the address that finally answered, and any other status is reported as a
// Status failure.
std::expected<Downloaded, DownloadFailure> Fetcher::download(std::string_view address, std::size_t limit,
                                                             std::optional<std::string_view> marker) {
  // client_ is null in a Fetcher that has been moved from.
  if (!client_ || !client_->easy) return std::unexpected(DownloadFailure::unreachable());
  CURL* easy = client_->easy;
  Response& r = client_->response;
  std::string current(address);
  for (int request = 1; request <= kRequestsPerDownload; ++request) {
    if (!address_allowed(current)) return std::unexpected(DownloadFailure::unreachable());
    r.reset(limit, marker);
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    const CURLcode code = curl_easy_perform(easy);
    // A write error is expected when on_body stopped the transfer itself; a redirect that carries
    // a body ends this way too.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && r.stopped)) {
      return std::unexpected(DownloadFailure::unreachable());
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (!r.location || !visible_ascii(*r.location)) return std::unexpected(DownloadFailure::unreachable());
      const auto next = url::resolve(current, *r.location);
      if (!next) return std::unexpected(DownloadFailure::unreachable());
      // Resolving against the current address lets a relative Location work.
      current = next->text;
      // The fourth answer may not be another redirect, which leaves three that can be followed.
      if (request == kRequestsPerDownload) return std::unexpected(DownloadFailure::unreachable());
      continue;
    }
    if (status == 200) {
      if (code == CURLE_WRITE_ERROR && !r.done) return std::unexpected(DownloadFailure::unreachable());
      return Downloaded{current, std::move(r.body)};
    }
    return std::unexpected(DownloadFailure{DownloadFailure::Kind::Status, static_cast<std::uint16_t>(status)});
  }
  return std::unexpected(DownloadFailure::unreachable());
}

// std::get throws if the source holds neither of the two kinds.
std::optional<std::vector<std::uint8_t>> Fetcher::fetch(const source::Source& source) {
  if (const auto* owner = std::get_if<source::GitHubOwner>(&source.kind)) return fetch_owner(owner->name);
  return fetch_site(std::get<source::Site>(source.kind).domain);
}

// Needs two downloads: the account record, then the avatar it names. Accounts whose type is not
// "Organization" give no picture.
std::optional<std::vector<std::uint8_t>> Fetcher::fetch_owner(const std::string& owner) {
  const auto address = url::parse("https://" + std::string(source::kGitHubApiHost) + "/users/" + owner);
  if (!address) return std::nullopt;
  const auto reply = download(address->text, kUsersApiLimit, std::nullopt);
  if (!reply) return std::nullopt;
  const auto value =
      parse_json(std::string_view(reinterpret_cast<const char*>(reply->body.data()), reply->body.size()));
  if (!value) return std::nullopt;
  const auto type = string_member(*value, "type");
  const auto avatar = string_member(*value, "avatar_url");
  if (!type || !avatar || *type != "Organization") return std::nullopt;
  if (!url::parse(*avatar)) return std::nullopt;
  const auto sized = url::append_query(*avatar, "s=128");
  if (!sized) return std::nullopt;
  const auto picture = download(sized->text, kPictureLimit, std::nullopt);
  if (!picture) return std::nullopt;
  return picture::web_tile(picture->body);
}

// Makes at most five downloads: two root pages and three candidates.
std::optional<std::vector<std::uint8_t>> Fetcher::fetch_site(const std::string& domain) {
  std::vector<std::string> candidates;
  std::optional<std::string> root;
  for (const std::string& host : {domain, "www." + domain}) {
    const auto parsed = url::parse("https://" + host + "/");
    if (!parsed) continue;
    const auto page = download(parsed->text, kRootPageLimit, kHeadEnd);
    if (!page && page.error().kind == DownloadFailure::Kind::Unreachable) continue;
    root = parsed->text;
    if (page) {
      const std::string body = text::utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(page->body.data()), page->body.size()));
      // Links resolve against the address that served the page after redirects; the fixed
      // addresses below resolve against the one first asked for.
      for (auto& link : html::icon_links(body, page->final_url)) candidates.push_back(std::move(link.href));
    }
    break;
  }
  if (!root) return std::nullopt;
  for (const char* fixed : {"/apple-touch-icon.png", "/favicon.ico"}) {
    if (const auto joined = url::resolve(*root, fixed)) candidates.push_back(joined->text);
  }
  // Drops only neighbours that are equal, such as a page's last link that is also the first fixed
  // address.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The cut comes after the fixed addresses are added, so three announced links push both of them
  // out, while one link leaves room for both.
  if (candidates.size() > kCandidatesPerSite) candidates.resize(kCandidatesPerSite);
  for (const auto& candidate : candidates) {
    const auto picture = download(candidate, kPictureLimit, std::nullopt);
    if (!picture) continue;
    // The first candidate that yields a tile wins; one that downloads but gives no tile passes the
    // turn on.
    if (auto tile = picture::web_tile(picture->body)) return tile;
  }
  return std::nullopt;
}

}  // namespace sorvanel_agent::icons::fetch
