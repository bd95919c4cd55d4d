/*
 * Checks how stored usage events become requests, go to a loopback HTTP server and leave the event
 * file. In the fixture the server runs on its own thread, records what it gets and can run a hook
 * in the middle of a request, while the client's sleep only records the pause, so the tests never
 * sit through one. Consent has to be given before a flush sends anything, which SetUp does. The
 * tests at the end call drop_sent_lines directly, against a process killed halfway and an append
 * that is waiting, to see that replacing the file loses no line.
 */
#include "core/analytics/send.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvanel_core::testing::TempDir;
using nlohmann::json;
using sorvanel_platform::testing::mode_of;

// A missing file gives an empty string just as an empty one does, so a test that has to tell them
// apart checks for existence too.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(BuildPayload, ViewsBecomeUrlsAndPropertiesData) {
  const std::string id = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  const auto view = build_payload(R"({"at":5,"version":"2.4","name":"view","view":"settings"})" "\n", kSiteId, id);
  ASSERT_TRUE(view);
  const auto v = json::parse(*view);
  EXPECT_EQ(v["type"], "event");
  EXPECT_EQ(v["payload"]["url"], "/settings");
  EXPECT_FALSE(v["payload"].contains("name"));
  EXPECT_FALSE(v["payload"].contains("data"));
  std::vector<std::string> keys;
  // The plain json type sorts its keys, so the order in which they were written can be checked
  // only with ordered_json.
  const auto ordered = nlohmann::ordered_json::parse(*view);
  for (const auto& [key, value] : ordered["payload"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"website", "id", "ip", "userAgent", "hostname", "timestamp", "tag", "url"}));
  EXPECT_EQ(v["payload"]["website"], kSiteId);
  EXPECT_EQ(v["payload"]["id"], id);
  EXPECT_EQ(v["payload"]["timestamp"], 5);
  EXPECT_EQ(v["payload"]["tag"], "2.4");

  const auto opened = json::parse(*build_payload(R"({"at":5,"version":"dev","name":"app_opened"})", kSiteId, id));
  EXPECT_EQ(opened["payload"]["name"], "app_opened");
  EXPECT_FALSE(opened["payload"].contains("data"));

  const auto changed =
      json::parse(*build_payload(R"({"at":5,"version":"dev","name":"mode_changed","from":"ask","to":"deny"})", kSiteId, id));
  // Fields other than at, version and name are gathered under data; an event without such fields
  // has no data key at all.
  EXPECT_EQ(changed["payload"]["data"], json::parse(R"({"from":"ask","to":"deny"})"));

  // In turn: not an object, not JSON, no version, a view event without its view, and a view that
  // is not a string. Each gives nullopt, not an exception.
  for (const char* bad : {"[1]", "not json", R"({"at":5,"name":"app_opened"})", R"({"at":5,"version":"dev","name":"view"})",
                          R"({"at":5,"version":"dev","name":"view","view":3})"}) {
    EXPECT_EQ(build_payload(bad, kSiteId, id), std::nullopt) << bad;
  }
}

// A loopback server that answers the queued statuses (then 200) and keeps
// every body it got.
class Flush : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.set_consent(true));
    // The handler runs on the server's thread, so what it shares with the test is touched under
    // mutex_.
    server_.Post("/api/send", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      agents_.push_back(req.get_header_value("User-Agent"));
      // The hook runs before the answer goes out, so its effect is in place when the client goes
      // on. mutex_ is held here and is not recursive: a hook that called requests() would
      // deadlock.
      if (on_request_) on_request_();
      res.status = 200;
      if (!statuses_.empty()) {
        res.status = statuses_.front();
        statuses_.pop_front();
      }
      res.set_content("ok", "text/plain");
    });
    // Binding before the thread starts makes the port, which the system picks, known for the
    // endpoint below.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    client_.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/api/send";
    client_.sleep = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // Within one call "at" counts up from 0 in file order, so the timestamp in a request tells which
  // line it came from.
  void store_lines(int n, std::string_view name = "app_opened") {
    std::ofstream out(events_, std::ios::app);
    for (int i = 0; i < n; ++i) out << R"({"at":)" << i << R"(,"version":"dev","name":")" << name << "\"}\n";
  }
  // The deadline is taken from the client's own clock; a budget of 0 has run out as soon as the
  // flush begins.
  std::expected<void, std::string> flush_now(std::chrono::milliseconds budget = 60s) {
    return flush_events(store_, kSiteId, client_, client_.now() + budget);
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }

  // Members are initialised in the order they are declared: store_ needs dir_, and events_ needs
  // store_.
  TempDir dir_;
  Store store_{dir_ / "sorvanel.db", "dev"};
  fs::path events_ = store_.file("events.jsonl");
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  Client client_;
  std::mutex mutex_;
  std::vector<std::string> bodies_, agents_;
  std::deque<int> statuses_;
  std::function<void()> on_request_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(Flush, SendsEveryLineOldestFirstAndEmptiesTheFile) {
  store_lines(3);
  sorvanel_platform::testing::make_loose(events_);
  ASSERT_TRUE(flush_now());
  ASSERT_EQ(requests(), 3u);
  EXPECT_EQ(json::parse(bodies_[0])["payload"]["timestamp"], 0);
  EXPECT_EQ(json::parse(bodies_[2])["payload"]["timestamp"], 2);
  EXPECT_EQ(agents_[0], kClientText);
  EXPECT_EQ(read_file(events_), "");
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(mode_of(events_), 0600u);
  EXPECT_EQ(mode_of(store_.file("events.lock")), 0600u);
  EXPECT_FALSE(fs::exists(store_.file("events.jsonl.tmp")));
}

TEST_F(Flush, NothingWithoutConsentOrWhileAnotherSenderWorks) {
  store_lines(2);
  const std::string before = read_file(events_);
  fs::remove(store_.file("consent"));
  ASSERT_TRUE(flush_now());
  ASSERT_TRUE(store_.set_consent(true));
  // A flock belongs to the open file description, so this second open in the same process shuts
  // the flush out just as another process would.
  const int other = ::open(store_.file("events.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // A lock held elsewhere counts as success with nothing done, and so does a missing event file
  // below.
  ASSERT_TRUE(flush_now());
  ::close(other);
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(read_file(events_), before);
  fs::remove(events_);
  EXPECT_TRUE(flush_now());
}

TEST_F(Flush, AServerErrorKeepsTheRestARefusalDropsTheLine) {
  store_lines(2);
  const std::string before = read_file(events_);
  statuses_ = {500};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(flush_now());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Sending a usage event failed: status 500"));
  // The 500 ends the flush at the first line: the second is not tried and both stay for a later
  // flush.
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(read_file(events_), before);

  statuses_ = {413};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(flush_now());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("status 413"));
  // The count goes on from the first flush, 1 + 2. The line answered with 413 is dropped, the next
  // one gets 200, and so the file ends up empty.
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(read_file(events_), "");
}

TEST_F(Flush, LinesAppendedWhileSendingStay) {
  store_lines(2);
  // The append happens while the flush waits for this very answer, so the flush must not hold a
  // lock that track() needs during a request.
  on_request_ = [this] { store_.track(event::VersionUpdate{event::VersionUpdate::Component::Agent}); };
  ASSERT_TRUE(flush_now());
  EXPECT_EQ(requests(), 2u);
  const std::string left = read_file(events_);
  // Two requests each added one line. Emptying the file after sending, or writing back what was
  // read at the start, would lose them.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2);
  EXPECT_THAT(left, testing::HasSubstr("version_update"));
  EXPECT_THAT(left, testing::Not(testing::HasSubstr("app_opened")));
}

TEST_F(Flush, AWithdrawalWhileSendingStopsBeforeTheNextRequest) {
  store_lines(3);
  on_request_ = [this] { ASSERT_TRUE(store_.set_consent(false)); };
  ASSERT_TRUE(flush_now());
  EXPECT_EQ(requests(), 1u);
  // The flush must not write its unsent lines back once consent is gone.
  EXPECT_FALSE(fs::exists(events_));
}

TEST_F(Flush, FromThe51stRequestEachWaitsFirst) {
  store_lines(60);
  ASSERT_TRUE(flush_now());
  EXPECT_EQ(requests(), 60u);
  // Requests 1 to 50 go out without a pause and 51 to 60 wait 250 ms each, which makes ten pauses.
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(10, 250ms));
}

TEST_F(Flush, NoBudgetDropsOnlyTheOldBacklogAndUnsendableLeaders) {
  {
    std::ofstream out(events_);
    out << "not json\n";
    out << R"({"at":1,"name":"app_opened"})" "\n";
  }
  store_lines(2);
  // No time is left for a request, but the file is still tidied: the two leading lines, one not
  // JSON and one without a version, can never be sent and go.
  ASSERT_TRUE(flush_now(0ms));
  EXPECT_EQ(requests(), 0u);
  const std::string kept = read_file(events_);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2);

  // About 3 MiB of lines: only the newest 1 MiB, in whole lines, is kept.
  fs::remove(events_);
  const std::string padding(1000, 'x');
  {
    std::ofstream out(events_);
    for (int i = 0; i < 3 * 1024; ++i) {
      out << R"({"at":)" << i << R"(,"version":"dev","name":"app_opened","pad":")" << padding << "\"}\n";
    }
  }
  ASSERT_TRUE(flush_now(0ms));
  std::string left = read_file(events_);
  EXPECT_LE(left.size(), kMaxBacklog);
  // The cut falls on the start of a line, so less than one line is given up below the cap, and the
  // longest line here has 1057 bytes.
  EXPECT_GT(left.size(), kMaxBacklog - 1100);
  EXPECT_EQ(left.front(), '{');
  EXPECT_EQ(left.back(), '\n');
  EXPECT_THAT(left, testing::HasSubstr(R"({"at":3071,)"));

  // Exactly 1 MiB is within the cap: no line is dropped.
  fs::remove(events_);
  {
    std::ofstream out(events_);
    for (int i = 0; i < 1024; ++i) {
      std::string line = R"({"at":)" + std::to_string(1000 + i) + R"(,"version":"dev","name":"app_opened","pad":")";
      // Pads each line to 1024 bytes: 54 before the padding, 967 of padding and 3 for the closing
      // quote, brace and newline. 1024 such lines make exactly 1 MiB.
      line += std::string(1024 - line.size() - 3, 'x') + "\"}\n";
      out << line;
    }
  }
  ASSERT_EQ(fs::file_size(events_), kMaxBacklog);
  ASSERT_TRUE(flush_now(0ms));
  left = read_file(events_);
  EXPECT_EQ(left.size(), kMaxBacklog);
  EXPECT_EQ(left.find(R"({"at":1000,)"), 0u);
}

// Starting at 10 keeps "at" at two digits for up to 90 lines, so the lines are equally long and a
// caller can find one by multiplying.
std::string event_lines(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += R"({"at":)" + std::to_string(10 + i) + R"(,"version":"dev","name":"app_opened"})" "\n";
  return lines;
}

TEST(DropSentLines, AProcessThatDiesWhileRewritingLeavesEveryLine) {
  TempDir dir;
  const fs::path events = dir / "events.jsonl";
  const std::string lines = event_lines(20);
  const std::size_t line_size = lines.size() / 20;
  std::ofstream(events, std::ios::binary) << lines;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test runner, so it leaves by _exit even if the rewrite
  // comes back; the signal check then fails in the parent.
  if (child == 0) {
    // No file may grow past 100 bytes: writing the kept lines kills it.
    const rlimit no_core{0, 0}, small{100, 100};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    const int fd = ::open(events.c_str(), O_RDWR);
    (void)drop_sent_lines(events, fd, 2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The 18 kept lines need 828 bytes, so writing them passes the 100 byte limit, and SIGXFSZ ends
  // a process by default. This shows that the child died during the rewrite and not before it.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // The kept lines go to a separate file that takes the place of the old one only when complete,
  // so the old one is still whole.
  EXPECT_EQ(read_file(events), lines);

  // The next rewrite takes the place of what the dead one left.
  const int fd = ::open(events.c_str(), O_RDWR);
  ASSERT_TRUE(drop_sent_lines(events, fd, 2));
  ::close(fd);
  EXPECT_EQ(read_file(events), lines.substr(2 * line_size));
  EXPECT_FALSE(fs::exists(dir / "events.jsonl.tmp"));
  EXPECT_EQ(mode_of(events), 0600u);
}

// Whether some process waits for the flock of the file `inode`.
bool someone_waits_for(ino_t inode) {
  // Linux lists file locks here; where the file does not exist the loop reads nothing and the
  // answer is false.
  std::ifstream locks("/proc/locks");
  // The inode is the last part of a colon-separated id and is followed by a space. With both ends
  // included, 12 does not match 112 or 123.
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // The arrow marks a waiting request; the lock's holder has a line without it.
    if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos) return true;
  }
  return false;
}

TEST(DropSentLines, AnAppendThatWaitedForTheRewriteGoesToTheNewFile) {
  TempDir dir;
  const Store store{dir / "sorvanel.db", "dev"};
  ASSERT_TRUE(store.set_consent(true));
  const fs::path events = store.file("events.jsonl");
  store.track(event::AppOpened{});
  store.track(event::AppOpened{});
  const int fd = ::open(events.c_str(), O_RDWR);
  // The inode is read before the rewrite, because the path names a different file afterwards.
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread append([&] { store.track(event::VersionUpdate{}); });
  // If the append never blocks, the wait ends after ten seconds instead of hanging the test.
  const auto guard = std::chrono::steady_clock::now() + 10s;
  while (!someone_waits_for(st.st_ino) && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
  const bool waited = someone_waits_for(st.st_ino);
  const auto dropped = drop_sent_lines(events, fd, 1);
  // The thread is joined before any ASSERT can return, since destroying a running std::thread ends
  // the program. fd is still open here, so the append cannot owe its turn to the close.
  append.join();
  ::close(fd);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(dropped) << dropped.error();
  const std::string left = read_file(events);
  // One of the two first events was dropped and the late one added. Had the append written to the
  // replaced file, only one line would be left.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2) << left;
  EXPECT_THAT(left, testing::HasSubstr("app_opened"));
  EXPECT_THAT(left, testing::HasSubstr("version_update"));
}

}  // namespace
}  // namespace sorvanel_analytics
