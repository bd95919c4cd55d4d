// XPC connections to a Mach service, and the listener that offers one.
//
// A client connection (`create_mach_service`) reaches the listener serving
// that name; the listener hands each new peer to its event handler as a
// connection of its own. Messages on a connection arrive in the order they
// were sent. Every event (a message or an error) runs the connection's event
// handler on its target queue, or, for a connection without one, on the
// connection's own thread, one at a time; replies run their handler on the
// queue given with the request, or, given none, on the connection's own
// thread (for a handler that only hands the reply on: it holds up the
// connection's reading while it runs).
//
// Errors: a client whose service is missing gets Invalid at once (on resume).
// A client whose peer goes away gets Interrupted, a listener's peer
// connection Invalid; cancel() ends with Invalid. The error is the last event
// of a connection; requests still waiting for a reply get the same error.
//
// A connection keeps itself alive from resume() to its final error; the
// event handler is dropped after that error, so a handler that holds its own
// connection does not keep it alive for ever.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/codesign/requirement.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/wakeup.h"
#include "platform/xpc/dictionary.h"
#include "platform/xpc/settings.h"

namespace sorvanel_platform::xpc {

using Handler = std::function<void(const Message&)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A client connection to the service `name`, suspended until resume().
  // Without a target queue its handler runs on the connection's own thread
  // (a handler that blocks holds up the connection's reading meanwhile).
  static std::shared_ptr<Connection> create_mach_service(std::string name,
                                                         std::shared_ptr<dispatch::SerialQueue> target = nullptr,
                                                         Settings settings = Settings::from_environment());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Both only take effect before resume().
  void set_target_queue(std::shared_ptr<dispatch::SerialQueue> queue);
  void set_event_handler(Handler handler);

  // The peer must run code whose signature is valid and meets `requirement`
  // (its process from the socket's credentials, its executable through the
  // code-signing stand-in). A peer that fails gets none of its messages
  // delivered: the connection ends with Invalid. Returns 0, or EINVAL when
  // the requirement does not compile. Set it before resume().
  int set_peer_code_signing_requirement(std::string_view requirement);

  void resume();
  void cancel();

  // Sends are asynchronous and keep their order; a send on a connection that
  // has ended is dropped (with a reply handler: the handler gets the error,
  // without a reply queue at once on the sending thread).
  void send_message(const Dictionary& message);
  // The same for a message that may wait a little (kSoon at most) to go
  // out in one write with what is sent after it: with the next frame any
  // thread sends on the connection, or else once that time has passed. It
  // keeps its place in the order of sends all the same.
  void send_message_soon(const Dictionary& message);
  static constexpr std::chrono::milliseconds kSoon{2};
  void send_message_with_reply(const Dictionary& message, std::shared_ptr<dispatch::SerialQueue> reply_queue,
                               Handler reply_handler);
  // Sends a request and waits on the calling thread for its reply until
  // `deadline` on `clock`: the reply, or the connection's error (at once on
  // a connection that has ended), or none when the time ran out first (a
  // reply that comes after is dropped). Many threads may wait at once. While
  // it waits, one waiting thread at a time reads the connection's socket
  // itself and hands every other waiter its reply, so that a reply needs no
  // other thread to wake first; messages it reads go to the target queue as
  // the connection's own thread would send them. Never call it from a
  // handler that runs on the connection's own thread.
  std::optional<Message> send_message_with_reply_sync(const Dictionary& message, dispatch::Clock& clock,
                                                      dispatch::Clock::time_point deadline);

  const std::string& name() const { return name_; }
  // The peer's process id once connected, else 0.
  pid_t pid() const { return peer_pid_.load(); }

 private:
  friend class Listener;
  struct Private {};

 public:
  Connection(Private, std::string name, Settings settings, int fd, bool accepted);

 private:
  // A thread waiting in send_message_with_reply_sync, which sleeps on a
  // Wakeup of its own: its reply once it came (set with mutex_ held, as its
  // entry leaves pending_, before kAnswered says so), whether it was
  // offered the reading of the socket (kOffered, set with mutex_ held), and
  // what wakes it.
  struct SyncWait {
    static constexpr std::uint32_t kAnswered = 1, kOffered = 2;
    dispatch::Wakeup wake;
    std::optional<Message> reply;
    std::atomic<std::uint32_t> state = 0;
    std::uint32_t seen() const { return state.load(std::memory_order_acquire); }
  };
  struct Pending {
    std::shared_ptr<dispatch::SerialQueue> queue;
    Handler handler;
    std::shared_ptr<SyncWait> waiter;  // set instead of a handler
  };
  // What a waiter's turn at reading the socket came to: read on, or leave
  // the reading to the I/O thread (the peer's end, or a frame only that
  // thread may deliver).
  enum class Turn { Read, HandBack };

  // Writes the frame, or queues it behind what is queued already (for the
  // thread writing now to take along); takes send_mutex_ (after mutex_,
  // when both are held).
  void send_frame(std::vector<std::uint8_t> frame);
  // Writes `batch` from `sent` on without send_mutex_ (`sending`, held on
  // entry and on return), then whatever others queued meanwhile; what the
  // socket does not take goes back to the outbox. False when the peer is
  // gone.
  bool write_out(std::unique_lock<std::mutex>& sending, std::vector<std::uint8_t> batch, std::size_t sent);
  // Counts a frame just added to the outbox while corked, and writes what
  // gathered once there are enough; with send_mutex_ held.
  void corked_frame_sending(std::unique_lock<std::mutex>& sending);
  // Writes what is queued, unless another thread writes already; false when
  // the peer is gone. flush_sending with send_mutex_ held.
  bool flush();
  bool flush_sending(std::unique_lock<std::mutex>& sending);
  void run();
  // The refusal when the peer does not meet the requirement.
  std::optional<Error> check_peer();
  // Delivers the whole frames in buffer_. On the I/O thread every one, or
  // the error that ends the connection; on a waiter up to the first that
  // only the I/O thread may deliver (false: the rest is left to it).
  std::expected<bool, Error> read_frames(bool io_thread);
  // Delivers what was read on the I/O thread, gathering the frames its
  // handlers send; false when the connection ends (finished here).
  bool deliver_read(const Error& peer_gone);
  // False, delivering nothing, when the handler must run on the I/O thread
  // and this is another.
  bool deliver(Message& message, bool io_thread);
  bool on_io_thread() const;
  void finish(Error error);
  // With mutex_ held: whether a waiter may take the reading of the socket
  // now; which waiter gets it when the reader lets go (marked offered, to
  // be woken once the lock is let go); the socket's events the I/O thread
  // waits for.
  bool can_lead_locked() const;
  std::shared_ptr<SyncWait> offer_lead_locked();
  // The leader stops reading: after Read, its wait is over and the next
  // waiter reads on (returned, to be woken); after HandBack the I/O thread
  // does, before any waiter again.
  std::shared_ptr<SyncWait> let_go_locked(Turn turn);
  // Wakes a waiter that offer_lead_locked made the leader (none: nothing).
  void offer(const std::shared_ptr<SyncWait>& waiter);
  // Gives the waiter its reply, or the connection's error; with mutex_ held.
  void answer_locked(SyncWait& waiter, Message message);
  // Registers the socket with the I/O thread's epoll set for what that
  // thread waits for now; takes arm_mutex_, then the other two.
  void arm();
  // Closes the socket of an ended connection once no waiter reads it and no
  // sender writes to it; with both locks held.
  void close_unused_locked();
  // A waiter's turn at reading the socket `fd`, without the lock.
  Turn lead(int fd, dispatch::Clock& clock, dispatch::Clock::time_point deadline);

  const std::string name_;
  const Settings settings_;
  const bool accepted_;
  std::atomic<pid_t> peer_pid_ = 0;

  // Held around the epoll set's changes (and the end, which closes the
  // socket); taken before the other two.
  std::mutex arm_mutex_;
  mutable std::mutex mutex_;
  // Sends hold this one alone, and only to queue a frame or to take the
  // queue out for writing: no write is made with it held. What sends read
  // besides the queue (fd_, checked_, ended_) is changed with both held;
  // mutex_ is taken first.
  std::mutex send_mutex_;
  int fd_ = -1;
  int wake_fd_ = -1;
  std::shared_ptr<dispatch::SerialQueue> target_;
  std::shared_ptr<const Handler> handler_;
  std::optional<codesign::Requirement> requirement_;
  bool resumed_ = false;
  bool checked_ = false;  // the peer check passed (or there is none): bytes may flow
  bool cancelled_ = false;
  bool ended_ = false;
  Error end_error_;
  // Under send_mutex_: what waits to be written, and while the I/O thread
  // delivers the frames of one read, 1 plus the frames its handlers sent
  // since, which go out together after them.
  // A thread writing (writing_) takes along what others queue meanwhile.
  std::vector<std::uint8_t> outbox_;
  // The outbox holds only frames that may wait for the timer (soon_fd_,
  // armed while soon_armed_): the I/O thread is not woken to write them.
  bool outbox_waits_ = false;
  bool soon_armed_ = false;
  std::size_t corked_ = 0;
  std::size_t outbox_sent_ = 0;
  bool writing_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  // Who reads the socket: the waiter leader_ while there is one, else the
  // I/O thread (io_reading_ while it does). A waiter that meets a frame it
  // may not deliver leaves it in buffer_ for the I/O thread (handed_back_).
  SyncWait* leader_ = nullptr;
  bool io_reading_ = false;
  bool handed_back_ = false;
  // Bytes read and not yet delivered; grown without clearing the new room.
  template <typename T>
  struct Uncleared : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = Uncleared<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using ReadBuffer = std::vector<std::uint8_t, Uncleared<std::uint8_t>>;
  // Reads what the socket `fd` holds, as much as kReadRoom, onto the end of
  // buffer_; recv's result.
  ssize_t receive(int fd);
  ReadBuffer buffer_;  // only its reader touches it
  std::size_t start_ = 0;
  // The I/O thread's epoll set (its wake-up and the socket, registered for
  // armed_'s events, under arm_mutex_), and the leader's wake-up.
  int epoll_fd_ = -1;
  std::uint32_t armed_ = 0;
  bool registered_ = false;
  int lead_fd_ = -1;
  int soon_fd_ = -1;
  std::thread io_;
};

// Serves a Mach service name: binds its socket on resume() and hands every
// peer that connects to the event handler, on the listener's queue.
class Listener {
 public:
  using Event = std::variant<std::shared_ptr<Connection>, Error>;
  using EventHandler = std::function<void(const Event&)>;

  Listener(std::string name, std::shared_ptr<dispatch::SerialQueue> queue,
           Settings settings = Settings::from_environment());
  // Cancels: stops accepting and removes the service's socket.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void set_event_handler(EventHandler handler);
  // Binds the service's socket. When the name is served already, or cannot
  // be served, the handler gets Invalid. New peers' connections target the
  // listener's queue until they are given another.
  void resume();
  void cancel();

  const std::string& name() const { return name_; }

 private:
  void run();
  void fail(std::string reason);

  const std::string name_;
  const std::shared_ptr<dispatch::SerialQueue> queue_;
  const Settings settings_;
  std::mutex mutex_;
  EventHandler handler_;
  int fd_ = -1;
  int wake_fd_ = -1;
  bool resumed_ = false;
  bool cancelled_ = false;
  std::string socket_path_;
  std::thread accept_;
};

}  // namespace sorvanel_platform::xpc
