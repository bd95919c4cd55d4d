#include "core/store/db.h"

#include "core/store/schema.h"

namespace sorvanel_core::store::db {

namespace {

// auto_vacuum comes first: it only takes effect on a file without a schema.
constexpr std::string_view kPragmas =
    "PRAGMA auto_vacuum = INCREMENTAL;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA journal_size_limit = 8388608;"
    // The checkpointer takes over the log's checkpoints once the store is
    // open; until then, and without one, the connection checks the log in
    // itself as often.
    "PRAGMA wal_autocheckpoint = 10000;"
    // The writer touches the indexes of flows and traffic all over; 16 MiB
    // of page cache keeps their inner pages in memory, and no more than
    // that of the agent's memory goes to pages.
    "PRAGMA cache_size = -16384;";

// Flows an earlier agent left open (it stopped, or a close never came) can
// get no more events: they end at the last time anything was heard of them,
// their latest traffic row, else their start.
constexpr std::string_view kCloseLeftOpenSql =
    "UPDATE flows SET ended_ms = MAX(started_ms, COALESCE((SELECT MAX(t.time_ms) FROM traffic t "
    "WHERE t.flow_id = flows.id), started_ms)) WHERE ended_ms IS NULL";

}  // namespace

std::expected<Store, sqlite::Error> Store::open(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      kStoreCacheCapacity);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = conn->execute_batch(kPragmas); !r) return std::unexpected(std::move(r.error()));
  if (auto r = migrate(*conn); !r) return std::unexpected(std::move(r.error()));
  auto names = names::Names::load(*conn, event::Timestamp::now());
  if (!names) return std::unexpected(std::move(names.error()));
  if (auto r = conn->execute_batch(kCloseLeftOpenSql); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto checkpointer = Checkpointer::start(*conn);
  if (!checkpointer) return std::unexpected(std::move(checkpointer.error()));
  return Store{.checkpointer = std::move(*checkpointer),
               .conn = std::move(*conn),
               .app_ids = {},
               .host_ids = {},
               .ip_ids = {},
               .open_flows = {},
               .open_flows_since = event::Timestamp{std::numeric_limits<std::int64_t>::max()},
               .names = std::move(*names),
               .last_prune_ms = event::Timestamp{0},
               .destinations = {},
               .unnamed = {}};
}

void Store::let_go_of_lost_files() {
  if (checkpointer) checkpointer->abandon();
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace sorvanel_core::store::db
