/*
 * Turns the text of an update feed into items and picks the one to offer. parse_feed is lenient
 * with single entries but strict about the outer shape, and choose then compares builds and system
 * versions with compare_versions. system_version supplies the kernel release in a form that this
 * comparison can read.
 */
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include <cctype>

#include "platform/update/update.h"

namespace sorvanel_platform::update {

namespace {

std::vector<std::string> parts_of(const std::string& v) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : v) {
    if (c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Numbers are compared as text without their leading zeros, so their length cannot overflow an
// integer: "10" beats "9" because it is longer, and "007" equals "7". If either part holds
// something else, byte order decides, so "10b" comes before "9".
int compare_part(const std::string& a, const std::string& b) {
  if (all_digits(a) && all_digits(b)) {
    const auto na = a.find_first_not_of('0');
    const auto nb = b.find_first_not_of('0');
    const std::string ta = na == std::string::npos ? "" : a.substr(na);
    const std::string tb = nb == std::string::npos ? "" : b.substr(nb);
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    return ta.compare(tb) < 0 ? -1 : (ta == tb ? 0 : 1);
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

std::string text_field(const nlohmann::json& item, const char* key) {
  const auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  const auto pa = parts_of(a.empty() ? "0" : a);
  const auto pb = parts_of(b.empty() ? "0" : b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // A missing part counts as "0", so "1.2" equals "1.2.0" and is older than "1.2.1".
    const std::string x = i < pa.size() ? pa[i] : "0";
    const std::string y = i < pb.size() ? pb[i] : "0";
    if (const int c = compare_part(x, y); c != 0) return c;
  }
  return 0;
}

std::expected<std::vector<Item>, std::string> parse_feed(const std::string& text) {
  const nlohmann::json feed = nlohmann::json::parse(text, nullptr, false);
  if (!feed.is_object()) return std::unexpected("the feed is not a JSON object");
  const auto items = feed.find("items");
  if (items == feed.end() || !items->is_array()) return std::unexpected("the feed has no list of items");
  std::vector<Item> out;
  for (const auto& entry : *items) {
    if (!entry.is_object()) continue;
    Item item;
    item.build = text_field(entry, "build");
    // An entry without a build cannot be compared, so it is dropped and the rest of the feed still
    // counts.
    if (item.build.empty()) continue;
    item.display_version = text_field(entry, "version");
    if (item.display_version.empty()) item.display_version = item.build;
    item.url = text_field(entry, "url");
    // The item stays in the list without its address; Updater::check() reports the lack when it
    // comes to download it.
    if (!item.url.empty() && !item.url.starts_with("https://")) item.url.clear();
    if (const auto len = entry.find("length"); len != entry.end() && len->is_number_unsigned()) {
      item.length = len->get<std::uint64_t>();
    }
    item.signature = text_field(entry, "signature");
    item.minimum_system_version = text_field(entry, "minimum_system_version");
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<Item> choose(const std::vector<Item>& items, const std::string& host_build,
                           const std::string& system_version) {
  std::optional<Item> best;
  for (const Item& item : items) {
    if (compare_versions(item.build, host_build) <= 0) continue;
    if (!item.minimum_system_version.empty() && compare_versions(system_version, item.minimum_system_version) < 0) {
      continue;
    }
    // Only a strictly newer build replaces the best so far, so of two equal builds the first in
    // the feed wins.
    if (!best || compare_versions(item.build, best->build) > 0) best = item;
  }
  return best;
}

std::string system_version() {
  utsname u{};
  if (::uname(&u) != 0) return "0";
  std::string release = u.release;
  std::size_t end = 0;
  while (end < release.size() && (std::isdigit(static_cast<unsigned char>(release[end])) || release[end] == '.')) ++end;
  // Cuts the release at the first character that is neither digit nor dot: "6.8.0-45-generic"
  // becomes "6.8.0".
  release.resize(end);
  while (release.ends_with('.')) release.pop_back();
  return release.empty() ? "0" : release;
}

}  // namespace sorvanel_platform::update
