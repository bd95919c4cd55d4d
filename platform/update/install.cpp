#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/update/update.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace sorvanel_platform::update {

namespace {

namespace fs = std::filesystem;

std::string build_of(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.json");
  const nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  if (!info.is_object()) return {};
  const auto it = info.find("CFBundleVersion");
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Swaps two folders in one step; where the file system cannot, moves the old
// one aside and the new one in, moving the old one back when that fails.
std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& target) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return std::unexpected("cannot put the new bundle in place of " + target.string() + ": " + std::strerror(errno));
  }
  const fs::path aside = target.parent_path() / ("." + target.filename().string() + ".old");
  std::error_code ec;
  fs::remove_all(aside, ec);
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    return std::unexpected("cannot move " + target.string() + " aside: " + std::strerror(errno));
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), target.c_str());
    return std::unexpected("cannot put the new bundle in place of " + target.string() + ": " + std::strerror(err));
  }
  // The old bundle goes where the fresh copy was, as after a swap.
  ::rename(aside.c_str(), fresh.c_str());
  return {};
}

}  // namespace

fs::path staging_folder(const std::string& identifier) {
  const char* home = std::getenv("HOME");
  fs::path base;
  if (home && *home) {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  }
  return base / "Library/Caches" / identifier / "Update";
}

std::expected<void, std::string> install(const fs::path& staged, const fs::path& target, const std::string& build) {
  if (build_of(staged) != build) return std::unexpected("the staged bundle is not build " + build);
  // The copy beside the target, on the same file system, so that one rename
  // can swap it in.
  const fs::path fresh = target.parent_path() / ("." + target.filename().string() + ".new");
  std::error_code ec;
  fs::remove_all(fresh, ec);
  fs::copy(staged, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    fs::remove_all(fresh, ec);
    return std::unexpected("cannot copy the new bundle beside " + target.string() + ": " + ec.message());
  }
  if (auto swapped = swap_in(fresh, target); !swapped) {
    fs::remove_all(fresh, ec);
    return swapped;
  }
  if (build_of(target) != build) {
    // Roll back: the old bundle is where the copy was.
    swap_in(fresh, target);
    fs::remove_all(fresh, ec);
    return std::unexpected("the new bundle at " + target.string() + " is not build " + build + ": rolled back");
  }
  fs::remove_all(fresh, ec);
  return {};
}

}  // namespace sorvanel_platform::update
