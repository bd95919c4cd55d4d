/*
 * Keeps per-second network rates in a small ring file and turns them back into a time-ordered
 * series. RateLog::open hands a descriptor to a RateLog, whose record overwrites the slot picked
 * by the time's second; readers open the file separately and need no RateLog. recent decodes the
 * whole file and drops records outside the requested window, because a slot keeps its old contents
 * until its second comes round again. history starts from that result and adds points computed
 * from traffic reports for seconds the ring lacks.
 */
#include "core/rate_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/private_file.h"
#include "core/query/reader.h"

namespace sorvanel_core::rate_log {

namespace {

// Rounds toward negative infinity, where plain division truncates toward zero: -1500 / 1000 gives
// -1 with remainder -500, the signs differ, and the result becomes -2. Times before the epoch thus
// land in the right second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void put_le(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_le(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::filesystem::path file_for(const std::filesystem::path& database) {
  return database.parent_path() / "network-rate.bin";
}

std::expected<RateLog, std::string> RateLog::open(const std::filesystem::path& database) {
  const std::filesystem::path file = file_for(database);
  const int fd = open_private(file.c_str(), O_RDWR);
  if (fd < 0) return std::unexpected(file.string() + ": " + errno_text());
  return RateLog(fd);
}

// Leaves -1 in the source so that its destructor does not close the descriptor now owned here.
RateLog::RateLog(RateLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RateLog::~RateLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> RateLog::record(const Rate& rate) {
  std::uint8_t buf[kRecordSize];
  put_le(buf, static_cast<std::uint64_t>(rate.time.ms), 8);
  put_le(buf + 8, std::bit_cast<std::uint32_t>(rate.bytes_in), 4);
  put_le(buf + 12, std::bit_cast<std::uint32_t>(rate.bytes_out), 4);
  // The remainder of a negative second is negative, so 64 is added and the sum reduced again:
  // second 130 gives slot 2 at offset 32, second -3 gives slot 61.
  const auto slot = static_cast<std::uint64_t>(((rate.time.ms / 1000) % 64 + 64) % 64);
  auto offset = static_cast<off_t>(slot * kRecordSize);
  std::size_t done = 0;
  while (done < kRecordSize) {
    const ssize_t n = ::pwrite(fd_, buf + done, kRecordSize - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::vector<Rate> recent(const std::filesystem::path& database, event::Timestamp now,
                         std::int64_t seconds) {
  std::vector<Rate> out;
  std::ifstream in(file_for(database), std::ios::binary);
  if (!in) return out;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const std::uint8_t* r = bytes.data() + at;
    const auto time = static_cast<std::int64_t>(get_le(r, 8));
    const std::int64_t t = floor_div(time, 1000) * 1000 + 500;
    // The window excludes its start and includes now, judged by the mid-second time: with now at
    // 10200 a record of 10100 becomes 10500 and is left out until the second is half over.
    if (!(now.ms - seconds * 1000 < t && t <= now.ms)) continue;
    out.push_back(Rate{event::Timestamp{t},
                       std::bit_cast<float>(static_cast<std::uint32_t>(get_le(r + 8, 4))),
                       std::bit_cast<float>(static_cast<std::uint32_t>(get_le(r + 12, 4)))});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Rate& a, const Rate& b) { return a.time < b.time; });
  return out;
}

std::vector<Rate> history(const std::filesystem::path& database, event::Timestamp now,
                          std::int64_t seconds) {
  std::vector<Rate> out = recent(database, now, seconds);
  auto reader = query::Reader::open(database);
  if (!reader) return out;
  const auto reports = reader->traffic_reports(event::Timestamp{now.ms - seconds * 1000 - 5000});
  if (!reports || reports->empty()) return out;

  // A flow reports about every five seconds: spread each report over the
  // five seconds it covers.
  std::map<std::int64_t, std::pair<double, double>> per_second;
  for (const auto& r : *reports) {
    const std::int64_t s = floor_div(r.time_ms, 1000);
    // A report at 12300 ms covers seconds 8 to 12, and its 5000 bytes add 1000 to each;
    // overlapping reports sum.
    for (std::int64_t k = s - 4; k <= s; ++k) {
      auto& [in, o] = per_second[k];
      in += static_cast<double>(r.bytes_in) / 5;
      o += static_cast<double>(r.bytes_out) / 5;
    }
  }
  std::set<std::int64_t> covered;
  for (const Rate& r : out) covered.insert(floor_div(r.time.ms, 1000));
  const std::int64_t first = floor_div(now.ms - seconds * 1000, 1000) + 1;
  // Seconds after the last report's own stay absent instead of showing as zero, while an earlier
  // second that no report covers becomes a zero point.
  const std::int64_t last = std::min(floor_div(now.ms, 1000), floor_div(reports->back().time_ms, 1000));
  for (std::int64_t s = first; s <= last; ++s) {
    if (covered.contains(s)) continue;
    const auto it = per_second.find(s);
    const auto [in, o] = it == per_second.end() ? std::pair(0.0, 0.0) : it->second;
    out.push_back(Rate{event::Timestamp{s * 1000 + 500}, static_cast<float>(in), static_cast<float>(o)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Rate& a, const Rate& b) { return a.time < b.time; });
  return out;
}

}  // namespace sorvanel_core::rate_log
