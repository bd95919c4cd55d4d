// The installer program: SorvanelInstaller --on-quit|--now <bundle> <staging>.
// --on-quit waits until no instance of the bundle's app runs, then installs;
// --now installs at once. One install at a time (install.lock in the
// staging folder); an install that finds the staged build already in place
// only clears the staging folder.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/update/update.h"

namespace {

namespace fs = std::filesystem;
namespace update = sorvanel_platform::update;

std::string staged_build(const fs::path& staging) {
  std::ifstream in(staging / "staged.json");
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("build") || !j["build"].is_string()) return {};
  return j["build"].get<std::string>();
}

int lock(const fs::path& file, bool wait) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int install_staged(const fs::path& bundle, const fs::path& staging) {
  const int held = lock(staging / "install.lock", true);
  if (held < 0) {
    std::fprintf(stderr, "installer: cannot lock %s\n", staging.c_str());
    return 1;
  }
  const std::string build = staged_build(staging);
  if (build.empty()) return 0;  // installed by another installer meanwhile
  std::error_code ec;
  if (sorvanel_platform::bundle::info_text(bundle, "CFBundleVersion") != build) {
    if (auto done = update::install(staging / "staged" / bundle.filename(), bundle, build); !done) {
      std::fprintf(stderr, "installer: %s\n", done.error().c_str());
      return 1;
    }
  }
  fs::remove(staging / "staged.json", ec);
  fs::remove_all(staging / "staged", ec);
  return 0;
}

}  // namespace

namespace sorvanel_platform::update {

int installer_main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s --on-quit|--now BUNDLE STAGING\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path bundle = argv[2];
  const fs::path staging = argv[3];
  if (mode == "--now") return install_staged(bundle, staging);
  if (mode != "--on-quit") return 2;
  // One waiter is enough.
  if (lock(staging / "waiter.lock", false) < 0) return 0;
  const std::string build = staged_build(staging);
  const fs::path app = bundle / "Contents/MacOS/Sorvanel";
  while (true) {
    if (build.empty() || staged_build(staging) != build) return 0;
    if (running_instances(app).empty()) return install_staged(bundle, staging);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace sorvanel_platform::update
