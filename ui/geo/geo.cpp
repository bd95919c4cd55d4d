/*
 * Turns the text of an IP address into a country with a point on the map, and the time zone link
 * into a home point. For an address, lookup parses the text, finds the record in the mapped
 * database, takes a country code from it and joins that code with the table behind find_country,
 * which supplies the coordinates. The process-wide reader comes from country_reader, and
 * lookup_country accepts its null result, so callers need no check of their own. The home point is
 * a separate path that uses no database: it reads the link's target, scans the zone table for that
 * name and parses the coordinates with parse_iso6709.
 */
#include "ui/geo/geo.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/bundle/bundle.h"

namespace Sorvanel::geo {

// Owns the library's handle. Closing it unmaps the file, so pointers obtained from a lookup are
// good only while this object lives.
struct CountryReader::Database {
  MMDB_s mmdb{};
  ~Database() { MMDB_close(&mmdb); }
};

CountryReader::CountryReader(std::unique_ptr<Database> database) : database_(std::move(database)) {}
// Defined here because destroying the unique_ptr needs the complete Database type, which the
// header only declares.
CountryReader::~CountryReader() = default;

std::unique_ptr<CountryReader> CountryReader::open(const std::filesystem::path& file) {
  auto database = std::make_unique<Database>();
  // Mapped, not read: the file's pages are shared and loaded as lookups
  // touch them.
  if (MMDB_open(file.c_str(), MMDB_MODE_MMAP, &database->mmdb) != MMDB_SUCCESS) return nullptr;
  // MMDB_open checks the metadata and that the search tree fits the file.
  return std::unique_ptr<CountryReader>(new CountryReader(std::move(database)));
}

namespace {

// A text value at `path` of the entry; none when absent or not a text.
std::optional<std::string> text_at(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS) return std::nullopt;
  // The data is a union, so the type must be checked before the text member is read.
  if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::nullopt;
  // The text points into the mapped file and has no terminating zero, hence the copy by length.
  return std::string(data.utf8_string, data.data_size);
}

// The address as a socket address the database can look up.
bool to_sockaddr(std::string_view text, sockaddr_storage& out) {
  char buffer[INET6_ADDRSTRLEN + 1];
  // inet_pton needs a terminating zero, which a string_view does not promise; the longest text
  // accepted leaves one byte of the buffer for it.
  if (text.empty() || text.size() >= sizeof buffer) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, buffer, &v4->sin_addr) == 1) {
    // The family tells the database lookup which kind of address the storage holds.
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, buffer, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

std::optional<CountryPoint> CountryReader::lookup(std::string_view address) const {
  sockaddr_storage socket_address;
  if (!to_sockaddr(address, socket_address)) return std::nullopt;
  int error = MMDB_SUCCESS;
  MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(&database_->mmdb, reinterpret_cast<const sockaddr*>(&socket_address), &error);
  // An IPv6 address in an IPv4-only database, a damaged tree, or no record.
  if (error != MMDB_SUCCESS || !result.found_entry) return std::nullopt;

  static constexpr const char* kIsoCode[] = {"country", "iso_code", nullptr};
  static constexpr const char* kEnglishName[] = {"country", "names", "en", nullptr};
  // Databases that keep only the code keep it at the top of the record.
  static constexpr const char* kFlatCode[] = {"country_code", nullptr};
  std::optional<std::string> code = text_at(result.entry, kIsoCode);
  // The top-level code counts only when the record has no country entry at all. A country that
  // lacks its code gives no result, even beside a country_code of SE.
  if (!code) {
    MMDB_entry_data_s country{};
    static constexpr const char* kCountry[] = {"country", nullptr};
    const bool has_country = MMDB_aget_value(&result.entry, &country, kCountry) == MMDB_SUCCESS && country.has_data;
    if (!has_country) code = text_at(result.entry, kFlatCode);
  }
  if (!code) return std::nullopt;
  // Without a table row there is no point to draw, so a code such as ZZ gives none although the
  // database has a record.
  const CountryRow* row = find_country(*code);
  if (row == nullptr) return std::nullopt;
  std::optional<std::string> name = text_at(result.entry, kEnglishName);
  return CountryPoint{std::string(row->code), name ? std::move(*name) : std::string(row->code), row->longitude,
                      row->latitude};
}

std::filesystem::path bundled_database() {
  auto executable = sorvanel_platform::bundle::executable_path();
  auto bundle = executable ? sorvanel_platform::bundle::bundle_of(*executable) : std::nullopt;
  // An empty path stands for a program that runs outside a bundle.
  if (!bundle) return {};
  return *bundle / "Contents" / "Resources" / "country.mmdb";
}

const CountryReader* country_reader() {
  // The static's initialiser runs once, and a failed open is kept as null. The reader belongs to
  // the static, so callers must not delete it.
  static const std::unique_ptr<CountryReader> reader = [] {
    auto file = bundled_database();
    return file.empty() ? nullptr : CountryReader::open(file);
  }();
  return reader.get();
}

std::optional<CountryPoint> lookup_country(const CountryReader* reader, std::string_view address) {
  if (reader == nullptr) return std::nullopt;
  return reader->lookup(address);
}

namespace {

// A decimal group of exactly the text's digits.
std::optional<int> number(std::string_view digits) {
  int value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  // from_chars accepts a leading minus, so "-2" would pass as a number; this check rejects it.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<float> parse_iso6709(std::string_view text, int degree_digits) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  // The sign is kept apart because zero degrees would lose it: "-00007" with three degree digits
  // is minus 7/60, about -0.117.
  const bool negative = text[0] == '-';
  std::string_view rest = text.substr(1);
  const auto n = static_cast<std::size_t>(degree_digits);
  if (rest.size() < n + 2) return std::nullopt;
  auto degrees = number(rest.substr(0, n));
  auto minutes = number(rest.substr(n, 2));
  if (!degrees || !minutes) return std::nullopt;
  int seconds = 0;
  rest.remove_prefix(n + 2);
  if (!rest.empty()) {
    // A single character after the minutes makes the whole text invalid, while anything after two
    // digits of seconds is ignored.
    if (rest.size() < 2) return std::nullopt;
    auto s = number(rest.substr(0, 2));
    if (!s) return std::nullopt;
    seconds = *s;
  }
  const double value = *degrees + *minutes / 60.0 + seconds / 3600.0;
  return static_cast<float>(negative ? -value : value);
}

std::optional<std::pair<float, float>> home_location(const std::filesystem::path& localtime,
                                                     const std::filesystem::path& zone_tab) {
  std::error_code error;
  // symlink_status looks at the link itself, so a plain or absent file ends here.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(localtime, error))) return std::nullopt;
  const std::string target = std::filesystem::read_symlink(localtime, error).string();
  if (error) return std::nullopt;
  const auto marker = target.rfind("zoneinfo/");
  if (marker == std::string::npos) return std::nullopt;
  const std::string zone = target.substr(marker + std::string_view("zoneinfo/").size());

  std::ifstream file(zone_tab, std::ios::binary);
  if (!file) return std::nullopt;
  std::string line;
  while (std::getline(file, line)) {
    // A carriage return left on a three-column row would become part of the zone name and prevent
    // the match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('#')) continue;
    std::string_view rest = line;
    std::string_view fields[3];
    bool complete = true;
    for (int i = 0; i < 3; ++i) {
      const auto tab = rest.find('\t');
      // The zone name may end the line, so only the first two fields need a tab after them.
      if (tab == std::string_view::npos && i < 2) {
        complete = false;
        break;
      }
      fields[i] = rest.substr(0, tab);
      rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    }
    if (!complete || fields[2] != zone) continue;
    const std::string_view coordinates = fields[1];
    // The search starts at 1 to skip the latitude's own sign: "+5955+01045" splits at 5 into
    // "+5955" and "+01045".
    const auto split = coordinates.find_first_of("+-", 1);
    if (split == std::string_view::npos) return std::nullopt;
    auto latitude = parse_iso6709(coordinates.substr(0, split), 2);
    auto longitude = parse_iso6709(coordinates.substr(split), 3);
    // The first row that names the zone decides; if its coordinates do not parse, later rows are
    // not tried.
    if (!latitude || !longitude) return std::nullopt;
    // The table writes latitude first, the result has longitude first.
    return std::pair{*longitude, *latitude};
  }
  return std::nullopt;
}

}  // namespace Sorvanel::geo
