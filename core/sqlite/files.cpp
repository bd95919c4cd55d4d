/*
 * Tells whether the files behind an open database are still the ones found under their names.
 * lost_file asks SQLite about the main file, then compares the -wal and -shm files with the
 * descriptors this process holds. It presumes a connection in WAL mode that has already opened
 * both, since an absent file counts as deleted.
 */
#include "core/sqlite/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace sorvanel_core::sqlite {

int held_descriptor(dev_t device, ino_t inode) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // The listing includes the descriptor opened to read it, which must not count as a match.
  const int own = ::dirfd(dir);
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    // The whole name must be a number, which skips "." and "..".
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ptr != name.data() + name.size() ||
        fd == own) {
      continue;
    }
    struct stat st {};
    // Inode numbers repeat across file systems, so the device must match too.
    if (::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool main_file_moved(const Connection& conn) {
  const char* path = sqlite3_db_filename(conn.handle(), "main");
  // In-memory and temporary databases have no path and cannot be moved.
  if (path == nullptr || *path == '\0') return false;
  int moved = 0;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

std::optional<std::string> lost_file(const Connection& conn) {
  const char* path = sqlite3_db_filename(conn.handle(), "main");
  if (path == nullptr || *path == '\0') return std::nullopt;
  if (main_file_moved(conn)) {
    return "the database file " + std::string(path) + " was deleted or replaced while open";
  }
  // The log and the index are this process's own while one of its
  // descriptors is open on the file under their name.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = std::string(path) + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      return "the file " + file + " was deleted while the database was open";
    }
    // A replacement has the old name but a new inode, so stat succeeds while no open descriptor
    // matches.
    if (held_descriptor(st.st_dev, st.st_ino) < 0) {
      return "the file " + file + " was replaced while the database was open";
    }
  }
  return std::nullopt;
}

}  // namespace sorvanel_core::sqlite
