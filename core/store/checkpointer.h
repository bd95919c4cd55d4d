// Checks the store writer's write-ahead log into the database file from a
// connection and a thread of its own, so that the writer's batches do not
// wait while the logged pages are copied back and the file is synced.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/sqlite/connection.h"

namespace sorvanel_core::store::db {

// The log is checked in once it holds this many pages (about 40 MiB). The
// writer's batches touch the same pages of the tables' ends and of their
// indexes again and again, so checking them in this rarely writes each back
// far fewer times than checking in every 1,000 pages would.
inline constexpr int kLogPagesPerCheckpoint = 10'000;

// Takes over the checkpoints of one writing connection (it replaces the
// connection's automatic checkpoint). A commit that leaves at least
// kLogPagesPerCheckpoint pages in the log hands a passive checkpoint to the
// checkpointer's thread and returns at once. A commit that finds the one
// handed over before still running waits for it and then checks in the rest
// itself, so that the log starts over with the next transaction: the log
// stays within kLogPagesPerCheckpoint and two transactions, however fast
// the commits come. Checkpoints are as durable as the connection's own.
//
// Lives beside the writing connection, on the writer's thread; its own
// thread only runs checkpoints. It must outlive every commit of the writing
// connection: the connection is closed before it is dropped.
class Checkpointer {
 public:
  // Opens a second connection to the writer's database file and starts the
  // thread. Gives none (and the connection keeps its automatic checkpoint)
  // when the writer's database has no file or no log (in memory).
  static std::expected<std::unique_ptr<Checkpointer>, sqlite::Error> start(sqlite::Connection& writer);

  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  // Runs the checkpoint handed over last, if any, stops the thread and
  // closes its connection.
  ~Checkpointer();

  // Checkpoints handed to the thread so far.
  std::uint64_t handed_over() const;

  // For a log that is no longer the database's (deleted or replaced under
  // its name): no checkpoint runs from here on, and closing the connection
  // checks nothing in. Copying such a log into the file would put back
  // pages that other processes have written since.
  void abandon();

 private:
  explicit Checkpointer(sqlite::Connection own);

  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  sqlite::Connection own_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool wanted_ = false;
  bool running_ = false;
  bool stopping_ = false;
  bool abandoned_ = false;
  std::uint64_t handed_over_ = 0;
  std::thread thread_;
};

}  // namespace sorvanel_core::store::db
