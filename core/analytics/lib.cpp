/*
 * Stores the statistics answer, the installation ID and usage events as small files beside the
 * database. init publishes one Store, and the free functions forward to it. Nothing from these
 * files is cached: each call opens them again, so a change by another process is seen at the next
 * call. An event passes from track through event_line, where the Properties visitor fills in its
 * JSON, to an append under the file's lock. Consent is read before and again under that lock, so
 * set_consent must save a "no" before it deletes the events.
 */
#include "core/analytics/lib.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/analytics/files.h"
#include "core/private_file.h"

#include "platform/bundle/bundle.h"

namespace sorvanel_analytics {

namespace {

using files::errno_text;
using files::Fd;
using files::flock_retry;
using files::write_all;
using sorvanel_core::open_private;
using Json = nlohmann::ordered_json;

// Reads from the current offset and leaves it at the end of the file; install_id has to seek back
// before it writes.
std::expected<std::string, int> read_all(int fd) {
  std::string out;
  std::array<char, 4096> chunk{};
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// The result is a view into `s`, so the caller's string must outlive it; blank text gives an empty
// view.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// A clock set before 1970 gives 0 rather than a huge number from the unsigned cast.
std::uint64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string_view component_name(event::VersionUpdate::Component c) {
  return c == event::VersionUpdate::Component::Agent ? "agent" : "extension";
}

std::string_view outcome_name(event::Prompt::Outcome o) {
  switch (o) {
    case event::Prompt::Outcome::Allow: return "allow";
    case event::Prompt::Outcome::Deny: return "deny";
    case event::Prompt::Outcome::Ask: return "ask";
    case event::Prompt::Outcome::Dismissed: return "dismissed";
    case event::Prompt::Outcome::Expired: return "expired";
  }
  return "ask";
}

std::string_view scope_name(event::Prompt::Scope s) {
  return s == event::Prompt::Scope::App ? "app" : "destination";
}

std::string_view duration_name(event::Prompt::Duration d) {
  switch (d) {
    case event::Prompt::Duration::Once: return "once";
    case event::Prompt::Duration::Today: return "today";
    case event::Prompt::Duration::Always: return "always";
  }
  return "once";
}

// The event's name and properties, in the stored order.
struct Properties {
  // ordered_json keeps keys in the order they are first set, so the order of the assignments below
  // is the order in the line. std::visit needs an overload for every type in UsageEvent, so a new
  // event does not compile until it is added here.
  Json& line;
  void operator()(const event::Heartbeat& e) {
    line["name"] = "heartbeat";
    line["macos"] = e.macos;
    line["mode"] = e.mode;
    line["appearance"] = e.appearance;
    line["website_icons"] = e.website_icons;
    line["popup_flame"] = e.popup_flame;
    line["limit_prompts"] = e.limit_prompts;
    line["allow_default_system"] = e.allow_default_system;
    line["allow_default_browsers"] = e.allow_default_browsers;
    line["allow_default_dns"] = e.allow_default_dns;
    line["allow_default_discovery"] = e.allow_default_discovery;
    line["allow_default_local"] = e.allow_default_local;
    line["rules_allow"] = e.rules_allow;
    line["rules_ask"] = e.rules_ask;
    line["rules_deny"] = e.rules_deny;
    line["age_days"] = e.age_days;
    line["agent_uptime_hours"] = e.agent_uptime_hours;
    line["filtering"] = e.filtering;
  }
  void operator()(const event::VersionUpdate& e) {
    line["name"] = "version_update";
    line["component"] = component_name(e.component);
  }
  void operator()(const event::AppOpened&) { line["name"] = "app_opened"; }
  void operator()(const event::View& e) {
    line["name"] = "view";
    line["view"] = page_name(e.view);
  }
  void operator()(const event::ConsentGiven& e) {
    line["name"] = "consent_given";
    line["from"] = page_name(e.from);
  }
  void operator()(const event::OnboardingStep& e) {
    line["name"] = "onboarding_step";
    line["step"] = e.step;
    line["status"] = e.status;
  }
  void operator()(const event::PolicyChanged& e) {
    line["name"] = "policy_changed";
    line["action"] = e.action;
    line["target"] = e.target;
    line["from"] = page_name(e.from);
  }
  void operator()(const event::DefaultToggled& e) {
    line["name"] = "default_toggled";
    // The rule goes under "default" because "name" already holds the event's name.
    line["default"] = e.name;
    line["on"] = e.on;
  }
  void operator()(const event::ModeChanged& e) {
    line["name"] = "mode_changed";
    line["from"] = e.from;
    line["to"] = e.to;
  }
  void operator()(const event::Prompt& e) {
    line["name"] = "prompt";
    line["outcome"] = outcome_name(e.outcome);
    const bool answered = e.outcome == event::Prompt::Outcome::Allow || e.outcome == event::Prompt::Outcome::Deny;
    // An answer that lacks either one stores neither, and the other outcomes drop both even when
    // they are set.
    if (answered && e.scope && e.duration) {
      line["scope"] = scope_name(*e.scope);
      line["duration"] = duration_name(*e.duration);
    }
  }
};

std::once_flag g_once;
// The store is made once and never destroyed: the usage sender's thread may
// be reading it while the process ends and its statics go.
std::atomic<const Store*> g_published{nullptr};

constexpr std::string_view kNotInitialised = "analytics is not initialised";

}  // namespace

// The index is the enum's value, so the names must stand in the order of Page: Overview is 5 and
// gives "overview". A new page needs its name at the matching place and a larger array.
std::string_view page_name(Page page) {
  static constexpr std::array<std::string_view, 15> kNames{
      "onboarding/welcome", "onboarding/statistics", "onboarding/rules", "onboarding/setup",
      "onboarding/finale",  "overview",              "timeline",         "apps",
      "app",                "destinations",          "destination",      "map",
      "rules/defaults",     "rules/list",            "settings"};
  return kNames[static_cast<std::size_t>(page)];
}

std::string event_line(const UsageEvent& event, std::uint64_t at, std::string_view version) {
  Json line = Json::object();
  line["at"] = at;
  line["version"] = version;
  std::visit(Properties{line}, event);
  // Without an indent the object stays on one line, and JSON escapes line feeds inside strings, so
  // one event is one line. Bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Wrappers are told by length and stripped first (45 is 9 + 36 for the URN, 38 is 36 and two
// braces), which leaves 36 characters with hyphens or 32 without.
std::optional<std::string> normalized_uuid(std::string_view text) {
  if (text.size() == 45 && strncasecmp(text.data(), "urn:uuid:", 9) == 0) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects both a missing hyphen at its place and a hyphen anywhere else.
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (!is_hex(hex[i])) return std::nullopt;
    // These positions count hex digits, not output characters, so 8, 12, 16 and 20 put the hyphens
    // at 8, 13, 18 and 23 of the result.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  return out;
}

std::filesystem::path Store::file(std::string_view name) const { return database_.parent_path() / name; }

// Any failure to read, and any text but exactly "yes" or "no" after trimming, is Unknown, which
// track treats like a no.
Consent Store::consent() const {
  Fd fd(::open(file("consent").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Consent::Unknown;
  const auto content = read_all(fd.get());
  if (!content) return Consent::Unknown;
  const std::string_view answer = trim_ascii(*content);
  if (answer == "yes") return Consent::Yes;
  if (answer == "no") return Consent::No;
  return Consent::Unknown;
}

std::expected<void, std::string> Store::set_consent(bool yes) const {
  std::error_code ec;
  std::filesystem::create_directories(database_.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + database_.parent_path().string() + ": " + ec.message());
  const auto path = file("consent");
  {
    Fd fd(open_private(path.c_str(), O_WRONLY | O_TRUNC));
    if (!fd.ok()) return std::unexpected(errno_text("cannot open", path, errno));
    if (!write_all(fd.get(), yes ? "yes" : "no")) return std::unexpected(errno_text("cannot write", path, errno));
  }
  // The "no" is on file before the events go, so a track call that makes the file anew after the
  // deletion asks again and writes nothing. A missing file counts as deleted. If the deletion
  // fails, an error is returned although the answer is saved.
  if (!yes) {
    const auto events = file("events.jsonl");
    if (::unlink(events.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(errno_text("cannot delete", events, errno));
    }
  }
  return {};
}

std::expected<std::string, std::string> Store::install_id() const {
  std::error_code ec;
  std::filesystem::create_directories(database_.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + database_.parent_path().string() + ": " + ec.message());
  const auto path = file("install-id");
  // Opened without O_TRUNC: emptying the file before the lock is held could wipe an ID another
  // process has just saved.
  Fd fd(open_private(path.c_str(), O_RDWR));
  if (!fd.ok()) return std::unexpected(errno_text("cannot open", path, errno));
  // Two processes that start on an empty file take turns here: the second then reads the ID the
  // first wrote. The lock goes when `fd` closes, on every return.
  if (flock_retry(fd.get(), LOCK_EX) != 0) return std::unexpected(errno_text("cannot lock", path, errno));
  const auto content = read_all(fd.get());
  if (!content) return std::unexpected(errno_text("cannot read", path, content.error()));
  if (auto id = normalized_uuid(trim_ascii(*content))) return *id;
  std::string id = new_uuid();
  // Reading left the offset at the end; after the cut to 0, a write at offset 5, say, would leave
  // five zero bytes before the ID.
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0 || !write_all(fd.get(), id)) {
    return std::unexpected(errno_text("cannot write", path, errno));
  }
  return id;
}

void Store::track(const UsageEvent& event) const {
  // Asked before the open as well, so that without a yes the events file is not touched.
  if (consent() != Consent::Yes) return;
  const std::string line = event_line(event, seconds_now(), version_);
  const auto path = file("events.jsonl");
  // The sender replaces the file when it removes sent lines (under this
  // lock); a line appended to the file it replaced would be lost, so the line
  // goes to the file that is at the path once the lock is held.
  for (int tries = 0; tries < 4; ++tries) {
    Fd fd(open_private(path.c_str(), O_WRONLY | O_APPEND));
    if (!fd.ok() || flock_retry(fd.get(), LOCK_EX) != 0) return;
    // Asked again under the lock: a withdrawal that came meanwhile wins.
    if (consent() != Consent::Yes) return;
    // Going round again closes `fd`, which drops the lock on the replaced file, and opens the path
    // afresh. After four misses the event is dropped.
    if (!files::still_at(fd.get(), path)) continue;
    (void)write_all(fd.get(), line);
    return;
  }
}

void init(const std::filesystem::path& database) {
  std::call_once(g_once, [&] {
    std::string version = "dev";
    if (const auto info = sorvanel_platform::bundle::main_bundle_information()) {
      if (const auto it = info->find("CFBundleShortVersionString"); it != info->end() && it->is_string()) {
        version = it->get<std::string>();
      }
    }
    // The release store pairs with the acquire load in store(), so a thread that sees the pointer
    // also sees the finished Store.
    g_published.store(new Store(database, std::move(version)), std::memory_order_release);
  });
  // Must follow the publishing above, as the free install_id goes through store(). It stands
  // outside call_once, so a later init tries again when an earlier one could not save the ID.
  if (auto id = install_id(); !id) {
    std::fputs(("Cannot save the install ID: " + id.error() + "\n").c_str(), stderr);
  }
}

const Store* store() {
  return g_published.load(std::memory_order_acquire);
}

void track(const UsageEvent& event) {
  if (const Store* s = store()) s->track(event);
}

Consent consent() {
  const Store* s = store();
  return s ? s->consent() : Consent::Unknown;
}

std::expected<void, std::string> set_consent(bool yes) {
  const Store* s = store();
  if (!s) return std::unexpected(std::string(kNotInitialised));
  return s->set_consent(yes);
}

std::expected<std::string, std::string> install_id() {
  const Store* s = store();
  if (!s) return std::unexpected(std::string(kNotInitialised));
  return s->install_id();
}

}  // namespace sorvanel_analytics
