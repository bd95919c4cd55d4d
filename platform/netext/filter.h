// The content-filter provider API: what a filter sees of a flow, the verdicts
// it answers with, the reports it gets, and the provider class it subclasses.
// A FilterHost (host.h) creates nothing itself: it is given a provider and
// calls it the way the system would, on its own threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sorvanel_platform::netext {

class FilterHost;

enum class FlowDirection : std::uint8_t { Any = 0, Inbound = 1, Outbound = 2 };

// A remote endpoint of the host-and-port form; the host is a name or an
// address in text form.
struct HostEndpoint {
  std::string hostname;
  std::uint16_t port = 0;

  friend bool operator==(const HostEndpoint&, const HostEndpoint&) = default;
};

// What a socket flow carries besides its identifier.
struct SocketFlowInfo {
  std::int64_t socketProtocol = 0;  // IPPROTO_TCP 6, IPPROTO_UDP 17, ...
  FlowDirection direction = FlowDirection::Any;
  std::optional<HostEndpoint> remoteEndpoint;
  std::optional<std::string> remoteHostname;
  // Audit tokens of the source application and of the source process: eight
  // 32-bit words in host order.
  std::optional<std::vector<std::uint8_t>> sourceAppAuditToken;
  std::optional<std::vector<std::uint8_t>> sourceProcessAuditToken;

  friend bool operator==(const SocketFlowInfo&, const SocketFlowInfo&) = default;
};

// One flow. Socket flows carry `socket`; other flows (browser flows and the
// like) carry only their identifier.
struct FilterFlow {
  std::array<std::uint8_t, 16> identifier{};
  std::optional<SocketFlowInfo> socket;
};

enum class StatisticsReportFrequency : std::uint8_t { None, Low, Medium, High };

// A new flow's fate: allowed, dropped, paused, or its data filtered with a
// peek size per direction.
struct NewFlowVerdict {
  enum class Kind : std::uint8_t { Allow, Drop, Pause, FilterData };
  Kind kind = Kind::Allow;
  bool filterInbound = false;
  std::uint64_t peekInboundBytes = 0;
  bool filterOutbound = false;
  std::uint64_t peekOutboundBytes = 0;
  bool shouldReport = false;
  StatisticsReportFrequency statisticsReportFrequency = StatisticsReportFrequency::None;

  static NewFlowVerdict allowVerdict() { return {}; }
  static NewFlowVerdict dropVerdict() { return {.kind = Kind::Drop}; }
  static NewFlowVerdict pauseVerdict() { return {.kind = Kind::Pause}; }
  static NewFlowVerdict filterDataVerdict(bool filterInbound, std::uint64_t peekInboundBytes, bool filterOutbound,
                                          std::uint64_t peekOutboundBytes) {
    return {.kind = Kind::FilterData, .filterInbound = filterInbound, .peekInboundBytes = peekInboundBytes,
            .filterOutbound = filterOutbound, .peekOutboundBytes = peekOutboundBytes};
  }

  friend bool operator==(const NewFlowVerdict&, const NewFlowVerdict&) = default;
};

// What becomes of the bytes at the current offset of one direction: `passBytes`
// of them go on (the largest value passes everything from now on), and the
// provider is called again with up to `peekBytes` of what follows; or the flow
// is dropped, or held paused.
struct DataVerdict {
  enum class Kind : std::uint8_t { Pass, Drop, Pause };
  static constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();

  Kind kind = Kind::Pass;
  std::uint64_t passBytes = all;
  std::uint64_t peekBytes = 0;
  StatisticsReportFrequency statisticsReportFrequency = StatisticsReportFrequency::None;

  static DataVerdict allowVerdict() { return {}; }
  static DataVerdict dropVerdict() { return {.kind = Kind::Drop, .passBytes = 0}; }
  static DataVerdict pauseVerdict() { return {.kind = Kind::Pause, .passBytes = 0}; }
  static DataVerdict passBytesPeekBytes(std::uint64_t pass, std::uint64_t peek) {
    return {.kind = Kind::Pass, .passBytes = pass, .peekBytes = peek};
  }
  bool passesAll() const { return kind == Kind::Pass && passBytes == all; }

  friend bool operator==(const DataVerdict&, const DataVerdict&) = default;
};

// The verdict a paused flow is resumed with: a new-flow verdict for a flow
// paused at its start, a data verdict for one paused on its data.
using FlowVerdict = std::variant<NewFlowVerdict, DataVerdict>;

struct FilterReport {
  enum class Event : std::uint8_t { NewFlow, DataDecision, FlowClosed, Statistics };
  // The flow the report is about, good for the call that hands the report
  // over; null for a report about no flow in particular.
  const FilterFlow* flow = nullptr;
  Event event = Event::Statistics;
  std::uint64_t bytesInboundCount = 0;
  std::uint64_t bytesOutboundCount = 0;
};

// The filter's settings: no rules here, only the action for every flow.
struct FilterSettings {
  enum class Action : std::uint8_t { Allow, Drop, FilterData };
  Action defaultAction = Action::FilterData;
};

enum class StopReason : std::uint8_t { None, UserInitiated, ProviderFailed, ConfigurationDisabled, ProviderDisabled };

// The class a content filter subclasses. Its callbacks run on the host's
// threads, several at once for different flows; the callbacks of one flow
// come one at a time. A callback may block for a while (a question to the
// agent): only its own flow waits.
class FilterDataProvider : public std::enable_shared_from_this<FilterDataProvider> {
 public:
  using Completion = std::function<void(std::optional<std::string> error)>;

  virtual ~FilterDataProvider() = default;

  virtual void startFilter(Completion completion) { completion(std::nullopt); }
  virtual void stopFilter(StopReason, std::function<void()> completion) { completion(); }

  virtual NewFlowVerdict handleNewFlow(const FilterFlow& flow) = 0;
  // `offset` is the stream position of the chunk's first byte. For UDP each
  // chunk is one datagram.
  virtual DataVerdict handleOutboundData(const FilterFlow&, std::uint64_t, std::span<const std::uint8_t>) {
    return DataVerdict::allowVerdict();
  }
  virtual DataVerdict handleInboundData(const FilterFlow&, std::uint64_t, std::span<const std::uint8_t>) {
    return DataVerdict::allowVerdict();
  }
  // The direction has no more bytes.
  virtual DataVerdict handleOutboundDataComplete(const FilterFlow&) { return DataVerdict::allowVerdict(); }
  virtual DataVerdict handleInboundDataComplete(const FilterFlow&) { return DataVerdict::allowVerdict(); }
  // A report asks nothing back: it must return at once, since the host may
  // make it on a thread other flows' bytes wait on.
  virtual void handleReport(const FilterReport&) {}
  // Whether handleInboundData and handleInboundDataComplete always return at
  // once, as reports do (they wait on nothing): the host may then make them
  // on a thread other flows' bytes wait on instead of waking a callback
  // thread for them. Asked once, when the host is made.
  virtual bool inboundDataReturnsAtOnce() const { return false; }
  // The same for handleOutboundDataComplete and handleInboundDataComplete:
  // the end of a direction with no bytes left to show (a connection closed
  // before it sent any) is then made on the thread that tells of it.
  virtual bool dataCompleteReturnsAtOnce() const { return false; }

  // Applies the filter's settings; the completion gets the error, or none.
  void applySettings(const FilterSettings& settings, const Completion& completion);
  // Resumes a paused flow with its verdict. Safe from any thread; a flow that
  // is not paused (or is gone) is left alone.
  void resumeFlow(const FilterFlow& flow, const FlowVerdict& verdict);

 private:
  friend class FilterHost;
  std::weak_ptr<FilterHost> host_;
};

}  // namespace sorvanel_platform::netext
