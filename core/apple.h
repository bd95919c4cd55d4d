// What the operating system vendor's own programs look like: its services
// (daemons, agents, frameworks) and the folders only the system writes.
#pragma once

#include <string_view>

namespace sorvanel_core::apple {

// True for a vendor-signed program that is one of the system's services:
// not an application, and either outside the command-line folders or one of
// the known service daemons inside them.
bool is_system_service(std::string_view path, bool apple);

// True for paths in the folders that only the system writes: /System/,
// /usr/ (but not /usr/local/), /bin/, /sbin/, /Library/Apple/.
bool in_system_folder(std::string_view path);

}  // namespace sorvanel_core::apple
