// The state that the system keeps for our programs: the content-filter
// extension and its filter configuration, the agent's login item, and the
// workspace (which application is in front, what was opened). It lives in
// one JSON file that several processes share, read and written under a lock
// and replaced through a temporary file, or in memory for unit tests. The
// `sorvanel-system` command plays the user and the system on the same file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanel_platform::sysext {

struct ExtensionRecord {
  bool installed = false;
  std::string version;
  bool enabled = false;
  bool awaiting_approval = false;
  bool uninstalling = false;
  // The user has allowed the extension; later activations need no approval.
  bool approved = false;
  // The next activation finishes only after a restart.
  bool needs_restart = false;
  // Installed, but enabled only by the next restart.
  bool pending_restart = false;
  // Bumped each time the user denies the extension.
  std::uint64_t denials = 0;
  std::string denial_text;
};

struct FilterRecord {
  bool saved = false;
  bool enabled = false;
  std::string description;
  // A save waits for the user's answer to the system's question.
  bool asking = false;
  std::uint64_t refusals = 0;
  // When not empty, loading the configuration fails with this text.
  std::string load_error;
};

struct LoginItemRecord {
  bool registered = false;
  bool approved = false;
  // When not empty, registering fails with this text.
  std::string register_error;
  // Bumped by every kickstart; the supervisor restarts the agent on a change.
  std::uint64_t kickstarts = 0;
};

struct WorkspaceRecord {
  std::string frontmost;
  std::vector<std::vector<std::string>> opened;
};

struct SystemState {
  ExtensionRecord extension;
  FilterRecord filter;
  LoginItemRecord login_item;
  WorkspaceRecord workspace;
  std::uint64_t restarts = 0;
};

nlohmann::json to_json(const SystemState& state);
// Missing keys keep their defaults; a value of the wrong type counts as
// missing.
SystemState from_json(const nlohmann::json& value);

// Where the state is kept.
class Store {
 public:
  virtual ~Store() = default;
  // Runs `change` on the current state and keeps what it leaves; an error
  // text when the state cannot be read or written.
  virtual std::expected<void, std::string> update(const std::function<void(SystemState&)>& change) = 0;
  // A copy of the current state.
  virtual SystemState read() = 0;
};

// The state file: an exclusive lock on "<file>.lock" around every
// read-modify-write, the new content written to "<file>.tmp" and renamed
// over the file. A missing file is the empty state.
class FileStore : public Store {
 public:
  explicit FileStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::expected<void, std::string> update(const std::function<void(SystemState&)>& change) override;
  SystemState read() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// In memory, for unit tests.
class MemoryStore : public Store {
 public:
  std::expected<void, std::string> update(const std::function<void(SystemState&)>& change) override;
  SystemState read() override;

 private:
  std::mutex mutex_;
  SystemState state_;
};

// The state file of this user's session: SORVANEL_SYSTEM_STATE when set,
// else "sorvanel-system.json" in XDG_RUNTIME_DIR, else in HOME.
std::filesystem::path default_state_file();
// The store the programs use: the file above.
std::shared_ptr<Store> default_store();

// What the user and the system do.
namespace act {
// The user allows the extension; one waiting for approval becomes enabled
// (or waits for a restart when its activation asked for one).
void approve_extension(SystemState& state);
void deny_extension(SystemState& state, std::string text);
void allow_filtering(SystemState& state);
void refuse_filtering(SystemState& state);
// The user switches the agent on under Allow in the Background.
void approve_login_item(SystemState& state);
// Restarting the machine finishes a pending installation.
void restart(SystemState& state);
void set_frontmost(SystemState& state, std::string bundle_identifier);
}  // namespace act

}  // namespace sorvanel_platform::sysext
