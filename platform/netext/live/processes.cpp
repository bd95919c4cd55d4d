#include "platform/netext/live/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

namespace sorvanel_platform::netext::live {

namespace {

// How many of the latest flows' owners are looked at first.
constexpr std::size_t kLatest = 4;
// How many processes' folders are held open at most.
constexpr std::size_t kOwners = 256;
// How many other processes are looked at for a socket they may share.
constexpr std::size_t kSharers = 16;

std::optional<pid_t> number(const char* name) {
  pid_t value = 0;
  const char* end = name + std::strlen(name);
  const auto [at, error] = std::from_chars(name, end, value);
  if (error != std::errc() || at != end || value <= 0) return std::nullopt;
  return value;
}

// The inode of "socket:[N]", else none.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  std::uint64_t inode = 0;
  const auto [at, error] = std::from_chars(link.data() + prefix.size(), link.data() + link.size() - 1, inode);
  if (error != std::errc() || at != link.data() + link.size() - 1) return std::nullopt;
  return inode;
}

// A link's target, relative to `folder` (or AT_FDCWD).
std::optional<std::string> read_link(int folder, const char* path) {
  char target[4096];
  const ssize_t n = ::readlinkat(folder, path, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

// A small file of /proc read in one go, NUL-terminated; its length.
std::optional<std::size_t> read_text(const std::string& path, char* text, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, text, size - 1);
  ::close(fd);
  if (n < 0) return std::nullopt;
  text[n] = '\0';
  return static_cast<std::size_t>(n);
}

// The folders of a process's threads.
std::vector<std::string> tasks(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (number(entry->d_name)) out.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

Processes::Folder::Folder(int opened) : fd(opened), fds(::openat(opened, "fd", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Processes::Folder::~Folder() {
  ::close(fd);
  if (fds >= 0) ::close(fds);
}

bool Processes::still_holds(const Holder& holder, std::uint64_t inode, const Folder* folder) const {
  char target[64];
  ssize_t n = 0;
  if (folder != nullptr) {
    char path[32];
    const bool own = folder->fds >= 0;
    std::snprintf(path, sizeof path, own ? "%d" : "fd/%d", holder.fd);
    n = ::readlinkat(own ? folder->fds : folder->fd, path, target, sizeof target);
  } else {
    const std::string path = proc_.string() + "/" + std::to_string(holder.pid) + "/fd/" + std::to_string(holder.fd);
    n = ::readlink(path.c_str(), target, sizeof target);
  }
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return false;
  return socket_inode(std::string_view(target, static_cast<std::size_t>(n))) == inode;
}

std::optional<Processes::Scanned> Processes::scan(pid_t pid) const {
  const std::string folder = proc_.string() + "/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  Scanned scanned{.pid = pid, .sockets = {}};
  while (const dirent* entry = ::readdir(dir)) {
    const auto fd = number(entry->d_name);
    if (!fd) continue;
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) continue;
    if (const auto socket = socket_inode(std::string_view(target, static_cast<std::size_t>(n)))) {
      scanned.sockets.emplace_back(*socket, *fd);
    }
  }
  ::closedir(dir);
  return scanned;
}

void Processes::remember(const std::vector<Scanned>& scans, std::vector<pid_t> gone, std::optional<Holder> owner,
                         std::uint64_t inode) {
  std::lock_guard guard(mutex_);
  // Sockets of processes long gone would pile up: the memory starts afresh
  // now and then.
  if (holders_.size() > 200000) holders_.clear();
  for (pid_t pid : gone) {
    seen_.erase(pid);
    socketFds_.erase(pid);
    owners_.erase(pid);
    lastSockets_.erase(pid);
  }
  for (const Scanned& s : scans) {
    seen_.try_emplace(s.pid, 0);
    auto& fds = socketFds_[s.pid];
    fds.clear();
    for (const auto& [socket, fd] : s.sockets) {
      holders_.insert_or_assign(socket, Holder{.pid = s.pid, .fd = fd});
      fds.push_back(fd);
    }
  }
  if (!owner) return;
  seen_[owner->pid] = ++scans_;
  const auto was = std::ranges::find(latest_, owner->pid);
  lastRank_ = was == latest_.end() ? kLatest : static_cast<std::size_t>(latest_.end() - 1 - was);
  std::erase(latest_, owner->pid);
  if (latest_.size() == kLatest) {
    lastSockets_.erase(latest_.front());
    latest_.erase(latest_.begin());
  }
  latest_.push_back(owner->pid);
  lastSockets_[owner->pid] = inode;
  // A program that closes a connection and opens the next gets the same
  // descriptor again: it is tried first.
  auto& fds = socketFds_[owner->pid];
  auto at = std::ranges::find(fds, owner->fd);
  if (at == fds.end()) {
    fds.push_back(owner->fd);
    at = fds.end() - 1;
  }
  std::rotate(fds.begin(), at, at + 1);
}

std::vector<pid_t> Processes::likeliest(std::uint64_t inode) const {
  // Socket inodes are numbered from per-processor blocks: a process that
  // stays on its processor numbers its sockets upwards in its own block, so
  // the owner whose last socket lies closest below this one comes first,
  // then the others, the latest first.
  std::vector<std::pair<std::uint64_t, pid_t>> ranked;
  ranked.reserve(latest_.size());
  for (std::size_t i = latest_.size(); i-- > 0;) {
    const pid_t pid = latest_[i];
    const auto last = lastSockets_.find(pid);
    const bool below = last != lastSockets_.end() && last->second < inode;
    ranked.emplace_back(below ? inode - last->second : std::numeric_limits<std::uint64_t>::max(), pid);
  }
  std::ranges::stable_sort(ranked, {}, &std::pair<std::uint64_t, pid_t>::first);
  std::vector<pid_t> out;
  out.reserve(ranked.size());
  // Before them all, the one as far down the latest owners as the owner of
  // the latest flow was when it was found: the latest again while one
  // program opens a burst of connections, the one that owned a flow least
  // lately while several take turns.
  if (lastRank_ < latest_.size()) out.push_back(latest_[latest_.size() - 1 - lastRank_]);
  for (const auto& [distance, pid] : ranked) {
    if (out.empty() || pid != out.front()) out.push_back(pid);
  }
  return out;
}

std::optional<Processes::Found> Processes::find(std::uint64_t inode, Search search) {
  std::optional<Holder> remembered;
  std::shared_ptr<const Folder> rememberedFolder;
  std::vector<pid_t> latest;
  std::vector<std::pair<Holder, std::shared_ptr<const Folder>>> probes;
  probes.reserve(8);
  {
    std::lock_guard guard(mutex_);
    auto folder = [&](pid_t pid) {
      auto it = owners_.find(pid);
      return it != owners_.end() ? it->second.folder : nullptr;
    };
    if (auto it = holders_.find(inode); it != holders_.end()) {
      remembered = it->second;
      rememberedFolder = folder(remembered->pid);
    }
    latest = likeliest(inode);
    // Each one's descriptor of its latest flow first, then their others.
    for (bool first : {true, false}) {
      for (auto pid = latest.begin(); pid != latest.end(); ++pid) {
        auto fds = socketFds_.find(*pid);
        if (fds == socketFds_.end() || fds->second.empty()) continue;
        auto held = folder(*pid);
        const std::span<const int> all(fds->second);
        for (int fd : first ? all.first(1) : all.subspan(1)) probes.emplace_back(Holder{.pid = *pid, .fd = fd}, held);
      }
    }
  }
  if (remembered && still_holds(*remembered, inode, rememberedFolder.get())) {
    return Found{.holder = *remembered, .folder = rememberedFolder};
  }
  // The latest owners' socket descriptors are tried next, one read each.
  for (const auto& [probe, folder] : probes) {
    if (!still_holds(probe, inode, folder.get())) continue;
    remember({}, {}, probe, inode);
    std::lock_guard guard(mutex_);
    holders_.insert_or_assign(inode, probe);
    return Found{.holder = probe, .folder = folder};
  }
  if (search == Search::Remembered) return std::nullopt;
  // The scans run without the lock, so that flows of other programs are
  // named meanwhile; what they found is remembered after.
  std::vector<Scanned> scans;
  std::vector<pid_t> gone;
  auto owned = [&](pid_t pid) -> std::optional<Holder> {
    auto scanned = scan(pid);
    if (!scanned) {
      gone.push_back(pid);
      return std::nullopt;
    }
    scans.push_back(std::move(*scanned));
    for (const auto& [socket, fd] : scans.back().sockets) {
      if (socket == inode) return Holder{.pid = pid, .fd = fd};
    }
    return std::nullopt;
  };
  auto done = [&](std::optional<Holder> holder) -> std::optional<Found> {
    remember(scans, std::move(gone), holder, inode);
    if (!holder) return std::nullopt;
    return Found{.holder = *holder, .folder = nullptr};
  };
  for (pid_t pid : latest) {
    if (auto holder = owned(pid)) return done(holder);
  }
  std::vector<pid_t> fresh;
  std::vector<std::pair<std::uint64_t, pid_t>> known;
  if (DIR* dir = ::opendir(proc_.c_str())) {
    std::lock_guard guard(mutex_);
    while (const dirent* entry = ::readdir(dir)) {
      const auto pid = number(entry->d_name);
      if (!pid || std::ranges::find(latest, *pid) != latest.end()) continue;
      if (auto it = seen_.find(*pid); it != seen_.end()) {
        known.emplace_back(it->second, *pid);
      } else {
        fresh.push_back(*pid);
      }
    }
    ::closedir(dir);
  }
  // The newest processes first: pids count up.
  std::ranges::sort(fresh, std::greater{});
  std::ranges::sort(known, std::greater{});
  for (pid_t pid : fresh) {
    if (auto holder = owned(pid)) return done(holder);
  }
  for (const auto& [last, pid] : known) {
    if (auto holder = owned(pid)) return done(holder);
  }
  return done(std::nullopt);
}

std::optional<Processes::Owner> Processes::owner(const Found& found, std::uint64_t inode) {
  const Holder& holder = found.holder;
  std::optional<Owner> known;
  {
    std::lock_guard guard(mutex_);
    if (auto it = owners_.find(holder.pid); it != owners_.end()) {
      it->second.last = scans_;
      known = it->second;
    }
  }
  // Seen through the folder, or holding the socket through it now: the
  // process of the folder is the holder.
  if (known && (known->folder == found.folder || still_holds(holder, inode, known->folder.get()))) return known;
  const std::string path = proc_.string() + "/" + std::to_string(holder.pid);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Owner owner{.folder = std::make_shared<const Folder>(fd), .token = {}, .parent = 0, .last = 0};
  auto token = codesign::token_for_process(holder.pid);
  owner.parent = parent_of(holder.pid).value_or(0);
  // Still holding the socket through its folder, after its token was read:
  // the token and the folder are of the process that holds it, not of a
  // later one that took its pid over.
  if (!token || !still_holds(holder, inode, owner.folder.get())) return std::nullopt;
  owner.token = *token;
  std::lock_guard guard(mutex_);
  owner.last = scans_;
  if (owners_.size() >= kOwners && !owners_.contains(holder.pid)) {
    // The one that owned a flow least lately makes room.
    auto oldest = std::ranges::min_element(owners_, {}, [](const auto& entry) { return entry.second.last; });
    if (oldest != owners_.end()) owners_.erase(oldest);
  }
  owners_[holder.pid] = owner;
  return owner;
}

bool Processes::shares_with_parent(const Holder& holder, pid_t parent, std::uint64_t inode) const {
  // One comparison of the two descriptors in the kernel, without reading
  // links; where the kernel does not let us compare (no CAP_SYS_PTRACE),
  // the parent's link is read.
  if (proc_ == "/proc") {
    const long same = ::syscall(SYS_kcmp, holder.pid, parent, KCMP_FILE, holder.fd, holder.fd);
    if (same >= 0) return same == 0;
    if (errno == ESRCH || errno == EBADF) return false;
  }
  return still_holds(Holder{.pid = parent, .fd = holder.fd}, inode, nullptr);
}

// The parent of a process (field 4 of its stat file).
std::optional<pid_t> Processes::parent_of(pid_t pid) const {
  char text[1024];
  const auto n = read_text(proc_.string() + "/" + std::to_string(pid) + "/stat", text, sizeof text);
  if (!n) return std::nullopt;
  const std::string_view stat(text, *n);
  // After the command name, which may hold spaces and parentheses: the
  // state, then the parent.
  const std::size_t at = stat.rfind(')');
  if (at == std::string_view::npos || at + 4 > stat.size()) return std::nullopt;
  pid_t parent = 0;
  if (std::from_chars(stat.data() + at + 4, stat.data() + stat.size(), parent).ec != std::errc() || parent <= 0) {
    return std::nullopt;
  }
  return parent;
}

std::vector<pid_t> Processes::children_of(pid_t pid) const {
  std::vector<pid_t> children;
  for (const std::string& task : tasks(proc_.string() + "/" + std::to_string(pid) + "/task")) {
    char text[4096];
    const auto n = read_text(task + "/children", text, sizeof text);
    if (!n) continue;
    const char* at = text;
    const char* end = text + *n;
    while (at < end) {
      pid_t child = 0;
      const auto [next, error] = std::from_chars(at, end, child);
      if (error == std::errc()) children.push_back(child);
      at = next + 1;
    }
  }
  return children;
}

bool Processes::connecting(pid_t pid, int fd) const {
  for (const std::string& task : tasks(proc_.string() + "/" + std::to_string(pid) + "/task")) {
    // The system call a thread is in, then its arguments: "42 0x3 ...".
    char text[256];
    const auto n = read_text(task + "/syscall", text, sizeof text);
    if (!n) continue;
    const char* end = text + *n;
    long call = -1;
    const auto read = std::from_chars(text, end, call);
    if (read.ec != std::errc() || call != SYS_connect || end - read.ptr < 3 || std::string_view(read.ptr, 3) != " 0x") {
      continue;
    }
    unsigned long first = 0;
    const auto argument = std::from_chars(read.ptr + 3, end, first, 16);
    if (argument.ec == std::errc() && first == static_cast<unsigned long>(fd)) return true;
  }
  return false;
}

Processes::Holder Processes::sender(const Holder& holder, std::uint64_t inode) const {
  // A connection held until its verdict is opened by the thread that waits
  // in connect() for it: most often the holder found.
  if (connecting(holder.pid, holder.fd)) return holder;
  std::vector<pid_t> sharers{holder.pid};
  std::size_t probes = 0;
  const auto shares = [&](pid_t pid) {
    return probes++ < kSharers && std::ranges::find(sharers, pid) == sharers.end() &&
           still_holds(Holder{.pid = pid, .fd = holder.fd}, inode, nullptr);
  };
  // The first sharer whose parent does not share the socket made it: the
  // others have it from a fork.
  pid_t maker = holder.pid;
  for (auto parent = parent_of(holder.pid); parent && shares(*parent); parent = parent_of(*parent)) {
    if (connecting(*parent, holder.fd)) return Holder{.pid = *parent, .fd = holder.fd};
    sharers.push_back(*parent);
    maker = *parent;
  }
  // A child connecting on its parent's socket; the newest children first.
  for (std::size_t i = 0; i < sharers.size() && probes < kSharers; ++i) {
    std::vector<pid_t> children = children_of(sharers[i]);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (!shares(*child)) continue;
      if (connecting(*child, holder.fd)) return Holder{.pid = *child, .fd = holder.fd};
      sharers.push_back(*child);
    }
  }
  // Anything else (a datagram, whose sender is gone from its call by now)
  // belongs to the process that made the socket.
  return Holder{.pid = maker, .fd = holder.fd};
}

std::optional<Program> Processes::owner_of_socket(std::uint64_t inode, Search search) {
  std::optional<Found> found = find(inode, search);
  if (!found) return std::nullopt;
  auto held = owner(*found, inode);
  if (!held) return std::nullopt;
  // Only a socket its parent holds as well is looked at further.
  if (held->parent > 0 && shares_with_parent(found->holder, held->parent, inode)) {
    const Holder sent = sender(found->holder, inode);
    if (sent.pid != found->holder.pid) {
      found = Found{.holder = sent, .folder = nullptr};
      held = owner(*found, inode);
      if (!held) return std::nullopt;
    }
  }
  Program program{.pid = found->holder.pid, .token = held->token, .path = {}};
  // Read each time: the process may have run another program since.
  if (auto exe = read_link(held->folder->fd, "exe")) program.path = *exe;
  return program;
}

}  // namespace sorvanel_platform::netext::live
