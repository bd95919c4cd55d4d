/*
 * Runs the update cycle of one host bundle: read the feed, choose an item, download, verify,
 * unpack and stage it, then leave the swap to a separate installer program. start() must succeed
 * before a background check does anything, since it loads the identifier, build, key and feed
 * address that check() uses. Progress goes to the delegate, questions to the user go to the
 * driver, and the staging folder carries an update over from one run to the next through
 * staged.json.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/bundle/bundle.h"
#include "platform/update/update.h"

extern char** environ;

namespace sorvanel_platform::update {

namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1,048,576 bytes; a longer feed is refused as unreadable.
constexpr std::size_t kFeedLimit = 1 << 20;

// These numbers leave the updater inside Error, so changing one changes what the delegate
// receives.
enum Code : long {
  kStartError = 1,
  kFeedError = 2,
  kDownloadError = 3,
  kSignatureError = 4,
  kUnpackError = 5,
  kBundleError = 6,
  kInstallError = 7,
};

Error error(long code, std::string text) { return Error{std::move(text), kErrorDomain, code}; }

// Starts the installer program detached from us (a session of its own, not
// our child), so that nothing that ends the updater ends an install.
bool start_installer(const std::string& mode, const fs::path& target, const fs::path& staging) {
  const auto self = bundle::executable_path();
  if (!self) return false;
  const std::string exe = (self->parent_path() / "SorvanelInstaller").string();
  // The strings and argv are built before the fork, because a child of a threaded process should
  // do little more than make system calls before exec.
  std::string m = mode, t = target.string(), s = staging.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), m.data(), t.data(), s.data(), nullptr};
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  // The middle process ends at once, so the installer is handed to another parent. Both children
  // leave with _exit, which skips exit handlers and does not flush stdio buffers copied from the
  // updater.
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
      }
      ::execve(exe.c_str(), argv, environ);
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status = 0;
  // Reaps the middle process, so no zombie is left, and waits again if a signal interrupts.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The result of execve is not visible here; the answer tells only whether the installer file can
  // be executed.
  return ::access(exe.c_str(), X_OK) == 0;
}

// check() writes staged.json last, so a readable one means that the bundle was moved into place
// before it. Only build, version and address come back; the item's other fields keep their
// defaults.
std::optional<Item> read_staged(const fs::path& staging) {
  std::ifstream in(staging / "staged.json");
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("build") || !j["build"].is_string()) return std::nullopt;
  Item item;
  item.build = j["build"].get<std::string>();
  item.display_version = j.value("version", item.build);
  item.url = j.value("url", std::string());
  return item;
}

}  // namespace

Updater::Updater(fs::path host, fs::path bundle, UserDriver& driver, Delegate& delegate, Schedule schedule)
    : host_(std::move(host)), bundle_(std::move(bundle)), driver_(driver), delegate_(delegate),
      schedule_(std::move(schedule)) {}

// Loads what a check needs and refuses to start without a public key or an HTTPS feed address. An
// address from the delegate goes before the one in the bundle.
std::expected<void, Error> Updater::start() {
  const auto info = bundle::information(host_);
  if (!info) return std::unexpected(error(kStartError, "the information file of " + host_.string() + " cannot be read"));
  auto text = [&](const char* key) {
    const auto it = info->find(key);
    return it != info->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  identifier_ = text("CFBundleIdentifier");
  build_ = text("CFBundleVersion");
  public_key_ = text("UpdatePublicKey");
  feed_ = delegate_.feed_address().value_or(text("UpdateFeedURL"));
  if (public_key_.empty()) {
    return std::unexpected(error(kStartError, "the bundle has no public key for its updates: updates cannot be checked"));
  }
  if (!feed_.starts_with("https://")) {
    return std::unexpected(error(kStartError, "the bundle has no HTTPS address of its update feed"));
  }
  const Defaults defaults(identifier_);
  const auto bundle_automatic = info->find("UpdateAutomatically");
  // The user's stored choice wins; without one the bundle's own setting counts, and anything but a
  // boolean there means false.
  automatic_ = defaults.boolean(kAutomaticallyUpdateKey)
                   .value_or(bundle_automatic != info->end() && bundle_automatic->is_boolean() &&
                             bundle_automatic->get<bool>());
  // Asked only while no answer is stored. The callback opens its own Defaults because the local
  // one may be gone when the answer comes.
  if (!defaults.boolean(kAutomaticChecksKey)) {
    driver_.show_permission_request([this](bool checks, bool profile) {
      Defaults d(identifier_);
      d.set(kAutomaticChecksKey, checks);
      d.set(kSendProfileKey, profile);
    });
  }
  // Set last, so after a failed start() the background check does nothing.
  started_ = true;
  return {};
}

void Updater::check_for_updates_in_background() {
  if (!started_) return;
  // The callback holds `this`, so the updater must still exist when the schedule runs it.
  schedule_(0, [this] { check(); });
}

// Ends a cycle: an error is reported first as an abort, then with the end of the cycle. Being up
// to date also arrives here as an error, kNoUpdateError.
void Updater::finish(const std::optional<Error>& e) {
  if (e) delegate_.did_abort_with_error(*e);
  delegate_.did_finish_update_cycle(e);
}

void Updater::check() {
  const fs::path staging = staging_folder(identifier_);
  std::error_code ec;
  // An update staged by an earlier run goes in before anything is fetched.
  if (const auto staged = read_staged(staging)) {
    // The staged build must be newer than the one running. After build 120 has been installed, a
    // leftover staged 120 compares equal and is cleared away below.
    if (compare_versions(staged->build, build_) > 0 && fs::is_directory(staging / "staged" / bundle_.filename())) {
      delegate_.did_find_valid_update(*staged);
      offer_staged(*staged);
      return;
    }
    fs::remove_all(staging, ec);
  }
  const auto text = fetch_text(feed_, kFeedLimit);
  if (!text) return finish(error(kFeedError, "the update feed cannot be read: " + text.error()));
  const auto items = parse_feed(*text);
  if (!items) return finish(error(kFeedError, "the update feed is not valid: " + items.error()));
  delegate_.did_finish_loading_feed(*items);
  auto found = choose(*items, build_, system_version());
  if (found) {
    // Only the chosen item is held against the skipped version: if 130 is skipped, an older 125 is
    // not offered in its place, even when the host is at 120.
    if (const auto skipped = Defaults(identifier_).text(kSkippedVersionKey); skipped && *skipped == found->build) {
      found.reset();
    }
  }
  if (!found) {
    delegate_.did_not_find_update();
    return finish(error(kNoUpdateError, "you are up to date"));
  }
  const Item item = *found;
  delegate_.did_find_valid_update(item);
  // Only a bundle whose folder we may change, with automatic updates on, is
  // updated without the user.
  if (!automatic_ || ::access(bundle_.parent_path().c_str(), W_OK) != 0) {
    // Nothing is downloaded on this path; any choice simply ends the cycle.
    driver_.show_update_found(item, Stage::NotDownloaded, [this](Choice) { finish(std::nullopt); });
    return;
  }
  delegate_.will_download_update(item);
  // Starts from an empty folder, so no files of an earlier attempt mix with this one.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return finish(error(kDownloadError, "cannot create " + staging.string() + ": " + ec.message()));
  const fs::path archive = staging / "update.archive";
  if (item.url.empty()) {
    const Error e = error(kDownloadError, "the update has no archive address");
    delegate_.failed_to_download_update(item, e);
    return finish(e);
  }
  if (auto got = fetch_file(item.url, item.length, archive); !got) {
    const Error e = error(kDownloadError, "the update cannot be downloaded: " + got.error());
    delegate_.failed_to_download_update(item, e);
    fs::remove_all(staging, ec);
    return finish(e);
  }
  delegate_.did_download_update(item);
  delegate_.will_extract_update(item);
  // Clears the staging folder before it ends the cycle, so the next check finds nothing half done.
  auto fail = [&](long code, std::string why) {
    fs::remove_all(staging, ec);
    finish(error(code, std::move(why)));
  };
  // Must come before unpack(), so that an archive with a bad signature is never opened.
  if (!signature_valid(public_key_, item.signature, archive)) {
    return fail(kSignatureError, "the update's signature is not valid");
  }
  const fs::path unpacked = staging / "unpacked";
  fs::create_directories(unpacked, ec);
  if (auto done = unpack(archive, unpacked); !done) return fail(kUnpackError, "the update cannot be unpacked: " + done.error());
  // The archive must hold a bundle with the same folder name as the host's at its top.
  const fs::path candidate = unpacked / bundle_.filename();
  const auto info = bundle::information(candidate);
  if (!info) return fail(kBundleError, "the update holds no " + bundle_.filename().string());
  if (bundle::info_text(candidate, "CFBundleIdentifier") != identifier_) {
    return fail(kBundleError, "the update is for another bundle than " + identifier_);
  }
  // The signature is checked against the archive, not the feed entry, so the bundle itself must
  // confirm the build. The texts must match exactly: "130" and "130.0" are refused as different.
  if (bundle::info_text(candidate, "CFBundleVersion") != item.build) {
    return fail(kBundleError, "the update's bundle is not build " + item.build);
  }
  fs::create_directories(staging / "staged", ec);
  fs::rename(candidate, staging / "staged" / bundle_.filename(), ec);
  if (ec) return fail(kInstallError, "the update cannot be staged: " + ec.message());
  fs::remove_all(unpacked, ec);
  fs::remove(archive, ec);
  {
    // Written under another name and renamed once the bundle is in place, since staged.json is
    // what tells the installer and the next run that an update is ready.
    std::ofstream out(staging / "staged.json.tmp");
    out << nlohmann::json{{"build", item.build}, {"version", item.display_version}, {"url", item.url}}.dump();
  }
  fs::rename(staging / "staged.json.tmp", staging / "staged.json", ec);
  if (ec) return fail(kInstallError, "the update cannot be staged: " + ec.message());
  start_installer("--on-quit", bundle_, staging);
  // The delegate may keep this callback to install before the app quits; it can run after the
  // cycle has ended. The waiting installer started above does its work on quit whichever way the
  // answer goes.
  const bool handled = delegate_.will_install_update_on_quit(item, [this, item] { install_now(item); });
  if (!handled) driver_.show_ready_to_install_and_relaunch([](Choice) {});
  finish(std::nullopt);
}

void Updater::offer_staged(const Item& item) {
  // The waiter of an earlier run may be gone, so one is started again; if one still waits, the new
  // one finds waiter.lock taken and exits.
  start_installer("--on-quit", bundle_, staging_folder(identifier_));
  driver_.show_update_found(item, Stage::Installing, [this, item](Choice choice) {
    // Any other choice leaves the update staged for the waiting installer. The cycle stays open
    // until the driver answers.
    if (choice == Choice::Install) install_now(item);
    finish(std::nullopt);
  });
}

void Updater::install_now(const Item& item) {
  delegate_.will_install_update(item);
  // This installer may run beside the waiting one: install.lock lets one work at a time, and the
  // waiter stops once staged.json is gone.
  if (!start_installer("--now", bundle_, staging_folder(identifier_))) {
    delegate_.did_abort_with_error(error(kInstallError, "the installer cannot be started"));
  }
}

}  // namespace sorvanel_platform::update
