#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/update/update.h"

namespace sorvanel_platform::update {

namespace {

namespace fs = std::filesystem;

// A relative path of plain names: no root, no "." or ".." and nothing empty.
bool plain_relative(const fs::path& p) {
  if (p.empty() || p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

// Whether a link at `entry` (relative to the tree's root) pointing at
// `target` stays inside the tree.
bool link_stays_inside(const fs::path& entry, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (!part.empty()) ++depth;
  }
  for (const auto& part : fs::path(target)) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// Creates the folders of `relative` under `root` one by one, refusing to go
// through anything that is not a real folder (a link above all).
std::expected<void, std::string> make_parents(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative.parent_path()) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(relative.string() + " passes through a link or a file");
      continue;
    }
    if (::mkdir(at.c_str(), 0755) != 0) return std::unexpected("cannot create " + at.string() + ": " + std::strerror(errno));
  }
  return {};
}

std::expected<void, std::string> write_data(archive* a, const fs::path& file, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot create " + file.string() + ": " + std::strerror(errno));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  std::string error;
  while (true) {
    const int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      error = archive_error_string(a) ? archive_error_string(a) : "unreadable data";
      break;
    }
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      error = std::strerror(errno);
      break;
    }
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::strerror(errno);
        break;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    if (!error.empty()) break;
  }
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) return std::unexpected("cannot unpack " + file.string() + ": " + error);
  return {};
}

}  // namespace

std::expected<void, std::string> unpack(const fs::path& archive_file, const fs::path& into) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return std::unexpected("cannot read archives");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), archive_file.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected("cannot open the archive " + archive_file.string() + ": " +
                           (archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown error"));
  }
  archive_entry* entry = nullptr;
  int entries = 0;
  while (true) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return std::unexpected(std::string("the archive is damaged: ") +
                             (archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown error"));
    }
    const char* name = archive_entry_pathname(entry);
    std::string text = name ? name : "";
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const fs::path relative(text);
    if (!plain_relative(relative)) return std::unexpected("the archive holds the path \"" + text + "\", which leaves its folder");
    if (archive_entry_hardlink(entry)) return std::unexpected("the archive holds the hard link " + text);
    if (auto made = make_parents(into, relative); !made) return made;
    const fs::path out = into / relative;
    const mode_t mode = archive_entry_filetype(entry);
    const mode_t perm = archive_entry_perm(entry) & 0755;
    if (mode == AE_IFDIR) {
      struct stat st {};
      if (::lstat(out.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(text + " is both a folder and something else");
      } else if (::mkdir(out.c_str(), 0755) != 0) {
        return std::unexpected("cannot create " + out.string() + ": " + std::strerror(errno));
      }
    } else if (mode == AE_IFREG) {
      if (auto written = write_data(a.get(), out, perm | 0600); !written) return written;
    } else if (mode == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(relative, target)) {
        return std::unexpected("the archive holds the link " + text + ", which leads out of its folder");
      }
      if (::symlink(target, out.c_str()) != 0) {
        return std::unexpected("cannot create " + out.string() + ": " + std::strerror(errno));
      }
    } else {
      return std::unexpected("the archive holds " + text + ", which is neither a file, a folder nor a link");
    }
    ++entries;
  }
  if (entries == 0) return std::unexpected("the archive is empty");
  return {};
}

}  // namespace sorvanel_platform::update
