/*
 * Turns the shared system state into JSON and back, and keeps it either in a file guarded by a
 * lock or in memory behind a mutex. A file update takes the lock, parses the file into a fresh
 * SystemState, lets the caller's function change it, then writes the whole state to a temporary
 * file and renames that over the old one. Reading takes the same lock and tolerates missing or
 * mistyped values, which keep their defaults. The functions in act are plain edits of a
 * SystemState that take no lock themselves, so they are meant to run inside a store's update().
 */
#include "platform/sysext/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvanel_platform::sysext {

namespace {

// Copies a value only when its JSON type matches T, so a mismatch leaves the caller's default in
// place instead of throwing. For a counter, a parsed 3 is taken, while -1, 3.0 and "3" are
// ignored.
template <typename T>
void take(const nlohmann::json& object, const char* key, T& out) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (it->is_number_unsigned()) out = it->get<std::uint64_t>();
  }
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// The key names must match those in from_json(): a key renamed on one side only would silently
// read back as its default.
nlohmann::json to_json(const SystemState& s) {
  nlohmann::json opened = nlohmann::json::array();
  for (const auto& args : s.workspace.opened) opened.push_back(args);
  return {
      {"extension",
       {{"installed", s.extension.installed},
        {"version", s.extension.version},
        {"enabled", s.extension.enabled},
        {"awaiting_approval", s.extension.awaiting_approval},
        {"uninstalling", s.extension.uninstalling},
        {"approved", s.extension.approved},
        {"needs_restart", s.extension.needs_restart},
        {"pending_restart", s.extension.pending_restart},
        {"denials", s.extension.denials},
        {"denial_text", s.extension.denial_text}}},
      {"filter",
       {{"saved", s.filter.saved},
        {"enabled", s.filter.enabled},
        {"description", s.filter.description},
        {"asking", s.filter.asking},
        {"refusals", s.filter.refusals},
        {"load_error", s.filter.load_error}}},
      {"login_item",
       {{"registered", s.login_item.registered},
        {"approved", s.login_item.approved},
        {"register_error", s.login_item.register_error},
        {"kickstarts", s.login_item.kickstarts}}},
      {"workspace", {{"frontmost", s.workspace.frontmost}, {"opened", opened}}},
      {"restarts", s.restarts},
  };
}

SystemState from_json(const nlohmann::json& v) {
  SystemState s;
  if (!v.is_object()) return s;
  // A missing section becomes a null value, which take() ignores because it is not an object, so
  // the whole section keeps its defaults.
  const auto part = [&](const char* key) { return v.contains(key) ? v.at(key) : nlohmann::json(); };
  const nlohmann::json e = part("extension");
  take(e, "installed", s.extension.installed);
  take(e, "version", s.extension.version);
  take(e, "enabled", s.extension.enabled);
  take(e, "awaiting_approval", s.extension.awaiting_approval);
  take(e, "uninstalling", s.extension.uninstalling);
  take(e, "approved", s.extension.approved);
  take(e, "needs_restart", s.extension.needs_restart);
  take(e, "pending_restart", s.extension.pending_restart);
  take(e, "denials", s.extension.denials);
  take(e, "denial_text", s.extension.denial_text);
  const nlohmann::json f = part("filter");
  take(f, "saved", s.filter.saved);
  take(f, "enabled", s.filter.enabled);
  take(f, "description", s.filter.description);
  take(f, "asking", s.filter.asking);
  take(f, "refusals", s.filter.refusals);
  take(f, "load_error", s.filter.load_error);
  const nlohmann::json l = part("login_item");
  take(l, "registered", s.login_item.registered);
  take(l, "approved", s.login_item.approved);
  take(l, "register_error", s.login_item.register_error);
  take(l, "kickstarts", s.login_item.kickstarts);
  const nlohmann::json w = part("workspace");
  take(w, "frontmost", s.workspace.frontmost);
  if (w.is_object() && w.contains("opened") && w.at("opened").is_array()) {
    for (const auto& args : w.at("opened")) {
      // An entry that is not an array still adds an empty list, and items that are not strings are
      // dropped: [["-b","x"], 5, ["a", 1]] becomes {"-b","x"}, {}, {"a"}.
      std::vector<std::string> list;
      if (args.is_array()) {
        for (const auto& a : args) {
          if (a.is_string()) list.push_back(a.get<std::string>());
        }
      }
      s.workspace.opened.push_back(std::move(list));
    }
  }
  take(v, "restarts", s.restarts);
  return s;
}

namespace {

SystemState parse_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value, which is turned into the
  // default state below.
  const nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return {};
  return from_json(value);
}

// Holds the lock file's exclusive lock for its life.
class Lock {
 public:
  explicit Lock(const std::filesystem::path& file) {
    // The lock sits on a file of its own because update() replaces the state file by renaming; a
    // lock on the state file would stay with the replaced one, and a later process would lock a
    // different file.
    const std::string path = file.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno_text("cannot open " + path);
      return;
    }
    // Blocks until the other holder lets go; a signal that interrupts the wait only starts it
    // again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno_text("cannot lock " + path);
        return;
      }
    }
  }
  ~Lock() {
    // Closing the descriptor also releases the lock, so no explicit unlock is needed.
    if (fd_ >= 0) ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

std::expected<void, std::string> FileStore::update(const std::function<void(SystemState&)>& change) {
  std::error_code ec;
  // An error here is not returned directly: if the folder is still missing, opening the lock file
  // inside it fails and that text is reported.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  Lock lock(file_);
  if (!lock.error().empty()) return std::unexpected(lock.error());
  SystemState state = parse_file(file_);
  // Runs with the lock held, so the callback must not call update() or read() on the same file:
  // that would open the lock file again and wait for itself forever.
  change(state);
  // One fixed name is enough because only the lock's holder writes it. Being in the same folder
  // keeps the rename within one filesystem, so readers see either the old or the new content.
  const std::string temporary = file_.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(errno_text("cannot write " + temporary));
    out << to_json(state).dump(2) << '\n';
    // Flushing before the check brings out write errors such as a full disk while the old state
    // file is still untouched. The scope then closes the stream before the rename.
    out.flush();
    if (!out) return std::unexpected(errno_text("cannot write " + temporary));
  }
  if (std::rename(temporary.c_str(), file_.c_str()) != 0) {
    return std::unexpected(errno_text("cannot rename " + temporary));
  }
  return {};
}

SystemState FileStore::read() {
  Lock lock(file_);
  return parse_file(file_);
}

std::expected<void, std::string> MemoryStore::update(const std::function<void(SystemState&)>& change) {
  std::lock_guard guard(mutex_);
  // The mutex is not recursive, so this callback must not call back into the store either.
  change(state_);
  return {};
}

SystemState MemoryStore::read() {
  std::lock_guard guard(mutex_);
  return state_;
}

std::filesystem::path default_state_file() {
  // An empty variable counts as unset, here and in the loop below. With XDG_RUNTIME_DIR empty and
  // HOME=/home/u the result is /home/u/sorvanel-system.json.
  if (const char* path = std::getenv("SORVANEL_SYSTEM_STATE"); path != nullptr && *path != '\0') return path;
  for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) {
    if (const char* folder = std::getenv(name); folder != nullptr && *folder != '\0') {
      return std::filesystem::path(folder) / "sorvanel-system.json";
    }
  }
  return "/tmp/sorvanel-system.json";
}

std::shared_ptr<Store> default_store() { return std::make_shared<FileStore>(default_state_file()); }

namespace act {

void approve_extension(SystemState& s) {
  // Recorded even when nothing is waiting. With awaiting_approval set, the extension is either
  // enabled now or, if needs_restart is set, left disabled with pending_restart for restart() to
  // finish.
  s.extension.approved = true;
  if (s.extension.awaiting_approval) {
    s.extension.awaiting_approval = false;
    if (s.extension.needs_restart) {
      s.extension.pending_restart = true;
    } else {
      s.extension.enabled = true;
    }
  }
}

void deny_extension(SystemState& s, std::string text) {
  s.extension.denials += 1;
  s.extension.denial_text = text.empty() ? "The extension was not allowed." : std::move(text);
}

void allow_filtering(SystemState& s) {
  // Without an open question the answer is ignored, so filtering cannot be switched on before a
  // save has asked for it.
  if (!s.filter.asking) return;
  s.filter.asking = false;
  s.filter.saved = true;
  s.filter.enabled = true;
}

void refuse_filtering(SystemState& s) {
  if (!s.filter.asking) return;
  s.filter.asking = false;
  // Only the counter moves; saved and enabled keep the values they had before the question.
  s.filter.refusals += 1;
}

void approve_login_item(SystemState& s) { s.login_item.approved = true; }

void restart(SystemState& s) {
  s.restarts += 1;
  if (s.extension.pending_restart) {
    s.extension.pending_restart = false;
    s.extension.enabled = true;
  }
  // Cleared whether or not anything was pending, so the requirement does not outlast the restart.
  // An open filter question is dropped too, without counting as a refusal.
  s.extension.needs_restart = false;
  s.filter.asking = false;
}

void set_frontmost(SystemState& s, std::string bundle_identifier) { s.workspace.frontmost = std::move(bundle_identifier); }

}  // namespace act

}  // namespace sorvanel_platform::sysext
