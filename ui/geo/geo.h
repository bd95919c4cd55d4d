// Where the machine's traffic goes, by country: the country database the
// window app ships, the lookup from an address to its country and the
// country's point on the map, the table of country points, and the user's
// home point from the time zone. All of it works offline.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Sorvanel::geo {

// A country's row in COUNTRIES: its code and the longitude and latitude of
// its centre (degrees, east and north positive).
struct CountryRow {
  std::string_view code;
  float longitude;
  float latitude;
};

// Every country and territory the database can name, sorted by code in
// ascending byte order.
std::span<const CountryRow> countries();

// The row of a two-letter code; none for a code the table does not hold.
const CountryRow* find_country(std::string_view code);

// The result of a lookup: the code and English name of a country (the code
// when the database has no name) and its map point from COUNTRIES.
struct CountryPoint {
  std::string code;
  std::string name;
  float longitude = 0;
  float latitude = 0;

  friend bool operator==(const CountryPoint&, const CountryPoint&) = default;
};

// A country database in MaxMind DB format, mapped from its file and read in
// place. Lookups are read-only and may run on any number of threads at once.
class CountryReader {
 public:
  // None when the file is missing or is not a usable database.
  static std::unique_ptr<CountryReader> open(const std::filesystem::path& file);
  ~CountryReader();
  CountryReader(const CountryReader&) = delete;
  CountryReader& operator=(const CountryReader&) = delete;

  // The country of an IPv4 or IPv6 address in text form; none for an
  // address the database has no country for, a text that is no address, or
  // damaged data.
  std::optional<CountryPoint> lookup(std::string_view address) const;

 private:
  struct Database;
  explicit CountryReader(std::unique_ptr<Database> database);
  std::unique_ptr<Database> database_;
};

// Where the running program's bundle keeps the country database.
std::filesystem::path bundled_database();

// The one reader of the bundled database, opened on the first call from any
// thread (concurrent first callers wait for it); null when it could not be
// opened, and then for the life of the process.
const CountryReader* country_reader();

// reader->lookup(address), or none without a reader.
std::optional<CountryPoint> lookup_country(const CountryReader* reader, std::string_view address);

// Map home when the time zone gives none: 10 degrees east, 50 north.
inline constexpr std::pair<float, float> DEFAULT_HOME = {10.0f, 50.0f};

// The (longitude, latitude) of the time zone's reference location: the zone
// named by the target of the link `localtime` (after its last "zoneinfo/"),
// looked up in the zone table `zone_tab`. None when either says nothing.
std::optional<std::pair<float, float>> home_location(
    const std::filesystem::path& localtime = "/etc/localtime",
    const std::filesystem::path& zone_tab = "/usr/share/zoneinfo/zone.tab");

// One signed coordinate of a zone table row ("+4042", "-0740051"): sign,
// `degree_digits` digits of degrees, two of minutes and optionally two of
// seconds; none for anything else.
std::optional<float> parse_iso6709(std::string_view text, int degree_digits);

}  // namespace Sorvanel::geo
