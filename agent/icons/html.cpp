/*
 * Finds link tags in a page's text and ranks the icons they name. icon_links() searches a
 * lower-case copy but cuts each tag out of the original text at the same offsets, so values keep
 * their case. attributes() splits the tag into pairs and icon_link() accepts or rejects it,
 * resolving its address against the base. No state is kept between calls, and malformed markup is
 * skipped or read as far as it goes, never reported.
 */
#include "agent/icons/html.h"

#include <algorithm>

#include "agent/icons/text.h"
#include "agent/icons/url.h"

namespace sorvanel_agent::icons::html {
namespace {

// Sizes assumed for links whose "sizes" gives no number. A touch icon without one ranks above a
// declared 128 and below a declared 192.
constexpr std::uint32_t kTouchSize = 180;
constexpr std::uint32_t kPlainSize = 16;

// The first of several equal names wins. The pointer refers into `attrs` and is valid only as long
// as that is.
const std::string* first(const Attributes& attrs, std::string_view name) {
  for (const auto& [n, v] : attrs) {
    if (n == name) return &v;
  }
  return nullptr;
}

// An unsigned 32-bit decimal number, an optional "+" in front.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at each digit, so the 64-bit value never gets near overflow however long the text
    // is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// "16x16 48X32 any" gives 48: words without an "x", or without a number on both sides of it, are
// passed over.
std::optional<std::uint32_t> largest_size(std::string_view sizes) {
  std::optional<std::uint32_t> largest;
  for (const auto word : text::words(sizes)) {
    const std::string lower = text::lower_ascii(word);
    const auto x = lower.find('x');
    if (x == std::string::npos) continue;
    const auto w = number(std::string_view(lower).substr(0, x));
    const auto h = number(std::string_view(lower).substr(x + 1));
    if (!w || !h) continue;
    largest = std::max(largest.value_or(0), std::max(*w, *h));
  }
  return largest;
}

// Never fails: each round takes one attribute, and an attribute without "=" gets an empty value.
Attributes attributes(std::string_view tag) {
  Attributes out;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (const std::size_t n = text::space_at(tag, i)) i += n;
  };
  while (true) {
    while (i < tag.size()) {
      if (const std::size_t n = text::space_at(tag, i)) {
        i += n;
      } else if (tag[i] == '/') {
        // A slash between attributes is skipped, which covers the end of a self-closing tag.
        ++i;
      } else {
        break;
      }
    }
    if (i >= tag.size()) return out;
    const std::size_t name_start = i;
    while (i < tag.size() && !text::space_at(tag, i) && tag[i] != '/' && tag[i] != '=') ++i;
    std::string name = text::lower_ascii(tag.substr(name_start, i - name_start));
    // Allows spaces on both sides of the equals sign, as in `rel = icon`.
    skip_space();
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      skip_space();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        const auto end = tag.find(quote, i);
        // An unclosed quote takes the rest of the tag. This also happens when a quoted value
        // contains ">", because icon_links() cuts the tag there.
        if (end == std::string_view::npos) {
          value = tag.substr(i);
          i = tag.size();
        } else {
          value = tag.substr(i, end - i);
          i = end + 1;
        }
      } else {
        // An unquoted value ends only at a space, so the slashes of an address stay in it.
        const std::size_t start = i;
        while (i < tag.size() && !text::space_at(tag, i)) ++i;
        value = tag.substr(start, i - start);
      }
    }
    // The name is empty only when a stray "=" stands where a name should. That sign and its value
    // have been consumed by now, so the loop still moves forward.
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
}

std::optional<IconLink> icon_link(const Attributes& attrs, std::string_view base) {
  const std::string* rel = first(attrs, "rel");
  if (!rel) return std::nullopt;
  const std::string lower_rel = text::lower_ascii(*rel);
  bool touch = false;
  bool plain = false;
  for (const auto word : text::words(lower_rel)) {
    // rel is a list of words: "shortcut icon" counts through its second word, while "mask-icon"
    // matches nothing.
    touch = touch || word == "apple-touch-icon" || word == "apple-touch-icon-precomposed";
    plain = plain || word == "icon";
  }
  if (!touch && !plain) return std::nullopt;
  const std::string* href = first(attrs, "href");
  if (!href) return std::nullopt;
  const std::string_view trimmed = text::trim(*href);
  const auto resolved = url::resolve(base, trimmed);
  if (!resolved) return std::nullopt;
  if (const std::string* type = first(attrs, "type"); type && type->find("svg") != std::string::npos) {
    return std::nullopt;
  }
  if (text::lower_ascii(resolved->path).ends_with(".svg")) return std::nullopt;
  if (trimmed.size() > 4 && trimmed.starts_with("data:")) return std::nullopt;
  if (resolved->scheme != "https" && resolved->scheme != "http") return std::nullopt;
  std::optional<std::uint32_t> size;
  if (const std::string* sizes = first(attrs, "sizes")) size = largest_size(*sizes);
  // A "sizes" value such as "any" leaves the size unset, so the assumed size for the kind of link
  // applies.
  return IconLink{resolved->text, size.value_or(touch ? kTouchSize : kPlainSize), touch};
}

std::vector<IconLink> icon_links(std::string_view page, std::string_view base) {
  const std::string lower = text::lower_ascii(page);
  std::vector<IconLink> links;
  std::size_t at = 0;
  while (true) {
    const auto found = lower.find("<link", at);
    if (found == std::string::npos) break;
    const std::size_t after = found + 5;
    // The name must end here, or "<linkedin" would be taken for a link tag.
    if (after < lower.size() && !text::space_at(lower, after) && lower[after] != '/' && lower[after] != '>') {
      at = after;
      continue;
    }
    // The first ">" ends the tag, even inside quotes. Without one, the rest of the page holds no
    // complete tag.
    const auto close = lower.find('>', after);
    if (close == std::string::npos) break;
    if (auto link = icon_link(attributes(page.substr(after, close - after)), base)) {
      links.push_back(std::move(*link));
    }
    at = close;
  }
  // The stable sort keeps page order among equals: a plain 180 and a touch icon of 180 put the
  // touch icon first, whatever their order on the page.
  std::stable_sort(links.begin(), links.end(), [](const IconLink& a, const IconLink& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.apple_touch && !b.apple_touch;
  });
  links.erase(std::unique(links.begin(), links.end(),
                          [](const IconLink& a, const IconLink& b) { return a.href == b.href; }),
              links.end());
  return links;
}

}  // namespace sorvanel_agent::icons::html
