/*
 * Downloads over HTTPS with libcurl, either into a string or into a file. Both public functions
 * set up a Sink and pass it to get(), which runs the transfer; on_data fills the sink piece by
 * piece and stops the transfer once the limit is passed.
 */
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/update/update.h"

namespace sorvanel_platform::update {

namespace {

// Where the received bytes go: the callers here set either `text` or `file`. `got` also counts the
// piece that broke the limit, though that piece is not stored.
struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t got = 0;
  bool over = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  sink->got += n;
  if (sink->got > sink->limit) {
    sink->over = true;
    // Returning less than was given makes libcurl abort; `over` lets get() tell this from a failed
    // write.
    return 0;
  }
  if (sink->text) sink->text->append(data, n);
  if (sink->file && std::fwrite(data, 1, n, sink->file) != n) return 0;
  return n;
}

std::expected<void, std::string> get(const std::string& url, Sink& sink) {
  // The global setup runs once per process and its result is kept, so a failure here is not tried
  // again.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected("the HTTP client cannot start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to HTTPS too, so one that points to plain HTTP fails.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up after 60 seconds below one byte per second; there is no limit on the whole time, so a
  // long download may go on while data flows.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // A status of 400 or above becomes an error, so an error page is not taken for a feed or an
  // archive.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (const char* ca = std::getenv("SORVANEL_UPDATE_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (sink.over) return std::unexpected(url + " is longer than " + std::to_string(sink.limit) + " bytes");
  if (rc != CURLE_OK) return std::unexpected(url + ": " + (error[0] ? error : curl_easy_strerror(rc)));
  return {};
}

}  // namespace

std::expected<std::string, std::string> fetch_text(const std::string& url, std::size_t limit) {
  std::string text;
  Sink sink{&text, nullptr, limit, 0, false};
  if (auto got = get(url, sink); !got) return std::unexpected(got.error());
  return text;
}

std::expected<void, std::string> fetch_file(const std::string& url, std::uint64_t length,
                                            const std::filesystem::path& into) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(into.c_str(), "wb"), std::fclose);
  if (!file) return std::unexpected("cannot write " + into.string());
  Sink sink{nullptr, file.get(), length, 0, false};
  if (auto got = get(url, sink); !got) return std::unexpected(got.error());
  if (std::fflush(file.get()) != 0) return std::unexpected("cannot write " + into.string());
  // The length is both cap and exact size: with 1000 expected, byte 1001 stops the transfer and a
  // body of 999 fails here.
  if (sink.got != length) {
    return std::unexpected(url + " has " + std::to_string(sink.got) + " bytes, not " + std::to_string(length));
  }
  return {};
}

}  // namespace sorvanel_platform::update
