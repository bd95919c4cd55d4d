/*
 * Builds the command that shows an item and starts it without blocking the caller. The path goes
 * unchanged to a program named in the environment, but as a file URI to the session bus. Success
 * means that the command started, not that the item was shown.
 */
#include "platform/workspace/reveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace sorvanel_platform::workspace {

namespace {

// Every byte but the unreserved ones and "/" as %XX.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

}  // namespace

std::vector<std::string> reveal_command(const std::string& path) {
  const char* stand_in = std::getenv("SORVANEL_FILE_MANAGER");
  if (stand_in != nullptr && *stand_in != '\0') return {stand_in, path};
  // dbus-send splits an array at commas, so a comma in the path must arrive encoded, as %2C.
  return {"dbus-send",
          "--session",
          "--type=method_call",
          "--dest=org.freedesktop.FileManager1",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + file_uri(path),
          "string:"};
}

bool reveal(const std::string& path) {
  std::vector<std::string> command = reveal_command(path);
  // The pointers lead into `command`, which must not change until the spawn returns.
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Not waited for by the caller; reaped when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace sorvanel_platform::workspace
