// The agent's store writer: one thread that owns the Store, collects the
// events sent to it for one second at a time and writes each collection in
// one transaction. The rest of the agent holds only the sending end of its
// channel, so sending never waits for the database.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/sqlite/error.h"
#include "core/writer_event.h"

namespace sorvanel_core::store {

using WriterChannel = Channel<event::Event>;
using EventSender = WriterChannel::Sender;

// How long a batch collects events after its first one.
inline constexpr std::chrono::milliseconds kBatchWindow{1000};
// The most events one batch takes: under a flood (or a backlog after a slow
// write) a batch closes early, so that one transaction stays short enough
// for the database's other writers to wait out. A second of 50,000 events
// is still one batch: a commit costs about the same for 10,000 events as
// for 50,000 (their rows land on the same pages of the tables' indexes), so
// one commit a second instead of five keeps up with the larger load.
inline constexpr std::size_t kMaxBatchEvents = 50'000;
// How long the writer waits between tries of opening a lost database again.
inline constexpr std::chrono::milliseconds kReopenPause{1000};

// Where the writer loop takes its events and its time from: the writer
// channel and the monotonic clock in the agent, a script in tests.
class EventSource {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~EventSource() = default;
  // Waits as long as it takes; none once the channel is closed and empty.
  virtual std::optional<event::Event> next() = 0;
  // The next event if one comes before `deadline`; none at the deadline or
  // once the channel is closed and empty.
  virtual std::optional<event::Event> next_before(Clock::time_point deadline) = 0;
  virtual Clock::time_point now() = 0;
  // Waits until `t` without taking any event.
  virtual void wait_until(Clock::time_point t) { std::this_thread::sleep_until(t); }
  // Adds to `into` every event that comes before `deadline`, until it holds
  // `limit`; none once the channel is closed and empty. A source may hand
  // them over all at once at the end rather than one by one.
  virtual void take_before(Clock::time_point deadline, std::size_t limit, std::vector<event::Event>& into) {
    while (into.size() < limit && now() < deadline) {
      auto e = next_before(deadline);
      if (!e) return;
      into.push_back(std::move(*e));
    }
  }
};

// The receiving end of the writer channel with the monotonic clock.
class ChannelSource final : public EventSource {
 public:
  explicit ChannelSource(WriterChannel::Receiver receiver) : receiver_(std::move(receiver)) {}

  std::optional<event::Event> next() override;
  std::optional<event::Event> next_before(Clock::time_point deadline) override;
  Clock::time_point now() override { return Clock::now(); }
  // Sleeps through the batch's window and takes its events in one go: the
  // agent's threads that send do not wake the writer for every event.
  void take_before(Clock::time_point deadline, std::size_t limit, std::vector<event::Event>& into) override;

 private:
  WriterChannel::Receiver receiver_;
};

using WriteBatch = std::function<std::expected<void, sqlite::Error>(std::span<const event::Event>)>;
// Opens the database anew under its name, in place of a connection whose
// files were lost.
using Reopen = std::function<std::expected<void, sqlite::Error>()>;

// The writer loop, until the source is closed and empty: a batch starts
// with the next event and takes what arrives in the following second; it
// closes at the end of that second even while events keep coming (those
// start the next batch), once it holds kMaxBatchEvents, or when the source
// closes.
//
// A batch whose write fails is written once more at once; when that fails
// too, "Dropped {n} events, unrecorded while the database {file} cannot be
// written: {error}", with `database` as the file, goes to `errors` and the
// batch is given up. A write that finds the database's files lost (deleted
// or replaced under their names, an I/O error) is not given up: the loop
// says so, opens the database again with `reopen` and writes the batch
// there, and tries again every kReopenPause until it is written; then it
// says the database is open again.
//
// `saved` grows by the events of every batch that was written, `dropped` by
// those of every batch given up: together they count every event handled.
void run_writer(EventSource& source, const WriteBatch& write, const Reopen& reopen,
                std::atomic<std::uint64_t>& saved, std::atomic<std::uint64_t>& dropped,
                std::ostream& errors, const std::filesystem::path& database);

// Opens the store (Store::open) and starts the detached writer thread on it
// with a new writer channel; returns the sending end, or the opening's
// error with no thread started. The thread counts into `saved` and
// `dropped` as run_writer does; it ends, closing the store, once every
// sender is gone and the last batch is written. Throws
// std::runtime_error("failed to spawn thread") when no thread can be
// started.
std::expected<EventSender, sqlite::Error> spawn_writer(
    const std::filesystem::path& database, std::shared_ptr<std::atomic<std::uint64_t>> saved,
    std::shared_ptr<std::atomic<std::uint64_t>> dropped);

}  // namespace sorvanel_core::store
