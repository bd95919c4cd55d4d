#include "core/store/checkpointer.h"

#include <string>
#include <system_error>
#include <utility>

namespace sorvanel_core::store::db {

std::expected<std::unique_ptr<Checkpointer>, sqlite::Error> Checkpointer::start(sqlite::Connection& writer) {
  const char* file = sqlite3_db_filename(writer.handle(), "main");
  if (file == nullptr || *file == '\0') return nullptr;
  auto mode = writer.prepare("PRAGMA journal_mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto row = mode->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return nullptr;
  auto word = mode->get<std::string>(0);
  if (!word) return std::unexpected(std::move(word.error()));
  if (*word != "wal") return nullptr;
  auto own = sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!own) return std::unexpected(std::move(own.error()));
  // The checkpoint syncs the log and the file as the writer's own would.
  if (auto r = own->execute_batch("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(std::move(r.error()));
  std::unique_ptr<Checkpointer> c(new Checkpointer(std::move(*own)));
  try {
    c->thread_ = std::thread([p = c.get()] { p->run(); });
  } catch (const std::system_error&) {
    return std::unexpected(sqlite::Error::from_code(SQLITE_ERROR, "failed to spawn thread"));
  }
  sqlite3_wal_hook(writer.handle(), &Checkpointer::on_commit, c.get());
  return c;
}

Checkpointer::Checkpointer(sqlite::Connection own) : own_(std::move(own)) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t Checkpointer::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

void Checkpointer::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    wanted_ = false;
  }
  // Waits out a checkpoint already under way.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !running_; });
  sqlite3_db_config(own_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  if (pages < kLogPagesPerCheckpoint) return SQLITE_OK;
  auto* c = static_cast<Checkpointer*>(self);
  std::unique_lock lock(c->mutex_);
  if (c->abandoned_) return SQLITE_OK;
  if (!c->wanted_ && !c->running_) {
    c->wanted_ = true;
    ++c->handed_over_;
    lock.unlock();
    c->wake_.notify_one();
    return SQLITE_OK;
  }
  // The log grew by a whole transaction while the last checkpoint ran: what
  // it could not take is checked in here, so that the log can start over.
  c->done_.wait(lock, [c] { return !c->wanted_ && !c->running_; });
  lock.unlock();
  // Like the automatic checkpoint's, a failure leaves the pages in the log
  // for the next one.
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (!wanted_) return;
    wanted_ = false;
    running_ = true;
    lock.unlock();
    (void)sqlite3_wal_checkpoint_v2(own_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    running_ = false;
    done_.notify_all();
  }
}

}  // namespace sorvanel_core::store::db
