// A traffic database of a busy machine's history, made fast for benchmarks
// and tests of the reader: the writer's schema and the writer's kinds of
// rows, inserted directly in large transactions, then rolled up into hourly
// rows by the aggregation itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "core/query/reader.h"
#include "core/sqlite/connection.h"

namespace sorvanel_tools::reader_db {

// Changes whenever the rows made for the same scale change, so that a
// cached database of an older generator is made again.
inline constexpr int kGeneratorVersion = 4;

struct Scale {
  // Hours of raw history, ending at `end_ms`.
  int hours = 72;
  int flows_per_hour = 2000;
  // One-second traffic rows of each flow that carries traffic.
  int rows_per_flow = 78;
  int apps = 60;
  int hosts = 4000;
  int addrs = 6000;
  // The history ends here (milliseconds since 1970).
  std::int64_t end_ms = 1'765'702'800'000;

  // 144,000 flows over 72 hours with about 10 million traffic rows and
  // 140,000 hourly rows.
  static Scale busy() { return {}; }
  // A few hours of a quiet machine, for tests.
  static Scale small() {
    return {.hours = 4, .flows_per_hour = 60, .rows_per_flow = 8, .apps = 6, .hosts = 40,
            .addrs = 60, .end_ms = 1'765'702'800'000};
  }

  // A file name that tells the scale and the generator's version.
  std::string file_name() const;
};

// Makes the database at `path` (which must not exist) through the writer's
// own open and migration, then rolls up the hours the aggregation would.
std::expected<void, sorvanel_core::sqlite::Error> make(const std::filesystem::path& path,
                                                       const Scale& scale);

// The database of `scale` in `dir`, made there (under a temporary name,
// renamed when complete) when missing.
std::expected<std::filesystem::path, sorvanel_core::sqlite::Error> cached(
    const std::filesystem::path& dir, const Scale& scale);

// What a made database holds, and the bytes of its file.
struct Size {
  std::int64_t flows = 0;
  std::int64_t traffic_rows = 0;
  std::int64_t hourly_rows = 0;
  std::int64_t first_ms = 0;
  std::int64_t last_ms = 0;
  std::uintmax_t file_bytes = 0;
};
std::expected<Size, sorvanel_core::sqlite::Error> size_of(const std::filesystem::path& path);

// The value of a result a benchmark cannot go on without; otherwise says
// what failed and aborts.
template <typename T>
T must(std::expected<T, sorvanel_core::sqlite::Error> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}

// Milliseconds of one bare scan of a window's rows: every raw traffic row of
// its raw part joined to its flow, and every hourly row of its hourly part,
// summed. The baseline a reader query is measured against.
double bare_scan_ms(sorvanel_core::query::Reader& reader, std::int64_t from, std::int64_t to,
                    std::uint64_t buckets);

}  // namespace sorvanel_tools::reader_db
