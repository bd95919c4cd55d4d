// The updater program as it runs from the agent's bundle, in a temporary
// HOME, against a feed on a loopback HTTPS server made for the test, with a
// signing key made for the test.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/testing/certificate.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvanel_platform::testing::ChildProcess;
using sorvanel_platform::testing::make_certificate;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the release tool through the shell and returns its standard output without the trailing
// newlines. Arguments are put in single quotes so that spaces survive, and so must not contain a
// single quote themselves. A non-zero exit fails the test, but the output is still returned.
std::string run_tool(const std::vector<std::string>& args) {
  std::string command = SORVANEL_RELEASE;
  for (const auto& a : args) command += " '" + a + "'";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string build_of(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.json");
  // Parsing without exceptions yields a discarded value for a missing or broken file; that is no
  // object, so the result is an empty string, which equals no build number.
  const auto info = nlohmann::json::parse(in, nullptr, false);
  return info.is_object() ? info.value("CFBundleVersion", "") : "";
}

struct Outcome {
  // Stays -1 when the program could not be started.
  int status = -1;
  std::vector<std::string> lines;  // without their time stamps
};

// Gives each test its own HOME with a build-41 window app, the agent inside it and the updater
// inside the agent, as well as a running HTTPS server with an empty feed. A test changes the
// bundle or the feed, calls run() and then looks at the lines, the exit status and the files on
// disk.
class UpdaterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_certificate(dir_ / "cert.pem", dir_ / "cert-key.pem"));
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "cert-key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    // Looks the path up at request time, so a test can change the feed while the server runs. The
    // lock is needed because the handler runs on the server's threads while serve() writes the map
    // from the test's thread.
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Must come before make_app, which writes the feed address with this port into the bundle's
    // information.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listening blocks until stop(), so it gets its own thread; the loop below holds the test back
    // until connections are accepted.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);

    // Writes the private key that release() signs with and returns the public one, which make_app
    // puts into the bundle. It therefore has to run before make_app as well.
    public_key_ = run_tool({"keygen", (dir_ / "release.pem").string()});
    ASSERT_EQ(public_key_.size(), 44u);
    app_ = dir_ / "Applications/Sorvanel.app";
    make_app(app_, "41", nlohmann::json::object());
    const fs::path helper = app_ / "Contents/Library/LoginItems/SorvanelAgent.app";
    fs::create_directories(helper / "Contents");
    std::ofstream(helper / "Contents/Info.json") << R"({"CFBundleIdentifier": "no.halvdrune.sorvanel.agent"})";
    // The place inside the window app matters: the updater finds the app to update by walking up
    // from its own path.
    updater_ = helper / "Contents/Helpers/SorvanelUpdater.app/Contents/MacOS/SorvanelUpdater";
    fs::create_directories(updater_.parent_path());
    fs::copy_file(SORVANEL_UPDATER, updater_);
    fs::copy_file(SORVANEL_INSTALLER, updater_.parent_path() / "SorvanelInstaller");
    support_ = dir_ / "Library/Application Support/Sorvanel";
    fs::create_directories(support_);
    // An empty marker file that says the first run is finished. Without it a running app would
    // count as in use and the updater would wait for it.
    std::ofstream(support_ / "onboarding");
    set_feed({});
  }

  void TearDown() override {
    // Makes listen_after_bind return; joining first would wait forever.
    server_->stop();
    thread_.join();
  }

  // A window-app bundle of build `build`; `extra` goes into its information.
  void make_app(const fs::path& bundle, const std::string& build, const nlohmann::json& extra) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    nlohmann::json info{{"CFBundleIdentifier", "no.halvdrune.sorvanel"},
                        {"CFBundleShortVersionString", build == "41" ? "1.2" : "1.3"},
                        {"CFBundleVersion", build},
                        {"UpdateFeedURL", feed_url()},
                        {"UpdatePublicKey", public_key_},
                        {"UpdateAutomatically", true}};
    // Keys in `extra` replace those above, so a test can alter a single field and keep the rest
    // valid.
    if (extra.is_object()) info.update(extra);
    std::ofstream(bundle / "Contents/Info.json", std::ios::trunc) << info.dump();
    fs::copy_file(FAKE_WINDOW_APP, bundle / "Contents/MacOS/Sorvanel", fs::copy_options::overwrite_existing);
    // A second trace of the build outside the information file, to show that the bundle's other
    // contents were replaced too.
    std::ofstream(bundle / "Contents/Resources/build") << build;
  }

  std::string feed_url() const { return "https://localhost:" + std::to_string(port_) + "/feed.json"; }
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }

  void serve(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
  }
  void set_feed(const std::vector<nlohmann::json>& items) {
    // An empty list gives a well-formed feed without versions, not a missing feed.
    serve("/feed.json", nlohmann::json{{"items", nlohmann::json(items)}}.dump());
  }

  // Packs a build-42 bundle into an archive and returns its signed feed item.
  nlohmann::json release(const nlohmann::json& extra = nlohmann::json::object()) {
    const fs::path stage = dir_ / "release/Sorvanel.app";
    make_app(stage, "42", extra);
    // release() can run several times in one test. Copying onto the files of an earlier call would
    // fail, so the old copy goes first.
    fs::remove_all(stage / "Contents/Library");
    fs::copy(app_ / "Contents/Library", stage / "Contents/Library", fs::copy_options::recursive);
    const fs::path archive = dir_ / "release/Sorvanel-42.tar.gz";
    run_tool({"pack", stage.string(), archive.string()});
    const fs::path feed = dir_ / "release/feed.json";
    // Starts from no feed file, so that items[0] below is the item just written.
    fs::remove(feed);
    run_tool({"item", "--key", (dir_ / "release.pem").string(), "--archive", archive.string(), "--build", "42",
              "--version", "1.3", "--url", url("/Sorvanel-42.tar.gz"), feed.string()});
    std::ifstream in(archive, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The archive is on the server before the item is returned, so a test only has to list the
    // item in the feed.
    serve("/Sorvanel-42.tar.gz", bytes.str());
    std::ifstream f(feed);
    return nlohmann::json::parse(f)["items"][0];
  }

  Outcome run(const fs::path& program) {
    // The shell joins standard error to the output that read_line sees. HOME leads the updater to
    // the test's directories, and the CA file lets it accept the certificate made in SetUp.
    ChildProcess child("/bin/sh", {"-c", "exec \"" + program.string() + "\" 2>&1"},
                       {"HOME=" + dir_.path().string(), "SORVANEL_UPDATE_CA_FILE=" + (dir_ / "cert.pem").string()});
    Outcome r;
    if (!child.started()) return r;
    while (auto line = child.read_line(60s)) {
      // "2026-12-16T04:22:07Z updater  text"
      EXPECT_EQ(line->substr(19, 11), "Z updater  ") << *line;
      // The stamp takes 20 characters and " updater  " another 10, so the text starts at 30. The
      // check above covers positions 19 to 29, the last of that prefix.
      r.lines.push_back(line->size() > 30 ? line->substr(30) : *line);
      // Stops at a closing line instead of reading on to the end of the output. The space in
      // "check " lets "check done" and "check failed" match but not the opening "checking for
      // updates".
      if (r.lines.back().starts_with("installed ") || r.lines.back().starts_with("check ") ||
          r.lines.back().find("not installed") != std::string::npos) {
        break;
      }
    }
    r.status = child.wait();
    return r;
  }
  Outcome run() { return run(updater_); }

  sorvanel_platform::testing::TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // Served content by request path; guarded by mutex_. A path that is not listed answers 404.
  std::map<std::string, std::string> files_;
  std::string public_key_;
  fs::path app_, updater_, support_;
};

TEST_F(UpdaterProgram, AnEmptyFeedIsACheckDone) {
  const Outcome r = run();
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_THAT(r.lines.front(), ::testing::StartsWith("checking for updates: this is 1.2 (build 41), helper pid "));
  EXPECT_THAT(r.lines, Contains("feed read: 0 version(s) listed"));
  EXPECT_THAT(r.lines, Contains("up to date"));
  EXPECT_EQ(r.lines.back(), "check done");
  // The file outlives the run, so its presence does not mean that an updater is at work; the lock
  // held on it does.
  EXPECT_TRUE(fs::exists(support_ / "updater.lock"));
}

TEST_F(UpdaterProgram, ASignedUpdateInstallsWhileTheAppIsClosed) {
  set_feed({release()});
  const Outcome r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.lines, Contains("update found: 1.3 (build 42)"));
  EXPECT_THAT(r.lines, Contains("installing 1.3 (build 42) now (the UI is closed)"));
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "installed 1.3 (build 42)");
  EXPECT_EQ(build_of(app_), "42");
  std::string marker;
  std::getline(std::ifstream(app_ / "Contents/Resources/build"), marker);
  EXPECT_EQ(marker, "42");
  // The marker is for an app that the updater closed itself; here none was running.
  EXPECT_FALSE(fs::exists(support_ / "reopen-ui"));
  // Nothing is left beside the bundle.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(app_.parent_path()), fs::directory_iterator()),
              ElementsAre(app_));
}

TEST_F(UpdaterProgram, AFailedCheckLeavesTheOldBundle) {
  struct Case {
    const char* name;
    // Gets a correctly signed item and spoils one field, so each failure has a single cause.
    std::function<nlohmann::json(nlohmann::json)> item;
    const char* failure;
  };
  const Case cases[] = {
      {"bad signature",
       [](nlohmann::json item) {
         item["signature"] = std::string(86, 'A') + "==";
         return item;
       },
       "check failed: the update's signature is not valid [SorvanelUpdateErrorDomain 4]"},
      {"missing archive",
       [this](nlohmann::json item) {
         // Nothing is served at this path, so the server answers 404.
         item["url"] = url("/missing.tar.gz");
         return item;
       },
       "check failed: the update cannot be downloaded: "},
      {"wrong length",
       [](nlohmann::json item) {
         // One byte more than the archive really has.
         item["length"] = item["length"].get<int>() + 1;
         return item;
       },
       "check failed: the update cannot be downloaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_feed({c.item(release())});
    const Outcome r = run();
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_THAT(r.lines.back(), HasSubstr(c.failure));
    EXPECT_EQ(build_of(app_), "41");
  }
}

TEST_F(UpdaterProgram, AnArchiveOfAnotherBundleIsRefused) {
  // The archive is signed with the right key and its item is intact, so the refusal comes from the
  // identifier inside the bundle.
  set_feed({release({{"CFBundleIdentifier", "no.halvdrune.other"}})});
  const Outcome r = run();
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_THAT(r.lines.back(), HasSubstr("check failed: the update is for another bundle"));
  EXPECT_EQ(build_of(app_), "41");
}

TEST_F(UpdaterProgram, AnUpdateThatNeedsTheUserIsNotInstalled) {
  // Rewrites the installed app's information only; the feed still offers a valid update.
  make_app(app_, "41", {{"UpdateAutomatically", false}});
  set_feed({release()});
  const Outcome r = run();
  // The same status as when another updater holds the lock, and distinct from the 1 of a failed
  // check.
  EXPECT_EQ(r.status, 75);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "the update cannot be installed without asking the user: not installed");
  EXPECT_EQ(build_of(app_), "41");
}

TEST_F(UpdaterProgram, ABundleWithoutAKeyDoesNotCheck) {
  make_app(app_, "41", {{"UpdatePublicKey", ""}});
  const Outcome r = run();
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_THAT(r.lines.back(), ::testing::StartsWith("the update framework did not start: "));
}

TEST_F(UpdaterProgram, ASecondUpdaterLeavesTheWorkToTheFirst) {
  const int fd = ::open((support_ / "updater.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // The test holds the lock on its own descriptor for the whole run; closing the descriptor
  // releases it.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Outcome r = run();
  ::close(fd);
  EXPECT_EQ(r.status, 75);
  // Exactly one line: the second updater stops before it reads the feed.
  EXPECT_THAT(r.lines, ElementsAre("another updater is at work: leaving it to that one"));
}

TEST_F(UpdaterProgram, AHelperOutsideTheBundleHasNothingToUpdate) {
  const fs::path outside = dir_ / "bin/SorvanelUpdater";
  fs::create_directories(outside.parent_path());
  fs::copy_file(updater_, outside);
  const Outcome r = run(outside);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.lines, ElementsAre("this helper is not inside Sorvanel.app: nothing to update"));
}

TEST_F(UpdaterProgram, AnAppOpenInTheBackgroundIsClosedMarkedAndUpdated) {
  set_feed({release()});
  // Started from the bundle's own executable, which is how the updater recognises the app. The
  // first run is marked finished, so the app counts as open but not in use.
  ChildProcess app((app_ / "Contents/MacOS/Sorvanel").string(), {}, {});
  ASSERT_TRUE(app.started());
  const Outcome r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.lines,
              Contains("installing 1.3 (build 42) now (the UI is open, not in use: it is opened again by the new agent)"));
  EXPECT_THAT(r.lines, Contains("closing the UI (pid " + std::to_string(app.pid()) + ")"));
  EXPECT_EQ(r.lines.back(), "installed 1.3 (build 42)");
  EXPECT_TRUE(fs::exists(support_ / "reopen-ui"));
  // The fake app only ends by a signal, for which wait() gives -1 instead of an exit status.
  EXPECT_EQ(app.wait(), -1);
  EXPECT_EQ(build_of(app_), "42");
}

TEST_F(UpdaterProgram, AStagedUpdateSurvivesTheUpdater) {
  // The first run stages the update and waits while the app is in use (its
  // first run is unfinished); it is ended before the app quits.
  set_feed({release()});
  fs::remove(support_ / "onboarding");
  {
    ChildProcess app((app_ / "Contents/MacOS/Sorvanel").string(), {}, {});
    // With exec the updater takes the shell's place, so kill() below reaches the updater itself.
    ChildProcess updater("/bin/sh", {"-c", "exec \"" + updater_.string() + "\" 2>&1"},
                         {"HOME=" + dir_.path().string(), "SORVANEL_UPDATE_CA_FILE=" + (dir_ / "cert.pem").string()});
    bool waiting = false;
    while (auto line = updater.read_line(30s)) {
      if (line->find("the UI is open and in use") != std::string::npos) {
        waiting = true;
        break;
      }
    }
    EXPECT_TRUE(waiting);
    // Ended before the app, so that it cannot notice the app quitting and install the update
    // itself.
    updater.kill();
    updater.wait();
    // As after a restart of the machine: the installer that waited for the
    // app to quit is gone too.
    for (const auto& p : fs::directory_iterator("/proc")) {
      std::error_code ec;
      // Compares the full path of each process's executable, which picks out only the installer in
      // this test's directory. The error code absorbs entries that are no process or cannot be
      // read.
      if (fs::read_symlink(p.path() / "exe", ec) == updater_.parent_path() / "SorvanelInstaller") {
        ::kill(std::atoi(p.path().filename().c_str()), SIGKILL);
      }
    }
    app.kill();
    app.wait();
  }
  EXPECT_EQ(build_of(app_), "41");
  // The feed no longer offers anything, so build 42 can only come from what the first run staged.
  set_feed({});
  const Outcome r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.lines, Contains("the installer is waiting with 1.3 (build 42)"));
  EXPECT_EQ(r.lines.back(), "installed 1.3 (build 42)");
  EXPECT_EQ(build_of(app_), "42");
}

}  // namespace
}  // namespace sorvanel_updater
