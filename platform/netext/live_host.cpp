#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack_tcp.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/netext/live.h"
#include "platform/netext/live/chains.h"
#include "platform/netext/live/packet.h"
#include "platform/netext/live/processes.h"
#include "platform/netext/live/sockets.h"

namespace sorvanel_platform::netext {

using live::Endpoint;
using live::FlowMark;

LiveSettings LiveSettings::from_environment() {
  LiveSettings settings;
  const char* loopback = std::getenv("SORVANEL_LIVE_LOOPBACK");
  settings.loopback = loopback != nullptr && std::string_view(loopback) == "1";
  return settings;
}

std::optional<std::string> missing_network_privileges() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    const std::uint64_t effective = std::strtoull(line.c_str() + 7, nullptr, 16);
    constexpr std::uint64_t kNetAdmin = std::uint64_t{1} << 12;
    if ((effective & kNetAdmin) != 0) return std::nullopt;
  }
  return "The live filter needs root or CAP_NET_ADMIN to use the kernel's queue and install its chains";
}

namespace {

constexpr const char* kAccounting = "/proc/sys/net/netfilter/nf_conntrack_acct";
// How often our flows' byte counts are read while they last.
constexpr auto kCountEvery = std::chrono::seconds(5);
// How many blocked UDP flows are remembered at most.
constexpr std::size_t kBlockedDatagrams = 4096;
// How many threads name new flows' programs at once.
constexpr int kNamers = 4;
// How many queued packets the reader takes at most before it looks at
// connection tracking's events again.
constexpr int kPacketsAWake = 16;
// How many full reads of the queue an end of a connection waits for at most
// (the packets queued before it are among them unless the queue is deeper).
constexpr int kReadsAnEndWaits = 8;
// How many bytes of verdicts go to the kernel in one message at most.
constexpr std::size_t kVerdictsAMessage = 32768;
constexpr int kHookIn = 1;   // NF_INET_LOCAL_IN
constexpr int kHookOut = 3;  // NF_INET_LOCAL_OUT

struct Key {
  std::uint8_t protocol = 0;
  Endpoint local;
  Endpoint remote;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// A queued packet the reader holds: its id and where its bytes end in its
// direction's stream (for a new TCP flow's SYN, 0).
struct Held {
  std::uint32_t id = 0;
  std::uint32_t mark = 0;
  std::uint64_t end = 0;
};

struct Side {
  bool peeked = false;          // its bytes still go to the host
  std::uint32_t isn = 0;        // TCP: the sequence number of its SYN
  bool started = false;         // TCP: the SYN was seen
  std::uint64_t delivered = 0;  // bytes handed to the host
  std::uint64_t passed = 0;     // bytes the host passed
  std::vector<Held> held;
};

struct LiveFlow {
  std::uint64_t n = 0;
  Key key;
  enum class Stage { Asking, Open, Dropped } stage = Stage::Asking;
  std::vector<Held> opening;  // a TCP flow's SYN until the host opens it
  Side out;
  Side in;
  FlowMark mark = FlowMark::None;
  bool markSet = true;  // a packet carried `mark` back into the chains
  // Opened on the host once its program is named; its datagrams wait here
  // until then.
  bool opened = false;
  std::vector<std::vector<std::uint8_t>> unopened;
  // Connection tracking told of its connection's end. The packets read with
  // that news were queued before it and are still the flow's; a new flow
  // from its endpoints takes them over.
  bool ended = false;
  std::uint64_t inode = 0;  // of its socket, once named

  Side& side(bool outbound) { return outbound ? out : in; }
};

std::string self_executable() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The agent's executable in the application bundle the filter runs from.
std::string agent_executable(const std::string& self) {
  const std::size_t at = self.find("/Contents/Library/SystemExtensions/");
  if (at == std::string::npos) return {};
  return self.substr(0, at) + "/Contents/Library/LoginItems/SorvanelAgent.app/Contents/MacOS/SorvanelAgent";
}

}  // namespace

class LiveHost::Impl {
 public:
  Impl(std::shared_ptr<FilterDataProvider> provider, LiveSettings settings)
      : settings_(settings), host_(FilterHost::create(std::move(provider), HostSettings{})) {}

  ~Impl() { stop(); }

  std::expected<void, std::string> start() {
    if (auto missing = missing_network_privileges()) return std::unexpected(*missing);
    if (auto started = host_->startFilter(); !started) return std::unexpected(started.error());
    source_ = host_->connectNotices([this](const FilterHost::Notice& notice) { onNotice(notice); });
    agent_ = agent_executable(self_executable());
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (auto opened = openQueue(); !opened) return fail(opened.error());
    if (auto opened = openConntrack(); !opened) return fail(opened.error());
    if (!sockets_.open()) return fail("Cannot open the kernel's socket diagnostics");
    if (auto installed = live::install_chains({.queue = settings_.queue, .loopback = settings_.loopback});
        !installed) {
      return fail(installed.error());
    }
    chains_ = true;
    for (int i = 0; i < kNamers; ++i) namers_.emplace_back([this] { nameFlows(); });
    queueThread_ = std::thread([this] { readQueue(); });
    countThread_ = std::thread([this] { countFlows(); });
    return {};
  }

  void stop() {
    {
      FlowsLock guard(*this);
      if (stopped_) return;
      stopped_ = true;
    }
    // No packet is queued once the chains are gone; those held go on.
    if (chains_) live::remove_chains();
    chains_ = false;
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
    }
    if (queueThread_.joinable()) queueThread_.join();
    if (countThread_.joinable()) countThread_.join();
    {
      std::lock_guard guard(namingMutex_);
      namingEnds_ = true;
    }
    namingReady_.notify_all();
    for (std::thread& namer : namers_) namer.join();
    namers_.clear();
    {
      FlowsLock guard(*this);
      for (auto& [n, flow] : byNumber_) {
        for (std::vector<Held>* held : {&flow->opening, &flow->out.held, &flow->in.held}) {
          for (const Held& h : *held) verdict(h.id, NF_ACCEPT, std::nullopt, &flow->key);
          held->clear();
        }
      }
      byNumber_.clear();
      byKey_.clear();
    }
    {
      std::lock_guard guard(sourceMutex_);
      source_.reset();
    }
    host_->stop();
    if (queue_ != nullptr) mnl_socket_close(queue_);
    queue_ = nullptr;
    if (asking_ != nullptr) mnl_socket_close(asking_);
    asking_ = nullptr;
    for (nfct_handle** handle : {&ended_, &forgotten_, &dump_}) {
      if (*handle != nullptr) nfct_close(*handle);
      *handle = nullptr;
    }
    if (accountingWasOff_) std::ofstream(kAccounting) << "0";
    accountingWasOff_ = false;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
  }

 private:
  std::unexpected<std::string> fail(std::string why) {
    stop();
    return std::unexpected(std::move(why));
  }

  std::expected<void, std::string> openQueue() {
    queue_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (queue_ == nullptr || mnl_socket_bind(queue_, 0, MNL_SOCKET_AUTOPID) < 0) {
      return std::unexpected(std::string("Cannot open the kernel's queue: ") + std::strerror(errno));
    }
    portId_ = mnl_socket_get_portid(queue_);
    char buffer[8192];
    nlmsghdr* n = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, settings_.queue);
    nfq_nlmsg_cfg_put_cmd(n, AF_UNSPEC, NFQNL_CFG_CMD_BIND);
    if (mnl_socket_sendto(queue_, n, n->nlmsg_len) < 0) {
      return std::unexpected("Cannot bind the kernel's queue " + std::to_string(settings_.queue) + ": " +
                             std::strerror(errno));
    }
    n = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, settings_.queue);
    nfq_nlmsg_cfg_put_params(n, NFQNL_COPY_PACKET, 0xffff);
    nfq_nlmsg_cfg_put_qmaxlen(n, 8192);
    // A full queue lets packets through rather than dropping them; large
    // segments come whole.
    const std::uint32_t flags = NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO;
    mnl_attr_put_u32(n, NFQA_CFG_FLAGS, htonl(flags));
    mnl_attr_put_u32(n, NFQA_CFG_MASK, htonl(flags));
    if (mnl_socket_sendto(queue_, n, n->nlmsg_len) < 0) {
      return std::unexpected(std::string("Cannot set up the kernel's queue: ") + std::strerror(errno));
    }
    const int fd = mnl_socket_get_fd(queue_);
    const int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    const int on = 1;
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    return {};
  }

  std::expected<void, std::string> openConntrack() {
    // Each flow's bytes come from connection tracking's accounting.
    {
      std::ifstream in(kAccounting);
      std::string was;
      if (in >> was && was == "0") {
        std::ofstream(kAccounting) << "1";
        accountingWasOff_ = true;
      }
    }
    // Two subscriptions, so that a connection wakes the filter once or twice
    // rather than at each of its changes: the TCP connections of ours that
    // reach their end (both sides closed, or reset), and the end of every
    // entry of ours. The kernel drops the other events.
    ended_ = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_UPDATE);
    forgotten_ = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_DESTROY);
    dump_ = nfct_open(CONNTRACK, 0);
    asking_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (asking_ != nullptr && mnl_socket_bind(asking_, 0, MNL_SOCKET_AUTOPID) < 0) {
      mnl_socket_close(asking_);
      asking_ = nullptr;
    }
    if (ended_ == nullptr || forgotten_ == nullptr || dump_ == nullptr || asking_ == nullptr) {
      return std::unexpected(std::string("Cannot open connection tracking: ") + std::strerror(errno));
    }
    for (nfct_handle* events : {ended_, forgotten_}) {
      nfct_filter* filter = nfct_filter_create();
      if (filter == nullptr) continue;
      nfct_filter_add_attr_u32(filter, NFCT_FILTER_L4PROTO, IPPROTO_TCP);
      if (events == ended_) {
        for (std::uint16_t state : {TCP_CONNTRACK_TIME_WAIT, TCP_CONNTRACK_CLOSE}) {
          const nfct_filter_proto ending{.proto = IPPROTO_TCP, .state = state};
          nfct_filter_add_attr(filter, NFCT_FILTER_L4PROTO_STATE, &ending);
        }
      } else {
        nfct_filter_add_attr_u32(filter, NFCT_FILTER_L4PROTO, IPPROTO_UDP);
      }
      const nfct_filter_dump_mark ours{.val = 0, .mask = live::kMarkMask};
      nfct_filter_add_attr(filter, NFCT_FILTER_MARK, &ours);
      nfct_filter_set_logic(filter, NFCT_FILTER_MARK, NFCT_FILTER_LOGIC_NEGATIVE);
      nfct_filter_attach(nfct_fd(events), filter);
      nfct_filter_destroy(filter);
      const int fd = nfct_fd(events);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    nfct_callback_register(dump_, NFCT_T_ALL, &Impl::onDumped, this);
    askingPort_ = mnl_socket_get_portid(asking_);
    return {};
  }

  // The lock of the flows' table. Verdicts decided under it reach the kernel
  // once it is let go, in one message: a thread that answers the host does
  // not hold the table while the kernel sends the packets on. A connection's
  // verdicts reach it in the order they were decided: the sending lock of
  // their connections is taken before the table's is let go, so the next
  // holder's verdicts of the same connections follow. Their order matters: a
  // packet handed back saves its mark as its connection's state, so an allow
  // sent after a block would let the blocked flow go on. Verdicts of other
  // connections (most often the case) do not wait for each other: each
  // connection's sending lock is one of a few, by its endpoints.
  class FlowsLock {
   public:
    explicit FlowsLock(Impl& impl) : impl_(impl) {
      impl_.mutex_.lock();
      deciding_ = &impl_;
      locked_ = true;
    }
    ~FlowsLock() {
      if (locked_) unlock();
    }
    FlowsLock(const FlowsLock&) = delete;
    FlowsLock& operator=(const FlowsLock&) = delete;

    void unlock() {
      locked_ = false;
      deciding_ = nullptr;
      // Each thread's buffer and the table's trade places, keeping both
      // their room.
      thread_local std::vector<char> sending;
      sending.swap(impl_.decided_);
      const int stripe = std::exchange(impl_.decidedStripe_, kNoStripe);
      if (sending.empty()) {
        impl_.mutex_.unlock();
        return;
      }
      const SendOrder order(impl_, stripe);
      impl_.mutex_.unlock();
      impl_.send(sending);
      sending.clear();
    }

   private:
    Impl& impl_;
    bool locked_ = false;
  };

  // The sending locks verdicts are ordered by: a connection's one, or, for
  // verdicts of several connections (or of one not named), all of them, in
  // their order.
  static constexpr int kSendStripes = 16;
  static constexpr int kNoStripe = -1;
  static constexpr int kAllStripes = kSendStripes;
  static int stripe_of(const Key& key) {
    std::uint32_t h = key.protocol;
    for (const Endpoint* e : {&key.local, &key.remote}) {
      h = h * 31 + e->port;
      for (std::uint8_t b : e->address.bytes) h = h * 31 + b;
    }
    return static_cast<int>(h % kSendStripes);
  }
  class SendOrder {
   public:
    SendOrder(Impl& impl, int stripe) : impl_(impl), stripe_(stripe) {
      if (stripe_ != kAllStripes) {
        impl_.sendMutexes_[static_cast<std::size_t>(stripe_)].lock();
        return;
      }
      for (auto& m : impl_.sendMutexes_) m.lock();
    }
    ~SendOrder() {
      if (stripe_ != kAllStripes) {
        impl_.sendMutexes_[static_cast<std::size_t>(stripe_)].unlock();
        return;
      }
      for (auto& m : impl_.sendMutexes_) m.unlock();
    }
    SendOrder(const SendOrder&) = delete;
    SendOrder& operator=(const SendOrder&) = delete;

   private:
    Impl& impl_;
    const int stripe_;
  };

  void send(std::span<const char> messages) { mnl_socket_sendto(queue_, messages.data(), messages.size()); }

  // Tells the kernel what becomes of a queued packet of the connection `key`
  // (none: of any); `mark` replaces our bits of its packet mark. Under the
  // flows' lock, it is told when the lock is let go.
  void verdict(std::uint32_t id, int kind, std::optional<std::uint32_t> mark, const Key* key = nullptr) {
    alignas(nlmsghdr) char buffer[256];
    nlmsghdr* n = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, settings_.queue);
    nfq_nlmsg_verdict_put(n, static_cast<int>(id), kind);
    if (mark) nfq_nlmsg_verdict_put_mark(n, *mark);
    const std::span<const char> message(buffer, NLMSG_ALIGN(n->nlmsg_len));
    if (deciding_ != this) {
      send(message);
      return;
    }
    const int stripe = key != nullptr ? stripe_of(*key) : kAllStripes;
    decidedStripe_ = decidedStripe_ == kNoStripe || decidedStripe_ == stripe ? stripe : kAllStripes;
    decided_.insert(decided_.end(), message.begin(), message.end());
    // Many at once (all of a flow's held packets, or every flow's at the
    // end) go in pieces the socket takes, in order, still under the lock.
    if (decided_.size() >= kVerdictsAMessage) {
      const SendOrder order(*this, std::exchange(decidedStripe_, kNoStripe));
      send(decided_);
      decided_.clear();
    }
  }

  // Lets a held packet go; the first to go after the flow's state changed
  // carries the new state into the chains.
  void release(LiveFlow& flow, const Held& held) {
    if (!flow.markSet) {
      flow.markSet = true;
      verdict(held.id, NF_REPEAT, (held.mark & ~live::kMarkMask) | static_cast<std::uint32_t>(flow.mark), &flow.key);
      return;
    }
    verdict(held.id, NF_ACCEPT, std::nullopt, &flow.key);
  }

  void setMark(LiveFlow& flow, FlowMark mark) {
    if (flow.mark == mark) return;
    flow.mark = mark;
    flow.markSet = false;
  }

  // The queue and connection tracking's events, on one thread: a busy
  // filter takes a connection's end in the same wake-up as the next
  // connection's first packet, and the two never wait for each other's
  // locks.
  void readQueue() {
    // Room for a wake-up's packets, each whole (up to the 64 KiB copied of
    // it and its attributes).
    constexpr std::size_t kRoom = 0xffff + 4096;
    std::vector<char> buffer(kRoom * kPacketsAWake);
    std::array<iovec, kPacketsAWake> slices{};
    std::array<mmsghdr, kPacketsAWake> messages{};
    for (int i = 0; i < kPacketsAWake; ++i) {
      const auto at = static_cast<std::size_t>(i);
      slices[at] = {.iov_base = buffer.data() + at * kRoom, .iov_len = kRoom};
      messages[at].msg_hdr.msg_iov = &slices[at];
      messages[at].msg_hdr.msg_iovlen = 1;
    }
    const int fd = mnl_socket_get_fd(queue_);
    int readsSinceEnds = 0;
    for (;;) {
      pollfd fds[4] = {{fd, POLLIN, 0}, {nfct_fd(ended_), POLLIN, 0}, {nfct_fd(forgotten_), POLLIN, 0},
                       {wakeFd_, POLLIN, 0}};
      // While ends wait for the packets queued before them, the queue is
      // read again at once.
      if (::poll(fds, 4, endsRead_.empty() ? -1 : 0) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[3].revents & POLLIN) != 0) return;
      if ((fds[1].revents & POLLIN) != 0) readEvents(ended_, false);
      if ((fds[2].revents & POLLIN) != 0) readEvents(forgotten_, false);
      if ((fds[0].revents & POLLIN) == 0 && endsRead_.empty()) continue;
      // The packets queued meanwhile, a few at most before the events are
      // looked at again, in one call.
      const int n = ::recvmmsg(fd, messages.data(), kPacketsAWake, MSG_DONTWAIT, nullptr);
      // A read that takes fewer than it could has every packet queued before
      // the ends read so far: those flows close after this read's packets.
      // In a flood, ends wait a few reads at most.
      if (!endsRead_.empty() && (n < kPacketsAWake || ++readsSinceEnds >= kReadsAnEndWaits)) {
        endsDue_.swap(endsRead_);
        readsSinceEnds = 0;
      }
      caughtUp_ = false;
      for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        mnl_cb_run(slices[at].iov_base, messages[at].msg_len, 0, portId_, &Impl::onQueued, this);
      }
      closeEnded();
    }
  }

  static int onQueued(const nlmsghdr* message, void* data) {
    auto* self = static_cast<Impl*>(data);
    nlattr* attributes[NFQA_MAX + 1] = {};
    if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr) return MNL_CB_OK;
    const auto* header = static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
    const std::uint32_t id = ntohl(header->packet_id);
    const std::uint32_t mark = attributes[NFQA_MARK] != nullptr ? ntohl(mnl_attr_get_u32(attributes[NFQA_MARK])) : 0;
    std::span<const std::uint8_t> bytes;
    if (attributes[NFQA_PAYLOAD] != nullptr) {
      bytes = {static_cast<const std::uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
               mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD])};
    }
    self->onPacket(id, mark, header->hook, bytes);
    return MNL_CB_OK;
  }

  void onPacket(std::uint32_t id, std::uint32_t mark, int hook, std::span<const std::uint8_t> bytes) {
    const auto packet = live::parse_packet(bytes);
    const bool outbound = hook == kHookOut;
    if (!packet || (hook != kHookOut && hook != kHookIn)) {
      verdict(id, NF_ACCEPT, std::nullopt);
      return;
    }
    // A packet that may start a flow of its own comes after the ends of
    // those before it: a new connection from the ports of one that just
    // ended is not the old flow, nor closed by the old one's end.
    if (outbound && (packet->protocol == 17 || packet->syn)) catchUp();
    const Key key = outbound ? Key{packet->protocol, packet->source, packet->destination}
                             : Key{packet->protocol, packet->destination, packet->source};
    const Held held{.id = id, .mark = mark, .end = 0};
    FlowsLock guard(*this);
    auto it = byKey_.find(key);
    if (it != byKey_.end() && it->second->ended && outbound && (packet->protocol == 17 || packet->syn)) {
      // A new connection (or datagrams after their entry was forgotten) on
      // the endpoints of one that has ended.
      byKey_.erase(it);
      it = byKey_.end();
    }
    if (it == byKey_.end()) {
      guard.unlock();
      if (!outbound || (packet->protocol == 6 && !packet->syn)) {
        // A connection from before the filter started, or a flow the
        // filter has forgotten: not ours to decide.
        verdict(id, NF_REPEAT, (mark & ~live::kMarkMask) | static_cast<std::uint32_t>(FlowMark::Allowed));
        return;
      }
      if (packet->protocol == 17 && stillBlocked(key)) {
        verdict(id, NF_DROP, std::nullopt);
        return;
      }
      openFlow(key, *packet, held, bytes);
      return;
    }
    LiveFlow& flow = *it->second;
    if (flow.stage == LiveFlow::Stage::Dropped) {
      verdict(id, NF_DROP, std::nullopt, &key);
      return;
    }
    Side& side = flow.side(outbound);
    if (packet->protocol == 6 && packet->syn) {
      if (flow.stage == LiveFlow::Stage::Asking && outbound) {
        // The SYN sent again while the first one waits.
        verdict(id, NF_DROP, std::nullopt, &key);
        return;
      }
      if (!outbound && !side.started) {
        side.started = true;
        side.isn = packet->seq;
      }
      verdict(id, NF_ACCEPT, std::nullopt, &key);
      return;
    }
    const auto payload = bytes.subspan(packet->payload_offset, packet->payload_size);
    if (!side.peeked && flow.stage == LiveFlow::Stage::Open) {
      release(flow, held);
      return;
    }
    if (payload.empty()) {
      if (flow.stage == LiveFlow::Stage::Open) {
        release(flow, held);
      } else {
        verdict(id, NF_ACCEPT, std::nullopt, &key);
      }
      // A connection that has ended on both sides closes next, which ends
      // both directions on the host.
      const bool ended = side.peeked && (packet->fin || packet->rst) && !flow.ended;
      const std::uint64_t n = flow.n;
      guard.unlock();
      if (ended) toSource([&](auto& source) { source.end(n, outbound ? FlowDirection::Outbound : FlowDirection::Inbound); });
      return;
    }
    std::vector<std::uint8_t> fresh;
    if (packet->protocol == 6) {
      if (!side.started) {
        verdict(id, NF_ACCEPT, std::nullopt, &key);
        return;
      }
      const std::uint64_t offset = static_cast<std::uint32_t>(packet->seq - side.isn - 1);
      const std::uint64_t end = offset + payload.size();
      if (end <= side.delivered) {
        // Sent again: it goes once its first sending goes.
        verdict(id, end <= side.passed ? NF_ACCEPT : NF_DROP, std::nullopt, &key);
        return;
      }
      if (offset > side.delivered) {
        // Ahead of a missing segment: the sender sends it again.
        verdict(id, NF_DROP, std::nullopt, &key);
        return;
      }
      const auto skip = static_cast<std::size_t>(side.delivered - offset);
      fresh.assign(payload.begin() + static_cast<std::ptrdiff_t>(skip), payload.end());
    } else {
      fresh.assign(payload.begin(), payload.end());
    }
    side.delivered += fresh.size();
    side.held.push_back(Held{.id = id, .mark = mark, .end = side.delivered});
    if (!flow.opened) {
      flow.unopened.push_back(std::move(fresh));
      return;
    }
    const std::uint64_t n = flow.n;
    const bool ended = packet->protocol == 6 && packet->fin && !flow.ended;
    guard.unlock();
    const FlowDirection direction = outbound ? FlowDirection::Outbound : FlowDirection::Inbound;
    toSource([&](auto& source) {
      source.data(n, direction, std::move(fresh));
      if (ended) source.end(n, direction);
    });
  }

  // Reads every event of connection tracking that came before the packets
  // of this read of the queue, once a read. An event reaches its socket
  // before the packet that caused it is queued (a new connection's SYN ends
  // the entry of the one that used its ports before), but a wake-up takes
  // at most one of each socket's: under load the rest lag behind the queue,
  // and the old connection's end would be taken for the new one's.
  void catchUp() {
    if (caughtUp_) return;
    caughtUp_ = true;
    pollfd fds[2] = {{nfct_fd(ended_), POLLIN, 0}, {nfct_fd(forgotten_), POLLIN, 0}};
    if (::poll(fds, 2, 0) <= 0) return;
    // Each reads its socket's events until none is left.
    if ((fds[0].revents & POLLIN) != 0) readEvents(ended_, true);
    if ((fds[1].revents & POLLIN) != 0) readEvents(forgotten_, true);
  }

  // Whether a datagram's flow was blocked and its socket is still the one
  // that was.
  bool stillBlocked(const Key& key) {
    std::uint64_t inode = 0;
    {
      FlowsLock guard(*this);
      auto it = blockedDatagrams_.find(key);
      if (it == blockedDatagrams_.end()) return false;
      inode = it->second;
    }
    const auto owner = sockets_.owner(key.protocol, key.local, key.remote);
    if (owner && owner->inode == inode) return true;
    FlowsLock guard(*this);
    blockedDatagrams_.erase(key);
    return false;
  }

  template <typename F>
  void toSource(F&& f) {
    std::lock_guard guard(sourceMutex_);
    if (source_) f(*source_);
  }

  bool ours(const live::Program& program) const {
    return program.pid == self_ || (!agent_.empty() && program.path == agent_);
  }

  // Takes a new flow in: it waits in the table, its packets held, until a
  // namer has named its program and opened it on the host.
  void openFlow(const Key& key, const live::Packet& packet, const Held& held, std::span<const std::uint8_t> bytes) {
    auto live = std::make_shared<LiveFlow>();
    live->key = key;
    if (packet.protocol == 6) {
      live->out.started = true;
      live->out.isn = packet.seq;
      live->opening.push_back(held);
    } else {
      // A datagram is the flow's first bytes as well.
      const auto payload = bytes.subspan(packet.payload_offset, packet.payload_size);
      live->unopened.emplace_back(payload.begin(), payload.end());
      live->out.delivered = payload.size();
      live->out.held.push_back(Held{.id = held.id, .mark = held.mark, .end = live->out.delivered});
    }
    {
      FlowsLock guard(*this);
      live->n = ++next_;
      byKey_[key] = live;
      byNumber_[live->n] = live;
    }
    // A program that owned one of the latest flows is named here at once,
    // without waking a namer: its socket is found among its descriptors in
    // a few reads.
    if (const auto owner = sockets_.owner(key.protocol, key.local, key.remote)) {
      if (auto program = processes_.owner_of_socket(owner->inode, live::Processes::Search::Remembered)) {
        open(*live, owner, program);
        return;
      }
    }
    {
      std::lock_guard guard(namingMutex_);
      naming_.push_back(live);
    }
    namingReady_.notify_one();
  }

  // A namer: names the programs of new flows and opens them on the host, a
  // few at once, so that one flow's look-up through /proc does not hold up
  // the next flow's packets.
  void nameFlows() {
    live::SocketDiagnostics sockets;
    for (;;) {
      std::shared_ptr<LiveFlow> flow;
      {
        std::unique_lock guard(namingMutex_);
        namingReady_.wait(guard, [&] { return namingEnds_ || !naming_.empty(); });
        if (naming_.empty()) return;
        flow = std::move(naming_.front());
        naming_.pop_front();
      }
      name(*flow, sockets);
    }
  }

  void name(LiveFlow& flow, live::SocketDiagnostics& sockets) {
    const auto owner = sockets.owner(flow.key.protocol, flow.key.local, flow.key.remote);
    open(flow, owner, owner ? processes_.owner_of_socket(owner->inode) : std::nullopt);
  }

  // Opens a flow on the host with its socket's owner and program (those
  // found); a flow of ours goes by without it.
  void open(LiveFlow& flow, const std::optional<live::SocketOwner>& owner,
            const std::optional<live::Program>& program) {
    const Key& key = flow.key;
    SourceFlow opened;
    opened.socket = true;
    opened.info.socketProtocol = key.protocol;
    opened.info.direction = FlowDirection::Outbound;
    opened.info.remoteEndpoint = HostEndpoint{.hostname = key.remote.address.text(), .port = key.remote.port};
    if (owner) {
      FlowsLock guard(*this);
      flow.inode = owner->inode;
    }
    if (program) {
      if (ours(*program)) {
        letThrough(flow);
        return;
      }
      const auto token = program->token.bytes();
      opened.info.sourceAppAuditToken = std::vector<std::uint8_t>(token.begin(), token.end());
    }
    std::lock_guard guard(sourceMutex_);
    if (!source_) return;
    source_->openFlow(flow.n, std::move(opened));
    std::vector<std::vector<std::uint8_t>> unopened;
    {
      FlowsLock flows(*this);
      unopened.swap(flow.unopened);
      flow.opened = true;
    }
    // Still under the source's lock: datagrams that come meanwhile follow
    // these.
    for (auto& bytes : unopened) source_->data(flow.n, FlowDirection::Outbound, std::move(bytes));
  }

  // A flow of ours goes without the provider.
  void letThrough(LiveFlow& flow) {
    FlowsLock guard(*this);
    setMark(flow, FlowMark::Allowed);
    for (std::vector<Held>* held : {&flow.opening, &flow.out.held}) {
      for (const Held& h : *held) release(flow, h);
      held->clear();
    }
    forgetKey(flow);
    byNumber_.erase(flow.n);
  }

  // What the host did with a flow.
  void onNotice(const FilterHost::Notice& notice) {
    const std::string_view type = notice.type;
    // The others (a flow's identifier, its pauses) change nothing here.
    if (type != "state" && type != "passing" && type != "passed" && type != "closed") return;
    const std::uint64_t n = notice.flow;
    std::shared_ptr<LiveFlow> closed;  // freed after the lock
    FlowsLock guard(*this);
    auto it = byNumber_.find(n);
    if (it == byNumber_.end()) return;
    LiveFlow& flow = *it->second;
    if (type == "state") {
      const std::string_view state = notice.state;
      if (state == "allowed" || state == "filtered") {
        flow.stage = LiveFlow::Stage::Open;
        flow.out.peeked = state == "filtered" && notice.peekOut.value_or(0) > 0;
        flow.in.peeked = state == "filtered" && notice.peekIn.value_or(0) > 0;
        setMark(flow, live::mark_for_peeks(flow.out.peeked, flow.in.peeked));
        for (const Held& h : flow.opening) release(flow, h);
        flow.opening.clear();
      } else if (state == "dropped") {
        flow.stage = LiveFlow::Stage::Dropped;
        setMark(flow, FlowMark::Blocked);
        for (std::vector<Held>* held : {&flow.opening, &flow.out.held, &flow.in.held}) {
          for (const Held& h : *held) {
            // The first carries the block into the chains, which drop it.
            if (!flow.markSet) {
              release(flow, h);
            } else {
              verdict(h.id, NF_DROP, std::nullopt, &flow.key);
            }
          }
          held->clear();
        }
        if (flow.key.protocol == 6) {
          const Key key = flow.key;
          guard.unlock();
          sockets_.destroy(key.local, key.remote);
          return;
        }
        // A UDP socket stays open: its later datagrams are dropped as
        // long as it is the same socket.
        if (flow.inode != 0) {
          if (blockedDatagrams_.size() >= kBlockedDatagrams) blockedDatagrams_.clear();
          blockedDatagrams_[flow.key] = flow.inode;
        }
      }
    } else if (type == "passing") {
      Side& side = flow.side(notice.direction != "in");
      side.peeked = false;
      setMark(flow, live::mark_for_peeks(flow.out.peeked, flow.in.peeked));
    } else if (type == "passed") {
      Side& side = flow.side(notice.direction != "in");
      side.passed += notice.bytes.value_or(0);
      auto kept = side.held.begin();
      for (; kept != side.held.end() && kept->end <= side.passed; ++kept) release(flow, *kept);
      side.held.erase(side.held.begin(), kept);
    } else if (type == "closed") {
      // Whatever the host did not pass by now, it never will.
      for (std::vector<Held>* held : {&flow.opening, &flow.out.held, &flow.in.held}) {
        for (const Held& h : *held) verdict(h.id, NF_DROP, std::nullopt, &flow.key);
        held->clear();
      }
      closed = it->second;
      forgetKey(flow);
      byNumber_.erase(it);
    }
  }

  // Every few seconds, the counts of our flows' bytes.
  void countFlows() {
    for (;;) {
      pollfd wake{wakeFd_, POLLIN, 0};
      const int woken = ::poll(&wake, 1, static_cast<int>(std::chrono::milliseconds(kCountEvery).count()));
      if (woken < 0 && errno == EINTR) continue;
      if (woken != 0) return;
      std::uint32_t family = AF_UNSPEC;
      counts_.clear();
      nfct_query(dump_, NFCT_Q_DUMP, &family);
      toSource([&](auto& source) {
        for (const Count& c : counts_) source.counted(c.n, c.out, c.in);
      });
    }
  }

  struct Count {
    std::uint64_t n = 0;
    std::uint64_t out = 0;
    std::uint64_t in = 0;
  };

  // The connection `ct` names, by its original direction.
  static std::optional<Key> key_of(const nf_conntrack* ct) {
    Key key;
    key.protocol = nfct_get_attr_u8(ct, ATTR_L4PROTO);
    if (key.protocol != 6 && key.protocol != 17) return std::nullopt;
    const bool v6 = nfct_get_attr_u8(ct, ATTR_L3PROTO) == AF_INET6;
    key.local.address.v6 = key.remote.address.v6 = v6;
    if (v6) {
      std::memcpy(key.local.address.bytes.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_SRC), 16);
      std::memcpy(key.remote.address.bytes.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_DST), 16);
    } else {
      std::memcpy(key.local.address.bytes.data(), nfct_get_attr(ct, ATTR_ORIG_IPV4_SRC), 4);
      std::memcpy(key.remote.address.bytes.data(), nfct_get_attr(ct, ATTR_ORIG_IPV4_DST), 4);
    }
    key.local.port = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_SRC));
    key.remote.port = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_DST));
    return key;
  }

  // The number of our flow of the connection `key`; none for another's.
  std::optional<std::uint64_t> flowOf(const Key& key) {
    FlowsLock guard(*this);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    return it->second->n;
  }

  // Our flow of this connection, with its byte counts; none for another.
  std::optional<Count> ourFlow(const nf_conntrack* ct) {
    const auto key = key_of(ct);
    if (!key) return std::nullopt;
    const auto n = flowOf(*key);
    if (!n) return std::nullopt;
    return Count{.n = *n,
                 .out = nfct_get_attr_u64(ct, ATTR_ORIG_COUNTER_BYTES),
                 .in = nfct_get_attr_u64(ct, ATTR_REPL_COUNTER_BYTES)};
  }

  static int onDumped(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (auto count = self->ourFlow(ct)) self->counts_.push_back(*count);
    return NFCT_CB_CONTINUE;
  }

  // The bytes connection tracking counted each way (out, in) on the
  // connection `key`, asked for on the reader's thread: one request and its
  // one answer (no acknowledgement is asked for besides), both built and
  // read here with only the members they need; none when it is gone.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> askCounts(const Key& key) {
    // An entry's message is well under a kilobyte.
    alignas(nlmsghdr) char buffer[8192];
    nlmsghdr* n = mnl_nlmsg_put_header(buffer);
    n->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
    n->nlmsg_flags = NLM_F_REQUEST;
    n->nlmsg_seq = ++askingSeq_;
    const bool v6 = key.local.address.v6;
    auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(n, sizeof(nfgenmsg)));
    header->nfgen_family = v6 ? AF_INET6 : AF_INET;
    header->version = NFNETLINK_V0;
    header->res_id = 0;
    nlattr* tuple = mnl_attr_nest_start(n, CTA_TUPLE_ORIG);
    nlattr* ip = mnl_attr_nest_start(n, CTA_TUPLE_IP);
    const auto local = key.local.address.raw();
    const auto remote = key.remote.address.raw();
    mnl_attr_put(n, v6 ? CTA_IP_V6_SRC : CTA_IP_V4_SRC, local.size(), local.data());
    mnl_attr_put(n, v6 ? CTA_IP_V6_DST : CTA_IP_V4_DST, remote.size(), remote.data());
    mnl_attr_nest_end(n, ip);
    nlattr* proto = mnl_attr_nest_start(n, CTA_TUPLE_PROTO);
    mnl_attr_put_u8(n, CTA_PROTO_NUM, key.protocol);
    mnl_attr_put_u16(n, CTA_PROTO_SRC_PORT, htons(key.local.port));
    mnl_attr_put_u16(n, CTA_PROTO_DST_PORT, htons(key.remote.port));
    mnl_attr_nest_end(n, proto);
    mnl_attr_nest_end(n, tuple);
    if (mnl_socket_sendto(asking_, n, n->nlmsg_len) < 0) return std::nullopt;
    const ssize_t got = mnl_socket_recvfrom(asking_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;
    const auto parse = [](const nlmsghdr* message, void* data) -> int {
      if (message->nlmsg_type != ((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW)) return MNL_CB_STOP;
      const nlattr* entry[CTA_MAX + 1] = {};
      if (mnl_attr_parse(message, sizeof(nfgenmsg), &store_attribute<CTA_MAX>, entry) < 0) return MNL_CB_ERROR;
      *static_cast<std::optional<std::pair<std::uint64_t, std::uint64_t>>*>(data) =
          std::pair{bytes_of(entry[CTA_COUNTERS_ORIG]), bytes_of(entry[CTA_COUNTERS_REPLY])};
      return MNL_CB_STOP;
    };
    mnl_cb_run(buffer, static_cast<std::size_t>(got), askingSeq_, askingPort_, parse, &counts);
    return counts;
  }

  // Files a message's attribute by its type, for mnl_attr_parse.
  template <int Max>
  static int store_attribute(const nlattr* attribute, void* data) {
    const int type = mnl_attr_get_type(attribute);
    if (type >= 0 && type <= Max) static_cast<const nlattr**>(data)[type] = attribute;
    return MNL_CB_OK;
  }

  // The bytes of a direction's counters (big-endian in the message); 0
  // without them.
  static std::uint64_t bytes_of(const nlattr* counters) {
    const nlattr* counted[CTA_COUNTERS_MAX + 1] = {};
    if (counters == nullptr ||
        mnl_attr_parse_nested(counters, &store_attribute<CTA_COUNTERS_MAX>, counted) < 0 ||
        counted[CTA_COUNTERS_BYTES] == nullptr ||
        mnl_attr_get_payload_len(counted[CTA_COUNTERS_BYTES]) != sizeof(std::uint64_t)) {
      return 0;
    }
    return be64toh(mnl_attr_get_u64(counted[CTA_COUNTERS_BYTES]));
  }

  // Reads connection tracking's events from the socket of `events`: the
  // next one, or every one waiting. Each event comes in a datagram of its
  // own: stopping after one spares the receive that would find no other
  // (the next poll tells of any that came meanwhile).
  void readEvents(nfct_handle* events, bool all) {
    alignas(nlmsghdr) char buffer[16384];
    const int fd = nfct_fd(events);
    do {
      sockaddr_nl from{};
      socklen_t size = sizeof from;
      const ssize_t got =
          ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
      // An overrun is told once; the events after it are still there.
      if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
      if (got <= 0) return;
      if (from.nl_pid != 0) continue;  // only the kernel's count
      mnl_cb_run(buffer, static_cast<std::size_t>(got), 0, 0, &Impl::onEvent, this);
    } while (all);
  }

  // One event, read for the few members it is looked at for: the
  // connection's original tuple, its TCP state, and an entry's last counts.
  // A connection ends when connection tracking forgets it, or, for TCP, once
  // both ends have closed it; its flow closes on the host once the packets
  // queued before that have been read (they are still its own).
  static int onEvent(const nlmsghdr* message, void* data) {
    auto* self = static_cast<Impl*>(data);
    if ((message->nlmsg_type >> 8) != NFNL_SUBSYS_CTNETLINK) return MNL_CB_OK;
    const int type = message->nlmsg_type & 0xff;
    const bool forgotten = type == IPCTNL_MSG_CT_DELETE;
    // A new entry's event (created, not changed) tells of no end.
    if (!forgotten && (type != IPCTNL_MSG_CT_NEW || (message->nlmsg_flags & (NLM_F_CREATE | NLM_F_EXCL)) != 0)) {
      return MNL_CB_OK;
    }
    const nlattr* entry[CTA_MAX + 1] = {};
    if (mnl_attr_parse(message, sizeof(nfgenmsg), &store_attribute<CTA_MAX>, entry) < 0) return MNL_CB_OK;
    const auto* header = static_cast<const nfgenmsg*>(mnl_nlmsg_get_payload(message));
    const auto key = key_of(header->nfgen_family, entry[CTA_TUPLE_ORIG]);
    if (!key) return MNL_CB_OK;
    if (!forgotten) {
      const auto state = tcp_state(entry[CTA_PROTOINFO]);
      if (!state || (*state != TCP_CONNTRACK_TIME_WAIT && *state != TCP_CONNTRACK_CLOSE)) return MNL_CB_OK;
    }
    const auto n = self->flowOf(*key);
    if (!n) return MNL_CB_OK;
    Count count{.n = *n, .out = 0, .in = 0};
    if (forgotten) {
      count.out = bytes_of(entry[CTA_COUNTERS_ORIG]);
      count.in = bytes_of(entry[CTA_COUNTERS_REPLY]);
    } else if (const auto asked = self->askCounts(*key)) {
      // Only the end of an entry comes with its counts: they are asked for.
      std::tie(count.out, count.in) = *asked;
    }
    if (self->endFlow(count.n)) self->endsRead_.push_back(count);
    return MNL_CB_OK;
  }

  // A TCP or UDP connection's key from its tuple's members; none for any
  // other or a tuple cut short.
  static std::optional<Key> key_of(std::uint8_t family, const nlattr* tuple) {
    if (tuple == nullptr || (family != AF_INET && family != AF_INET6)) return std::nullopt;
    const nlattr* parts[CTA_TUPLE_MAX + 1] = {};
    if (mnl_attr_parse_nested(tuple, &store_attribute<CTA_TUPLE_MAX>, parts) < 0) return std::nullopt;
    const nlattr* ip[CTA_IP_MAX + 1] = {};
    const nlattr* proto[CTA_PROTO_MAX + 1] = {};
    if (parts[CTA_TUPLE_IP] == nullptr || parts[CTA_TUPLE_PROTO] == nullptr ||
        mnl_attr_parse_nested(parts[CTA_TUPLE_IP], &store_attribute<CTA_IP_MAX>, ip) < 0 ||
        mnl_attr_parse_nested(parts[CTA_TUPLE_PROTO], &store_attribute<CTA_PROTO_MAX>, proto) < 0) {
      return std::nullopt;
    }
    const bool v6 = family == AF_INET6;
    const nlattr* source = ip[v6 ? CTA_IP_V6_SRC : CTA_IP_V4_SRC];
    const nlattr* destination = ip[v6 ? CTA_IP_V6_DST : CTA_IP_V4_DST];
    const std::size_t size = v6 ? 16 : 4;
    const nlattr* number = proto[CTA_PROTO_NUM];
    const nlattr* sourcePort = proto[CTA_PROTO_SRC_PORT];
    const nlattr* destinationPort = proto[CTA_PROTO_DST_PORT];
    if (source == nullptr || destination == nullptr || number == nullptr || sourcePort == nullptr ||
        destinationPort == nullptr || mnl_attr_get_payload_len(source) != size ||
        mnl_attr_get_payload_len(destination) != size || mnl_attr_get_payload_len(number) < 1 ||
        mnl_attr_get_payload_len(sourcePort) < 2 || mnl_attr_get_payload_len(destinationPort) < 2) {
      return std::nullopt;
    }
    Key key;
    key.protocol = mnl_attr_get_u8(number);
    if (key.protocol != 6 && key.protocol != 17) return std::nullopt;
    key.local.address.v6 = key.remote.address.v6 = v6;
    std::memcpy(key.local.address.bytes.data(), mnl_attr_get_payload(source), size);
    std::memcpy(key.remote.address.bytes.data(), mnl_attr_get_payload(destination), size);
    key.local.port = ntohs(mnl_attr_get_u16(sourcePort));
    key.remote.port = ntohs(mnl_attr_get_u16(destinationPort));
    return key;
  }

  // The TCP state in an entry's protocol members; none without one.
  static std::optional<std::uint8_t> tcp_state(const nlattr* protoinfo) {
    if (protoinfo == nullptr) return std::nullopt;
    const nlattr* info[CTA_PROTOINFO_MAX + 1] = {};
    if (mnl_attr_parse_nested(protoinfo, &store_attribute<CTA_PROTOINFO_MAX>, info) < 0 ||
        info[CTA_PROTOINFO_TCP] == nullptr) {
      return std::nullopt;
    }
    const nlattr* tcp[CTA_PROTOINFO_TCP_MAX + 1] = {};
    if (mnl_attr_parse_nested(info[CTA_PROTOINFO_TCP], &store_attribute<CTA_PROTOINFO_TCP_MAX>, tcp) < 0 ||
        tcp[CTA_PROTOINFO_TCP_STATE] == nullptr || mnl_attr_get_payload_len(tcp[CTA_PROTOINFO_TCP_STATE]) < 1) {
      return std::nullopt;
    }
    return mnl_attr_get_u8(tcp[CTA_PROTOINFO_TCP_STATE]);
  }

  // Marks flow `n` ended; false when it already was (an entry that ended is
  // forgotten later) or is gone.
  bool endFlow(std::uint64_t n) {
    FlowsLock guard(*this);
    auto it = byNumber_.find(n);
    if (it == byNumber_.end() || it->second->ended) return false;
    it->second->ended = true;
    return true;
  }

  // Closes on the host the flows whose ends are due, now that the packets
  // queued before their ends have been theirs.
  void closeEnded() {
    if (endsDue_.empty()) return;
    toSource([&](auto& source) {
      for (const Count& c : endsDue_) {
        source.counted(c.n, c.out, c.in);
        source.close(c.n);
      }
    });
    endsDue_.clear();
  }

  // Takes the flow out of the table by endpoints, unless another flow has
  // them by now.
  void forgetKey(const LiveFlow& flow) {
    auto it = byKey_.find(flow.key);
    if (it != byKey_.end() && it->second->n == flow.n) byKey_.erase(it);
  }

  const LiveSettings settings_;
  const std::shared_ptr<FilterHost> host_;
  std::mutex sourceMutex_;  // calls on the source come one at a time
  std::shared_ptr<FilterHost::Source> source_;
  const pid_t self_ = ::getpid();
  std::string agent_;
  live::SocketDiagnostics sockets_;  // for ending sockets and blocked datagrams
  // New flows waiting for a namer.
  std::mutex namingMutex_;
  std::condition_variable namingReady_;
  std::deque<std::shared_ptr<LiveFlow>> naming_;
  bool namingEnds_ = false;
  std::vector<std::thread> namers_;
  live::Processes processes_;
  mnl_socket* queue_ = nullptr;
  unsigned portId_ = 0;
  nfct_handle* ended_ = nullptr;      // TCP connections of ours ending
  nfct_handle* forgotten_ = nullptr;  // entries of ours leaving the table
  nfct_handle* dump_ = nullptr;
  std::vector<Count> counts_;  // of the dump under way
  // The queue reader's requests for a connection's counts.
  mnl_socket* asking_ = nullptr;
  unsigned askingPort_ = 0;
  std::uint32_t askingSeq_ = 0;
  bool accountingWasOff_ = false;
  int wakeFd_ = -1;
  bool chains_ = false;
  // The reader's: whether this wake-up's events were all handled.
  bool caughtUp_ = false;
  // Flows connection tracking ended, with their last counts: those read
  // since the queue was last read to its end, and those to close after the
  // packets of this read.
  std::vector<Count> endsRead_;
  std::vector<Count> endsDue_;
  std::thread queueThread_;
  std::thread countThread_;

  std::mutex mutex_;
  // The flows' table whose lock this thread holds.
  static thread_local Impl* deciding_;
  // Verdicts decided under the lock, to be sent when it is let go.
  std::vector<char> decided_;
  // Which sending lock those wait for (kNoStripe while there are none).
  int decidedStripe_ = kNoStripe;
  // Taken before the flows' lock is let go (SendOrder).
  std::array<std::mutex, kSendStripes> sendMutexes_;
  bool stopped_ = false;
  std::uint64_t next_ = 0;
  std::map<Key, std::shared_ptr<LiveFlow>> byKey_;
  // Blocked UDP flows by their endpoints, with their socket's inode.
  std::map<Key, std::uint64_t> blockedDatagrams_;
  std::unordered_map<std::uint64_t, std::shared_ptr<LiveFlow>> byNumber_;
};

thread_local LiveHost::Impl* LiveHost::Impl::deciding_ = nullptr;

LiveHost::LiveHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LiveHost::~LiveHost() { stop(); }

void LiveHost::stop() {
  if (impl_) impl_->stop();
}

std::expected<std::unique_ptr<LiveHost>, std::string> startLiveFilterMode(std::shared_ptr<FilterDataProvider> provider,
                                                                          LiveSettings settings) {
  auto impl = std::make_unique<LiveHost::Impl>(std::move(provider), settings);
  if (auto started = impl->start(); !started) return std::unexpected(started.error());
  return std::make_unique<LiveHost>(std::move(impl));
}

}  // namespace sorvanel_platform::netext
