// Connections over Unix domain stream sockets. Each resumed connection has
// one I/O thread that checks the peer, reads frames and writes what the
// senders could not write at once; it hands every event to a dispatch queue
// and never runs a handler itself.
//
// While threads wait in send_message_with_reply_sync, one of them (the
// leader) reads the socket instead of the I/O thread, which then does not
// wait for the socket's bytes at all: a reply wakes only the thread that
// reads it. The leader hands every other waiter its reply, sends messages
// and other replies on to their queues as the I/O thread would, and lets go
// when its own reply came (to another waiter, or back to the I/O thread).
// Anything only the I/O thread may do (a handler without a queue, a
// malformed frame, the peer's end) it leaves to that thread.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>

#include "platform/codesign/signing.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/wire.h"

namespace sorvanel_platform::xpc {

namespace fs = std::filesystem;

Settings Settings::from_environment() {
  Settings settings;
  settings.codesign = codesign::Settings::from_environment();
  if (const char* dir = std::getenv("SORVANEL_XPC_SOCKET_DIR"); dir != nullptr && *dir != '\0') {
    settings.socket_folder = dir;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    settings.socket_folder = fs::path(runtime) / "sorvanel" / "xpc";
  } else {
    settings.socket_folder = fs::path("/tmp") / ("sorvanel-" + std::to_string(geteuid())) / "xpc";
  }
  return settings;
}

namespace {

std::string errno_text() { return std::strerror(errno); }

// Whoever can write the socket folder can stand in for any service in it, so
// it must belong to us (or root) and be closed to other users.
std::expected<void, std::string> check_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected("no socket folder " + folder.string());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected("the socket folder " + folder.string() + " is open to other users");
  }
  return {};
}

std::expected<sockaddr_un, std::string> service_address(const Settings& settings, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::unexpected("bad service name \"" + name + "\"");
  }
  if (auto ok = check_folder(settings.socket_folder); !ok) return std::unexpected(ok.error());
  const std::string path = (settings.socket_folder / name).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::unexpected("service path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

std::expected<int, std::string> connect_service(const Settings& settings, const std::string& name) {
  auto address = service_address(settings, name);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + errno_text());
  if (::connect(fd, as_sockaddr(*address), sizeof *address) != 0) {
    const std::string why = errno == ENOENT || errno == ECONNREFUSED ? "no service named " + name
                                                                      : "cannot reach " + name + ": " + errno_text();
    ::close(fd);
    return std::unexpected(why);
  }
  return fd;
}

// Buffers grown past this by a burst are given back once they are empty.
constexpr std::size_t kKeptCapacity = 1 << 20;
// The room each read of the socket offers, at the end of the read buffer.
constexpr std::size_t kReadRoom = 1 << 16;
// Frames the handlers of one read send that wait for the read's end, at most.
constexpr std::size_t kCorkedFrames = 16;
// Writes a sender makes of what others queued while it wrote, at most.
constexpr std::size_t kWriteRounds = 16;

// The connection whose I/O thread this is, if any.
thread_local const Connection* running_connection = nullptr;

void wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

ssize_t Connection::receive(int fd) {
  // Read straight into the buffer's end: its room is not cleared first
  // (ReadBuffer's elements are left uninitialised) and nothing is copied
  // after.
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kReadRoom);
  const ssize_t n = ::recv(fd, buffer_.data() + had, kReadRoom, MSG_DONTWAIT);
  buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return n;
}

Connection::Connection(Private, std::string name, Settings settings, int fd, bool accepted)
    : name_(std::move(name)),
      settings_(std::move(settings)),
      accepted_(accepted),
      fd_(fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      lead_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      soon_fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

std::shared_ptr<Connection> Connection::create_mach_service(std::string name,
                                                            std::shared_ptr<dispatch::SerialQueue> target,
                                                            Settings settings) {
  auto connection = std::make_shared<Connection>(Private{}, std::move(name), std::move(settings), -1, false);
  connection->target_ = std::move(target);
  return connection;
}

Connection::~Connection() {
  if (io_.joinable()) {
    // The I/O thread lets go of the connection as its very last step; when
    // that was the last reference, the thread is ending here and can go.
    if (io_.get_id() == std::this_thread::get_id()) io_.detach();
    else io_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lead_fd_ >= 0) ::close(lead_fd_);
  if (soon_fd_ >= 0) ::close(soon_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void Connection::set_target_queue(std::shared_ptr<dispatch::SerialQueue> queue) {
  std::lock_guard guard(mutex_);
  if (!resumed_ && queue) target_ = std::move(queue);
}

void Connection::set_event_handler(Handler handler) {
  std::lock_guard guard(mutex_);
  if (!resumed_) handler_ = std::make_shared<const Handler>(std::move(handler));
}

int Connection::set_peer_code_signing_requirement(std::string_view requirement) {
  auto compiled = codesign::Requirement::compile(requirement);
  if (!compiled) return EINVAL;
  std::lock_guard guard(mutex_);
  requirement_ = std::move(*compiled);
  return 0;
}

void Connection::resume() {
  std::unique_lock lock(mutex_);
  if (resumed_ || ended_) return;
  resumed_ = true;
  if (!accepted_) {
    auto fd = connect_service(settings_, name_);
    if (!fd) {
      lock.unlock();
      finish(Error{ErrorKind::Invalid, fd.error()});
      return;
    }
    fd_ = *fd;
  }
  io_ = std::thread([self = shared_from_this()]() mutable {
    self->run();
    self.reset();
  });
}

void Connection::cancel() {
  std::unique_lock lock(mutex_);
  if (ended_ || cancelled_) return;
  cancelled_ = true;
  if (io_.joinable()) {
    wake(wake_fd_);
    return;
  }
  lock.unlock();
  finish(Error{ErrorKind::Invalid, {}});
}

void Connection::send_message(const Dictionary& message) {
  const wire::Frame type = message.reply_to_ ? wire::Frame::Reply : wire::Frame::Message;
  if (on_io_thread()) {
    // A handler's reply, say, while this thread delivers a read: encoded
    // straight behind the read's other frames, with no block of its own.
    std::unique_lock sending(send_mutex_);
    if (ended_) return;
    if (corked_ > 0) {
      wire::encode_onto(outbox_, type, message.reply_to_.value_or(0), message);
      outbox_waits_ = false;
      corked_frame_sending(sending);
      return;
    }
  }
  send_frame(wire::encode(type, message.reply_to_.value_or(0), message));
}

void Connection::send_message_soon(const Dictionary& message) {
  // On the I/O thread it goes with the read's other frames, or at once;
  // without a timer, at once too.
  if (on_io_thread() || soon_fd_ < 0) return send_message(message);
  const wire::Frame type = message.reply_to_ ? wire::Frame::Reply : wire::Frame::Message;
  std::unique_lock sending(send_mutex_);
  if (ended_) return;
  // Encoded straight onto the outbox: a writer at work, the next send, or
  // the I/O thread when the timer rings takes it along.
  if (outbox_.empty()) outbox_waits_ = true;
  wire::encode_onto(outbox_, type, message.reply_to_.value_or(0), message);
  if (soon_armed_ || !outbox_waits_) return;  // someone is to write it already
  soon_armed_ = true;
  sending.unlock();
  itimerspec at{};
  at.it_value.tv_nsec = std::chrono::nanoseconds(kSoon).count();
  ::timerfd_settime(soon_fd_, 0, &at, nullptr);
}

void Connection::send_message_with_reply(const Dictionary& message,
                                         std::shared_ptr<dispatch::SerialQueue> reply_queue,
                                         Handler reply_handler) {
  // Encoded before the lock is taken, with its number written in after:
  // the request is numbered, filed and sent under one taking of the lock.
  std::vector<std::uint8_t> frame = wire::encode(wire::Frame::Request, 0, message);
  std::unique_lock lock(mutex_);
  if (ended_) {
    const Error error = end_error_;
    lock.unlock();
    if (!reply_queue) return reply_handler(error);
    reply_queue->async([h = std::move(reply_handler), error] { h(error); });
    return;
  }
  const std::uint64_t id = next_id_++;
  wire::set_id(frame, id);
  pending_.emplace(id, Pending{std::move(reply_queue), std::move(reply_handler), nullptr});
  lock.unlock();
  send_frame(std::move(frame));
}

std::optional<Message> Connection::send_message_with_reply_sync(const Dictionary& message,
                                                                dispatch::Clock& clock,
                                                                dispatch::Clock::time_point deadline) {
  std::vector<std::uint8_t> frame = wire::encode(wire::Frame::Request, 0, message);
  // A waiter sleeps on a futex of its own: woken with its reply, it returns
  // without taking any lock.
  const auto wait = std::make_shared<SyncWait>();
  const dispatch::Clock::Waiter waiter{nullptr, nullptr, lead_fd_, &wait->wake};
  clock.add_waiter(waiter);
  std::shared_ptr<SyncWait> next;
  std::optional<Message> reply;
  std::uint64_t id = 0;
  bool leading = false;
  // How the leader's last read ended: a frame it left for the I/O thread
  // must go back to that thread even when this wait is over.
  Turn turn = Turn::Read;
  {
    std::lock_guard guard(mutex_);
    if (ended_) {
      reply = Message(end_error_);
    } else {
      id = next_id_++;
      wire::set_id(frame, id);
      pending_.emplace(id, Pending{nullptr, {}, wait});
      if (can_lead_locked()) {
        leader_ = wait.get();
        leading = true;
      }
    }
  }
  if (leading) arm();
  if (!reply) {
    // Filed first, so that the reply finds its waiter; written without the
    // connection's lock, which the other waiters and the reader need.
    send_frame(std::move(frame));
    while (true) {
      if (leading) {
        int fd = -1;
        {
          std::lock_guard guard(mutex_);
          fd = fd_;
        }
        turn = lead(fd, clock, deadline);
        if ((wait->seen() & SyncWait::kAnswered) != 0 || clock.now() >= deadline) break;
        if (turn == Turn::Read) continue;
        {
          std::lock_guard guard(mutex_);
          (void)let_go_locked(turn);
        }
        arm();
        leading = false;
        turn = Turn::Read;
        continue;
      }
      std::uint32_t seen = 0;
      while ((seen = wait->seen()) == 0 && clock.now() < deadline) clock.wait_until(wait->wake, deadline);
      if ((seen & SyncWait::kAnswered) != 0 || clock.now() >= deadline) break;
      wait->state.fetch_and(~SyncWait::kOffered, std::memory_order_relaxed);
      bool took = false;
      {
        std::lock_guard guard(mutex_);
        if (leader_ != wait.get() && can_lead_locked()) {
          leader_ = wait.get();
          took = true;
        }
        leading = leader_ == wait.get();
      }
      if (took) arm();
    }
    // The reply is set with the connection's lock held as its entry goes,
    // and an offer of the lead is marked as it is made: a reply and no offer
    // leave nothing to undo.
    const bool settled = !leading && wait->seen() == SyncWait::kAnswered;
    if (!settled) {
      bool let_go = false;
      {
        std::lock_guard guard(mutex_);
        if (!wait->reply) pending_.erase(id);  // timed out: a late reply finds nothing
        if (leader_ == wait.get()) {
          next = let_go_locked(turn);
          let_go = true;
        }
      }
      if (let_go) arm();
    }
    reply = std::move(wait->reply);
  }
  clock.remove_waiter(waiter);
  offer(next);
  return reply;
}

void Connection::offer(const std::shared_ptr<SyncWait>& waiter) {
  if (waiter) waiter->wake.raise();  // marked offered as it was chosen
}

void Connection::answer_locked(SyncWait& waiter, Message message) {
  waiter.reply = std::move(message);
  waiter.state.fetch_or(SyncWait::kAnswered, std::memory_order_release);
}

bool Connection::can_lead_locked() const {
  return checked_ && !ended_ && !cancelled_ && leader_ == nullptr && !io_reading_ && !handed_back_;
}

std::shared_ptr<Connection::SyncWait> Connection::offer_lead_locked() {
  if (!can_lead_locked()) return nullptr;
  // The oldest waiter: its reply is likely the next to come.
  for (auto& [id, p] : pending_) {
    if (p.waiter && !p.waiter->reply) {
      leader_ = p.waiter.get();
      // Marked now, with the lock held: a waiter that finds its reply and
      // no offer knows it holds no lead, and leaves without the lock.
      p.waiter->state.fetch_or(SyncWait::kOffered, std::memory_order_release);
      return p.waiter;
    }
  }
  return nullptr;
}

std::shared_ptr<Connection::SyncWait> Connection::let_go_locked(Turn turn) {
  leader_ = nullptr;
  if (ended_) {
    std::lock_guard sending(send_mutex_);
    close_unused_locked();  // left open by finish() while the leader read it
    return nullptr;
  }
  std::shared_ptr<SyncWait> next;
  if (turn == Turn::HandBack) {
    handed_back_ = true;
    wake(wake_fd_);
  } else {
    next = offer_lead_locked();
  }
  return next;
}

void Connection::close_unused_locked() {
  if (!ended_ || fd_ < 0 || leader_ != nullptr || writing_) return;
  ::close(fd_);
  fd_ = -1;
}

void Connection::arm() {
  // Under a lock of its own, not the connection's: senders and waiters do
  // not wait on these calls. What is wanted is read under it, so that the
  // last call after any change registers what that change asks for.
  std::lock_guard arming(arm_mutex_);
  std::uint32_t want = 0;
  int fd = -1;
  {
    std::lock_guard guard(mutex_);
    if (epoll_fd_ < 0 || fd_ < 0 || ended_) return;
    fd = fd_;
    if (leader_ == nullptr) want |= EPOLLIN;
    std::lock_guard sending(send_mutex_);
    if (!outbox_.empty() && !writing_ && !outbox_waits_) want |= EPOLLOUT;
  }
  if (want == armed_) return;
  if (want == 0) {
    // Armed for nothing once: the socket's hang-up, which epoll reports
    // whatever it is armed for, wakes this thread at most once while a
    // waiter reads it, rather than over and over. Changed rather than
    // removed: the waiters that take the reading of a busy connection one
    // after another do not add and remove it every time.
    if (registered_) {
      epoll_event event{};
      event.events = EPOLLONESHOT;
      event.data.fd = fd;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
    }
    armed_ = 0;
    return;
  }
  // Level-triggered and left armed between wake-ups: the socket is only
  // registered again when what this thread waits for changes (a waiter
  // takes the reading, or a backlog is to be written).
  epoll_event event{};
  event.events = want;
  event.data.fd = fd;
  ::epoll_ctl(epoll_fd_, registered_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
  registered_ = true;
  armed_ = want;
}

Connection::Turn Connection::lead(int fd, dispatch::Clock& clock, dispatch::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()).count();
  pollfd fds[2] = {{fd, POLLIN, 0}, {lead_fd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(std::clamp<decltype(left)>(left, 0, 1000))) <= 0) return Turn::Read;
  if (fds[1].revents & POLLIN) drain(lead_fd_);
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return Turn::Read;
  const ssize_t n = receive(fd);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Turn::Read;
  if (n <= 0) return Turn::HandBack;  // the I/O thread reads the end again and finishes
  const auto delivered = read_frames(false);
  return delivered && *delivered ? Turn::Read : Turn::HandBack;
}

void Connection::send_frame(std::vector<std::uint8_t> frame) {
  std::unique_lock sending(send_mutex_);
  if (ended_) return;
  if (corked_ > 0 && on_io_thread()) {
    // Sent by a handler of frames this thread is delivering (a reply, say):
    // it goes with the others of the same read, in one write, unless
    // enough have gathered to go now.
    outbox_.insert(outbox_.end(), frame.begin(), frame.end());
    outbox_waits_ = false;
    corked_frame_sending(sending);
    return;
  }
  if (!checked_ || writing_) {
    // Before the peer check nothing goes out; while another thread writes,
    // it takes this frame along as soon as its own write is done.
    outbox_.insert(outbox_.end(), frame.begin(), frame.end());
    outbox_waits_ = false;
    return;
  }
  // No writer at work: write at once, on the caller's thread, behind what
  // is queued (which goes first, in the same write).
  if (outbox_.empty()) {
    (void)write_out(sending, std::move(frame), 0);
    return;
  }
  outbox_.insert(outbox_.end(), frame.begin(), frame.end());
  std::vector<std::uint8_t> batch;
  batch.swap(outbox_);
  (void)write_out(sending, std::move(batch), std::exchange(outbox_sent_, 0));
}

bool Connection::write_out(std::unique_lock<std::mutex>& sending, std::vector<std::uint8_t> batch,
                           std::size_t sent) {
  writing_ = true;
  const int fd = fd_;
  bool failed = false;
  for (std::size_t round = 0;; ++round) {
    sending.unlock();
    int error = 0;
    while (sent < batch.size()) {
      const ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    sending.lock();
    if (ended_) break;
    if (sent < batch.size()) {
      // The socket is full (or the peer gone): what is left goes back in
      // front of what was queued meanwhile, for the I/O thread to write
      // once the socket has room (or to find the peer gone).
      failed = error != EAGAIN && error != EWOULDBLOCK;
      outbox_waits_ = false;  // the I/O thread writes the rest once the socket has room
      if (outbox_.empty()) {
        outbox_.swap(batch);
        outbox_sent_ = sent;
      } else {
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent));
        batch.insert(batch.end(), outbox_.begin(), outbox_.end());
        outbox_.swap(batch);
        outbox_sent_ = 0;
      }
      if (!on_io_thread()) wake(wake_fd_);
      break;
    }
    if (outbox_.empty()) break;
    if (round + 1 == kWriteRounds) {
      // Others keep sending: this thread has written their frames for long
      // enough, and leaves the rest to the I/O thread.
      if (!on_io_thread()) wake(wake_fd_);
      break;
    }
    // Frames sent while this thread wrote: out in one write, this buffer
    // kept for the next that gather.
    batch.clear();
    batch.swap(outbox_);
    sent = std::exchange(outbox_sent_, 0);
  }
  writing_ = false;
  // The high-water mark of a backlog is not kept once it is written.
  if (outbox_.empty() && outbox_.capacity() > kKeptCapacity) std::vector<std::uint8_t>().swap(outbox_);
  if (ended_) {
    // finish() left the socket open while this thread wrote to it.
    sending.unlock();
    std::lock_guard guard(mutex_);
    sending.lock();
    close_unused_locked();
    return true;
  }
  return !failed;
}

void Connection::corked_frame_sending(std::unique_lock<std::mutex>& sending) {
  if (++corked_ > kCorkedFrames) {
    corked_ = 1;
    (void)flush_sending(sending);  // a peer gone shows in the flush after the read
  }
}

bool Connection::flush() {
  std::unique_lock sending(send_mutex_);
  return flush_sending(sending);
}

bool Connection::flush_sending(std::unique_lock<std::mutex>& sending) {
  // A thread at work writing takes what is queued along.
  if (ended_ || writing_ || outbox_.empty()) return true;
  std::vector<std::uint8_t> batch;
  batch.swap(outbox_);
  return write_out(sending, std::move(batch), std::exchange(outbox_sent_, 0));
}

std::optional<Error> Connection::check_peer() {
  auto token = codesign::token_for_socket_peer(fd_);
  if (token) peer_pid_ = static_cast<pid_t>(token->pid());
  std::optional<codesign::Requirement> requirement;
  {
    std::lock_guard guard(mutex_);
    requirement = requirement_;
  }
  if (!requirement) return std::nullopt;
  std::string refusal;
  if (!token) {
    refusal = token.error();
  } else {
    const codesign::CodeSigning signing(settings_.codesign);
    auto code = signing.guest_for_pid(static_cast<pid_t>(token->pid()));
    if (!code) {
      refusal = code.error();
    } else if (!codesign::CodeSigning::check_validity(*code, &*requirement)) {
      refusal = code->path + " does not satisfy the code signing requirement";
    } else if (codesign::token_for_process(static_cast<pid_t>(token->pid())) != token) {
      refusal = "the peer process ended while it was checked";
    }
  }
  if (refusal.empty()) return std::nullopt;
  return Error{ErrorKind::Invalid, "peer refused: " + refusal};
}

bool Connection::on_io_thread() const { return running_connection == this; }

void Connection::run() {
  ::pthread_setname_np(::pthread_self(), "xpc.connection");
  running_connection = this;
  if (auto refused = check_peer()) {
    finish(*refused);
    return;
  }
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : {wake_fd_, soon_fd_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
  }
  {
    std::lock_guard guard(mutex_);
    std::lock_guard sending(send_mutex_);
    epoll_fd_ = epoll_fd;
    checked_ = true;
  }
  const Error peer_gone{accepted_ ? ErrorKind::Invalid : ErrorKind::Interrupted, "the peer went away"};
  while (true) {
    std::shared_ptr<SyncWait> leader;
    bool left_to_us = false;
    {
      std::unique_lock lock(mutex_);
      if (cancelled_) {
        lock.unlock();
        // What was sent before the cancel, messages that wait for the
        // timer among them, goes out first as far as the socket takes it.
        (void)flush();
        finish(Error{ErrorKind::Invalid, {}});
        return;
      }
    }
    if (!flush()) {
      finish(peer_gone);
      return;
    }
    {
      std::unique_lock lock(mutex_);
      if (handed_back_ && leader_ == nullptr) {
        handed_back_ = false;
        io_reading_ = true;
        left_to_us = true;
      } else {
        leader = offer_lead_locked();
      }
    }
    if (!left_to_us) arm();
    offer(leader);
    if (left_to_us) {
      if (!deliver_read(peer_gone)) return;
    } else {
      epoll_event events[3];
      const int n = ::epoll_wait(epoll_fd, events, 3, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        finish(peer_gone);
        return;
      }
      bool socket = false;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_fd_) {
          drain(wake_fd_);
        } else if (events[i].data.fd == soon_fd_) {
          // What waited for the timer goes out with the flush at the top;
          // frames queued after this arm it again.
          drain(soon_fd_);
          std::lock_guard sending(send_mutex_);
          soon_armed_ = false;
        } else {
          socket = true;
        }
      }
      if (!socket) continue;
      bool reading = false;
      {
        std::lock_guard guard(mutex_);
        reading = io_reading_ = leader_ == nullptr;
      }
      if (!reading) {
        // A waiter reads it now: what this thread waits for is brought up
        // to date before it waits again.
        arm();
        continue;
      }
    }
    while (true) {
      const ssize_t n = receive(fd_);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        finish(peer_gone);
        return;
      }
      if (!deliver_read(peer_gone)) return;
      // A read that did not fill its room took all there was: asking again
      // would only hear that nothing is left, and the socket stays armed
      // for what comes next.
      if (static_cast<std::size_t>(n) < kReadRoom) break;
    }
    std::lock_guard guard(mutex_);
    io_reading_ = false;
  }
}

bool Connection::deliver_read(const Error& peer_gone) {
  {
    std::lock_guard sending(send_mutex_);
    corked_ = 1;
  }
  const auto delivered = read_frames(true);
  bool written = true;
  {
    std::unique_lock sending(send_mutex_);
    corked_ = 0;
    if (delivered && !ended_) written = flush_sending(sending);
  }
  if (!delivered) {
    finish(delivered.error());
    return false;
  }
  if (!written) {
    finish(peer_gone);
    return false;
  }
  return true;
}

std::expected<bool, Error> Connection::read_frames(bool io_thread) {
  ReadBuffer& buffer = buffer_;
  std::size_t& start = start_;
  bool all = true;
  // The waiters whose replies this read holds are woken once it is all
  // delivered, so that none competes for a core with this thread while it
  // still works through the read.
  struct Woken {
    std::vector<std::shared_ptr<SyncWait>> waiters;
    ~Woken() {
      for (auto& w : waiters) w->wake.raise();
    }
  } woken;
  while (buffer.size() - start >= 4) {
    const std::uint32_t length = std::uint32_t{buffer[start]} | std::uint32_t{buffer[start + 1]} << 8 |
                                 std::uint32_t{buffer[start + 2]} << 16 | std::uint32_t{buffer[start + 3]} << 24;
    if (length > wire::max_frame) {
      if (!io_thread) return false;
      return std::unexpected(Error{ErrorKind::Invalid, "the peer sent an oversized message"});
    }
    if (buffer.size() - start - 4 < length) break;
    auto frame = wire::decode(std::span(buffer).subspan(start + 4, length));
    if (!frame) {
      if (!io_thread) return false;
      return std::unexpected(Error{ErrorKind::Invalid, "the peer sent a malformed message: " + frame.error()});
    }
    Dictionary& dictionary = frame->dictionary;
    dictionary.remote_ = weak_from_this();
    bool delivered = true;
    switch (frame->type) {
      case wire::Frame::Message:
      case wire::Frame::Request: {
        if (frame->type == wire::Frame::Request) dictionary.awaiting_reply_ = frame->id;
        Message message(std::move(dictionary));
        delivered = deliver(message, io_thread);
        break;
      }
      case wire::Frame::Reply: {
        std::unique_lock lock(mutex_);
        auto it = pending_.find(frame->id);
        if (it == pending_.end()) break;  // not ours, or already failed
        if (it->second.waiter) {
          // Woken after the lock is let go; the waiter shares its box, so
          // it may be gone by then.
          std::shared_ptr<SyncWait> waiter = std::move(it->second.waiter);
          answer_locked(*waiter, Message(std::move(dictionary)));
          pending_.erase(it);
          lock.unlock();
          woken.waiters.push_back(std::move(waiter));
          break;
        }
        if (!it->second.queue && !io_thread) {
          delivered = false;  // its handler runs on the I/O thread
          break;
        }
        Pending pending = std::move(it->second);
        pending_.erase(it);
        lock.unlock();
        if (!pending.queue) {
          pending.handler(Message(std::move(dictionary)));
          break;
        }
        pending.queue->async([h = std::move(pending.handler), m = Message(std::move(dictionary))] { h(m); });
        break;
      }
    }
    if (!delivered) {
      all = false;
      break;
    }
    start += 4 + length;
  }
  if (start == buffer.size()) {
    buffer.clear();
    start = 0;
    if (buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
  } else if (start >= kKeptCapacity / 2 && start >= buffer.size() - start) {
    // Under a backlog the buffer is seldom read to its end: what was read
    // goes rather than piling up before what is still to read.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
  }
  return all;
}

bool Connection::deliver(Message& message, bool io_thread) {
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<dispatch::SerialQueue> target;
  {
    std::lock_guard guard(mutex_);
    if (ended_ || cancelled_) return true;  // after cancel only the final error comes
    handler = handler_;
    target = target_;
  }
  if (!handler) return true;
  if (!target) {
    // No target queue: the I/O thread is the connection's queue.
    if (!io_thread) return false;
    (*handler)(message);
    return true;
  }
  target->async([handler, m = std::move(message)] { (*handler)(m); });
  return true;
}

void Connection::finish(Error error) {
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<dispatch::SerialQueue> target;
  std::map<std::uint64_t, Pending> pending;
  std::vector<std::shared_ptr<SyncWait>> waiters;
  {
    // arm_mutex_ too: no change of the epoll set is under way with the
    // socket's number as it is closed, and none comes after.
    std::lock_guard arming(arm_mutex_);
    std::lock_guard guard(mutex_);
    std::lock_guard sending(send_mutex_);
    if (ended_) return;
    ended_ = true;
    end_error_ = error;
    handler = std::move(handler_);
    // Without a target queue the final error runs on the I/O thread, or,
    // when the connection ends before it has one, on a queue made for it.
    if (!target_ && !on_io_thread()) target_ = std::make_shared<dispatch::SerialQueue>(name_);
    target = target_;
    pending.swap(pending_);
    for (auto it = pending.begin(); it != pending.end();) {
      if (!it->second.waiter) {
        ++it;
        continue;
      }
      answer_locked(*it->second.waiter, Message(error));
      waiters.push_back(std::move(it->second.waiter));
      it = pending.erase(it);
    }
    outbox_.clear();
    outbox_sent_ = 0;
    if (fd_ >= 0) {
      // A waiter reading the socket, or a sender writing to it, sees it shut
      // and closes it as it lets go.
      ::shutdown(fd_, SHUT_RDWR);
      if (leader_ != nullptr) wake(lead_fd_);
      close_unused_locked();
    }
  }
  for (auto& w : waiters) w->wake.raise();
  for (auto& [id, p] : pending) {
    if (!p.queue) {
      p.handler(error);
      continue;
    }
    p.queue->async([h = std::move(p.handler), error] { h(error); });
  }
  if (!handler) return;
  if (!target) {
    (*handler)(error);
    return;
  }
  target->async([handler, error] { (*handler)(error); });
}

Listener::Listener(std::string name, std::shared_ptr<dispatch::SerialQueue> queue, Settings settings)
    : name_(std::move(name)),
      queue_(std::move(queue)),
      settings_(std::move(settings)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Listener::~Listener() {
  cancel();
  ::close(wake_fd_);
}

void Listener::set_event_handler(EventHandler handler) {
  std::lock_guard guard(mutex_);
  handler_ = std::move(handler);
}

void Listener::fail(std::string reason) {
  EventHandler handler;
  {
    std::lock_guard guard(mutex_);
    handler = handler_;
  }
  if (handler) queue_->async([handler, e = Event(Error{ErrorKind::Invalid, std::move(reason)})] { handler(e); });
}

void Listener::resume() {
  {
    std::lock_guard guard(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
  }
  std::error_code ec;
  if (!fs::exists(settings_.socket_folder, ec)) {
    fs::create_directories(settings_.socket_folder, ec);
    ::chmod(settings_.socket_folder.c_str(), 0700);
  }
  auto address = service_address(settings_, name_);
  if (!address) return fail(address.error());
  // A socket file nobody answers on is left from a listener that died: take
  // its place. One that answers is served already.
  if (auto live = connect_service(settings_, name_)) {
    ::close(*live);
    return fail("the service " + name_ + " is served already");
  }
  ::unlink(address->sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + errno_text());
  if (::bind(fd, as_sockaddr(*address), sizeof *address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string why = "cannot serve " + name_ + ": " + errno_text();
    ::close(fd);
    return fail(why);
  }
  std::lock_guard guard(mutex_);
  fd_ = fd;
  socket_path_ = address->sun_path;
  accept_ = std::thread([this] { run(); });
}

void Listener::run() {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    {
      std::lock_guard guard(mutex_);
      if (cancelled_) return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    auto connection = std::make_shared<Connection>(Connection::Private{}, name_, settings_, peer, true);
    connection->target_ = queue_;
    EventHandler handler;
    {
      std::lock_guard guard(mutex_);
      handler = handler_;
    }
    if (handler) queue_->async([handler, e = Event(std::move(connection))] { handler(e); });
  }
}

void Listener::cancel() {
  {
    std::lock_guard guard(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
  }
  wake(wake_fd_);
  if (accept_.joinable()) accept_.join();
  bool was_serving = false;
  {
    std::lock_guard guard(mutex_);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      ::unlink(socket_path_.c_str());
      was_serving = true;
    }
  }
  if (was_serving) fail({});
}

}  // namespace sorvanel_platform::xpc
