// The software-update framework the updater drives. A bundle's information
// file names its feed ("UpdateFeedURL", HTTPS) and the Ed25519 public key its
// archives are signed with ("UpdatePublicKey", base64 of the 32 key bytes).
// One background check reads the feed, picks the newest item whose build is
// newer than the host's and whose minimum system version the system meets,
// downloads its archive, checks its signature, unpacks it, checks the
// bundle's identifier and build, and stages it. The installer program
// (SorvanelInstaller, beside the updater) swaps the staged bundle in for the
// old one, once the app has quit or at once when asked. A staged update
// survives the updater: the next check offers it again as installing.
//
// Callbacks arrive through the schedule function the updater gives, which
// runs them on its one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel_platform::update {

inline constexpr const char* kErrorDomain = "SorvanelUpdateErrorDomain";
// The error code of a check that found no update; not a failure.
inline constexpr long kNoUpdateError = 1001;

struct Error {
  std::string description;
  std::string domain = kErrorDomain;
  long code = 0;
};

struct Item {
  std::string build;
  std::string display_version;
  std::string url;
  std::uint64_t length = 0;
  std::string signature;  // base64 Ed25519 signature of the archive
  std::string minimum_system_version;
};

enum class Stage { NotDownloaded, Downloaded, Installing };
enum class Choice { Install, Dismiss };
using Reply = std::function<void(Choice)>;

// The updater's delegate: told of every step of a check.
class Delegate {
 public:
  virtual ~Delegate() = default;
  // The feed address; none keeps the one of the host's information file.
  virtual std::optional<std::string> feed_address() { return std::nullopt; }
  virtual void did_finish_loading_feed(const std::vector<Item>&) {}
  virtual void did_find_valid_update(const Item&) {}
  virtual void did_not_find_update() {}
  virtual void will_download_update(const Item&) {}
  virtual void did_download_update(const Item&) {}
  virtual void failed_to_download_update(const Item&, const Error&) {}
  virtual void will_extract_update(const Item&) {}
  // An update is staged and goes in when the app quits; `install_now`
  // installs it at once. True: the delegate takes care of the install.
  virtual bool will_install_update_on_quit(const Item&, std::function<void()>) { return false; }
  virtual void will_install_update(const Item&) {}
  virtual void did_abort_with_error(const Error&) {}
  virtual void did_finish_update_cycle(const std::optional<Error>&) {}
};

// What the framework would show the user.
class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void show_update_found(const Item& item, Stage stage, Reply reply) = 0;
  // Replies whether to check automatically and whether to send the system
  // profile.
  virtual void show_permission_request(std::function<void(bool, bool)> reply) = 0;
  virtual void show_ready_to_install_and_relaunch(Reply reply) = 0;
  virtual void show_installed_and_relaunched(std::function<void()> acknowledge) = 0;
  virtual void show_update_not_found(const Error& error, std::function<void()> acknowledge) = 0;
  virtual void show_updater_error(const Error& error, std::function<void()> acknowledge) = 0;
};

// Runs a step on the updater's thread `seconds` from now.
using Schedule = std::function<void(double seconds, std::function<void()>)>;

class Updater {
 public:
  // `host` and `bundle` are the same bundle folder here: the app that checks
  // is the app that is updated.
  Updater(std::filesystem::path host, std::filesystem::path bundle, UserDriver& driver, Delegate& delegate,
          Schedule schedule);

  // Reads the host's information: its identifier, build, feed and key.
  std::expected<void, Error> start();
  // One check without user interface; ends with did_finish_update_cycle.
  void check_for_updates_in_background();

 private:
  void check();
  void finish(const std::optional<Error>& error);
  void offer_staged(const Item& item);
  void install_now(const Item& item);

  std::filesystem::path host_;
  std::filesystem::path bundle_;
  UserDriver& driver_;
  Delegate& delegate_;
  Schedule schedule_;
  std::string identifier_;
  std::string build_;
  std::string feed_;
  std::string public_key_;
  bool automatic_ = false;
  bool started_ = false;
};

// ---- The parts, for the updater, the installer, the tools and the tests.

// Orders dotted build numbers by their numeric parts ("9" < "10" < "10.1");
// a part that is not a number compares as text. Negative: a before b.
int compare_versions(const std::string& a, const std::string& b);

// The items of a feed: {"items": [{"build", "version", "url", "length",
// "signature", "minimum_system_version"}]}. Items without a build are left
// out; an address must be HTTPS.
std::expected<std::vector<Item>, std::string> parse_feed(const std::string& text);

// The newest item newer than `host_build` that the system version meets.
std::optional<Item> choose(const std::vector<Item>& items, const std::string& host_build,
                           const std::string& system_version);

// The running system's version: the numeric start of the kernel release.
std::string system_version();

// Whether `signature` (base64) is a valid Ed25519 signature of the file's
// bytes under `public_key` (base64 of 32 bytes).
bool signature_valid(const std::string& public_key, const std::string& signature,
                     const std::filesystem::path& file);

// HTTPS with peer checks on. The authorities are the system's, or the file
// SORVANEL_UPDATE_CA_FILE names.
std::expected<std::string, std::string> fetch_text(const std::string& url, std::size_t limit);
std::expected<void, std::string> fetch_file(const std::string& url, std::uint64_t length,
                                            const std::filesystem::path& into);

// Unpacks an archive (any form libarchive reads) into the empty folder
// `into`. Entries with an absolute path or "..", links that lead out of
// the top-level folder holding them (the bundle, followed through the
// tree's other links), hard links and device files are refused, and nothing is
// written outside `into`.
std::expected<void, std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into);

// Where updates of a bundle identifier are staged:
// ~/Library/Caches/<identifier>/Update.
std::filesystem::path staging_folder(const std::string& identifier);

// Puts the staged bundle `staged` in the place of `target`: copied beside
// it, then swapped in with one rename, so that `target` is always either the
// old or the new bundle whole; rolled back when the new one does not carry
// `build`.
std::expected<void, std::string> install(const std::filesystem::path& staged, const std::filesystem::path& target,
                                         const std::string& build);

// Running processes whose executable is `executable`.
std::vector<int> running_instances(const std::filesystem::path& executable);

// The bundle identifier of the frontmost application, from the focus file the
// window app keeps (`focus_file`: the process id of the focused instance).
std::optional<std::string> frontmost_identifier(const std::filesystem::path& focus_file,
                                                const std::filesystem::path& executable,
                                                const std::string& identifier);

// User defaults: one JSON object per suite, ~/Library/Preferences/<suite>.json.
class Defaults {
 public:
  explicit Defaults(std::string suite);
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;
  void set(const std::string& key, bool value);
  void remove(const std::string& key);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The preference keys of the framework.
inline constexpr const char* kAutomaticChecksKey = "UpdateAutomaticChecks";
inline constexpr const char* kAutomaticallyUpdateKey = "UpdateAutomatically";
inline constexpr const char* kSendProfileKey = "UpdateSendsSystemProfile";
inline constexpr const char* kSkippedVersionKey = "UpdateSkippedVersion";
inline constexpr const char* kSkippedMajorVersionKey = "UpdateSkippedMajorVersion";
inline constexpr const char* kSkippedMajorSubreleaseVersionKey = "UpdateSkippedMajorSubreleaseVersion";

}  // namespace sorvanel_platform::update

namespace sorvanel_platform::update {
// The installer program's body.
int installer_main(int argc, char** argv);
}  // namespace sorvanel_platform::update
