// Read-only readers of the traffic database, opened on demand and kept
// open, behind a mutex that one background job holds for its whole run.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/query/reader.h"

namespace Sorvanel::load {

using sorvanel_core::query::Reader;
using sorvanel_core::sqlite::Error;

class ReaderPool {
 public:
  explicit ReaderPool(std::filesystem::path database) : database_(std::move(database)) {}

  // Held for the whole of one job. As a job lets go of it, the readers are
  // readied for waiting (sorvanel_core::query::idle): between jobs their
  // mappings of the file do not count to the process, each reader's again.
  class JobMutex {
   public:
    explicit JobMutex(ReaderPool& pool) : pool_(pool) {}
    void lock() { mutex_.lock(); }
    void unlock();

   private:
    ReaderPool& pool_;
    std::mutex mutex_;
  };
  JobMutex& mutex() { return mutex_; }

  // The first `n` pooled readers, opening more as needed; none (not ready)
  // while the file is missing or holds no schema yet; an error when a
  // reader cannot be opened or the schema is newer than this build knows.
  // A file deleted or replaced under its name since the readers were opened
  // drops them and starts over on the file there now. Call with the mutex
  // held.
  std::expected<std::optional<std::span<Reader>>, Error> get(std::size_t n);

  std::size_t pooled() const { return readers_.size(); }

 private:
  JobMutex mutex_{*this};
  std::filesystem::path database_;
  std::vector<Reader> readers_;
};

}  // namespace Sorvanel::load
