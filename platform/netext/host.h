// The host of a content filter: it drives a FilterDataProvider the way the
// system does. Flows and their bytes come from flow sources (tools/flow-source)
// over a local socket, or in-process through a Source (the live filter, tests).
//
// Per flow, the host calls the provider at the right stream offsets: it holds
// a direction's bytes while the provider waits for more of them or while the
// flow is paused, passes or drops them by the verdicts, sends a statistics
// report about every 5 s of flow time to flows that asked for reports, and a
// close report when the flow ends. It tells the source what became of each
// flow: allowed, filtered, dropped, paused and resumed (with how long), the
// bytes passed each way, and its end.
//
// Threads: every flow has a serial queue of its own, on which all of its
// callbacks and timers run (so one flow's blocked callback delays no other,
// with up to 64 callbacks blocked at once, besides those the threads that
// read socket sources run: a callback that what a source sent starts runs on
// the thread that read it while another reading thread is free to read on).
// Bytes that reach no callback
// that may wait (held while the flow waits, passed once a side passes
// everything, or shown to inbound callbacks that return at once), a source's
// counts, and an end or a close that shows no such callback any bytes (nor
// its end, unless the end's callbacks return at once), are dealt with on the
// source's own thread when the flow's queue is idle.
// Timers run on the host's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/netext/filter.h"

namespace sorvanel_platform::netext {

struct HostSettings {
  // The local socket flow sources connect to.
  std::filesystem::path socket;
  std::chrono::nanoseconds statistics_interval = std::chrono::seconds(5);

  // SORVANEL_FLOW_SOCKET, by default "sorvanel/flows" in $XDG_RUNTIME_DIR (or
  // /tmp/sorvanel-<uid>/flows).
  static HostSettings from_environment();
};

// What a source says about a new flow.
struct SourceFlow {
  bool socket = true;
  SocketFlowInfo info;

  friend bool operator==(const SourceFlow&, const SourceFlow&) = default;
};

// "out", "in" (and "any" for a flow whose direction is not known).
std::string to_word(FlowDirection direction);
std::optional<FlowDirection> direction_from_word(std::string_view word);

// A frame's header from a flow source, read: what it asks of which flow.
// Types it does not know are kept as Other and ignored; a member of the wrong
// kind (a number for a name, say) makes the header unreadable.
struct SourceFrame {
  enum class Type : std::uint8_t { Flow, Data, End, Close, Other };
  Type type = Type::Other;
  std::uint64_t flow = 0;
  FlowDirection direction = FlowDirection::Outbound;  // of data and end
  SourceFlow opened;                                  // of flow

  friend bool operator==(const SourceFrame&, const SourceFrame&) = default;
};
std::expected<SourceFrame, std::string> read_source_frame(const nlohmann::json& header);
// A header as the source writes it (one flat object of plain strings,
// non-negative integers, booleans and arrays of bytes), read straight from its
// text; none for anything else, which is left to the JSON parser.
std::optional<SourceFrame> read_plain_source_frame(std::string_view header);
// A header's bytes read as read_source_frame reads them once parsed, with the
// same errors.
std::expected<SourceFrame, std::string> read_source_header(std::span<const std::uint8_t> header);

class FilterHost : public std::enable_shared_from_this<FilterHost> {
 public:
  // One notice about a flow, as the flow makes it: the wire's words and
  // numbers, each member only where it is set. Its texts live as long as the
  // call that hands the notice over.
  struct Notice {
    std::string_view type = {};  // "flow", "state", "passing", "passed", "closed"
    std::uint64_t flow = 0;
    std::string_view state = {};
    std::string_view direction = {};
    std::string_view id = {};
    std::optional<std::uint64_t> bytes = {};
    std::optional<std::uint64_t> bytesIn = {};
    std::optional<std::uint64_t> bytesOut = {};
    std::optional<std::uint64_t> peekIn = {};
    std::optional<std::uint64_t> peekOut = {};
    std::optional<std::int64_t> pausedMs = {};

    // The notice as the wire carries it (wire.h).
    nlohmann::json to_json() const;
    // Appends the notice's frame (its header as to_json() dumps it, and an
    // empty payload) to `out`.
    void append_frame(std::vector<std::uint8_t>& out) const;
  };
  // Notices as they are made, for an in-process source that reads them as
  // they come (and a socket's, which writes them as frames).
  using Notices = std::function<void(const Notice& notice)>;
  // Notices made into JSON, as the wire carries them.
  using Notify = std::function<void(const nlohmann::json& notice)>;

  // One flow source: its flow numbers and the notices it is sent. Calls on
  // one source come from one thread at a time. Ending the source closes its
  // flows; it gets no notice after its end.
  class Source {
   public:
    ~Source();
    void openFlow(std::uint64_t n, SourceFlow flow);
    void data(std::uint64_t n, FlowDirection direction, std::vector<std::uint8_t> bytes);
    // The same for bytes the caller keeps: they are copied only when they
    // must wait (for the flow's earlier tasks, or to be shown or held);
    // bytes that only pass are counted where they lie.
    void data(std::uint64_t n, FlowDirection direction, std::span<const std::uint8_t> bytes);
    void end(std::uint64_t n, FlowDirection direction);
    // The bytes the flow carried each way so far as the source counts them
    // (those that never reach the host included): its reports and its close
    // carry the larger of these and what the host passed.
    void counted(std::uint64_t n, std::uint64_t out, std::uint64_t in);
    void close(std::uint64_t n);
    // Closes every flow still open (the source went away).
    void closeAll();

   private:
    friend class FilterHost;
    struct Private {};

   public:
    Source(Private, std::shared_ptr<FilterHost> host, Notices notices);

   private:
    class Flow;
    // The source's open flows by number; a flow leaves when it has ended.
    struct Flows {
      std::mutex mutex;
      std::unordered_map<std::uint64_t, std::shared_ptr<Flow>> open;
    };
    std::shared_ptr<Flow> find(std::uint64_t n);

    // Where the source's notices go; closed when the source ends, so that no
    // notice reaches it after that.
    struct Outbox {
      // Shared by the flows sending notices (each flow's come from its
      // strand, in order); taken alone to close the outbox.
      std::shared_mutex mutex;
      Notices notices;
      bool open = true;
      void send(const Notice& notice);
    };

    const std::shared_ptr<FilterHost> host_;
    const std::shared_ptr<Outbox> outbox_;
    const std::shared_ptr<Flows> flows_ = std::make_shared<Flows>();
  };

  static std::shared_ptr<FilterHost> create(std::shared_ptr<FilterDataProvider> provider, HostSettings settings,
                                            std::shared_ptr<dispatch::Clock> clock = dispatch::system_clock());
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  // Starts the filter (the provider's startFilter) and waits for it.
  std::expected<void, std::string> startFilter();
  // Serves flow sources on the settings' socket until stop(); fails when
  // another host serves them there.
  std::expected<void, std::string> listen();
  // Stops serving, and stops a started filter (the provider's stopFilter).
  void stop();

  // An in-process source, its notices made into JSON.
  std::shared_ptr<Source> connect(Notify notify);
  // An in-process source that reads its notices' members as they are made.
  std::shared_ptr<Source> connectNotices(Notices notices);

  const std::shared_ptr<dispatch::Clock>& clock() const { return clock_; }

 private:
  friend class FilterDataProvider;
  struct Private {};

 public:
  FilterHost(Private, std::shared_ptr<FilterDataProvider> provider, HostSettings settings,
             std::shared_ptr<dispatch::Clock> clock);

 private:
  void applySettings(const FilterSettings& settings);
  std::optional<FilterSettings> settings() const;
  void resumeFlow(const FilterFlow& flow, const FlowVerdict& verdict);
  // Every flow's first statistics report comes one interval after it asked
  // for reports, so their times come in the order the flows ask: one timer,
  // armed for the first flow still open, serves them all, and flows that
  // ended before their time wake no thread. Later reports each have a timer
  // of their own.
  void firstReportDue(std::weak_ptr<Source::Flow> flow);
  // On `timers_`: the reports that are due, and the timer for the next.
  void firstReportsDue();
  void remember(const std::array<std::uint8_t, 16>& id, const std::weak_ptr<Source::Flow>& flow);
  void forget(const std::array<std::uint8_t, 16>& id);
  // Runs `task` on the flow's strand: after the flow's earlier tasks, on one
  // of the host's callback threads.
  void post(const std::shared_ptr<Source::Flow>& flow, std::function<void()> task);
  // The same, but when the strand is idle and `quiet`, asked on it, says the
  // task would call no provider callback that may wait (bytes only held or
  // passed, counts, a close that only reports), the task runs at once on the
  // calling thread: no callback thread is woken for it.
  template <typename Quiet, typename Task>
  void postQuiet(const std::shared_ptr<Source::Flow>& flow, Quiet quiet, Task task);
  // The same, with the task run at once (`now`) apart from the one queued
  // otherwise, which `later()` makes: one that must own what `now` only
  // looks at.
  template <typename Quiet, typename Now, typename Later>
  void postQuiet(const std::shared_ptr<Source::Flow>& flow, Quiet quiet, Now now, Later later);
  // Runs the strand's tasks until it is empty, then marks it idle.
  void drain(const std::shared_ptr<Source::Flow>& flow);
  // Hands a strand that is to run to a callback thread, or keeps it for the
  // source's reading thread that started it (SourceReaders).
  void submit(const std::shared_ptr<Source::Flow>& flow);
  void serve();
  void serveConnection(std::uint64_t id, int fd);
  // Closes a connection that ended and hands its thread to the accept
  // thread to be joined; stop() takes over those it has not reached.
  void connectionEnded(std::uint64_t id);

  const std::shared_ptr<FilterDataProvider> provider_;
  const bool inboundAtOnce_;   // the provider's inboundDataReturnsAtOnce()
  const bool completeAtOnce_;  // the provider's dataCompleteReturnsAtOnce()
  const HostSettings settings_;
  const std::shared_ptr<dispatch::Clock> clock_;
  class Workers;
  std::unique_ptr<Workers> workers_;
  class SourceReaders;
  std::unique_ptr<SourceReaders> readers_;
  std::unique_ptr<dispatch::SerialQueue> timers_;
  struct FirstReports {
    std::mutex mutex;
    std::deque<std::pair<dispatch::Clock::time_point, std::weak_ptr<Source::Flow>>> due;
    bool armed = false;  // a timer is set for the first
  } firstReports_;

  std::atomic<bool> ending_ = false;
  // The filter's settings, read by every new flow: their default action,
  // or -1 while none are set.
  std::atomic<int> defaultAction_ = -1;
  // The open flows by identifier, under a lock of their own: every flow
  // enters and leaves, from the source's thread and the callback threads.
  std::mutex idsMutex_;
  // Identifiers are random: any eight of their bytes hash them.
  struct IdHash {
    std::size_t operator()(const std::array<std::uint8_t, 16>& id) const {
      std::uint64_t h = 0;
      std::memcpy(&h, id.data(), sizeof h);
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<std::array<std::uint8_t, 16>, std::weak_ptr<Source::Flow>, IdHash> byId_;
  mutable std::mutex mutex_;
  bool started_ = false;
  int listenFd_ = -1;
  // Wakes the accept thread: to stop, or to join connections that ended.
  int wakeFd_ = -1;
  bool stopping_ = false;
  std::thread acceptThread_;
  // The flow sources' connections being served, by a number of the host's
  // own; each leaves as it ends, its thread moved to `endedThreads_`.
  struct Connection {
    int fd = -1;
    std::thread thread;
  };
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t nextConnection_ = 0;
  std::vector<std::thread> endedThreads_;
};

// What a system extension's process does first: starts the filter with its
// provider and serves flow sources by the environment's settings. The host
// runs until the process ends.
std::expected<std::shared_ptr<FilterHost>, std::string> startSystemExtensionMode(
    std::shared_ptr<FilterDataProvider> provider);

}  // namespace sorvanel_platform::netext
