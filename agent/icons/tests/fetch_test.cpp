// The web icon fetcher against an HTTPS server of the test's own on
// loopback: every host name is sent there by the client's connect-to map,
// the server's certificate is trusted as the only authority, and the client
// refuses sockets to anything outside loopback.
#include "agent/icons/fetch.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/icons/image.h"
#include "platform/testing/certificate.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::icons::fetch {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Gives red, green and blue the same shade at full opacity. The PNG comes back as a string, built
// from iterators so zero bytes survive, because Answer carries its body that way.
std::string png_text(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 90) {
  const auto png = image::encode_png(image::Rgba::filled(w, h, shade, shade, shade, 255));
  return std::string(png->begin(), png->end());
}

// A picture of noise, which does not compress: over 1 MiB as PNG.
std::string noise_png_text() {
  // 700 x 700 pixels of four bytes are 1,960,000 bytes raw, 1,470,000 of them noise, so even a
  // good encoder stays above 1,048,576.
  image::Rgba noise = image::Rgba::filled(700, 700, 0, 0, 0, 255);
  // A fixed seed makes each call return the same picture, so a later call can measure what the
  // server was given.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    // The low bits of such a generator repeat after short cycles, so the colour is taken from the
    // top byte.
    state = state * 1103515245u + 12345u;
    // Each fourth byte is alpha and stays 255.
    if (i % 4 != 3) noise.pixels[i] = static_cast<std::uint8_t>(state >> 24);
  }
  const auto png = image::encode_png(noise);
  return std::string(png->begin(), png->end());
}

// One answer of the server: a status, headers and a body.
struct Answer {
  int status = 200;
  std::string body;
  std::multimap<std::string, std::string> headers = {};
};

// Serves HTTPS on a thread of its own and looks answers up by host and path. Register answers
// before the client's first request: the setters write the maps without the mutex that the handler
// takes to read them.
class Server {
 public:
  // The certificate and key files must already exist in the folder, since the TLS server loads
  // them while it is constructed.
  explicit Server(const sorvanel_platform::testing::TempDir& dir)
      : server_((dir / "cert.pem").c_str(), (dir / "key.pem").c_str()) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The key leaves out the query, so one registered answer serves a path whatever parameters
      // are added to it.
      const std::string where = req.get_header_value("Host") + req.path;
      // The match is copied out under the lock and used after it is released, so a callback never
      // runs with the mutex held.
      std::function<void(httplib::Response&)> special;
      Answer answer{404, ""};
      {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so a request that ends in the default 404 counts as asked
        // too. Unlike the key, the record keeps the query.
        asked_.push_back(where + (req.params.empty() ? "" : "?" + query(req)));
        if (auto s = specials_.find(where); s != specials_.end()) special = s->second;
        if (auto a = answers_.find(where); a != answers_.end()) answer = a->second;
      }
      // A callback takes precedence over a plain answer registered for the same place.
      if (special) return special(res);
      res.status = answer.status;
      for (const auto& [k, v] : answer.headers) res.set_header(k, v);
      // Pages, JSON and pictures all leave with this one type, so the cases must pass without a
      // telling Content-Type.
      res.set_content(answer.body, "application/octet-stream");
    });
    // Binding happens before the thread starts, so port() is already right when the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    // The thread sits in listen_after_bind until stop() ends it; joining first would wait forever.
    server_.stop();
    thread_.join();
  }

  // A second registration for the same place replaces the first.
  void answer(const std::string& where, Answer a) { answers_[where] = std::move(a); }
  void special(const std::string& where, std::function<void(httplib::Response&)> f) { specials_[where] = std::move(f); }
  // Returns a copy, so the caller can walk the list while the server's thread goes on adding to
  // it.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  bool was_asked(const std::string& where) {
    for (const auto& a : asked()) {
      // Without a query, "host/a" matches "host/a" and "host/a?x=1" but not "host/ab". With a
      // query in the argument, those parameters must match as recorded.
      if (a == where || a.starts_with(where + "?")) return true;
    }
    return false;
  }
  int port() const { return port_; }

 private:
  static std::string query(const httplib::Request& req) {
    std::string out;
    // The parameters are held sorted by key, so "?v=4&s=128" is recorded as "s=128&v=4".
    for (const auto& [k, v] : req.params) out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::function<void(httplib::Response&)>> specials_;
  std::vector<std::string> asked_;
};

// Member order matters: the folder comes first, then the certificate written into it, then the
// server that loads it. Destruction runs backwards, so the server stops before its folder goes.
struct FetchTest : ::testing::Test {
  sorvanel_platform::testing::TempDir dir;
  // Keeps the outcome for the tests to assert first. The names cover each host that a case expects
  // to reach.
  bool made = sorvanel_platform::testing::make_certificate(
      dir / "cert.pem", dir / "key.pem",
      "DNS:example.com,DNS:www.example.com,DNS:api.github.com,DNS:avatars.example.net");
  Server server{dir};

  // Builds a client for the fixture's own server; the scenario loop makes its settings itself
  // because each case has another port.
  Fetcher fetcher(std::chrono::milliseconds limit = 10'000ms) {
    ClientSettings settings;
    settings.request_limit = limit;
    settings.ca_file = dir / "cert.pem";
    settings.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
    settings.loopback_only = true;
    return Fetcher(settings);
  }
  // Empty when nothing was fetched, and otherwise whatever decoding yields, so a true result means
  // the bytes really were a picture.
  static std::optional<image::Rgba> picture(const std::optional<Bytes>& png) {
    if (!png) return std::nullopt;
    return image::decode_png(*png);
  }
};

Answer redirect(const std::string& to, int status = 301) { return {status, "", {{"Location", to}}}; }
// With an empty head this is 25 bytes of markup and 100 of filler, 125 in all, which is more than
// the 100-byte limit some downloads use.
Answer page(const std::string& head) { return {200, "<html><head>" + head + "</head><body>" + std::string(100, 'x')}; }

TEST_F(FetchTest, SiteAndOwnerScenarios) {
  ASSERT_TRUE(made);
  const source::Source site{source::Site{"example.com"}};
  // One scenario: serve fills a fresh server, then check drives the client and looks at what was
  // asked. A case that leaves out the last field gets ten seconds.
  const struct Case {
    const char* name;
    std::function<void(Server&)> serve;
    std::function<void(Fetcher&, Server&)> check;
    std::chrono::milliseconds limit = 10'000ms;
  } cases[] = {
      {"four redirects in a row: unreachable, then www is tried",
       [](Server& s) {
         // The chain is / to /a to /b to /c to /d, with a different redirect status at each hop.
         // The fourth redirect, from /c, is the one not followed, so /d is never asked although it
         // has a page.
         s.answer("example.com/", redirect("/a"));
         s.answer("example.com/a", redirect("/b", 302));
         s.answer("example.com/b", redirect("/c", 307));
         s.answer("example.com/c", redirect("/d", 308));
         s.answer("example.com/d", page(""));
         // Only the www host offers this 20-pixel picture, so the width checked below proves where
         // the tile came from.
         s.answer("www.example.com/", page("<link rel=icon href=/w.png>"));
         s.answer("www.example.com/w.png", {200, png_text(20, 20)});
       },
       [&](Fetcher& f, Server& s) {
         EXPECT_EQ(f.download("https://example.com/", kRootPageLimit, kHeadEnd).error(), DownloadFailure::unreachable());
         EXPECT_FALSE(s.was_asked("example.com/d"));
         const auto tile = picture(f.fetch(site));
         ASSERT_TRUE(tile);
         EXPECT_EQ(tile->width, 20u);
       }},
      {"a redirect to http is refused before it is asked",
       [](Server& s) { s.answer("example.com/", redirect("http://example.com/plain")); },
       [&](Fetcher& f, Server& s) {
         EXPECT_EQ(f.download("https://example.com/", 100, std::nullopt).error(), DownloadFailure::unreachable());
         EXPECT_FALSE(s.was_asked("example.com/plain"));
         // An address in place of a name, an explicit port and user information are each turned
         // down with the same failure.
         for (const char* bad : {"https://127.0.0.1/", "https://example.com:8443/", "https://u@example.com/"}) {
           EXPECT_EQ(f.download(bad, 100, std::nullopt).error(), DownloadFailure::unreachable()) << bad;
         }
       }},
      {"a Location that is not ASCII",
       [](Server& s) { s.answer("example.com/", redirect("/caf\xC3\xA9")); },
       [&](Fetcher& f, Server&) {
         EXPECT_EQ(f.download("https://example.com/", 100, std::nullopt).error(), DownloadFailure::unreachable());
       }},
      {"a 404 root: the fixed icons of the same host, www never",
       [](Server& s) { s.answer("example.com/favicon.ico", {200, png_text(32, 32)}); },
       [&](Fetcher& f, Server& s) {
         // A status is a failure of another kind than unreachable: the host did answer, which is
         // why www is left alone here but tried in the redirect case.
         EXPECT_EQ(f.download("https://example.com/", 100, std::nullopt).error(),
                   (DownloadFailure{DownloadFailure::Kind::Status, 404}));
         EXPECT_TRUE(picture(f.fetch(site)));
         EXPECT_TRUE(s.was_asked("example.com/apple-touch-icon.png"));
         EXPECT_FALSE(s.was_asked("www.example.com/"));
       }},
      {"three links: only they are tried, the fixed icons never",
       [](Server& s) {
         // /1.png gets a 404, /2.png is plain http and is not asked, and /3.png supplies the
         // picture. /4.png would work as well, so its absence from the record shows that the
         // search ended.
         s.answer("example.com/", page("<link rel=icon href=/1.png><link rel=icon href=http://example.com/2.png>"
                                      "<link rel=icon href=/3.png><link rel=icon href=/4.png>"));
         s.answer("example.com/3.png", {200, png_text(16, 16)});
         s.answer("example.com/4.png", {200, png_text(16, 16)});
       },
       [&](Fetcher& f, Server& s) {
         EXPECT_TRUE(picture(f.fetch(site)));
         EXPECT_TRUE(s.was_asked("example.com/1.png"));
         EXPECT_FALSE(s.was_asked("example.com/2.png"));
         EXPECT_FALSE(s.was_asked("example.com/4.png"));
         EXPECT_FALSE(s.was_asked("example.com/apple-touch-icon.png"));
         EXPECT_FALSE(s.was_asked("example.com/favicon.ico"));
       }},
      {"no </head>: exactly 4 MiB is read",
       [](Server& s) { s.answer("example.com/", {200, std::string(5u << 20, 'a')}); },
       [&](Fetcher& f, Server&) {
         const auto got = f.download("https://example.com/", kRootPageLimit, kHeadEnd);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->body.size(), kRootPageLimit);
       }},
      {"the marker split across chunks stops the read",
       [](Server& s) {
         s.special("example.com/", [](httplib::Response& res) {
           // The offset is the number of bytes sent so far: 0, then 16, then 23, after which
           // filler follows up to 3 MiB.
           res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
             if (offset == 0) {
               sink.write("<html><HEAD></He", 16);
             } else if (offset == 16) {
               sink.write("aD>rest", 7);
             } else if (offset < (3u << 20)) {
               // Keeps the stream going below the 4 MiB limit, so a client that missed the marker
               // would collect about 3 MiB and fail the size check.
               const std::string filler(16384, 'z');
               sink.write(filler.data(), filler.size());
             } else {
               sink.done();
             }
             return true;
           });
         });
       },
       [&](Fetcher& f, Server&) {
         const auto got = f.download("https://example.com/", kRootPageLimit, kHeadEnd);
         ASSERT_TRUE(got);
         const std::string body(got->body.begin(), got->body.end());
         // The marker is found despite its mixed case, and bytes that arrived after it are kept,
         // not trimmed.
         EXPECT_TRUE(body.starts_with("<html><HEAD></HeaD>rest")) << body.substr(0, 40);
         EXPECT_LT(body.size(), 1u << 20);
       }},
      {"an image over 1 MiB is cut there and the next candidate follows",
       [](Server& s) {
         s.answer("example.com/", page("<link rel=icon sizes=64x64 href=/big.png><link rel=icon href=/small.png>"));
         s.answer("example.com/big.png", {200, noise_png_text()});
         s.answer("example.com/small.png", {200, png_text(24, 24, 50)});
       },
       [&](Fetcher& f, Server&) {
         // Cutting is no failure for download, which returns exactly the limit. It is fetch that
         // moves on from the incomplete picture.
         const auto cut = f.download("https://example.com/big.png", kPictureLimit, std::nullopt);
         ASSERT_TRUE(cut);
         EXPECT_EQ(cut->body.size(), kPictureLimit);
         // Guards the premise: a noise picture that fitted the limit would never be cut.
         EXPECT_GT(noise_png_text().size(), kPictureLimit);
         const auto tile = picture(f.fetch(site));
         ASSERT_TRUE(tile);
         EXPECT_EQ(tile->width, 24u);
       }},
      {"an organisation has its avatar, a user none",
       [](Server& s) {
         s.answer("api.github.com/users/acme",
                  {200, R"({"type":"Organization","avatar_url":"https://avatars.example.net/u/1?v=4"})"});
         s.answer("api.github.com/users/alice",
                  {200, R"({"type":"User","avatar_url":"https://avatars.example.net/u/2?v=4"})"});
         // The server ignores the size parameter and sends 460 pixels, so the 128 expected below
         // shows that the client shrinks the picture itself.
         s.answer("avatars.example.net/u/1", {200, png_text(460, 460)});
         s.answer("avatars.example.net/u/2", {200, png_text(460, 460)});
       },
       [&](Fetcher& f, Server& s) {
         const auto org = picture(f.fetch(source::Source{source::GitHubOwner{"acme"}}));
         ASSERT_TRUE(org);
         EXPECT_EQ(org->width, 128u);
         EXPECT_TRUE(s.was_asked("avatars.example.net/u/1?s=128&v=4")) << ::testing::PrintToString(s.asked());
         EXPECT_FALSE(f.fetch(source::Source{source::GitHubOwner{"alice"}}));
         EXPECT_FALSE(s.was_asked("avatars.example.net/u/2"));
         EXPECT_FALSE(f.fetch(source::Source{source::GitHubOwner{"nobody"}}));
       }},
      {"JSON nested 129 deep is refused, 128 deep read",
       [](Server& s) {
         // The object is the first level and the arrays add depth - 1 more, so 129 means 128
         // arrays. The avatar address stands before them, so the refusal concerns the document as
         // a whole.
         const auto nested = [](int depth) {
           return R"({"type":"Organization","avatar_url":"https://avatars.example.net/u/1","x":)" +
                  std::string(static_cast<std::size_t>(depth - 1), '[') +
                  std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
         };
         s.answer("api.github.com/users/deep", {200, nested(129)});
         s.answer("api.github.com/users/deepish", {200, nested(128)});
         s.answer("avatars.example.net/u/1", {200, png_text(64, 64)});
       },
       [&](Fetcher& f, Server&) {
         EXPECT_FALSE(f.fetch(source::Source{source::GitHubOwner{"deep"}}));
         EXPECT_TRUE(f.fetch(source::Source{source::GitHubOwner{"deepish"}}));
       }},
      {"a stalled server under a short limit",
       [](Server& s) {
         s.special("example.com/", [](httplib::Response& res) {
           // Six bytes come at once, then one every 50 ms up to offset 200, which takes nearly ten
           // seconds. Data keeps trickling in, so a limit on silence alone would not fire; the
           // limit on the whole request must.
           res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
             if (offset == 0) {
               sink.write("<html>", 6);
             } else {
               std::this_thread::sleep_for(50ms);  // never ends within the client's limit
               sink.write(" ", 1);
             }
             return offset < 200;
           });
         });
       },
       [&](Fetcher& f, Server&) {
         const auto started = std::chrono::steady_clock::now();
         // Running out of time discards what was received, whereas running into the size limit
         // returns it.
         EXPECT_EQ(f.download("https://example.com/", kRootPageLimit, kHeadEnd).error(),
                   DownloadFailure::unreachable());
         EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
       },
       300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case keeps answers and recorded requests from leaking into the next. The client
    // is declared later and so is destroyed first.
    Server own(dir);
    c.serve(own);
    ClientSettings settings;
    settings.request_limit = c.limit;
    settings.ca_file = dir / "cert.pem";
    settings.connect_to = {"::127.0.0.1:" + std::to_string(own.port())};
    settings.loopback_only = true;
    Fetcher f(settings);
    c.check(f, own);
  }
}

// Three clients ask for the same page. The first two each differ from the working setup in one
// setting, and the last shows that the server was reachable all along.
TEST_F(FetchTest, RefusesServersOutsideLoopbackAndUntrustedCertificates) {
  ASSERT_TRUE(made);
  server.answer("example.com/", page(""));
  ClientSettings elsewhere;
  elsewhere.ca_file = dir / "cert.pem";
  // An address reserved for documentation, outside loopback; only the destination differs from the
  // working client.
  elsewhere.connect_to = {"::192.0.2.1:" + std::to_string(server.port())};
  elsewhere.loopback_only = true;
  EXPECT_FALSE(Fetcher(elsewhere).download("https://example.com/", 100, std::nullopt));
  // No ca_file is set, so nothing vouches for the test's own certificate.
  ClientSettings untrusted;
  untrusted.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
  untrusted.loopback_only = true;
  EXPECT_FALSE(Fetcher(untrusted).download("https://example.com/", 100, std::nullopt));
  // The 125-byte page is cut at 100 bytes, and that still counts as a successful download.
  EXPECT_TRUE(fetcher().download("https://example.com/", 100, std::nullopt));
}

}  // namespace
}  // namespace sorvanel_agent::icons::fetch
