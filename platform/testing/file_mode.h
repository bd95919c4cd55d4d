// The permission bits of files, for the tests of who may read what.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace sorvanel_platform::testing {

// The permission bits of `path`, 0xffff when it cannot be examined.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Makes `path` (an empty file when it is missing) readable and writable by
// everyone, as a file left by an older build may be.
inline void make_loose(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) std::ofstream{path};
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_write);
}

}  // namespace sorvanel_platform::testing
