// The baseline the flow benchmarks print beside their figures: the CPU of a
// bare round trip over a Unix stream socket, measured in the same run.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace sorvanel_bench {

// The CPU time the calling thread has used so far, in seconds.
inline double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The baseline: the CPU, both ends together, of one round trip over a Unix
// stream socket to a child that answers each message as it comes, `rate`
// round trips a second for `seconds`. The asking end counts only its send and
// its wait for the answer, not its pacing. In microseconds; -1 when the
// socket or the child cannot be made.
inline double bare_round_trip_us(double rate, double seconds) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(fds[0]);
    std::uint8_t in[4096], reply[64] = {};
    const double start = thread_cpu_seconds();
    while (::recv(fds[1], in, sizeof in, 0) > 0) {
      if (::send(fds[1], reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) ::_exit(1);
    }
    // The asking end is done sending: the answering end's CPU goes back.
    const double used = thread_cpu_seconds() - start;
    (void)::send(fds[1], &used, sizeof used, MSG_NOSIGNAL);
    ::_exit(0);
  }
  ::close(fds[1]);
  const int fd = fds[0];
  std::vector<std::uint8_t> ask(400, 0x5a);  // about a flow_new event's frame
  std::uint8_t reply[64];
  const auto trips = static_cast<std::int64_t>(rate * seconds);
  const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  double asking = 0;
  std::int64_t done = 0;
  auto next = std::chrono::steady_clock::now();
  for (; done < trips; ++done) {
    std::this_thread::sleep_until(next);
    next += gap;
    const double before = thread_cpu_seconds();
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) break;
    std::size_t got = 0;
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    asking += thread_cpu_seconds() - before;
    if (got < sizeof reply) break;
  }
  ::shutdown(fd, SHUT_WR);
  double answering = 0;
  const bool answered = ::recv(fd, &answering, sizeof answering, MSG_WAITALL) == static_cast<ssize_t>(sizeof answering);
  ::close(fd);
  ::waitpid(child, nullptr, 0);
  if (!answered) return -1;
  return done > 0 ? (asking + answering) * 1e6 / static_cast<double>(done) : -1;
}

}  // namespace sorvanel_bench
