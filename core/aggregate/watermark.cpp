/*
 * Reads the stored watermark from the meta table, keeping a failed query (an error) apart from a
 * value not stored yet (an empty optional).
 */
#include "core/aggregate/watermark.h"

namespace sorvanel_core::aggregate {

std::expected<std::optional<event::Timestamp>, sqlite::Error> aggregated_until(
    sqlite::Connection& conn) {
  auto value = conn.query_int64("SELECT value FROM meta WHERE key = 'aggregated_until'");
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<event::Timestamp>();
  return std::optional<event::Timestamp>(event::Timestamp{**value});
}

}  // namespace sorvanel_core::aggregate
