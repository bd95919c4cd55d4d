/*
 * Checks the country table, the database reader, the coordinate parser and the home point against
 * fixed expectations. Reader tests build small databases with MmdbWriter in a temporary folder, so
 * the shape of each record is known exactly; one further test uses the database in the bundle and
 * is skipped when there is none. Most tests loop over a list of cases and print the input on
 * failure. Where a result is optional, its presence is asserted before its value is read.
 */
#include "ui/geo/geo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "ui/geo/tests/mmdb_writer.h"

namespace Sorvanel::geo {
namespace {

namespace fs = std::filesystem;
using testing::Map;
using testing::MmdbWriter;

// A fresh folder for one test, deleted with its contents at the end of the scope. Tests declare it
// before the reader, so the reader is destroyed, and its file unmapped, before the folder goes.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "geo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Countries, TableIsSortedAndHoldsItsTellingRows) {
  const auto rows = countries();
  ASSERT_EQ(rows.size(), 238u);
  // The comparison is >=, so a repeated code fails as well as one out of order.
  EXPECT_TRUE(std::ranges::adjacent_find(rows, [](auto& a, auto& b) { return a.code >= b.code; }) == rows.end());
  struct Case {
    const char* code;
    float longitude, latitude;
  };
  for (const Case& c : {Case{"AD", 1.6f, 42.5f}, {"ZW", 29.9f, -19.0f}, {"US", -99.1f, 39.5f}, {"DE", 10.4f, 51.1f},
                        {"CN", 103.8f, 36.6f}, {"WF", -178.1f, -14.3f}, {"TV", 179.2f, -8.5f},
                        {"GS", -36.7f, -54.4f}, {"GL", -41.4f, 74.7f}, {"XC", 33.6f, 35.3f}, {"XG", 77.2f, 35.4f},
                        {"XK", 20.9f, 42.6f}, {"XS", 46.3f, 9.7f}}) {
    const CountryRow* row = find_country(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    // Compared without tolerance: the table has to hold the same float values as these literals.
    EXPECT_EQ(row->longitude, c.longitude) << c.code;
    EXPECT_EQ(row->latitude, c.latitude) << c.code;
  }
  // The named extremes hold for the whole table.
  auto by = [&](auto field) { return std::ranges::minmax(rows, {}, field); };
  // A row mistyped to lie beyond -178.1 to 179.2 degrees of longitude, or -54.4 to 74.7 of
  // latitude, would take one of these four places and fail the test.
  EXPECT_EQ(by(&CountryRow::longitude).min.code, "WF");
  EXPECT_EQ(by(&CountryRow::longitude).max.code, "TV");
  EXPECT_EQ(by(&CountryRow::latitude).min.code, "GS");
  EXPECT_EQ(by(&CountryRow::latitude).max.code, "GL");
  EXPECT_EQ(find_country("ZZ"), nullptr);
  // Codes match by exact case; find_country does not fold "de" to "DE".
  EXPECT_EQ(find_country("de"), nullptr);
  EXPECT_EQ(find_country(""), nullptr);
}

TEST(CountryReader, RecordsOfEveryShape) {
  TempFolder folder;
  MmdbWriter writer;
  // The networks must not overlap. The writer keeps one child per bit, so a longer network inside
  // a shorter one would replace its record, or be replaced by it, depending on the order of the
  // calls.
  writer.add("192.0.2.0/24", Map{{"country", Map{{"iso_code", "DE"}, {"names", Map{{"en", "Germany"}, {"de", "Deutschland"}}}}}});
  writer.add("198.51.100.0/24", Map{{"country", Map{{"iso_code", "FR"}}}});
  writer.add("203.0.113.0/24", Map{{"registered_country", Map{{"iso_code", "US"}}}});
  writer.add("100.64.0.0/10", Map{{"country", Map{{"iso_code", "ZZ"}}}});
  writer.add("10.0.0.0/8", Map{{"country_code", "NO"}});
  writer.add("172.16.0.0/12", Map{{"continent", Map{{"code", "EU"}}}});
  // Holds a country without a code and a top-level code together, to show that the second does not
  // stand in for the first.
  writer.add("192.88.99.0/24", Map{{"country", Map{{"names", Map{{"en", "Nowhere"}}}}}, {"country_code", "SE"}});
  const fs::path file = folder.path() / "countries.mmdb";
  writer.write(file);
  auto reader = CountryReader::open(file);
  ASSERT_NE(reader, nullptr);

  struct Case {
    const char* address;
    std::optional<CountryPoint> expected;
  };
  const Case cases[] = {
      {"192.0.2.7", CountryPoint{"DE", "Germany", 10.4f, 51.1f}},
      {"198.51.100.255", CountryPoint{"FR", "FR", 2.2f, 46.2f}},  // no English name: the code
      {"203.0.113.1", std::nullopt},                               // only registered_country
      {"100.64.0.1", std::nullopt},                                // a code the table does not hold
      {"10.1.2.3", CountryPoint{"NO", "NO", 8.5f, 60.5f}},         // the code alone, at the record's top
      {"172.16.0.1", std::nullopt},                                // only a continent
      {"192.88.99.1", std::nullopt},  // a country without its code: the top-level code is not taken
      {"8.8.8.8", std::nullopt},      // no record
      {"2001:db8::1", std::nullopt},  // IPv6 in an IPv4 database
      {"192.0.2", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
      {"192.0.2.7 ", std::nullopt},
  };
  for (const Case& c : cases) {
    // An unexpected result does not stop the loop, so one run reports all failing addresses.
    EXPECT_EQ(reader->lookup(c.address), c.expected) << c.address;
    EXPECT_EQ(lookup_country(reader.get(), c.address), c.expected) << c.address;
  }
  // The address has a record in the database above, so the empty result comes from the null reader
  // alone.
  EXPECT_EQ(lookup_country(nullptr, "192.0.2.7"), std::nullopt);
}

TEST(CountryReader, FilesThatAreNoDatabase) {
  TempFolder folder;
  EXPECT_EQ(CountryReader::open(folder.path() / "missing.mmdb"), nullptr);
  const fs::path garbage = folder.path() / "garbage.mmdb";
  // The temporary stream closes at the end of the statement, so the text is on disk before open
  // reads it.
  std::ofstream(garbage) << "this is not a country database";
  EXPECT_EQ(CountryReader::open(garbage), nullptr);
  // A valid database cut short: its metadata is gone.
  MmdbWriter writer;
  writer.add("192.0.2.0/24", Map{{"country", Map{{"iso_code", "DE"}}}});
  const fs::path cut = folder.path() / "cut.mmdb";
  writer.write(cut);
  // The metadata is the last thing the writer puts in the file. The 40 bytes removed include its
  // entries for languages, node count and record size, without which the tree cannot be read,
  // while the tree and the records stay whole.
  fs::resize_file(cut, fs::file_size(cut) - 40);
  EXPECT_EQ(CountryReader::open(cut), nullptr);
}

TEST(CountryReader, ShippedDatabaseNamesWellKnownAddresses) {
  // The path is set by the build, and the database may be absent there, so its absence skips the
  // test instead of failing it.
  if (!fs::exists(SORVANEL_BUNDLED_COUNTRY_DATABASE)) GTEST_SKIP() << "no country database in the bundle";
  auto reader = CountryReader::open(SORVANEL_BUNDLED_COUNTRY_DATABASE);
  ASSERT_NE(reader, nullptr);
  struct Case {
    const char* address;
    const char* code;  // null: no country
  };
  // The null cases are private, loopback, link-local, shared and multicast addresses, which belong
  // to no country.
  for (const Case& c : {Case{"8.8.8.8", "US"}, {"2001:4860:4860::8888", "US"}, {"193.0.6.139", "NL"},
                        {"2001:67c:2e8:22::c100:68b", "NL"}, {"202.12.29.205", "AU"}, {"200.160.2.3", "BR"},
                        {"133.1.1.1", "JP"}, {"10.1.2.3", nullptr}, {"192.168.1.1", nullptr},
                        {"127.0.0.1", nullptr}, {"169.254.1.1", nullptr}, {"100.64.0.1", nullptr},
                        {"224.0.0.251", nullptr}, {"::1", nullptr}, {"fe80::1", nullptr}}) {
    auto point = reader->lookup(c.address);
    if (c.code == nullptr) {
      EXPECT_EQ(point, std::nullopt) << c.address;
    } else {
      ASSERT_TRUE(point) << c.address;
      EXPECT_EQ(point->code, c.code) << c.address;
      // Compared with the table and not with a literal, since the point comes from there; the name
      // is left out because it depends on the database's contents.
      EXPECT_EQ(point->longitude, find_country(c.code)->longitude);
    }
  }
}

TEST(Iso6709, Coordinates) {
  struct Case {
    const char* text;
    int digits;
    std::optional<double> degrees;
  };
  // Expected values are worked out in double from the same groups: "-0740023" is -(74 + 0/60 +
  // 23/3600), about -74.0064. The last text is split into two literals because a hex escape takes
  // in every hex digit that follows, and the 2 would become part of it.
  const Case cases[] = {
      {"+4042", 2, 40 + 42 / 60.0},
      {"-07400", 3, -74.0},
      {"+404251", 2, 40 + 42 / 60.0 + 51 / 3600.0},
      {"-0740023", 3, -(74 + 0 / 60.0 + 23 / 3600.0)},
      {"+404251junk", 2, 40 + 42 / 60.0 + 51 / 3600.0},  // after the seconds: ignored
      {"+40425", 2, std::nullopt},                       // one digit of seconds
      {"+404", 2, std::nullopt},                         // minutes cut short
      {"4042", 2, std::nullopt},                         // no sign
      {"", 2, std::nullopt},
      {"+4x42", 2, std::nullopt},
      {"+40-2", 2, std::nullopt},
      {"+4042\xc3\xa9", 2, std::nullopt},  // seconds cut in a two-byte character
      {"+4\xc3\xa9" "2", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = parse_iso6709(c.text, c.digits);
    ASSERT_EQ(value.has_value(), c.degrees.has_value()) << c.text;
    if (value) {
      // The parser narrows from double to float, so the expected value is narrowed too and a few
      // units in the last place are allowed.
      EXPECT_FLOAT_EQ(*value, static_cast<float>(*c.degrees)) << c.text;
    }
  }
}

TEST(HomeLocation, FromTheZoneLinkAndTable) {
  TempFolder folder;
  const fs::path tab = folder.path() / "zone.tab";
  // The three Europe/Oslo rows have different coordinates, so the result tells which one was read:
  // 0 and 0 would mean the commented row, about 1.02 twice the later one. Binary mode keeps the
  // carriage return of the middle row as written.
  std::ofstream(tab, std::ios::binary)
      << "# tz zone descriptions\n"
         "#NO\t+0000+00000\tEurope/Oslo\tcommented out\n"
         "SE\t+5920+01803\tEurope/Stockholm\n"
         "NO\t+5955+01045\tEurope/Oslo\r\n"
         "NO\t+0101+00101\tEurope/Oslo\tsecond row: not used\n"
         "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n"
         "XX\t+404-07400\tTest/Short\n"
         "XX\t+40425-07400\tTest/Long\n"
         "XX\t+4042\tTest/NoLongitude\n";
  // The targets need not exist, as home_location reads the link's text and does not follow it.
  auto link = [&](const char* name, const std::string& target) {
    fs::path path = folder.path() / name;
    fs::create_symlink(target, path);
    return path;
  };
  struct Case {
    fs::path localtime;
    std::optional<std::pair<float, float>> home;
  };
  // An ordinary file in place of the link, as when the zone data was copied: it carries no zone
  // name.
  const fs::path plain = folder.path() / "plain";
  std::ofstream(plain) << "TZif";
  // Each call to link creates its file while the list is built. The Oslo row "+5955+01045" gives
  // longitude 10 + 45/60 = 10.75 and latitude 59 + 55/60. "Europe/Osl" checks that a zone must
  // match in full and not as a prefix.
  const Case cases[] = {
      {link("oslo", "/usr/share/zoneinfo/Europe/Oslo"), std::pair{10.75f, 59 + 55 / 60.0f}},
      {link("twice", "/var/zoneinfo/old/zoneinfo/Europe/Stockholm"), std::pair{18 + 3 / 60.0f, 59 + 20 / 60.0f}},
      {link("seconds", "../zoneinfo/America/New_York"),
       std::pair{static_cast<float>(-(74 + 23 / 3600.0)), static_cast<float>(40 + 42 / 60.0 + 51 / 3600.0)}},
      {link("short", "/usr/share/zoneinfo/Test/Short"), std::nullopt},
      {link("long", "/usr/share/zoneinfo/Test/Long"), std::nullopt},
      {link("no-longitude", "/usr/share/zoneinfo/Test/NoLongitude"), std::nullopt},
      {link("missing", "/usr/share/zoneinfo/Mars/Olympus"), std::nullopt},
      {link("no-marker", "/etc/UTC"), std::nullopt},
      {link("prefix", "/usr/share/zoneinfo/Europe/Osl"), std::nullopt},
      {plain, std::nullopt},
      {folder.path() / "absent", std::nullopt},
  };
  for (const Case& c : cases) {
    auto home = home_location(c.localtime, tab);
    ASSERT_EQ(home.has_value(), c.home.has_value()) << c.localtime;
    if (home) {
      // The first value is the longitude, the reverse of the table's order.
      EXPECT_FLOAT_EQ(home->first, c.home->first) << c.localtime;
      EXPECT_FLOAT_EQ(home->second, c.home->second) << c.localtime;
    }
  }
  // Uses the "oslo" link made above, which resolves with the real table, so only the absent table
  // can cause the empty result.
  EXPECT_EQ(home_location(folder.path() / "oslo", folder.path() / "no-zone.tab"), std::nullopt);
}

}  // namespace
}  // namespace Sorvanel::geo
