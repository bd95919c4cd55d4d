// sorvanel-reader-db [--small] [--end TIME] FILE: makes the busy machine's
// traffic database (or the small one) at FILE, which must not exist, and
// says what it holds. The history ends now unless --end names its end, as
// milliseconds since 1970 or as a UTC time YYYY-MM-DDTHH:MM.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "tools/reader-db/reader_db.h"

namespace {

std::optional<std::int64_t> parse_end(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return std::stoll(text);
  }
  std::tm tm{};
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tail) != 5 ||
      tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::int64_t{timegm(&tm)} * 1000;
}

std::string utc(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  namespace rdb = sorvanel_tools::reader_db;
  rdb::Scale scale = rdb::Scale::busy();
  std::optional<std::int64_t> end;
  const char* file = nullptr;
  bool bad = false;
  for (int i = 1; i < argc && !bad; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      scale = rdb::Scale::small();
    } else if (arg == "--end" && i + 1 < argc) {
      end = parse_end(argv[++i]);
      bad = !end;
    } else if (!file && !arg.starts_with("-")) {
      file = argv[i];
    } else {
      bad = true;
    }
  }
  if (bad || !file) {
    std::fprintf(stderr, "usage: sorvanel-reader-db [--small] [--end MS|YYYY-MM-DDTHH:MM] FILE\n");
    return 2;
  }
  // By default the history ends at the current minute, so that the window
  // app's windows, which end now, show it.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  scale.end_ms = end.value_or(now_ms - now_ms % 60'000);
  if (auto r = rdb::make(file, scale); !r) {
    std::fprintf(stderr, "sorvanel-reader-db: %s\n", r.error().message.c_str());
    return 1;
  }
  const auto size = rdb::size_of(file);
  if (!size) {
    std::fprintf(stderr, "sorvanel-reader-db: %s\n", size.error().message.c_str());
    return 1;
  }
  std::printf("%s: %lld flows, %lld traffic rows, %lld hourly rows, %.1f MB; history from %s to %s\n", file,
              static_cast<long long>(size->flows), static_cast<long long>(size->traffic_rows),
              static_cast<long long>(size->hourly_rows), static_cast<double>(size->file_bytes) / 1e6,
              utc(size->first_ms).c_str(), utc(size->last_ms).c_str());
  return 0;
}
