#include "core/apple.h"

#include <algorithm>
#include <array>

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

bool is_system_service(std::string_view path, bool apple) {
  if (!apple || path.empty()) return false;
  if (path.find("/Applications/") != std::string_view::npos) return false;
  const bool command_line = path.find("/usr/bin/") != std::string_view::npos ||
                            path.find("/usr/sbin/") != std::string_view::npos ||
                            path.starts_with("/bin/") || path.starts_with("/sbin/");
  if (!command_line) return true;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::find(kServiceNames.begin(), kServiceNames.end(), name) != kServiceNames.end();
}

bool in_system_folder(std::string_view path) {
  if (path.size() < 5) return false;
  if (path.starts_with("/usr/")) return !path.starts_with("/usr/local/");
  return path.starts_with("/System/") || path.starts_with("/bin/") ||
         path.starts_with("/sbin/") || path.starts_with("/Library/Apple/");
}

}  // namespace sorvanel_core::apple
