// The filter host on Linux: flow sources reach it on a Unix domain socket.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <utility>

#include "platform/dispatch/wakeup.h"
#include "platform/netext/host.h"
#include "platform/netext/wire.h"

namespace sorvanel_platform::netext {

namespace fs = std::filesystem;
using nlohmann::json;

HostSettings HostSettings::from_environment() {
  HostSettings settings;
  if (const char* path = std::getenv("SORVANEL_FLOW_SOCKET"); path != nullptr && *path != '\0') {
    settings.socket = path;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    settings.socket = fs::path(runtime) / "sorvanel" / "flows";
  } else {
    settings.socket = fs::path("/tmp") / ("sorvanel-" + std::to_string(geteuid())) / "flows";
  }
  return settings;
}

namespace {

std::string_view word_of(FlowDirection direction) {
  switch (direction) {
    case FlowDirection::Inbound: return "in";
    case FlowDirection::Outbound: return "out";
    case FlowDirection::Any: return "any";
  }
  return "any";
}

}  // namespace

std::string to_word(FlowDirection direction) { return std::string(word_of(direction)); }

json FilterHost::Notice::to_json() const {
  json out = {{"type", type}, {"flow", flow}};
  if (!state.empty()) out["state"] = state;
  if (!direction.empty()) out["direction"] = direction;
  if (!id.empty()) out["id"] = id;
  if (bytes) out["bytes"] = *bytes;
  if (bytesIn) out["bytes_in"] = *bytesIn;
  if (bytesOut) out["bytes_out"] = *bytesOut;
  if (peekIn) out["peek_in"] = *peekIn;
  if (peekOut) out["peek_out"] = *peekOut;
  if (pausedMs) out["paused_ms"] = *pausedMs;
  return out;
}

// Members go in the order of their names, as nlohmann's dump writes them.
// Every text member is a word of the wire's or an identifier: nothing to
// escape.
void FilterHost::Notice::append_frame(std::vector<std::uint8_t>& out) const {
  const std::size_t start = out.size();
  out.resize(start + 4);
  char first = '{';
  auto key = [&](std::string_view name) {
    out.push_back(static_cast<std::uint8_t>(first));
    first = ',';
    out.push_back('"');
    out.insert(out.end(), name.begin(), name.end());
    out.push_back('"');
    out.push_back(':');
  };
  auto text = [&](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    key(name);
    out.push_back('"');
    out.insert(out.end(), value.begin(), value.end());
    out.push_back('"');
  };
  auto number = [&](std::string_view name, auto value) {
    if (!value) return;
    key(name);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    out.insert(out.end(), digits, end);
  };
  const std::optional<std::uint64_t> n = flow;
  number("bytes", bytes);
  number("bytes_in", bytesIn);
  number("bytes_out", bytesOut);
  text("direction", direction);
  number("flow", n);
  text("id", id);
  number("paused_ms", pausedMs);
  number("peek_in", peekIn);
  number("peek_out", peekOut);
  text("state", state);
  text("type", type);
  out.push_back('}');
  const auto length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  out.insert(out.end(), 4, 0);  // no payload
}

std::optional<FlowDirection> direction_from_word(std::string_view word) {
  if (word == "in") return FlowDirection::Inbound;
  if (word == "out") return FlowDirection::Outbound;
  if (word == "any") return FlowDirection::Any;
  return std::nullopt;
}

void FilterDataProvider::applySettings(const FilterSettings& settings, const Completion& completion) {
  auto host = host_.lock();
  if (!host) {
    completion("the filter is not running");
    return;
  }
  host->applySettings(settings);
  completion(std::nullopt);
}

void FilterDataProvider::resumeFlow(const FilterFlow& flow, const FlowVerdict& verdict) {
  if (auto host = host_.lock()) host->resumeFlow(flow, verdict);
}

// Callbacks that may be under way at once: a callback that asks the agent
// holds its thread until the answer comes, so under load many do.
constexpr std::size_t kCallbackThreads = 64;

// The threads that run the provider's callbacks. Each flow is a strand: its
// tasks run one at a time, in order, on whichever thread is free.
//
// A callback may block for a while (a question to the agent), so there are
// many threads, most of them asleep. Each sleeps on a wake-up of its own: a
// job goes straight to the thread that went idle last (its caches are the
// warmest), and only that thread is woken; with none idle it waits in the
// backlog for the next thread that finishes. The pool's lock is held only to
// move a job or a thread between lists, never while anyone sleeps.
class FilterHost::Workers {
 public:
  // A job is a flow whose strand is to be drained; none tells a thread to end.
  using Job = std::shared_ptr<Source::Flow>;

  Workers(FilterHost* host, std::size_t count) : host_(host), slots_(count) {
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        ::pthread_setname_np(::pthread_self(), "netext.worker");
        run(slots_[i]);
      });
    }
  }
  ~Workers() {
    std::vector<Slot*> idle;
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
      idle.swap(idle_);
    }
    for (Slot* slot : idle) slot->give({});
    for (auto& t : threads_) t.join();
  }
  void submit(Job job) {
    Slot* slot = nullptr;
    {
      std::lock_guard guard(mutex_);
      if (idle_.empty()) {
        backlog_.push_back(std::move(job));
        return;
      }
      slot = idle_.back();
      idle_.pop_back();
    }
    slot->give(std::move(job));
  }

 private:
  // An idle thread's place: the pool's lock hands it to one giver only,
  // who sets its job and raises its wake-up.
  struct Slot {
    dispatch::Wakeup wake;
    Job job;

    void give(Job next) {
      job = std::move(next);
      wake.raise();
    }
    Job take() {
      wake.wait();
      return std::move(job);
    }
  };

  void run(Slot& slot) {
    while (true) {
      Job job;
      {
        std::lock_guard guard(mutex_);
        if (!backlog_.empty()) {
          job = std::move(backlog_.front());
          backlog_.pop_front();
        } else if (stopping_) {
          return;
        } else {
          idle_.push_back(&slot);
        }
      }
      if (!job) {
        job = slot.take();
        if (!job) return;  // the pool is ending and nothing is left for this thread
      }
      host_->drain(job);
    }
  }

  FilterHost* const host_;
  std::mutex mutex_;
  std::deque<Job> backlog_;
  std::vector<Slot*> idle_;
  bool stopping_ = false;
  std::deque<Slot> slots_;
  std::vector<std::thread> threads_;
};

// One flow of one source. Everything but the strand's own bookkeeping runs on
// the strand, so the state needs no lock.
class FilterHost::Source::Flow : public std::enable_shared_from_this<Flow> {
 public:
  // The host outlives every task of its flows (it drains them as it ends).
  Flow(FilterHost* host, std::shared_ptr<Outbox> outbox, std::weak_ptr<Flows> flows, std::uint64_t n,
       FilterFlow flow)
      : host_(host), outbox_(std::move(outbox)), flows_(std::move(flows)), n_(n), flow_(std::move(flow)) {
    const bool udp = flow_.socket && flow_.socket->socketProtocol == 17;
    out_.datagrams = udp;
    in_.datagrams = udp;
  }

  const FilterFlow& flow() const { return flow_; }

  // The tasks of a strand in order: those from `head` on are still to run.
  // Most strands hold one task at a time; the block is kept for the next.
  struct Tasks {
    std::vector<std::function<void()>> tasks;
    std::size_t head = 0;

    bool empty() const { return head == tasks.size(); }
    template <typename Task>
    void emplace_back(Task&& task) {
      tasks.emplace_back(std::forward<Task>(task));
    }
    template <typename Task>
    void emplace_front(Task&& task) {
      if (head > 0) {
        tasks[--head] = std::forward<Task>(task);
      } else {
        tasks.emplace(tasks.begin(), std::forward<Task>(task));
      }
    }
    std::function<void()> take_front() {
      std::function<void()> task = std::move(tasks[head++]);
      if (empty()) {
        tasks.clear();
        head = 0;
      }
      return task;
    }
  };

  // The strand: tasks of this flow, and whether one is running.
  std::mutex strandMutex;
  Tasks strand;
  bool strandRunning = false;

  void open() {
    auto settings = host_->settings();
    NewFlowVerdict verdict = NewFlowVerdict::allowVerdict();
    if (!settings) {
      verdict = NewFlowVerdict::allowVerdict();  // no filter set up: nothing is filtered
    } else if (settings->defaultAction == FilterSettings::Action::Drop) {
      verdict = NewFlowVerdict::dropVerdict();
    } else if (settings->defaultAction == FilterSettings::Action::FilterData) {
      verdict = host_->provider_->handleNewFlow(flow_);
    }
    applyNew(verdict);
  }

  void data(FlowDirection direction, std::vector<std::uint8_t> bytes) {
    if (stage_ == Stage::Finished || bytes.empty()) return;
    Side& s = side(direction);
    if (passesAtOnce(s)) {
      passUnheld(s, bytes.size());
      return;
    }
    s.arrived += bytes.size();
    s.heldBytes += bytes.size();
    if (s.datagrams || s.held.empty()) {
      s.held.push_back(std::move(bytes));
    } else {
      s.held.back().insert(s.held.back().end(), bytes.begin(), bytes.end());
    }
    pump(s);
  }

  // Bytes the caller keeps: copied only to be held.
  void data(FlowDirection direction, std::span<const std::uint8_t> bytes) {
    if (stage_ == Stage::Finished || bytes.empty()) return;
    if (passesAtOnce(side(direction))) {
      passUnheld(side(direction), bytes.size());
      return;
    }
    data(direction, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  void end(FlowDirection direction) {
    if (stage_ == Stage::Finished) return;
    Side& s = side(direction);
    s.ended = true;
    pump(s);
  }

  void close() {
    if (stage_ == Stage::Finished) return;
    closing_ = true;
    out_.ended = true;
    in_.ended = true;
    pump(out_);
    pump(in_);
    finishIfDone();
  }

  void resume(const FlowVerdict& verdict) {
    if (stage_ == Stage::PausedNew) {
      const auto* v = std::get_if<NewFlowVerdict>(&verdict);
      if (v == nullptr) return;
      noteResumed(std::nullopt);
      applyNew(*v);
      return;
    }
    if (stage_ != Stage::Open) return;
    const auto* v = std::get_if<DataVerdict>(&verdict);
    if (v == nullptr) return;
    Side* s = out_.paused ? &out_ : in_.paused ? &in_ : nullptr;
    if (s == nullptr) return;
    s->paused = false;
    noteResumed(s->direction());
    if (apply(*s, *v)) pump(*s);
    finishIfDone();
  }

  void counted(std::uint64_t out, std::uint64_t in) {
    out_.counted = std::max(out_.counted, out);
    in_.counted = std::max(in_.counted, in);
  }

  void statistics() {
    if (stage_ == Stage::Finished) return;
    report(FilterReport::Event::Statistics);
  }

  // Whether bytes or the end of `direction` would be shown to the provider
  // now: only a side that is open, not paused and not passing everything
  // shows them; any other holds or passes them (or drops them, once the
  // flow is finished). Asked on the strand.
  bool showsProvider(FlowDirection direction) const {
    const Side& s = direction == FlowDirection::Inbound ? in_ : out_;
    return stage_ == Stage::Open && !s.paused && !s.passAll;
  }
  // Whether they would be shown to a callback that may wait (any but the
  // inbound ones of a provider whose inbound callbacks return at once).
  bool showsWaitingCallback(FlowDirection direction) const {
    if (direction == FlowDirection::Inbound && host_->inboundAtOnce_) return false;
    return showsProvider(direction);
  }
  // Whether the end of `direction` would: with nothing held on that side,
  // it shows the provider only the end itself.
  bool endShowsWaitingCallback(FlowDirection direction) const {
    if (host_->completeAtOnce_ && side(direction).heldBytes == 0) return false;
    return showsWaitingCallback(direction);
  }

 private:
  enum class Stage { Opening, PausedNew, Open, Finished };

  struct Side {
    FlowDirection dir = FlowDirection::Outbound;
    bool datagrams = false;  // UDP: every chunk is one datagram
    bool filtered = false;
    bool passAll = false;
    bool paused = false;
    bool ended = false;
    bool completeCalled = false;
    std::uint64_t peek = 0;    // the most bytes the next call shows
    std::uint64_t budget = 0;  // bytes that pass without a call
    std::uint64_t offset = 0;  // stream position of the first held byte
    std::vector<std::vector<std::uint8_t>> held;  // a few chunks; no block until the first
    std::size_t heldBytes = 0;
    std::size_t seen = 0;  // held bytes at the last call at this offset
    std::uint64_t arrived = 0;
    std::uint64_t passed = 0;
    std::uint64_t counted = 0;  // what the source counted of it

    std::uint64_t carried() const { return std::max(passed, counted); }

    FlowDirection direction() const { return dir; }
  };

  static Side side_for(FlowDirection direction) {
    Side s;
    s.dir = direction;
    return s;
  }

  Side& side(FlowDirection direction) { return direction == FlowDirection::Inbound ? in_ : out_; }
  const Side& side(FlowDirection direction) const { return direction == FlowDirection::Inbound ? in_ : out_; }

  void notify(Notice notice) {
    notice.flow = n_;
    outbox_->send(notice);
  }

  void applyNew(const NewFlowVerdict& v) {
    shouldReport_ = v.shouldReport;
    frequency_ = v.statisticsReportFrequency;
    switch (v.kind) {
      case NewFlowVerdict::Kind::Drop:
        drop();
        return;
      case NewFlowVerdict::Kind::Pause:
        stage_ = Stage::PausedNew;
        notePaused(std::nullopt);
        return;
      case NewFlowVerdict::Kind::Allow:
        out_.passAll = in_.passAll = true;
        notify({.type = "state", .state = "allowed"});
        break;
      case NewFlowVerdict::Kind::FilterData:
        setUp(out_, v.filterOutbound, v.peekOutboundBytes);
        setUp(in_, v.filterInbound, v.peekInboundBytes);
        notify({.type = "state",
                .state = "filtered",
                .peekIn = in_.filtered ? v.peekInboundBytes : 0,
                .peekOut = out_.filtered ? v.peekOutboundBytes : 0});
        break;
    }
    stage_ = Stage::Open;
    if (shouldReport_) {
      report(FilterReport::Event::NewFlow);
      scheduleStatistics();
    }
    pump(out_);
    pump(in_);
    finishIfDone();
  }

  static void setUp(Side& s, bool filtered, std::uint64_t peek) {
    s.filtered = filtered && peek > 0;
    s.passAll = !s.filtered;
    s.peek = peek;
  }

  // Moves the side on as far as its verdicts allow: passes what may pass and
  // shows the provider what it has not seen yet.
  void pump(Side& s) {
    while (stage_ == Stage::Open && !s.paused) {
      if (s.passAll) {
        pass(s, s.heldBytes);
        return;
      }
      if (s.budget > 0 && s.heldBytes > 0) {
        pass(s, s.budget);
        continue;
      }
      if (s.heldBytes > s.seen) {
        const DataVerdict verdict = showData(s);
        if (!apply(s, verdict)) return;
        continue;
      }
      if (s.ended && !s.completeCalled) {
        s.completeCalled = true;
        const DataVerdict verdict = s.dir == FlowDirection::Inbound
                                        ? host_->provider_->handleInboundDataComplete(flow_)
                                        : host_->provider_->handleOutboundDataComplete(flow_);
        if (!apply(s, verdict)) return;
        continue;
      }
      return;
    }
  }

  DataVerdict showData(Side& s) {
    s.seen = s.heldBytes;
    std::span<const std::uint8_t> chunk = s.held.front();
    if (!s.datagrams) chunk = chunk.first(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), s.peek)));
    return s.dir == FlowDirection::Inbound ? host_->provider_->handleInboundData(flow_, s.offset, chunk)
                                           : host_->provider_->handleOutboundData(flow_, s.offset, chunk);
  }

  // False when the side stops here (dropped or paused).
  bool apply(Side& s, const DataVerdict& v) {
    switch (v.kind) {
      case DataVerdict::Kind::Drop:
        drop();
        return false;
      case DataVerdict::Kind::Pause:
        s.paused = true;
        notePaused(s.dir);
        return false;
      case DataVerdict::Kind::Pass:
        break;
    }
    if (v.passesAll() || v.peekBytes == 0) {
      if (!s.passAll) notify({.type = "passing", .direction = word_of(s.dir)});
      s.passAll = true;
    } else {
      s.budget = v.passBytes;
      s.peek = v.peekBytes;
    }
    if (shouldReport_) report(FilterReport::Event::DataDecision);
    return true;
  }

  // Whether bytes that come now to `s` would pass at once, all of them,
  // with none held before them.
  bool passesAtOnce(const Side& s) const {
    return stage_ == Stage::Open && !s.paused && s.passAll && s.held.empty();
  }

  // Bytes that pass as they come, without being held.
  void passUnheld(Side& s, std::size_t size) {
    s.arrived += size;
    moveOn(s, size);
  }

  // Passes up to `limit` held bytes (whole datagrams only).
  void pass(Side& s, std::uint64_t limit) {
    std::uint64_t passed = 0;
    std::size_t whole = 0;  // chunks passed whole, taken off the front at the end
    while (whole < s.held.size() && limit > 0) {
      auto& front = s.held[whole];
      if (s.datagrams || front.size() <= limit) {
        const std::size_t n = front.size();
        passed += n;
        limit = n >= limit ? 0 : limit - n;
        ++whole;
      } else {
        const auto n = static_cast<std::size_t>(limit);
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        passed += n;
        limit = 0;
      }
    }
    s.held.erase(s.held.begin(), s.held.begin() + static_cast<std::ptrdiff_t>(whole));
    if (passed == 0) return;
    s.heldBytes -= static_cast<std::size_t>(passed);
    moveOn(s, passed);
  }

  // The side's stream moves on by `passed` bytes that went.
  void moveOn(Side& s, std::uint64_t passed) {
    s.offset += passed;
    s.passed += passed;
    s.seen = 0;
    if (!s.passAll) s.budget = s.budget > passed ? s.budget - passed : 0;
    notify({.type = "passed", .direction = word_of(s.dir), .bytes = passed});
  }

  void drop() {
    out_.held.clear();
    in_.held.clear();
    notify({.type = "state", .state = "dropped"});
    finish();
  }

  void notePaused(std::optional<FlowDirection> direction) {
    pausedSince_ = host_->clock_->now();
    notify({.type = "state", .state = "paused", .direction = direction ? word_of(*direction) : ""});
  }

  void noteResumed(std::optional<FlowDirection> direction) {
    const auto paused = host_->clock_->now() - pausedSince_;
    notify({.type = "state",
            .state = "resumed",
            .direction = direction ? word_of(*direction) : "",
            .pausedMs = std::chrono::duration_cast<std::chrono::milliseconds>(paused).count()});
  }

  void finishIfDone() {
    if (stage_ != Stage::Open || !closing_ || out_.paused || in_.paused) return;
    finish();
  }

  void finish() {
    if (stage_ == Stage::Finished) return;
    const bool reported = shouldReport_ && stage_ != Stage::PausedNew && stage_ != Stage::Opening;
    stage_ = Stage::Finished;
    finished_ = true;
    if (reported) report(FilterReport::Event::FlowClosed);
    notify({.type = "closed", .bytesIn = in_.carried(), .bytesOut = out_.carried()});
    host_->forget(flow_.identifier);
    if (auto flows = flows_.lock()) {
      std::lock_guard guard(flows->mutex);
      flows->open.erase(n_);
    }
  }

  void report(FilterReport::Event event) {
    host_->provider_->handleReport(FilterReport{.flow = &flow_,
                                                .event = event,
                                                .bytesInboundCount = in_.carried(),
                                                .bytesOutboundCount = out_.carried()});
  }

  void scheduleStatistics() {
    if (frequency_ == StatisticsReportFrequency::None || statisticsScheduled_) return;
    statisticsScheduled_ = true;
    host_->firstReportDue(weak_from_this());
  }

 public:
  bool finished() const { return finished_; }

  // Runs on the timer queue: the next report is timed before this one is
  // posted, so the reports keep their pace.
  void reportAndTimeNext() {
    statisticsAfterInterval();
    host_->post(shared_from_this(), [self = shared_from_this()] { self->statistics(); });
  }

 private:
  void statisticsAfterInterval() {
    if (host_->ending_) return;
    host_->timers_->after(host_->settings_.statistics_interval, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->finished_) return;
      self->reportAndTimeNext();
    });
  }

  FilterHost* const host_;
  const std::shared_ptr<Outbox> outbox_;
  const std::weak_ptr<Flows> flows_;
  const std::uint64_t n_;
  const FilterFlow flow_;
  Stage stage_ = Stage::Opening;
  bool closing_ = false;
  bool shouldReport_ = false;
  bool statisticsScheduled_ = false;
  std::atomic<bool> finished_ = false;  // read by the timer queue
  StatisticsReportFrequency frequency_ = StatisticsReportFrequency::None;
  dispatch::Clock::time_point pausedSince_{};
  Side out_ = side_for(FlowDirection::Outbound);
  Side in_ = side_for(FlowDirection::Inbound);
};

namespace {

std::array<std::uint8_t, 16> random_identifier() {
  // Drawn from the system 256 identifiers at a time: a flow source's thread
  // opens thousands of flows a second, and each call is a system call.
  struct Pool {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t next = 4096;
  };
  thread_local Pool pool;
  if (pool.next == pool.bytes.size()) {
    std::size_t got = 0;
    while (got < pool.bytes.size()) {
      const ssize_t n = ::getrandom(pool.bytes.data() + got, pool.bytes.size() - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
    pool.next = 0;
  }
  std::array<std::uint8_t, 16> id{};
  std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.next), id.size(), id.begin());
  pool.next += id.size();
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

// The identifier in its 36 characters of text.
std::array<char, 36> uuid_string(const std::array<std::uint8_t, 16>& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = digits[id[i] >> 4];
    out[at++] = digits[id[i] & 0xf];
  }
  return out;
}

}  // namespace

FilterHost::Source::Source(Private, std::shared_ptr<FilterHost> host, Notices notices)
    : host_(std::move(host)), outbox_(std::make_shared<Outbox>()) {
  outbox_->notices = std::move(notices);
}

FilterHost::Source::~Source() {
  closeAll();
  std::lock_guard guard(outbox_->mutex);
  outbox_->open = false;
}

void FilterHost::Source::Outbox::send(const Notice& notice) {
  std::shared_lock guard(mutex);
  if (open) notices(notice);
}

std::shared_ptr<FilterHost::Source::Flow> FilterHost::Source::find(std::uint64_t n) {
  std::lock_guard guard(flows_->mutex);
  auto it = flows_->open.find(n);
  return it == flows_->open.end() ? nullptr : it->second;
}

void FilterHost::Source::openFlow(std::uint64_t n, SourceFlow source) {
  FilterFlow flow{.identifier = random_identifier(), .socket = std::nullopt};
  if (source.socket) flow.socket = std::move(source.info);
  const auto identifier = flow.identifier;
  auto f = std::make_shared<Flow>(host_.get(), outbox_, flows_, n, std::move(flow));
  {
    std::lock_guard guard(flows_->mutex);
    if (!flows_->open.emplace(n, f).second) return;  // the number is in use: ignore the second
  }
  host_->remember(identifier, f);
  const auto id = uuid_string(identifier);
  outbox_->send({.type = "flow", .flow = n, .id = std::string_view(id.data(), id.size())});
  host_->post(f, [f] { f->open(); });
}

void FilterHost::Source::data(std::uint64_t n, FlowDirection direction, std::vector<std::uint8_t> bytes) {
  if (auto f = find(n)) {
    host_->postQuiet(
        f, [direction](const Flow& flow) { return !flow.showsWaitingCallback(direction); },
        [f, direction, b = std::move(bytes)]() mutable { f->data(direction, std::move(b)); });
  }
}

void FilterHost::Source::data(std::uint64_t n, FlowDirection direction, std::span<const std::uint8_t> bytes) {
  if (auto f = find(n)) {
    host_->postQuiet(
        f, [direction](const Flow& flow) { return !flow.showsWaitingCallback(direction); },
        [&f, direction, bytes] { f->data(direction, bytes); },
        [&f, direction, bytes] {
          return [f, direction, b = std::vector<std::uint8_t>(bytes.begin(), bytes.end())]() mutable {
            f->data(direction, std::move(b));
          };
        });
  }
}

void FilterHost::Source::end(std::uint64_t n, FlowDirection direction) {
  if (auto f = find(n)) {
    host_->postQuiet(
        f, [direction](const Flow& flow) { return !flow.endShowsWaitingCallback(direction); },
        [f, direction] { f->end(direction); });
  }
}

void FilterHost::Source::counted(std::uint64_t n, std::uint64_t out, std::uint64_t in) {
  // Counting only keeps the larger figures: it never calls the provider, so
  // a flow's end (its counts, then its close) wakes no callback thread.
  if (auto f = find(n)) {
    host_->postQuiet(
        f, [](const Flow&) { return true; }, [f, out, in] { f->counted(out, in); });
  }
}

void FilterHost::Source::close(std::uint64_t n) {
  // A close shows the provider no bytes once neither side does: it only
  // reports the flow's end.
  if (auto f = find(n)) {
    host_->postQuiet(
        f,
        [](const Flow& flow) {
          return !flow.endShowsWaitingCallback(FlowDirection::Outbound) &&
                 !flow.endShowsWaitingCallback(FlowDirection::Inbound);
        },
        [f] { f->close(); });
  }
}

void FilterHost::Source::closeAll() {
  std::vector<std::shared_ptr<Flow>> open;
  {
    std::lock_guard guard(flows_->mutex);
    for (auto& [n, f] : flows_->open) open.push_back(f);
  }
  for (auto& f : open) host_->post(f, [f] { f->close(); });
}

// --- Flow sources' reading threads --------------------------------------

// Reads flow sources' connections. A callback that what a source sent starts
// (a new flow, bytes to show) would otherwise wake a callback thread, which
// then waits for the agent's answer while the connection's thread sleeps
// until the source sends more: instead the thread that read it runs that
// callback itself, and meanwhile leaves the connection's socket armed in an
// epoll set that the host's idle reading threads wait on, so that the first
// of them to see bytes there reads on. Only bytes that come while it is busy
// wake one of them; once done, it reads on itself when nobody took over, or
// else goes idle (a connection's own thread waits for the connection's end).
// With no thread idle and no more to start, the callback goes to the
// callback threads as any other. Each connection is read by one thread at a
// time, handed on under the lock, so a source's calls still come from one
// thread at a time.
class FilterHost::SourceReaders {
 public:
  using Job = std::shared_ptr<Source::Flow>;
  // Reads once from the socket and passes on what came: false once the
  // source is gone (or sent what cannot be read).
  using ReadOnce = std::function<bool()>;

  // Reading threads besides the connections' own, for all of them.
  static constexpr std::size_t kMaxThreads = 16;

  explicit SourceReaders(FilterHost* host) : host_(host) {}
  ~SourceReaders() {
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
      if (quit_ >= 0) wake_all();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    if (epoll_ >= 0) ::close(epoll_);
    if (quit_ >= 0) ::close(quit_);
  }
  SourceReaders(const SourceReaders&) = delete;
  SourceReaders& operator=(const SourceReaders&) = delete;

  // Reads the connection `fd` (numbered `id`) on the calling thread, and on
  // others as they take over, until the source is gone; returns once no
  // thread reads it or runs a callback started from it.
  void serve(std::uint64_t id, int fd, ReadOnce read) {
    Connection c;
    c.id = id;
    c.fd = fd;
    c.read = std::move(read);
    std::unique_lock lock(mutex_);
    c.reading = true;
    c.busy = 1;
    connections_.emplace(id, &c);
    read_on(c, lock);
    c.done.wait(lock, [&] { return c.ended && c.busy == 0; });
    connections_.erase(id);
  }

  // On a reading thread while it reads: the first strand started is kept
  // for that thread.
  static bool keep(const Job& job) {
    if (kept_ == nullptr || *kept_) return false;
    *kept_ = job;
    return true;
  }

 private:
  struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    ReadOnce read;
    bool registered = false;  // in the epoll set
    bool reading = false;     // a thread holds the reading
    bool ended = false;
    std::size_t busy = 0;  // threads reading it or running what it started
    std::condition_variable done;
  };

  // Holds the reading of `c` (counted busy, with the lock held), and reads
  // until the source ends or, after a callback, another thread has taken
  // over; not busy with it on return.
  void read_on(Connection& c, std::unique_lock<std::mutex>& lock) {
    while (true) {
      lock.unlock();
      Job kept;
      kept_ = &kept;
      const bool more = c.read();
      kept_ = nullptr;
      if (!more && kept) host_->workers_->submit(kept);
      lock.lock();
      if (!more) {
        c.ended = true;
        if (c.registered) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        break;
      }
      if (!kept) continue;
      // Every connection left armed has an idle thread of its own to take
      // it over.
      if (idle_ <= armed_ && threads_.size() < kMaxThreads && watch(c)) {
        ++idle_;
        threads_.emplace_back([this] {
          ::pthread_setname_np(::pthread_self(), "netext.source");
          idle();
        });
      }
      if (idle_ <= armed_ || !watch(c)) {
        lock.unlock();
        host_->workers_->submit(kept);
        lock.lock();
        continue;
      }
      c.reading = false;
      ++armed_;
      arm(c, EPOLLIN | EPOLLONESHOT);
      lock.unlock();
      host_->drain(kept);
      kept.reset();
      lock.lock();
      if (c.reading || c.ended) break;
      --armed_;
      c.reading = true;
      arm(c, EPOLLONESHOT);
    }
    if (--c.busy == 0) c.done.notify_all();
  }

  // An idle reading thread (counted so by whoever made it idle): takes over
  // the reading of connections whose bytes come while their reader is busy.
  void idle() {
    std::unique_lock lock(mutex_);
    while (true) {
      epoll_event event{};
      int n = 0;
      while (!stopping_ && n <= 0) {
        lock.unlock();
        n = ::epoll_wait(epoll_, &event, 1, -1);
        lock.lock();
      }
      if (stopping_) {
        wake_all();
        return;
      }
      const auto it = connections_.find(event.data.u64);
      if (it == connections_.end()) continue;
      Connection& c = *it->second;
      if (c.reading || c.ended) continue;
      --idle_;
      --armed_;
      c.reading = true;
      ++c.busy;
      arm(c, EPOLLONESHOT);
      read_on(c, lock);
      ++idle_;
    }
  }

  // With the lock held: the epoll set the idle threads wait on, made when
  // the first is, with `c`'s socket in it; false when either cannot be had
  // (out of descriptors).
  bool watch(Connection& c) {
    if (epoll_ < 0) {
      const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
      if (epoll < 0) return false;
      const int quit = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kQuit;
      if (quit < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, quit, &event) != 0) {
        if (quit >= 0) ::close(quit);
        ::close(epoll);
        return false;
      }
      epoll_ = epoll;
      quit_ = quit;
    }
    if (c.registered) return true;
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = c.id;
    c.registered = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) == 0;
    return c.registered;
  }

  // With the lock held: what of `c`'s socket wakes an idle thread (its
  // bytes while its reader is busy; its hang-up at most once otherwise).
  void arm(const Connection& c, std::uint32_t events) {
    if (!c.registered) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
  }

  // The quit signal stays up: raised again, it wakes the next idle thread.
  void wake_all() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(quit_, &one, sizeof one);
  }

  static constexpr std::uint64_t kQuit = std::numeric_limits<std::uint64_t>::max();
  static thread_local Job* kept_;

  FilterHost* const host_;
  std::mutex mutex_;
  int epoll_ = -1;
  int quit_ = -1;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  std::size_t armed_ = 0;  // connections waiting for an idle thread to take them over
  std::map<std::uint64_t, Connection*> connections_;
  std::vector<std::thread> threads_;
};

std::shared_ptr<FilterHost> FilterHost::create(std::shared_ptr<FilterDataProvider> provider, HostSettings settings,
                                               std::shared_ptr<dispatch::Clock> clock) {
  auto host = std::make_shared<FilterHost>(Private{}, provider, std::move(settings), std::move(clock));
  provider->host_ = host;
  return host;
}

FilterHost::FilterHost(Private, std::shared_ptr<FilterDataProvider> provider, HostSettings settings,
                       std::shared_ptr<dispatch::Clock> clock)
    : provider_(std::move(provider)),
      inboundAtOnce_(provider_->inboundDataReturnsAtOnce()),
      completeAtOnce_(provider_->dataCompleteReturnsAtOnce()),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      workers_(std::make_unique<Workers>(this, kCallbackThreads)),
      readers_(std::make_unique<SourceReaders>(this)),
      timers_(std::make_unique<dispatch::SerialQueue>("netext.timers", clock_)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FilterHost::~FilterHost() {
  stop();
  // From here on nothing new is posted or timed; the tasks already queued
  // still run. Flow tasks time statistics reports on `timers_` and timer
  // tasks post to `workers_`, so neither goes while a task that began before
  // `ending_` may still reach it: the timer task under way finishes first
  // (later ones see `ending_`), then the workers drain, and the timers go
  // last (what a draining flow task timed finds `ending_` and does nothing).
  ending_ = true;
  timers_->sync([] {});
  readers_.reset();
  workers_.reset();
  timers_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::shared_ptr<FilterHost::Source> FilterHost::connect(Notify notify) {
  return connectNotices([notify = std::move(notify)](const Notice& notice) { notify(notice.to_json()); });
}

std::shared_ptr<FilterHost::Source> FilterHost::connectNotices(Notices notices) {
  return std::make_shared<Source>(Source::Private{}, shared_from_this(), std::move(notices));
}

std::expected<void, std::string> FilterHost::startFilter() {
  std::promise<std::optional<std::string>> done;
  auto result = done.get_future();
  provider_->startFilter([&done](std::optional<std::string> error) { done.set_value(std::move(error)); });
  if (auto error = result.get()) return std::unexpected("The filter did not start: " + *error);
  std::lock_guard guard(mutex_);
  started_ = true;
  return {};
}

void FilterHost::applySettings(const FilterSettings& settings) {
  defaultAction_.store(static_cast<int>(settings.defaultAction));
}

std::optional<FilterSettings> FilterHost::settings() const {
  const int action = defaultAction_.load();
  if (action < 0) return std::nullopt;
  return FilterSettings{.defaultAction = static_cast<FilterSettings::Action>(action)};
}

void FilterHost::remember(const std::array<std::uint8_t, 16>& id, const std::weak_ptr<Source::Flow>& flow) {
  std::lock_guard guard(idsMutex_);
  byId_[id] = flow;
}

void FilterHost::forget(const std::array<std::uint8_t, 16>& id) {
  std::lock_guard guard(idsMutex_);
  byId_.erase(id);
}

void FilterHost::firstReportDue(std::weak_ptr<Source::Flow> flow) {
  if (ending_) return;
  std::lock_guard guard(firstReports_.mutex);
  // Taken under the lock: the times stay in order.
  const auto due = clock_->now() + settings_.statistics_interval;
  firstReports_.due.emplace_back(due, std::move(flow));
  if (firstReports_.armed) return;
  firstReports_.armed = true;
  timers_->at(due, [this] { firstReportsDue(); });
}

void FilterHost::firstReportsDue() {
  if (ending_) return;
  std::vector<std::shared_ptr<Source::Flow>> due;
  {
    std::lock_guard guard(firstReports_.mutex);
    const auto now = clock_->now();
    auto& waiting = firstReports_.due;
    // Flows that ended go without waiting for their time: most end long
    // before it, and the timer is armed only for one still open.
    while (!waiting.empty()) {
      auto flow = waiting.front().second.lock();
      if (flow && !flow->finished()) {
        if (waiting.front().first > now) break;
        due.push_back(std::move(flow));
      }
      waiting.pop_front();
    }
    firstReports_.armed = !waiting.empty();
    if (firstReports_.armed) timers_->at(waiting.front().first, [this] { firstReportsDue(); });
  }
  for (const auto& flow : due) flow->reportAndTimeNext();
}

void FilterHost::resumeFlow(const FilterFlow& flow, const FlowVerdict& verdict) {
  std::shared_ptr<Source::Flow> f;
  {
    std::lock_guard guard(idsMutex_);
    auto it = byId_.find(flow.identifier);
    if (it != byId_.end()) f = it->second.lock();
  }
  if (f) post(f, [f, verdict] { f->resume(verdict); });
}

void FilterHost::post(const std::shared_ptr<Source::Flow>& flow, std::function<void()> task) {
  if (ending_) return;
  {
    std::lock_guard guard(flow->strandMutex);
    flow->strand.emplace_back(std::move(task));
    if (flow->strandRunning) return;
    flow->strandRunning = true;
  }
  submit(flow);
}

template <typename Quiet, typename Task>
void FilterHost::postQuiet(const std::shared_ptr<Source::Flow>& flow, Quiet quiet, Task task) {
  postQuiet(flow, std::move(quiet), [&task] { task(); }, [&task] { return std::move(task); });
}

template <typename Quiet, typename Now, typename Later>
void FilterHost::postQuiet(const std::shared_ptr<Source::Flow>& flow, Quiet quiet, Now now, Later later) {
  if (ending_) return;
  {
    std::lock_guard guard(flow->strandMutex);
    if (flow->strandRunning) {
      flow->strand.emplace_back(later());
      return;
    }
    // The strand is ours from here: its state may be looked at, and tasks
    // posted meanwhile wait behind this one.
    flow->strandRunning = true;
  }
  if (!quiet(*flow)) {
    {
      std::lock_guard guard(flow->strandMutex);
      flow->strand.emplace_front(later());
    }
    submit(flow);
    return;
  }
  now();
  {
    std::lock_guard guard(flow->strandMutex);
    if (flow->strand.empty()) {
      flow->strandRunning = false;
      return;
    }
  }
  submit(flow);
}

void FilterHost::drain(const std::shared_ptr<Source::Flow>& flow) {
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard guard(flow->strandMutex);
      if (flow->strand.empty()) {
        flow->strandRunning = false;
        return;
      }
      next = flow->strand.take_front();
    }
    next();
  }
}

// --- The socket ---------------------------------------------------------

std::expected<void, std::string> FilterHost::listen() {
  const fs::path& path = settings_.socket;
  std::error_code ec;
  if (!fs::exists(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    return std::unexpected("flow socket path too long: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // A socket file nobody answers on is left from a host that died: take its
  // place. One that answers belongs to a running filter.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    ::close(fd);
    return std::unexpected("a filter already serves flows on " + path.string());
  }
  ::close(fd);
  ::unlink(path.c_str());
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // Only our own user may feed flows.
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, SOMAXCONN) != 0) {
    const std::string why = "cannot serve flows on " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  std::lock_guard guard(mutex_);
  listenFd_ = fd;
  acceptThread_ = std::thread([this] { serve(); });
  return {};
}

void FilterHost::serve() {
  // While accept fails for want of descriptors the waiting peer keeps the
  // socket readable: the host then waits for one of its connections to end
  // (or, for descriptors freed elsewhere in the process, a while) instead of
  // trying again at once.
  static constexpr int kBackOffMs = 250;
  bool backingOff = false;
  bool refusing = false;  // said once, until a connection is taken again
  while (true) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const int ready = ::poll(fds, backingOff ? 1 : 2, backingOff ? kBackOffMs : -1);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
    std::vector<std::thread> ended;
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      ended.swap(endedThreads_);
    }
    for (auto& t : ended) t.join();
    // A connection that ended gave a descriptor back; after a while one may
    // have come free elsewhere: either way, try again.
    if (ready == 0 || !ended.empty()) backingOff = false;
    if (backingOff || (fds[1].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!refusing) {
          std::fprintf(stderr, "netext: cannot take a flow source's connection (%s): waiting for one to end\n",
                       std::strerror(errno));
        }
        refusing = true;
        backingOff = true;
      }
      continue;
    }
    refusing = false;
    std::lock_guard guard(mutex_);
    const std::uint64_t id = nextConnection_++;
    // Filed before its thread can reach its end, which takes the lock.
    connections_.emplace(id, Connection{peer, std::thread([this, id, peer] { serveConnection(id, peer); })});
  }
}

void FilterHost::connectionEnded(std::uint64_t id) {
  {
    std::lock_guard guard(mutex_);
    // Once stopping, stop() owns the connections: it shuts each down and
    // closes it after its thread is joined.
    if (stopping_) return;
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    ::close(it->second.fd);
    endedThreads_.push_back(std::move(it->second.thread));
    connections_.erase(it);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
}

namespace {

// The number a member holds when it is an integer within T's range.
template <typename T>
std::optional<T> integer_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  }
  return std::nullopt;
}

// The kind of frame a header's "type" names; any other word is Other.
SourceFrame::Type frame_type(std::string_view word) {
  if (word == "flow") return SourceFrame::Type::Flow;
  if (word == "data") return SourceFrame::Type::Data;
  if (word == "end") return SourceFrame::Type::End;
  if (word == "close") return SourceFrame::Type::Close;
  return SourceFrame::Type::Other;
}

}  // namespace

std::expected<SourceFrame, std::string> read_source_frame(const json& h) try {
  // Numbers are taken only as integers in range: nlohmann's conversion of
  // 1e40 to a port would be undefined.
  std::optional<std::string> bad;
  auto integer = [&](const char* key, auto fallback) {
    using T = decltype(fallback);
    const auto it = h.find(key);
    if (it == h.end()) return fallback;
    if (const auto v = integer_of<T>(*it)) return *v;
    bad = key;
    return fallback;
  };
  SourceFrame read;
  const std::string type = h.value("type", "");
  read.flow = integer("flow", std::uint64_t{0});
  read.direction = direction_from_word(h.value("direction", "out")).value_or(FlowDirection::Outbound);
  read.type = frame_type(type);
  if (read.type == SourceFrame::Type::Flow) {
    SourceFlow& f = read.opened;
    f.socket = h.value("socket", true);
    f.info.socketProtocol = integer("protocol", std::int64_t{6});
    f.info.direction = direction_from_word(h.value("direction", "any")).value_or(FlowDirection::Any);
    if (h.contains("remote_host") && h.contains("remote_port")) {
      f.info.remoteEndpoint = HostEndpoint{h.value("remote_host", ""), integer("remote_port", std::uint16_t{0})};
    }
    if (h.contains("hostname")) f.info.remoteHostname = h.value("hostname", "");
    auto token = [&](const char* key) -> std::optional<std::vector<std::uint8_t>> {
      const auto it = h.find(key);
      if (it == h.end() || !it->is_array()) return std::nullopt;
      std::vector<std::uint8_t> bytes;
      for (const json& b : *it) {
        const auto v = integer_of<std::uint8_t>(b);
        if (!v) {
          bad = key;
          return std::nullopt;
        }
        bytes.push_back(*v);
      }
      return bytes;
    };
    f.info.sourceAppAuditToken = token("app_token");
    f.info.sourceProcessAuditToken = token("process_token");
  }
  if (bad) return std::unexpected("a frame header whose \"" + *bad + "\" is out of range");
  return read;
} catch (const json::exception& e) {
  return std::unexpected(std::string("a frame header it cannot read (") + e.what() + ")");
}

namespace {

// Reads the plain JSON a flow source writes. Each read gives none where the
// text is anything it does not take on, and the whole header then goes to
// the JSON parser, which decides what it means or why it is unreadable.
class PlainText {
 public:
  explicit PlainText(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool eat(char c) {
    space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    space();
    return p_ == end_;
  }
  // Printable ASCII, no escapes.
  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const char* begin = p_;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++p_;
    }
    if (p_ == end_) return std::nullopt;
    return std::string_view(begin, static_cast<std::size_t>(p_++ - begin));
  }
  // A non-negative integer without fraction or exponent, within 64 bits.
  std::optional<std::uint64_t> integer() {
    space();
    if (p_ == end_ || !digit(*p_)) return std::nullopt;
    std::uint64_t v = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
      }
    }
    if (p_ != end_ && (digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) return std::nullopt;
    return v;
  }
  std::optional<bool> boolean() {
    if (word("true")) return true;
    if (word("false")) return false;
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes() {
    if (!eat('[')) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (eat(']')) return out;
    do {
      const auto v = integer();
      if (!v || *v > 0xff) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(*v));
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return out;
  }
  // A member that is not read: any scalar this reader takes.
  bool skip() {
    space();
    if (p_ == end_) return false;
    if (*p_ == '"') return string().has_value();
    if (digit(*p_)) return integer().has_value();
    return boolean().has_value() || word("null");
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool word(std::string_view w) {
    space();
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  const char* p_;
  const char* end_;
};

// Reads a member into `into` unless it was read before (the parser keeps the
// last of repeated members; this leaves them to it).
template <typename T, typename Read>
bool read_once(std::optional<T>& into, Read read) {
  if (into) return false;
  into = read();
  return into.has_value();
}

}  // namespace

std::optional<SourceFrame> read_plain_source_frame(std::string_view header) {
  PlainText text(header);
  std::optional<std::string_view> type, direction, remote_host, hostname;
  std::optional<std::uint64_t> flow, protocol, remote_port;
  std::optional<bool> socket;
  std::optional<std::vector<std::uint8_t>> app_token, process_token;
  if (!text.eat('{')) return std::nullopt;
  if (!text.eat('}')) {
    do {
      const auto key = text.string();
      if (!key || !text.eat(':')) return std::nullopt;
      auto string = [&] { return text.string(); };
      auto integer = [&] { return text.integer(); };
      auto bytes = [&] { return text.bytes(); };
      bool read = false;
      if (*key == "type") read = read_once(type, string);
      else if (*key == "flow") read = read_once(flow, integer);
      else if (*key == "direction") read = read_once(direction, string);
      else if (*key == "socket") read = read_once(socket, [&] { return text.boolean(); });
      else if (*key == "protocol") read = read_once(protocol, integer);
      else if (*key == "remote_host") read = read_once(remote_host, string);
      else if (*key == "remote_port") read = read_once(remote_port, integer);
      else if (*key == "hostname") read = read_once(hostname, string);
      else if (*key == "app_token") read = read_once(app_token, bytes);
      else if (*key == "process_token") read = read_once(process_token, bytes);
      else read = text.skip();
      if (!read) return std::nullopt;
    } while (text.eat(','));
    if (!text.eat('}')) return std::nullopt;
  }
  if (!text.at_end()) return std::nullopt;

  SourceFrame read;
  read.flow = flow.value_or(0);
  read.direction = direction_from_word(direction.value_or("out")).value_or(FlowDirection::Outbound);
  const std::string_view kind = type.value_or("");
  read.type = frame_type(kind);
  if (read.type == SourceFrame::Type::Flow) {
    SourceFlow& f = read.opened;
    f.socket = socket.value_or(true);
    if (protocol && !std::in_range<std::int64_t>(*protocol)) return std::nullopt;
    f.info.socketProtocol = protocol ? static_cast<std::int64_t>(*protocol) : 6;
    f.info.direction = direction_from_word(direction.value_or("any")).value_or(FlowDirection::Any);
    if (remote_host && remote_port) {
      if (!std::in_range<std::uint16_t>(*remote_port)) return std::nullopt;
      f.info.remoteEndpoint = HostEndpoint{std::string(*remote_host), static_cast<std::uint16_t>(*remote_port)};
    }
    if (hostname) f.info.remoteHostname = std::string(*hostname);
    f.info.sourceAppAuditToken = std::move(app_token);
    f.info.sourceProcessAuditToken = std::move(process_token);
  }
  return read;
}

std::expected<SourceFrame, std::string> read_source_header(std::span<const std::uint8_t> header) {
  if (auto plain = read_plain_source_frame(
          std::string_view(reinterpret_cast<const char*>(header.data()), header.size()))) {
    return *std::move(plain);
  }
  const json parsed = json::parse(header.begin(), header.end(), nullptr, false);
  if (!parsed.is_object()) return std::unexpected("frame header is no JSON object");
  return read_source_frame(parsed);
}

thread_local FilterHost::SourceReaders::Job* FilterHost::SourceReaders::kept_ = nullptr;

void FilterHost::submit(const std::shared_ptr<Source::Flow>& flow) {
  if (SourceReaders::keep(flow)) return;
  workers_->submit(flow);
}

void FilterHost::serveConnection(std::uint64_t id, int fd) {
  ::pthread_setname_np(::pthread_self(), "netext.source");
  // Notices are queued and written by a thread of their own, many in one
  // write, so that a flow's task never waits for the source to read; a
  // source that stops reading makes them wait once kMaxQueued bytes are
  // queued. While notices keep coming the thread wakes on its own timer to
  // write what gathered, so that those who queue them need not wake it; it
  // waits to be woken only once a few rounds found nothing.
  static constexpr std::size_t kMaxQueued = 4u << 20;
  static constexpr std::size_t kGather = 64u << 10;
  static constexpr auto kGatherWait = std::chrono::microseconds(500);
  static constexpr int kQuietRounds = 4;
  struct Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> queued;
    int fd;
    bool open = true;
    bool asleep = false;  // waits to be woken by the next notice

    void run() {
      std::vector<std::uint8_t> writing;
      int quiet = 0;
      std::unique_lock lock(mutex);
      while (true) {
        if (queued.empty()) {
          if (!open) return;
          if (quiet >= kQuietRounds) {
            asleep = true;
            changed.wait(lock, [&] { return !queued.empty() || !open; });
            asleep = false;
            quiet = 0;
            continue;
          }
        }
        if (open && queued.size() < kGather) {
          // Under load notices come many a millisecond: a short wait lets
          // them go in one write instead of one wake-up and write each.
          lock.unlock();
          std::this_thread::sleep_for(kGatherWait);
          lock.lock();
        }
        if (queued.empty()) {
          ++quiet;
          continue;
        }
        quiet = 0;
        writing.swap(queued);
        changed.notify_all();
        lock.unlock();
        const bool written = wire::write_all(fd, writing);
        writing.clear();
        // A burst's buffer is not kept.
        if (writing.capacity() > 4u << 20) writing.shrink_to_fit();
        lock.lock();
        if (!written) {
          open = false;
          queued.clear();
          changed.notify_all();
          return;
        }
      }
    }
  };
  auto writer = std::make_shared<Writer>();
  writer->fd = fd;
  std::thread writing([writer] {
    ::pthread_setname_np(::pthread_self(), "netext.notices");
    writer->run();
  });
  auto source = connectNotices([writer](const Notice& notice) {
    std::unique_lock lock(writer->mutex);
    writer->changed.wait(lock, [&] { return writer->queued.size() < kMaxQueued || !writer->open; });
    if (!writer->open) return;
    const bool wake = writer->asleep && writer->queued.empty();
    notice.append_frame(writer->queued);
    // Woken after the lock is let go, the writer takes it at once instead
    // of waking only to wait for it; it looks at the queue again under it.
    lock.unlock();
    if (wake) writer->changed.notify_all();
  });
  // Only the thread that holds the reading touches it.
  wire::Reader reader;
  readers_->serve(id, fd, [&] {
    std::uint8_t chunk[1 << 16];
    ssize_t n = 0;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    reader.add(std::span(chunk, static_cast<std::size_t>(n)));
    while (true) {
      auto frame = reader.next_bytes();
      if (!frame) {
        std::fprintf(stderr, "netext: a flow source sent %s: dropping it\n", frame.error().c_str());
        return false;
      }
      if (!*frame) return true;
      auto header = read_source_header((*frame)->header);
      if (!header) {
        std::fprintf(stderr, "netext: a flow source sent %s: dropping it\n", header.error().c_str());
        return false;
      }
      const SourceFrame& read = *header;
      switch (read.type) {
        case SourceFrame::Type::Flow: source->openFlow(read.flow, std::move(header->opened)); break;
        case SourceFrame::Type::Data:
          source->data(read.flow, read.direction, (*frame)->payload);
          break;
        case SourceFrame::Type::End: source->end(read.flow, read.direction); break;
        case SourceFrame::Type::Close: source->close(read.flow); break;
        case SourceFrame::Type::Other: break;
      }
    }
  });
  source->closeAll();
  {
    std::lock_guard guard(writer->mutex);
    writer->open = false;
  }
  writer->changed.notify_all();
  // What was queued goes out first; stop() shuts the socket down, which also
  // ends a write to a source that no longer reads.
  writing.join();
  ::shutdown(fd, SHUT_RDWR);
  connectionEnded(id);
}

void FilterHost::stop() {
  std::thread accept;
  std::map<std::uint64_t, Connection> connections;
  std::vector<std::thread> ended;
  bool started = false;
  {
    std::lock_guard guard(mutex_);
    if (stopping_) return;
    stopping_ = true;
    started = started_;
    accept = std::move(acceptThread_);
    connections.swap(connections_);
    ended.swap(endedThreads_);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
  if (accept.joinable()) accept.join();
  // Shutting a connection down wakes its blocked recv; it is closed once its
  // thread is done with it.
  for (auto& [id, c] : connections) ::shutdown(c.fd, SHUT_RDWR);
  for (auto& [id, c] : connections) {
    c.thread.join();
    ::close(c.fd);
  }
  for (auto& t : ended) t.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(settings_.socket.c_str());
    listenFd_ = -1;
  }
  if (started) {
    std::promise<void> done;
    provider_->stopFilter(StopReason::ProviderDisabled, [&done] { done.set_value(); });
    done.get_future().wait();
  }
}

std::expected<std::shared_ptr<FilterHost>, std::string> startSystemExtensionMode(
    std::shared_ptr<FilterDataProvider> provider) {
  auto host = FilterHost::create(std::move(provider), HostSettings::from_environment());
  if (auto started = host->startFilter(); !started) return std::unexpected(started.error());
  if (auto listening = host->listen(); !listening) return std::unexpected(listening.error());
  return host;
}

}  // namespace sorvanel_platform::netext
