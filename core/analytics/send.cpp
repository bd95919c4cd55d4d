/*
 * Turns stored usage events into HTTP requests and then trims the events file by what was dealt
 * with. The entry point sets a deadline and hands over to flush_events, which keeps events.lock
 * for its whole run but locks the events file only while reading or rewriting it. Each line passes
 * through build_payload and Http::post, and a running count of handled lines tells drop_sent_lines
 * how much to cut from the front. Consent is read again before each line and after the cut, so
 * that a withdrawal takes effect in the middle of a flush.
 */
#include "core/analytics/send.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/analytics/files.h"
#include "core/private_file.h"

namespace sorvanel_analytics {

namespace {

using files::errno_text;
using files::Fd;
using files::flock_retry;
using files::still_at;
using files::write_all;
using sorvanel_core::open_private;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The first 50 requests of a flush go out back to back; from the 51st on, each one waits kPause
// first.
constexpr std::size_t kRequestsBeforePause = 50;
constexpr auto kPause = 250ms;
constexpr auto kRequestLimit = 10s;


// The seek is needed because flush_events and drop_sent_lines read through the same descriptor:
// the first read leaves the offset at the end, and a second one would find nothing. A failure
// comes back as its errno value.
std::expected<std::string, int> read_from_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(errno);
  std::string out;
  std::array<char, 65536> chunk{};
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Each line runs up to and including its line feed; a last piece without
// one is a line too.
std::vector<std::string_view> cut_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    // The pieces cover the content without gaps ("a\nb" gives "a\n" and "b"), so callers can add
    // up line sizes to get a byte offset. They are views into the caller's text, which must
    // outlive them.
    const std::size_t len = end == std::string_view::npos ? content.size() : end + 1;
    lines.push_back(content.substr(0, len));
    content.remove_prefix(len);
  }
  return lines;
}

// libcurl takes any count other than the one it offered as a write error, so the whole chunk is
// reported as consumed.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One connection-reusing HTTP client for one flush.
class Http {
 public:
  explicit Http(const Client& client) : client_(client) {
    global_curl_init();
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, ("User-Agent: " + std::string(kClientText)).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  }
  ~Http() {
    curl_slist_free_all(headers_);
    if (curl_) curl_easy_cleanup(curl_);
  }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // The response's status, or the transport's error.
  std::expected<long, std::string> post(const std::string& body, std::chrono::milliseconds limit) {
    if (!curl_) return std::unexpected(std::string("the HTTP client cannot be made"));
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl_, CURLOPT_URL, client_.endpoint.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // libcurl keeps this pointer without copying the bytes, so the body must stay alive until the
    // transfer below returns.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    if (!client_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, client_.ca_file.c_str());
    const CURLcode rc = curl_easy_perform(curl_);
    // The handle outlives this call but the buffer does not, so the pointer is taken back before
    // returning.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    // Only transport failures end here; an HTTP error such as 500 still gives CURLE_OK and is
    // returned as a status.
    if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  // Held by reference: the Client must outlive this object.
  const Client& client_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

void print_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

}  // namespace

std::string Client::default_endpoint() { return SORVANEL_ANALYTICS_ENDPOINT; }

std::optional<std::string> build_payload(std::string_view line, std::string_view site_id,
                                         std::string_view install_id) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line
  // rejects.
  Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  for (const char* key : {"at", "version", "name"}) {
    if (!object.contains(key)) return std::nullopt;
  }
  Json payload = Json::object();
  payload["website"] = site_id;
  payload["id"] = install_id;
  payload["ip"] = "127.0.0.1";
  payload["userAgent"] = kClientText;
  payload["hostname"] = "app";
  payload["timestamp"] = object["at"];
  payload["tag"] = object["version"];
  // The name is copied out before the three fields are erased; what then remains is the event's
  // own data. For example {"at":5,"version":"1.2","name":"open","size":3} gives timestamp 5, tag
  // "1.2", name "open" and data {"size":3}. A "view" event with view "list" gives only the url
  // "/list", without name or data.
  Json name = object["name"];
  for (const char* key : {"at", "version", "name"}) object.erase(key);
  if (name.is_string() && name.get<std::string>() == "view") {
    const auto view = object.find("view");
    if (view == object.end() || !view->is_string()) return std::nullopt;
    payload["url"] = "/" + view->get<std::string>();
  } else {
    payload["name"] = std::move(name);
    if (!object.empty()) payload["data"] = std::move(object);
  }
  Json body = Json::object();
  body["type"] = "event";
  body["payload"] = std::move(payload);
  // Invalid UTF-8 is replaced in the output; the default handler would throw instead.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> drop_sent_lines(const std::filesystem::path& events_file, int events_fd,
                                                 std::size_t count) {
  if (flock_retry(events_fd, LOCK_EX) != 0) return std::unexpected(std::string("cannot lock the events: ") + std::strerror(errno));
  auto fail = [&](std::string_view what) {
    // Unlocking may change errno, so it is saved first. Callers must have errno set to the failure
    // they report, which is why they restore it after any cleanup.
    const int err = errno;
    flock_retry(events_fd, LOCK_UN);
    return std::unexpected(std::string(what) + " the events: " + std::strerror(err));
  };
  // Deleted by a withdrawal (or already replaced): nothing of it is kept.
  if (!still_at(events_fd, events_file)) {
    flock_retry(events_fd, LOCK_UN);
    return {};
  }
  // The file is read afresh under the lock, because lines may have been appended since the sender
  // took its copy.
  const auto content = read_from_start(events_fd);
  if (!content) {
    errno = content.error();
    return fail("cannot read");
  }
  const auto lines = cut_lines(*content);
  std::size_t kept_from = 0;
  // With "a\nbb\nc\n" and a count of 2 this gives 2 + 3 = 5, and "c\n" is kept. A count beyond the
  // last line keeps nothing, and an empty file then takes the old one's place.
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) kept_from += lines[i].size();
  const std::string_view kept = std::string_view(*content).substr(kept_from);
  // The kept lines go to a file of their own that then takes the old one's
  // place, so that a process that dies while writing leaves the old file
  // whole. Appends wait for this lock and then find the new file (track).
  const std::filesystem::path temporary = events_file.string() + ".tmp";
  {
    Fd out(open_private(temporary.c_str(), O_WRONLY | O_TRUNC));
    if (!out.ok()) return fail("cannot write");
    // The sync comes before the rename, so that the new file does not take over the name while its
    // bytes are still unwritten.
    if (!write_all(out.get(), kept) || ::fsync(out.get()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      errno = err;
      return fail("cannot write");
    }
  }
  if (::rename(temporary.c_str(), events_file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    errno = err;
    return fail("cannot replace");
  }
  flock_retry(events_fd, LOCK_UN);
  return {};
}

// Success does not mean that everything was sent: missing consent, another sender, no events file
// and failed requests all return it, the last with a line on stderr. Errors are kept for the store
// and its files.
std::expected<void, std::string> flush_events(const Store& store, std::string_view site_id, const Client& client,
                                              Client::Clock::time_point deadline) {
  if (store.consent() != Consent::Yes) return {};
  const auto id = store.install_id();
  if (!id) return std::unexpected(id.error());

  const std::string lock_path = store.file("events.lock").string();
  Fd lock(open_private(lock_path.c_str(), O_WRONLY | O_TRUNC));
  if (!lock.ok()) return std::unexpected(errno_text("cannot open", lock_path, errno));
  if (flock_retry(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {};  // another sender is at work
    return std::unexpected(errno_text("cannot lock", lock_path, errno));
  }

  const std::string events_path = store.file("events.jsonl").string();
  Fd events(::open(events_path.c_str(), O_RDWR | O_CLOEXEC));
  if (!events.ok()) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_text("cannot open", events_path, errno));
  }
  if (flock_retry(events.get(), LOCK_EX) != 0) return std::unexpected(errno_text("cannot lock", events_path, errno));
  // The content is copied and the lock let go before any request, so appends do not wait for the
  // network.
  const auto content = read_from_start(events.get());
  flock_retry(events.get(), LOCK_UN);
  if (!content) return std::unexpected(errno_text("cannot read", events_path, content.error()));

  const auto lines = cut_lines(*content);
  // Lines skipped here as too old count as handled and are removed unsent. With lines of 300,000,
  // 600,000 and 500,000 bytes, the first two go: after one, 1,100,000 bytes would still exceed
  // kMaxBacklog.
  std::size_t handled = 0;
  std::size_t rest = content->size();
  while (handled < lines.size() && rest > kMaxBacklog) rest -= lines[handled++].size();

  Http http(client);
  std::size_t requests = 0;
  for (; handled < lines.size(); ++handled) {
    if (store.consent() != Consent::Yes) break;
    struct stat st {};
    // A link count of zero means the file was deleted or replaced while open, so its remaining
    // lines must not be sent.
    if (::fstat(events.get(), &st) != 0 || st.st_nlink == 0) break;
    const auto body = build_payload(lines[handled], site_id, *id);
    // The loop still counts this line, so one that cannot be sent is removed instead of being
    // tried at every flush.
    if (!body) continue;
    if (requests >= kRequestsBeforePause) {
      if (client.sleep) {
        client.sleep(kPause);
      } else {
        std::this_thread::sleep_for(kPause);
      }
    }
    // The clock is read after the pause, so that pauses use up the budget too.
    const auto now = client.now();
    if (now >= deadline) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // A remainder of 400 microseconds is cut to 0 ms, which libcurl would take as no time limit at
    // all.
    if (remaining.count() == 0) break;
    ++requests;
    const auto status = http.post(*body, std::min<std::chrono::milliseconds>(remaining, kRequestLimit));
    if (!status) {
      print_line("Sending a usage event failed: " + status.error());
      // Leaving the loop skips the increment, so this line stays stored for a later flush.
      break;
    }
    if (*status >= 200 && *status <= 299) continue;
    print_line("Sending a usage event failed: status " + std::to_string(*status));
    // These statuses reject this one body, and sending it again would not help: the line is
    // dropped and the next one tried. Any other status outside 200 to 299 stops the flush and
    // keeps the line.
    if (*status == 400 || *status == 413 || *status == 422) continue;
    break;
  }
  if (handled > 0) {
    if (auto r = drop_sent_lines(events_path, events.get(), handled); !r) return r;
    // A withdrawal deletes the file after it has stored its answer; one that
    // came between the check above and the rename would find the new file
    // not yet there, so it is deleted here.
    if (store.consent() != Consent::Yes) ::unlink(events_path.c_str());
  }
  return {};
}

// The budget starts here, so waiting for the file lock and reading count against it.
std::expected<void, std::string> flush(std::chrono::milliseconds budget) {
  const Store* s = store();
  if (!s) return {};
  const Client client;
  return flush_events(*s, kSiteId, client, client.now() + budget);
}

}  // namespace sorvanel_analytics
