// What the operating system vendor's own programs look like: its services
// (daemons, agents, frameworks) and the folders only the system writes.
#pragma once

#include <string>
#include <string_view>

namespace sorvanel_core::apple {

// True for a vendor-signed program that is one of the system's services:
// not an application, and either outside the command-line folders or one of
// the known service daemons inside them.
bool is_system_service(std::string_view path, bool apple);

// True for paths in the folders that only the system writes: /System/,
// /usr/ (but not /usr/local/), /bin/, /sbin/, /Library/Apple/.
bool in_system_folder(std::string_view path);

// The name the operating system goes by in an os-release file's text: its
// NAME without a trailing "GNU/Linux" or "Linux" ("Debian" for "Debian
// GNU/Linux"), else its ID; "Linux" when the text names neither.
std::string vendor_name_of(std::string_view os_release);
// The vendor's name on this machine, from /etc/os-release (else
// /usr/lib/os-release), read once.
const std::string& vendor_name();

}  // namespace sorvanel_core::apple
