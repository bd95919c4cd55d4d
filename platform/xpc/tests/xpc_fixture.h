// What the connection tests share: a private socket folder and signature
// store, and a recorder of the events a handler receives.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/codesign/signature_store.h"
#include "platform/dispatch/semaphore.h"
#include "platform/testing/temp_dir.h"
#include "platform/xpc/connection.h"

namespace sorvanel_platform::xpc {

inline constexpr const char* team_requirement =
    "anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\"";

struct XpcFixture : ::testing::Test {
  testing::TempDir dir;
  Settings settings;
  std::shared_ptr<dispatch::SerialQueue> queue = std::make_shared<dispatch::SerialQueue>("test.xpc");

  XpcFixture() {
    settings.socket_folder = dir / "xpc";
    settings.codesign = codesign::Settings{dir / "signatures.json", dir / "processes.json"};
    std::filesystem::create_directory(settings.socket_folder);
    ::chmod(settings.socket_folder.c_str(), 0700);
  }

  // Files `program` in the store under `team`.
  void sign(const std::filesystem::path& program, const std::string& team) {
    const std::filesystem::path path = std::filesystem::canonical(program);
    auto digest = codesign::sha256_file(path);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(codesign::SignatureStore::add(settings.codesign.signature_store,
                                              codesign::StoreEntry{path.string(), *digest, "no.example.peer", team,
                                                                   false}));
  }

  // The environment of a child program: every folder inside the test's own.
  std::vector<std::string> child_environment() const {
    return {"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string(),
            "XDG_DATA_HOME=" + dir.path().string(), "SORVANEL_XPC_SOCKET_DIR=" + settings.socket_folder.string(),
            "SORVANEL_SIGNATURE_STORE=" + settings.codesign.signature_store.string(),
            "SORVANEL_PROCESS_TABLE=" + settings.codesign.process_table.string()};
  }
};

// Collects messages; `wait(n)` blocks until n have come (a guard of some
// seconds keeps a broken test from hanging). Its handler shares it, so that a
// connection's last event may come after the test is done with it.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  void add(const Message& m) {
    {
      std::lock_guard guard(mutex_);
      messages_.push_back(m);
    }
    arrived_.signal();
  }
  Handler handler() {
    return [self = shared_from_this()](const Message& m) { self->add(m); };
  }
  bool wait(std::size_t n) {
    while (count() < n) {
      if (!arrived_.wait_for(std::chrono::seconds(20))) return false;
    }
    return true;
  }
  std::size_t count() const {
    std::lock_guard guard(mutex_);
    return messages_.size();
  }
  std::vector<Message> messages() const {
    std::lock_guard guard(mutex_);
    return {messages_.begin(), messages_.end()};
  }
  // Stays valid while more messages arrive.
  const Message& at(std::size_t i) const {
    std::lock_guard guard(mutex_);
    return messages_.at(i);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
  dispatch::Semaphore arrived_;
};

}  // namespace sorvanel_platform::xpc
