// Where Mach services live here: one Unix domain socket per service name in
// the socket folder, and the code-signing settings that peer checks use.
#pragma once

#include <filesystem>

#include "platform/codesign/signature_store.h"

namespace sorvanel_platform::xpc {

struct Settings {
  std::filesystem::path socket_folder;
  codesign::Settings codesign;

  // SORVANEL_XPC_SOCKET_DIR, by default "sorvanel/xpc" in $XDG_RUNTIME_DIR
  // (or /tmp/sorvanel-<uid>/xpc), with the code-signing settings of the
  // environment.
  static Settings from_environment();
};

}  // namespace sorvanel_platform::xpc
