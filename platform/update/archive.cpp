#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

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

// The most links one target may pass through, as the kernel allows.
constexpr int kLinkHops = 40;

// Whether the link at `entry` (relative to the tree at `root`) leads to a
// place inside the top-level folder that holds it: the bundle the update
// installs, which is moved on its own. The target is followed the way the
// kernel would follow it once installed, through the links of the tree as
// it stands (none of which leads outside), so a chain whose texts each
// look harmless ("l1" -> "..", "l2" -> "l1/..") is seen for where it goes.
// Only paths inside `root` are ever looked at.
bool link_stays_inside(const fs::path& root, const fs::path& entry, const std::string& target) {
  std::vector<std::string> at;
  for (const auto& part : entry.parent_path()) at.push_back(part.string());
  // A link at the top holds no bundle of its own.
  if (at.empty()) return false;
  std::deque<std::string> left;
  const auto push_front_parts = [&left](const std::string& text) {
    const fs::path parts(text);
    left.insert(left.begin(), parts.begin(), parts.end());
  };
  if (target.empty() || target.front() == '/') return false;
  push_front_parts(target);
  int hops = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The top-level folder itself is as far up as a link may go.
      if (at.size() <= 1) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    fs::path here = root;
    for (const auto& name : at) here /= name;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // An earlier link: go on from its folder along its own target.
    if (++hops > kLinkHops) return false;
    std::error_code ec;
    const std::string next = fs::read_symlink(here, ec).string();
    if (ec || next.empty() || next.front() == '/') return false;
    at.pop_back();
    push_front_parts(next);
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

std::string leads_out(const std::string& link) {
  return "the archive holds the link " + link + ", which leads out of its bundle";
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
  std::vector<fs::path> links;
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
      if (!target || !link_stays_inside(into, relative, target)) return std::unexpected(leads_out(text));
      if (::symlink(target, out.c_str()) != 0) {
        return std::unexpected("cannot create " + out.string() + ": " + std::strerror(errno));
      }
      links.push_back(relative);
    } else {
      return std::unexpected("the archive holds " + text + ", which is neither a file, a folder nor a link");
    }
    ++entries;
  }
  if (entries == 0) return std::unexpected("the archive is empty");
  // A link may pass through one that came after it in the archive, so each
  // is followed again through the whole tree.
  for (const fs::path& link : links) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(into / link, ec);
    if (ec || !link_stays_inside(into, link, target.string())) return std::unexpected(leads_out(link.string()));
  }
  return {};
}

}  // namespace sorvanel_platform::update
