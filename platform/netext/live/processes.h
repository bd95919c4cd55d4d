// The program behind a socket: the process that holds the socket's inode
// among its open files, from /proc, with its audit token (pid and start time)
// and executable path.
//
// Which process holds which socket is remembered from every scan. A socket
// not remembered is looked for first in the few processes that owned the
// latest flows (a program opens its connections in bursts), then in
// processes not seen before (a program that has just started, such as a
// one-shot client, is found without reading every other process), then in
// the others, those that owned a flow most lately first. A remembered owner
// is checked with one read of its descriptor before it is believed. The
// folders of the processes that owned flows lately are held open, with their
// tokens: their next flows cost a read or two, and a pid taken over by a
// later process is not mistaken for theirs.
//
// A socket made before a fork is held by the parent and the child alike
// (at the same descriptor). When the owner found shares it with its parent,
// the connection belongs to the one of them whose thread waits in connect()
// for it, anything else (a datagram) to the one that made the socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/codesign/audit_token.h"

namespace sorvanel_platform::netext::live {

struct Program {
  pid_t pid = 0;
  codesign::AuditToken token;
  std::string path;  // the executable; empty when it cannot be read
};

// Safe from several threads at once.
class Processes {
 public:
  explicit Processes(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}

  // Where a socket's owner is looked for: everywhere, or only among the
  // owners remembered and the latest owners' descriptors (a few reads, no
  // scan).
  enum class Search { Everywhere, Remembered };

  std::optional<Program> owner_of_socket(std::uint64_t inode, Search search = Search::Everywhere);

 private:
  struct Holder {
    pid_t pid = 0;
    int fd = -1;
  };
  // A process's folder in /proc, held open: a read through it names that
  // process and no later one with its pid, and costs no walk of the path.
  // Its descriptors' folder is held as well: a probe of one is a read of a
  // single name.
  struct Folder {
    explicit Folder(int opened);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const int fd;
    const int fds;  // -1 when it could not be opened
  };
  // A process that owned a flow: its folder and its token, read once.
  struct Owner {
    std::shared_ptr<const Folder> folder;
    codesign::AuditToken token;
    pid_t parent = 0;        // as it was when the process was first seen
    std::uint64_t last = 0;  // the scan count when it last owned a flow
  };
  // The sockets among a process's descriptors; none when it is gone.
  struct Scanned {
    pid_t pid = 0;
    std::vector<std::pair<std::uint64_t, int>> sockets;  // inode, descriptor
  };
  // Whether the process (through its folder when it has one) holds the
  // socket at that descriptor.
  bool still_holds(const Holder& holder, std::uint64_t inode, const Folder* folder) const;
  std::optional<Scanned> scan(pid_t pid) const;
  // Keeps what scans found, forgets processes that are gone, and moves the
  // owner found (if any) of socket `inode` to the latest, the descriptor it
  // held first.
  void remember(const std::vector<Scanned>& scans, std::vector<pid_t> gone, std::optional<Holder> owner,
                std::uint64_t inode);
  // The latest owners, the likeliest owner of socket `inode` first. Under
  // the lock.
  std::vector<pid_t> likeliest(std::uint64_t inode) const;
  // The holder of a socket, with the folder it was seen through (none when
  // it was seen by its path).
  struct Found {
    Holder holder;
    std::shared_ptr<const Folder> folder;
  };
  std::optional<Found> find(std::uint64_t inode, Search search);
  // The holder's folder and token, read when it is new; none when it is gone.
  std::optional<Owner> owner(const Found& found, std::uint64_t inode);
  // Of the processes sharing the socket with `holder` (its parents and
  // children that hold it at the same descriptor), the one connecting it,
  // else the one that made it.
  Holder sender(const Holder& holder, std::uint64_t inode) const;
  std::optional<pid_t> parent_of(pid_t pid) const;
  // Whether `parent` holds the holder's socket at the same descriptor.
  bool shares_with_parent(const Holder& holder, pid_t parent, std::uint64_t inode) const;
  std::vector<pid_t> children_of(pid_t pid) const;
  // Whether a thread of the process waits in connect() on descriptor `fd`.
  bool connecting(pid_t pid, int fd) const;

  const std::filesystem::path proc_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Holder> holders_;
  // Every process scanned, with the scan count when it last owned a flow.
  std::unordered_map<pid_t, std::uint64_t> seen_;
  std::uint64_t scans_ = 0;
  // The owners of the latest flows, the latest last, and the socket of each
  // one's latest flow.
  std::vector<pid_t> latest_;
  std::unordered_map<pid_t, std::uint64_t> lastSockets_;
  // How far down `latest_` (0: the latest) the latest flow's owner was
  // before it moved to the end; past its end when it was not there.
  std::size_t lastRank_ = std::numeric_limits<std::size_t>::max();
  // The processes that owned flows lately, by pid.
  std::unordered_map<pid_t, Owner> owners_;
  // The descriptors that held sockets at each process's last scan, the one
  // of its latest flow first.
  std::unordered_map<pid_t, std::vector<int>> socketFds_;
};

}  // namespace sorvanel_platform::netext::live
