// The mDNS querier over a UDP socket: continuous browsing queries for each
// browsed type (first at once, then after growing intervals), follow-up
// questions for instances and hosts it cannot resolve yet, and a record
// cache that outlives browses until the records' TTLs run out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/mdns/browser.h"
#include "platform/mdns/message.h"

namespace sorvanel_platform::mdns {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A question for an unresolved instance or host is repeated at most this often.
constexpr auto kFollowUpInterval = 1s;
constexpr std::size_t kMaxPacket = 9000;
// At most this many names in each cache and found names per browse, so
// that a network that floods answers cannot grow the agent without bound.
constexpr std::size_t kMaxNames = 4096;
constexpr std::size_t kMaxAddressesPerName = 64;

// Whether `key` is in `map` or may join it.
template <typename Map>
bool room(const Map& map, const std::string& key) {
  return map.size() < kMaxNames || map.contains(key);
}
// Questions go out in packets of about this size, well inside one Ethernet frame.
constexpr std::size_t kQueryBytes = 1200;

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string without_trailing_dots(std::string_view s) {
  while (s.ends_with('.')) s.remove_suffix(1);
  return std::string(s);
}

std::string errno_text() { return std::strerror(errno); }

// What a stream's reader and the querier's thread share.
struct StreamState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> events;
  bool closed = false;

  void push(Event e) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      events.push_back(std::move(e));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
};

class QueueStream final : public Stream {
 public:
  explicit QueueStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}

  std::optional<Event> next_until(Clock::time_point deadline) override {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return !state_->events.empty() || state_->closed; });
    return take();
  }
  std::optional<Event> try_next() override {
    std::lock_guard lock(state_->mutex);
    return take();
  }

 private:
  std::optional<Event> take() {
    if (state_->events.empty()) return std::nullopt;
    Event e = std::move(state_->events.front());
    state_->events.pop_front();
    return e;
  }

  std::shared_ptr<StreamState> state_;
};

template <typename T>
struct Cached {
  T value;
  Clock::time_point expires;
};

struct Srv {
  std::string target;
  std::uint16_t port = 0;
};

struct Instance {
  std::string label;
  std::string fullname;
  std::optional<ResolvedService> sent;
  std::optional<Clock::time_point> asked;
  // What was asked then: 1 the SRV record, 2 the TXT record, 4 the addresses.
  unsigned asked_for = 0;
};

struct Browse {
  std::string type;  // as given, ending in "."
  std::string key;   // lower case, without the trailing dot
  bool meta = false;
  std::weak_ptr<StreamState> stream;
  // Found names by their lower-case form: instances, or types for the meta-query.
  std::map<std::string, Instance> found;
  Clock::time_point next_query;
  Clock::duration interval{};

  void push(Event e) const {
    if (auto s = stream.lock()) s->push(std::move(e));
  }
};

class Querier final : public Browser {
 public:
  Querier(const Settings& settings, int sock, int wake)
      : settings_(settings), sock_(sock), wake_(wake) {
    std::memcpy(&peer_.sin_addr, settings.group.data(), 4);
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(settings.port);
    thread_ = std::thread([this] { loop(); });
  }

  ~Querier() override {
    stopping_ = true;
    poke();
    thread_.join();
    ::close(sock_);
    ::close(wake_);
    for (auto& b : browses_) {
      if (auto s = b->stream.lock()) s->close();
    }
  }

  std::expected<std::unique_ptr<Stream>, Error> browse(std::string_view service_type) override {
    const std::string key = lowered(without_trailing_dots(service_type));
    if (key.empty() || !MessageWriter(false).add_question(labels_of(key), kTypePtr)) {
      return std::unexpected(Error{"cannot browse \"" + std::string(service_type) + "\": not a service type"});
    }
    auto state = std::make_shared<StreamState>();
    auto b = std::make_unique<Browse>();
    b->type = without_trailing_dots(service_type) + ".";
    b->key = key;
    b->meta = key == lowered(without_trailing_dots(kServiceTypesQuery));
    b->stream = state;
    b->next_query = Clock::now();
    b->interval = settings_.first_interval;
    b->push(SearchStarted{});
    {
      std::lock_guard lock(mutex_);
      join_group();
      browses_.push_back(std::move(b));
    }
    poke();
    return std::make_unique<QueueStream>(std::move(state));
  }

  std::expected<void, Error> stop_browse(std::string_view service_type) override {
    const std::string key = lowered(without_trailing_dots(service_type));
    std::lock_guard lock(mutex_);
    const std::size_t before = browses_.size();
    std::erase_if(browses_, [&](const auto& b) {
      if (b->key != key) return false;
      b->push(SearchStopped{b->type});
      if (auto s = b->stream.lock()) s->close();
      return true;
    });
    if (browses_.size() == before) {
      return std::unexpected(Error{"not browsing \"" + std::string(service_type) + "\""});
    }
    return {};
  }

 private:
  // Questions on their way out: a packet leaves whenever it is full, and
  // the rest when this is dropped.
  class Outgoing {
   public:
    explicit Outgoing(const Querier& q) : querier_(q) {}
    ~Outgoing() { flush(); }
    Outgoing(const Outgoing&) = delete;
    Outgoing& operator=(const Outgoing&) = delete;

    void ask(const Labels& name, std::uint16_t type) {
      if (writer_.add_question(name, type) && writer_.size() >= kQueryBytes) flush();
    }

   private:
    void flush() {
      if (writer_.questions() == 0) return;
      querier_.send(writer_);
      writer_ = MessageWriter(false);
    }

    const Querier& querier_;
    MessageWriter writer_{false};
  };

  // Joins the group once, when there is something to browse, so that a
  // querier that never browses sends nothing onto the network. Without the
  // group (a unicast peer, or the port taken) this does nothing.
  void join_group() {
    if (joined_ || !multicast()) return;
    joined_ = true;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_port != peer_.sin_port) {
      return;
    }
    ip_mreq join{};
    std::memcpy(&join.imr_multiaddr, settings_.group.data(), 4);
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    ::setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
  }

  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  void loop() {
    std::vector<std::uint8_t> buffer(kMaxPacket);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = now + 1s;
      {
        std::lock_guard lock(mutex_);
        for (const auto& b : browses_) next = std::min(next, b->next_query);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration{}));
      pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) receive(buffer);
      query_due(Clock::now());
    }
  }

  void receive(std::vector<std::uint8_t>& buffer) {
    while (true) {
      sockaddr_in from{};
      iovec io{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(sock_, &m, 0);
      if (n < 0) return;
      if (!from_peer(from)) continue;
      const auto msg = parse_message(std::span(buffer).first(static_cast<std::size_t>(n)));
      if (msg && msg->response) handle(*msg, arrival_interface(m), Clock::now());
    }
  }

  // The index of the interface a message came in on, 0 when not known.
  static std::uint32_t arrival_interface(msghdr& m) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      return static_cast<std::uint32_t>(info.ipi_ifindex);
    }
    return 0;
  }

  // Responses come from the mDNS port; with a unicast peer, only from it.
  bool from_peer(const sockaddr_in& from) const {
    if (from.sin_port != peer_.sin_port) return false;
    return multicast() || from.sin_addr.s_addr == peer_.sin_addr.s_addr;
  }

  bool multicast() const { return settings_.group[0] >= 224 && settings_.group[0] <= 239; }

  // `interface`: where the message came in, the scope of the IPv6
  // link-local addresses it names.
  void handle(const Message& msg, std::uint32_t interface, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (const Record& rec : msg.records) {
      const std::string owner = lowered(rec.name);
      const Clock::time_point expires = now + std::chrono::seconds(rec.ttl);
      switch (rec.type) {
        case kTypeSrv:
          if (rec.ttl == 0) srv_.erase(owner);
          else if (room(srv_, owner)) srv_[owner] = {Srv{rec.target, rec.port}, expires};
          break;
        case kTypeTxt:
          if (rec.ttl == 0) txt_.erase(owner);
          else if (room(txt_, owner)) txt_[owner] = {rec.txt, expires};
          break;
        case kTypeA:
        case kTypeAaaa: {
          if (!room(addresses_, owner)) break;
          auto& list = addresses_[owner];
          std::erase_if(list, [&](const auto& a) { return a.value.bytes == rec.address; });
          const bool link_local = rec.address.size() == 16 && rec.address[0] == 0xfe && (rec.address[1] & 0xc0) == 0x80;
          if (rec.ttl != 0 && list.size() < kMaxAddressesPerName) {
            list.push_back({ScopedAddress{rec.address, link_local ? interface : 0}, expires});
          }
          break;
        }
        case kTypePtr:
          for (auto& b : browses_) {
            if (b->key == owner) found(*b, rec);
          }
          break;
        default:
          break;
      }
    }
    follow_up(now, false);
  }

  // A PTR answer for a browse: a new or withdrawn instance (or type).
  static void found(Browse& b, const Record& rec) {
    std::string label;
    std::string fullname;
    if (b.meta) {
      fullname = without_trailing_dots(rec.target) + ".";
    } else {
      const std::string suffix = "." + b.key;
      if (!lowered(rec.target).ends_with(suffix) || rec.target.size() == suffix.size()) return;
      label = rec.target.substr(0, rec.target.size() - suffix.size());
      fullname = label + "." + b.type;
    }
    const std::string key = lowered(fullname);
    const auto it = b.found.find(key);
    if (rec.ttl == 0) {
      if (it == b.found.end()) return;
      b.found.erase(it);
      b.push(ServiceRemoved{b.type, fullname});
      return;
    }
    if (it != b.found.end() || b.found.size() >= kMaxNames) return;
    b.found.emplace(key, Instance{label, fullname, std::nullopt, std::nullopt});
    b.push(ServiceFound{b.type, fullname});
  }

  template <typename T>
  const T* fresh(const std::map<std::string, Cached<T>>& cache, const std::string& key, Clock::time_point now) {
    const auto it = cache.find(key);
    return it != cache.end() && it->second.expires > now ? &it->second.value : nullptr;
  }

  // Resolves what can be resolved and asks for what is missing: everything
  // with `all`, else what was not asked for in the last second.
  void follow_up(Clock::time_point now, bool all) {
    Outgoing q(*this);
    follow_up(now, all, q);
  }
  void follow_up(Clock::time_point now, bool all, Outgoing& q) {
    for (auto& b : browses_) {
      if (b->meta) continue;
      for (auto& [key, inst] : b->found) {
        const Srv* srv = fresh(srv_, key.substr(0, key.size() - 1), now);
        const std::vector<TxtEntry>* txt = fresh(txt_, key.substr(0, key.size() - 1), now);
        std::vector<ScopedAddress> addresses;
        if (srv) {
          for (const auto& a : addresses_[lowered(srv->target)]) {
            if (a.expires > now) addresses.push_back(a.value);
          }
        }
        if (srv && txt && !addresses.empty()) {
          ResolvedService service{b->type, inst.fullname, without_trailing_dots(srv->target) + ".", srv->port,
                                  std::move(addresses), *txt};
          if (inst.sent != service) {
            inst.sent = service;
            b->push(ServiceResolved{std::move(service)});
          }
          continue;
        }
        const unsigned missing = (srv ? 0u : 1u) | (txt ? 0u : 2u) | (srv && addresses.empty() ? 4u : 0u);
        if (!all && inst.asked && inst.asked_for == missing && now - *inst.asked < kFollowUpInterval) continue;
        inst.asked = now;
        inst.asked_for = missing;
        Labels name{inst.label};
        for (auto& l : labels_of(b->type)) name.push_back(std::move(l));
        if (!srv) q.ask(name, kTypeSrv);
        if (!txt) q.ask(name, kTypeTxt);
        if (srv && addresses.empty()) {
          q.ask(labels_of(srv->target), kTypeA);
          q.ask(labels_of(srv->target), kTypeAaaa);
        }
      }
    }
  }

  void query_due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Outgoing q(*this);
    bool due = false;
    for (auto& b : browses_) {
      if (b->next_query > now) continue;
      due = true;
      q.ask(labels_of(b->key), kTypePtr);
      b->next_query = now + b->interval;
      b->interval = std::min<Clock::duration>(b->interval * 2, settings_.max_interval);
    }
    if (!due) return;
    follow_up(now, true, q);
    expire(now);
  }

  void expire(Clock::time_point now) {
    std::erase_if(srv_, [&](const auto& e) { return e.second.expires <= now; });
    std::erase_if(txt_, [&](const auto& e) { return e.second.expires <= now; });
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      std::erase_if(it->second, [&](const auto& a) { return a.expires <= now; });
      it = it->second.empty() ? addresses_.erase(it) : std::next(it);
    }
  }

  void send(const MessageWriter& q) const {
    const auto bytes = q.bytes();
    ::sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  }


  Settings settings_;
  int sock_;
  int wake_;
  sockaddr_in peer_{};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  bool joined_ = false;  // under mutex_
  std::vector<std::unique_ptr<Browse>> browses_;
  std::map<std::string, Cached<Srv>> srv_;
  std::map<std::string, Cached<std::vector<TxtEntry>>> txt_;
  std::map<std::string, std::vector<Cached<ScopedAddress>>> addresses_;
  std::thread thread_;
};

// A socket on the mDNS port when it can have one (the group is joined at
// the first browse); else (the port taken, or a unicast peer) on a port of
// the system's choice, where responders answer by unicast.
std::expected<int, Error> open_socket(const Settings& settings) {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::unexpected(Error{"cannot open the mDNS socket: " + errno_text()});
  const bool multicast = settings.group[0] >= 224 && settings.group[0] <= 239;
  const int on = 1;
  ::setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (multicast) {
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const unsigned char ttl = 255;
    ::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    local.sin_port = htons(settings.port);
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return sock;
  }
  local.sin_port = 0;
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const std::string why = errno_text();
    ::close(sock);
    return std::unexpected(Error{"cannot bind the mDNS socket: " + why});
  }
  return sock;
}

}  // namespace

std::expected<std::unique_ptr<Browser>, Error> create_querier(const Settings& settings) {
  auto sock = open_socket(settings);
  if (!sock) return std::unexpected(sock.error());
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const std::string why = errno_text();
    ::close(*sock);
    return std::unexpected(Error{"cannot open the mDNS querier's wake-up: " + why});
  }
  try {
    return std::make_unique<Querier>(settings, *sock, wake);
  } catch (const std::system_error& e) {
    ::close(*sock);
    ::close(wake);
    return std::unexpected(Error{std::string("cannot start the mDNS querier: ") + e.what()});
  }
}

}  // namespace sorvanel_platform::mdns
