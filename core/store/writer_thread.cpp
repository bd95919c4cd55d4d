#include "core/store/writer_thread.h"

#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/db.h"

namespace sorvanel_core::store {

namespace {
// Events a batch keeps room for between batches.
constexpr std::size_t kKeptBatchCapacity = 4096;
}  // namespace

std::optional<event::Event> ChannelSource::next() {
  auto e = receiver_.recv();
  if (!e) return std::nullopt;
  return std::move(*e);
}

std::optional<event::Event> ChannelSource::next_before(Clock::time_point deadline) {
  auto e = receiver_.recv_until(deadline);
  if (!e) return std::nullopt;
  return std::move(*e);
}

void ChannelSource::take_before(Clock::time_point deadline, std::size_t limit, std::vector<event::Event>& into) {
  if (into.size() >= limit) return;
  receiver_.recv_many_until(deadline, limit - into.size(), into);
}

void run_writer(EventSource& source, const WriteBatch& write, std::atomic<std::uint64_t>& saved,
                std::atomic<std::uint64_t>& dropped, std::ostream& errors,
                const std::filesystem::path& database) {
  std::vector<event::Event> batch;
  while (auto first = source.next()) {
    batch.push_back(std::move(*first));
    const auto deadline = source.now() + kBatchWindow;
    // Waiting events are left for the next batch once the second is over,
    // so that a steady stream cannot keep one batch growing.
    source.take_before(deadline, kMaxBatchEvents, batch);
    auto written = write(batch);
    if (!written) written = write(batch);
    if (written) {
      saved.fetch_add(batch.size(), std::memory_order_relaxed);
    } else {
      errors << "Dropped " << batch.size() << " events, unrecorded while the database " << database.string()
             << " cannot be written: " << written.error().message << std::endl;
      dropped.fetch_add(batch.size(), std::memory_order_relaxed);
    }
    batch.clear();
    // A burst's batch does not keep its size for ever.
    if (batch.capacity() > kKeptBatchCapacity) batch.shrink_to_fit();
  }
}

std::expected<EventSender, sqlite::Error> spawn_writer(
    const std::filesystem::path& database, std::shared_ptr<std::atomic<std::uint64_t>> saved,
    std::shared_ptr<std::atomic<std::uint64_t>> dropped) {
  auto store = db::Store::open(database);
  if (!store) return std::unexpected(std::move(store.error()));
  auto [sender, receiver] = WriterChannel::open();
  try {
    std::thread([store = std::move(*store), receiver = std::move(receiver),
                 saved = std::move(saved), dropped = std::move(dropped), database]() mutable {
      {
        db::Store own = std::move(store);
        ChannelSource source(std::move(receiver));
        run_writer(
            source, [&](std::span<const event::Event> batch) { return own.write(batch); }, *saved,
            *dropped, std::cerr, database);
      }
      // The store is closed before the counters are let go.
      saved.reset();
      dropped.reset();
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  return std::move(sender);
}

}  // namespace sorvanel_core::store
