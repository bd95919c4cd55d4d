// The whole road with real processes, for the system tests: a private
// folder with the environment the programs read, the agent signed with the
// maker's team, and helpers to start them, read their output and count rows
// in the database.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/rules/store.h"
#include "core/sqlite/connection.h"
#include "platform/codesign/signature_store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::whole_road {

using namespace std::chrono_literals;
using sorvanel_platform::testing::ChildProcess;
namespace fs = std::filesystem;

// The wall clock in ms since 1970, as the rows hold it.
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A child whose output a thread of its own reads from now on, so that it
// never waits on a full pipe; the lines read are kept, each with the time
// it was read. Dropping it kills the child.
class ReadOn {
 public:
  struct Line {
    std::int64_t read_ms;
    std::string text;
  };

  explicit ReadOn(std::unique_ptr<ChildProcess> child)
      : child_(std::move(child)), reader_([this] {
          while (auto line = child_->read_line(600s)) {
            std::lock_guard guard(mutex_);
            lines_.push_back({now_ms(), std::move(*line)});
          }
        }) {}
  ~ReadOn() {
    child_->kill();
    reader_.join();
  }
  ReadOn(const ReadOn&) = delete;
  ReadOn& operator=(const ReadOn&) = delete;

  std::vector<Line> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  // Last, so that it starts once the rest is made.
  std::thread reader_;
};

struct WholeRoad : ::testing::Test {
  sorvanel_platform::testing::TempDir dir;
  std::map<std::string, std::int64_t> paused_ms;
  fs::path db = dir / "Library/Application Support/Sorvanel/sorvanel.db";

  WholeRoad() {
    fs::create_directory(dir / "xpc");
    ::chmod((dir / "xpc").c_str(), 0700);
    sign_agent(fs::canonical(SORVANEL_AGENT));
  }

  // The agent runs signed with the maker's team, as the extension requires.
  void sign_agent(const fs::path& agent) {
    auto digest = sorvanel_platform::codesign::sha256_file(agent);
    EXPECT_TRUE(digest);
    EXPECT_TRUE(sorvanel_platform::codesign::SignatureStore::add(
        dir / "signatures.json", {agent.string(), *digest, "no.halvdrune.sorvanel.agent", "QJ3TXW8KLM", false}));
  }

  // A copy of the agent in a bundle of its own, signed, with the prompt
  // program `prompt` beside it; the path of the copy.
  fs::path bundled_agent(const fs::path& prompt) { return bundled_agent(prompt, dir / "SorvanelAgent.app"); }
  // The same in the bundle `bundle` (a folder ending in SorvanelAgent.app).
  fs::path bundled_agent(const fs::path& prompt, const fs::path& bundle) {
    const fs::path macos = bundle / "Contents/MacOS";
    fs::create_directories(macos);
    fs::copy_file(SORVANEL_AGENT, macos / "SorvanelAgent");
    fs::copy_file(prompt, macos / "sorvanel-prompt");
    for (const char* name : {"SorvanelAgent", "sorvanel-prompt"}) {
      fs::permissions(macos / name, fs::perms::owner_all, fs::perm_options::replace);
    }
    sign_agent(macos / "SorvanelAgent");
    return macos / "SorvanelAgent";
  }

  // Set by a test for every program it starts.
  std::vector<std::string> more_environment;

  std::vector<std::string> environment() const {
    std::vector<std::string> all = {"HOME=" + dir.path().string(),
            "XDG_RUNTIME_DIR=" + dir.path().string(),
            "XDG_DATA_HOME=" + dir.path().string(),
            "SORVANEL_XPC_SOCKET_DIR=" + (dir / "xpc").string(),
            "SORVANEL_SIGNATURE_STORE=" + (dir / "signatures.json").string(),
            "SORVANEL_PROCESS_TABLE=" + (dir / "processes.json").string(),
            "SORVANEL_FLOW_SOCKET=" + (dir / "flows").string(),
            // Web icons go to a loopback port where nothing listens.
            "SORVANEL_ICONS_CONNECT_TO=::127.0.0.1:9",
            "STANDIN_ANSWER=1",
            "STANDIN_RECORD=" + (dir / "prompt-lines").string()};
    all.insert(all.end(), more_environment.begin(), more_environment.end());
    return all;
  }
  // `program` with `arguments` (as the shell reads them).
  std::unique_ptr<ChildProcess> start(const std::string& program, const std::string& arguments = {}) {
    auto child = std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"" + program + "\" " + arguments + " 2>&1"},
        environment());
    EXPECT_TRUE(child->started());
    return child;
  }
  // The extension once it listens, its output read on from then; none when
  // it does not come to listen.
  std::unique_ptr<ReadOn> listening_extension(const std::string& program = SORVANEL_EXTENSION,
                                              const std::string& arguments = {}) {
    auto extension = start(program, arguments);
    if (!until(*extension, "Listening on")) return nullptr;
    return std::make_unique<ReadOn>(std::move(extension));
  }
  // The lines the child wrote so far (waiting `quiet` for each next one).
  static std::vector<std::string> drain(ChildProcess& child, std::chrono::milliseconds quiet = 300ms) {
    std::vector<std::string> lines;
    while (auto line = child.read_line(quiet)) lines.push_back(*line);
    return lines;
  }
  // True when the extension said an agent did not answer within its 50 ms.
  static bool missed_a_reply(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      if (l.find("did not answer in time") != std::string::npos) return true;
    }
    return false;
  }
  // Reads the child's output until a line holds `text`; the lines read go to `seen`.
  static bool until(ChildProcess& child, const std::string& text, std::vector<std::string>* seen = nullptr) {
    while (auto line = child.read_line(15s)) {
      if (seen) seen->push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Replays the sample scenario; the result of each flow by name, and the
  // time each spent paused.
  std::map<std::string, std::string> replay() {
    ChildProcess source(FLOW_SOURCE, {"--wait", "10", (fs::path(FLOW_SCENARIOS) / "browsing.json").string()},
                        environment());
    std::map<std::string, std::string> results;
    while (auto line = source.read_line(30s)) {
      std::smatch m;
      if (std::regex_match(*line, m, std::regex("result (\\S+) (\\S+) paused_ms=(\\d+) .*"))) {
        results[m[1]] = m[2];
        paused_ms[m[1]] = std::stoll(m[3]);
      }
    }
    EXPECT_EQ(source.wait(), 0);
    return results;
  }
  // Stores a rule in the database, as the window app does.
  void save(sorvanel_core::rules::types::AppMatch app, sorvanel_core::rules::types::DestMatch dest,
            sorvanel_core::rules::types::Action action) {
    auto store = sorvanel_core::rules::store::RuleStore::open(db);
    ASSERT_TRUE(store);
    sorvanel_core::rules::types::Rule rule;
    rule.id = sorvanel_core::rules::types::RuleId::stored(0);
    rule.app = std::move(app);
    rule.dest = std::move(dest);
    rule.action = action;
    ASSERT_TRUE(store->save(rule));
  }
  // Waits until `agent` says it decides by every rule stored; its lines go
  // to `seen`.
  bool rules_read(ChildProcess& agent, std::vector<std::string>* seen) {
    const auto stored = count("SELECT COUNT(*) FROM rules WHERE deleted_ms IS NULL");
    return until(agent, "Rules changed: " + std::to_string(stored) + " stored", seen);
  }
  std::int64_t count(const std::string& sql) {
    auto conn = sorvanel_core::sqlite::Connection::open(db, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn);
    auto v = conn->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(-1) : -1;
  }
  // What PRAGMA integrity_check says, a line for each of its rows ("ok\n"
  // for a whole database).
  std::string integrity() {
    auto conn = sorvanel_core::sqlite::Connection::open(db, SQLITE_OPEN_READWRITE);
    if (!conn) return "cannot open: " + conn.error().message;
    auto check = conn->prepare("PRAGMA integrity_check");
    if (!check) return check.error().message;
    std::string result;
    while (true) {
      auto row = check->step();
      if (!row) return row.error().message;
      if (!*row) break;
      result += check->get<std::string>(0).value_or("?") + "\n";
    }
    return result;
  }
  // Waits (a few seconds at most) until the writer's batches show `want`.
  std::int64_t settle(const std::string& sql, std::int64_t want) {
    std::int64_t got = -1;
    for (int i = 0; i < 50 && got != want; ++i) {
      std::this_thread::sleep_for(100ms);
      got = count(sql);
    }
    return got;
  }
};

}  // namespace sorvanel_agent::whole_road
