/*
 * Gathers events from a channel into batches and writes each batch to the store from one detached
 * thread. spawn_writer opens the store on the caller's thread, then moves it and the receiving end
 * into the new thread, where run_writer loops until the source ends. The loop sees the store only
 * through two callbacks, one that writes a batch and one that reopens the database; both work on
 * the same optional store. A batch whose files were lost goes through write_on_reopened, which
 * holds up the loop, so no further events are taken meanwhile.
 */
#include "core/store/writer_thread.h"

#include <iostream>
#include <optional>
#include <string>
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
  // Keeps the subtraction below from wrapping round, as both sizes are unsigned. With the batch's
  // first event already in `into` and a limit of 50,000, the receiver is asked for at most 49,999
  // more.
  if (into.size() >= limit) return;
  receiver_.recv_many_until(deadline, limit - into.size(), into);
}

namespace {

// Writes a batch whose write found the database's files lost on the
// database opened again, as many times as it takes.
std::expected<void, sqlite::Error> write_on_reopened(EventSource& source, const WriteBatch& write,
                                                     const Reopen& reopen,
                                                     std::span<const event::Event> batch,
                                                     std::ostream& errors,
                                                     const std::filesystem::path& database,
                                                     const sqlite::Error& lost) {
  errors << "The database " << database.string() << " cannot be written (" << lost.message
         << "): opening it again; the " << batch.size() << " events of the batch are kept until they are written"
         << std::endl;
  // Starts as the message just reported, so a failure that repeats every pause is printed once and
  // only a changed message is printed again.
  std::string last_said = lost.message;
  while (true) {
    std::expected<void, sqlite::Error> written = reopen();
    // Runs only on a successful reopening; either step's error ends up in `written` and is judged
    // by the same test below.
    if (written) written = write(batch);
    if (written) {
      errors << "The database " << database.string() << " is open again: the " << batch.size()
             << " events kept are saved" << std::endl;
      return written;
    }
    const sqlite::Error& error = written.error();
    // Opened again, the database fails as any other would.
    if (!error.is_file_lost() && error.code != SQLITE_CANTOPEN) return written;
    if (error.message != last_said) {
      errors << "Opening the database " << database.string() << " again failed: " << error.message
             << "; trying again" << std::endl;
      last_said = error.message;
    }
    source.wait_until(source.now() + kReopenPause);
  }
}

}  // namespace

void run_writer(EventSource& source, const WriteBatch& write, const Reopen& reopen,
                std::atomic<std::uint64_t>& saved, std::atomic<std::uint64_t>& dropped,
                std::ostream& errors, const std::filesystem::path& database) {
  std::vector<event::Event> batch;
  while (auto first = source.next()) {
    batch.push_back(std::move(*first));
    // Counted from when the first event is taken, so idle time before it does not shorten the
    // window.
    const auto deadline = source.now() + kBatchWindow;
    // Waiting events are left for the next batch once the second is over,
    // so that a steady stream cannot keep one batch growing.
    source.take_before(deadline, kMaxBatchEvents, batch);
    auto written = write(batch);
    // Lost files skip this second try, since the same connection would be used. The test after it
    // looks at the result afresh, because the retry may itself find the files lost.
    if (!written && !written.error().is_file_lost()) written = write(batch);
    if (!written && written.error().is_file_lost()) {
      written = write_on_reopened(source, write, reopen, batch, errors, database, written.error());
    }
    if (written) {
      saved.fetch_add(batch.size(), std::memory_order_relaxed);
    } else {
      errors << "Dropped " << batch.size() << " events, unrecorded while the database " << database.string()
             << " cannot be written: " << written.error().message << std::endl;
      dropped.fetch_add(batch.size(), std::memory_order_relaxed);
    }
    // Clearing keeps the allocation for the next batch. After 300 events the buffer stays; after a
    // burst of 50,000 its capacity exceeds 4096 and is given back.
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
        std::optional<db::Store> own(std::move(store));
        ChannelSource source(std::move(receiver));
        const auto reopen = [&]() -> std::expected<void, sqlite::Error> {
          // What is left in the lost files is not checked into the database.
          if (own) own->let_go_of_lost_files();
          // The old connection goes before the new one is opened. If opening fails, `own` stays
          // empty, and the write callback has to allow for that.
          own.reset();
          auto opened = db::Store::open(database);
          if (!opened) return std::unexpected(std::move(opened.error()));
          own.emplace(std::move(*opened));
          return {};
        };
        run_writer(
            source,
            [&](std::span<const event::Event> batch) -> std::expected<void, sqlite::Error> {
              // Reached when an earlier reopening failed with an error that gave its batch up.
              // Reporting lost files sends the next batch to reopening too, instead of dropping it
              // for want of a store.
              if (!own) return std::unexpected(sqlite::Error::of_kind(
                                sqlite::Error::Kind::FileLost, SQLITE_CANTOPEN, "the database is not open"));
              return own->write(batch);
            },
            reopen, *saved, *dropped, std::cerr, database);
      }
      // The store is closed before the counters are let go.
      saved.reset();
      dropped.reset();
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  // The move is needed because a structured binding is not moved implicitly on return.
  return std::move(sender);
}

}  // namespace sorvanel_core::store
