/*
 * Finds the organisation behind a hardware address by its first three bytes. Loading turns each
 * accepted CSV line into a 24-bit number and a name, and a look-up turns the address text into the
 * same kind of number through the same hex_prefix. The view a look-up returns points into the
 * registry, so it holds as long as that registry lives.
 */
#include "core/oui.h"

#include <charconv>
#include <fstream>
#include <vector>

namespace sorvanel_core::oui {

namespace {

// Splits one CSV line into fields; quoted fields may hold commas and
// doubled quotes.
std::vector<std::string> csv_fields(std::string_view line) {
  // Starting with one empty field makes "a," give two fields and an empty line one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::optional<std::uint32_t> hex_prefix(std::string_view six) {
  if (six.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(six.data(), six.data() + 6, v, 16);
  // from_chars stops quietly at the first character that is no hexadecimal digit, so "00:1A2"
  // would pass as 0 without the check of the end.
  if (ec != std::errc{} || end != six.data() + 6) return std::nullopt;
  return v;
}

}  // namespace

Registry Registry::load(const std::filesystem::path& csv) {
  Registry r;
  std::ifstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = csv_fields(line);
    if (f.size() < 3 || f[0] != "MA-L") continue;
    // emplace keeps the first name when a prefix comes twice.
    if (const auto prefix = hex_prefix(f[1])) r.by_prefix_.emplace(*prefix, f[2]);
  }
  return r;
}

std::optional<std::string_view> Registry::organisation(std::string_view mac_text) const {
  // "00:1A:2B..." -> the six hexadecimal digits of the first three bytes.
  if (mac_text.size() < 8 || mac_text[2] != ':' || mac_text[5] != ':') return std::nullopt;
  const std::string six{mac_text[0], mac_text[1], mac_text[3], mac_text[4], mac_text[6], mac_text[7]};
  const auto prefix = hex_prefix(six);
  if (!prefix) return std::nullopt;
  const auto it = by_prefix_.find(*prefix);
  if (it == by_prefix_.end()) return std::nullopt;
  return it->second;
}

const Registry& registry() {
  static const Registry r = Registry::load(SORVANEL_OUI_FILE);
  return r;
}

}  // namespace sorvanel_core::oui
