/*
 * Judges programs by their path alone and works out a display name for the operating system. The
 * path checks compare text without touching the disk, so links and relative parts are not
 * resolved. For the name, vendor_name feeds the first os-release file it can open to
 * vendor_name_of, which reads single keys through os_release_value, and keeps the result for the
 * life of the process.
 */
#include "core/apple.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace sorvanel_core::apple {

namespace {

// Service daemons that live among the command-line tools.
constexpr std::array<std::string_view, 42> kServiceNames = {
    "appleh13camerad", "appleh16camerad", "appsleepd", "auditd", "avbdeviced",
    "bluetoothaudiod", "bluetoothd", "BTLEServer", "BTLEServerAgent", "cfprefsd",
    "coreaudiod", "cron", "cupsd", "distnoted", "dynamic_pager",
    "filecoordinationd", "gssd", "httpd", "KernelEventAgent", "mDNSResponder",
    "mDNSResponderHelper", "netbiosd", "nfsd", "notifyd", "ntpd",
    "ocspd", "PasswordService", "racoon", "rpc.lockd", "rpc.statd",
    "rpcbind", "securityd", "smbd", "sntpd", "spindump",
    "sshd", "syslogd", "systemsoundserverd", "systemstats", "universalaccessd",
    "usernoted", "WirelessRadioManagerd",
};

}  // namespace

// Outside the command-line folders everything counts as a service; inside them the last path
// component decides: "/usr/sbin/cupsd" is one, "/usr/bin/git" is not.
bool is_system_service(std::string_view path, bool apple) {
  if (!apple || path.empty()) return false;
  if (path.find("/Applications/") != std::string_view::npos) return false;
  // The /usr/ folders match anywhere in the path, so a tool folder nested deeper counts too, while
  // /bin/ and /sbin/ match only at the start.
  const bool command_line = path.find("/usr/bin/") != std::string_view::npos ||
                            path.find("/usr/sbin/") != std::string_view::npos ||
                            path.starts_with("/bin/") || path.starts_with("/sbin/");
  if (!command_line) return true;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::find(kServiceNames.begin(), kServiceNames.end(), name) != kServiceNames.end();
}

bool in_system_folder(std::string_view path) {
  // The shortest folders matched below, such as "/bin/", have five characters.
  if (path.size() < 5) return false;
  if (path.starts_with("/usr/")) return !path.starts_with("/usr/local/");
  return path.starts_with("/System/") || path.starts_with("/bin/") ||
         path.starts_with("/sbin/") || path.starts_with("/Library/Apple/");
}

namespace {

// The value of one `KEY=value` line, its quotes and backslash escapes undone;
// empty when the key is missing.
std::string os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The "=" must follow the key directly, so "ID" does not match "ID_LIKE=debian". The first
    // matching line wins.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
    // Needing two characters keeps a lone quote from being taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The backslash is dropped and the next character taken as it is; one at the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return {};
}

}  // namespace

std::string vendor_name_of(std::string_view os_release) {
  std::string name = os_release_value(os_release, "NAME");
  for (const std::string_view suffix : {std::string_view(" GNU/Linux"), std::string_view(" Linux")}) {
    // The name must be longer than the suffix, so cutting never leaves it empty: "Arch Linux"
    // becomes "Arch".
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  if (!name.empty()) return name;
  name = os_release_value(os_release, "ID");
  if (name.empty()) return "Linux";
  // Only a plain ASCII letter is raised, so "debian" becomes "Debian" and other first characters
  // stay.
  if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

const std::string& vendor_name() {
  static const std::string name = [] {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      std::ifstream in(file);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      // The first file that opens decides, even when it names nothing and the result is "Linux".
      return vendor_name_of(text.str());
    }
    return vendor_name_of("");
  }();
  return name;
}

}  // namespace sorvanel_core::apple
