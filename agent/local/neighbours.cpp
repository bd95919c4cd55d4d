/*
 * Reads the text printed by route, arp and ndp into a gateway address, MACs and a neighbour table,
 * and folds a scan's sightings into one per address. The line parsers share the trimming and token
 * helpers and give none for a line that does not fit, which the table builder then passes over. No
 * state is kept between calls. The lines handed out are views, so the tool's output has to outlive
 * them.
 */
#include "agent/local/neighbours.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace sorvanel_agent::local {

namespace {

// Unlike std::isspace this does not depend on the locale and accepts negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first white-space-separated token of `s`, or empty.
std::string_view first_token(std::string_view s) {
  s = trimmed(s);
  const auto end = std::ranges::find_if(s, is_space);
  return s.substr(0, static_cast<std::size_t>(end - s.begin()));
}

// The first token after the first " at ", up to the next " at ".
std::optional<Mac> mac_after_at(std::string_view text) {
  const std::size_t at = text.find(" at ");
  if (at == std::string_view::npos) return std::nullopt;
  // 4 is the length of " at ".
  text.remove_prefix(at + 4);
  text = text.substr(0, text.find(" at "));
  // An entry without a MAC, such as "(incomplete)", fails here; no later entry is tried in its
  // place.
  return parse_mac(first_token(text));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv4 multicast has 1110 as its top four bits, which is 224 to 239 in the first byte; IPv6
// multicast begins with ff, 255.
bool multicast(const IpAddr& ip) {
  const std::uint8_t first = ip.bytes()[0];
  return ip.is_v4() ? first >= 224 && first <= 239 : first == 255;
}

// Lower is better. A sighting without a name rank gets the largest value, so it does not displace
// a ranked one.
std::size_t rank_of(const Observation& o) {
  const auto rank = o.name_rank();
  return rank ? static_cast<std::size_t>(*rank) : std::numeric_limits<std::size_t>::max();
}

}  // namespace

// Blank lines inside the text are kept as empty views, but a final newline adds none: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    lines.push_back(trimmed(output.substr(0, end)));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<Mac> parse_mac(std::string_view text) {
  Mac mac{};
  std::size_t group = 0;
  while (true) {
    // Tested before a group is stored, as a seventh would land past the end of the array.
    if (group == mac.size()) return std::nullopt;
    const std::size_t colon = text.find(':');
    const std::string_view digits = text.substr(0, colon);
    // Refuses a doubled, leading or trailing colon.
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      const int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      // Checked after each digit, so a long run cannot overflow: "1ff" goes 1, 31, 511 and is
      // refused, while leading zeros do no harm.
      if (value > 255) return std::nullopt;
    }
    mac[group++] = static_cast<std::uint8_t>(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (group != mac.size()) return std::nullopt;
  return mac;
}

std::optional<std::pair<IpAddr, Mac>> parse_arp_line(std::string_view line) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const auto ip = IpAddr::parse(line.substr(open + 1, close - open - 1));
  if (!ip) return std::nullopt;
  const auto mac = mac_after_at(line);
  if (!mac) return std::nullopt;
  return std::pair{*ip, *mac};
}

std::optional<std::pair<IpAddr, Mac>> parse_ndp_line(std::string_view line) {
  // With the line trimmed, its first token starts at offset 0, so first.size() below is also where
  // the rest begins.
  line = trimmed(line);
  const std::string_view first = first_token(line);
  // Drops the zone: "fe80::1%en0" is parsed as "fe80::1". Without a "%" find gives npos and the
  // whole token stays.
  const auto ip = IpAddr::parse(first.substr(0, first.find('%')));
  if (!ip) return std::nullopt;
  const auto mac = parse_mac(first_token(line.substr(first.size())));
  if (!mac) return std::nullopt;
  return std::pair{*ip, *mac};
}

std::optional<std::string> gateway_address(std::string_view route_output) {
  for (const std::string_view line : output_lines(route_output)) {
    if (!line.starts_with("gateway:")) continue;
    const std::string_view address = trimmed(line.substr(8));
    // An empty first "gateway:" line ends the search; later ones are not tried.
    if (address.empty()) return std::nullopt;
    return std::string(address);
  }
  return std::nullopt;
}

std::optional<Mac> gateway_mac(std::string_view arp_output) { return mac_after_at(arp_output); }

std::map<IpAddr, Mac> neighbour_macs(std::string_view arp_output, std::string_view ndp_output) {
  std::map<IpAddr, Mac> table;
  auto put = [&](const std::optional<std::pair<IpAddr, Mac>>& entry) {
    // The lowest bit of a MAC's first byte marks a group address: 01 and ff are dropped, 00 and 1a
    // stay.
    if (!entry || multicast(entry->first) || (entry->second[0] & 1) != 0) return;
    table.insert_or_assign(entry->first, entry->second);
  };
  for (const std::string_view line : output_lines(arp_output)) put(parse_arp_line(line));
  for (const std::string_view line : output_lines(ndp_output)) put(parse_ndp_line(line));
  return table;
}

std::vector<Observation> merge_by_address(std::vector<Observation> sightings) {
  std::vector<Observation> merged;
  std::unordered_map<IpAddr, std::size_t> index;
  for (Observation& s : sightings) {
    // Stores the position this sighting is about to take. For a known address nothing is inserted,
    // and the iterator gives the position of the one kept earlier.
    const auto [it, fresh] = index.try_emplace(s.addr, merged.size());
    if (fresh) {
      merged.push_back(std::move(s));
      continue;
    }
    Observation& kept = merged[it->second];
    // Taken out before the comparison, because replacing the kept sighting would overwrite its
    // services as well.
    std::vector<std::string> services = std::move(kept.services);
    services.insert(services.end(), s.services.begin(), s.services.end());
    // Strictly lower, so a tie keeps the earlier one: of ranks 3, 1 and 1 the second sighting
    // stays.
    if (rank_of(s) < rank_of(kept)) kept = std::move(s);
    std::ranges::sort(services);
    // std::unique drops only adjacent repeats, which is why the sort comes first.
    services.erase(std::unique(services.begin(), services.end()), services.end());
    kept.services = std::move(services);
  }
  return merged;
}

}  // namespace sorvanel_agent::local
