/*
 * Keeps one pool of open readers for background jobs, which run one after another under the pool's
 * mutex. The schema is judged through the first reader alone, and readers added to reach the asked
 * number are opened without that check.
 */
#include "ui/load/reader_pool.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/sqlite/files.h"

namespace Sorvanel::load {

void ReaderPool::JobMutex::unlock() {
  // A reader that cannot be readied is opened afresh by the next job.
  std::erase_if(pool_.readers_, [](Reader& r) { return !sorvanel_core::query::idle(r.connection()); });
  // Unlocked last, so that the erasing above still happens under the mutex.
  mutex_.unlock();
}

std::expected<std::optional<std::span<Reader>>, Error> ReaderPool::get(std::size_t n) {
  std::error_code missing;
  if (!std::filesystem::exists(database_, missing)) return std::nullopt;
  if (!readers_.empty() && sorvanel_core::sqlite::main_file_moved(readers_.front().connection())) {
    readers_.clear();
  }

  if (readers_.empty()) {
    auto first = Reader::open(database_);
    if (!first) return std::unexpected(first.error());
    auto readiness = first->readiness();
    if (!readiness) return std::unexpected(readiness.error());
    switch (*readiness) {
      case sorvanel_core::query::Readiness::Empty:
        return std::nullopt;
      case sorvanel_core::query::Readiness::Newer: {
        const auto version = first->connection().query_int64("PRAGMA user_version");
        return std::unexpected(Error::of_kind(
            Error::Kind::Sqlite, 0,
            "The database was made by a newer version of Sorvanel (schema " +
                (version && *version ? std::to_string(**version) : std::string("unknown")) + ")"));
      }
      case sorvanel_core::query::Readiness::Ready:
        break;
    }
    // Pooled only once Ready, so an empty or newer database is checked again at the next call.
    readers_.push_back(std::move(*first));
  }
  while (readers_.size() < n) {
    auto reader = Reader::open(database_);
    if (!reader) return std::unexpected(reader.error());
    readers_.push_back(std::move(*reader));
  }
  // The span points into readers_, so it ends with the job: unlock may erase readers.
  return std::span<Reader>(readers_.data(), n);
}

}  // namespace Sorvanel::load
